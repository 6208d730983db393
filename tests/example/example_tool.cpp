/*
 * Lays out one page from top to bottom and keeps its widgets and variables in members, which the
 * button's handler uses later. A press only raises a counter and shows it in the result box; it
 * reads none of the inputs.
 */
#include "example/example_tool.h"

#include "ui/blocks.h"

namespace kelvaro::example {

void ExampleTool::build(const tk::Widget& parent) {
  ui::header(parent, NAME, "صفحة صغيرة من القطع المشتركة: عنوان، صفوف، اختيار ملف، ونتيجة.");
  tk::Widget r = ui::row(parent);
  quality.emplace(90);
  ui::labeled(r, "الجودة", *quality, 6);
  // Set before the combobox is made, because that takes the variable's name; the text matches one
  // of its values.
  size.emplace("متوسط");
  tk::Widget::create("ttk::label", r, {{"-text", "المقاس"}}).pack({{"-side", "right"}});
  size_box = tk::Widget::create("ttk::combobox", r,
                                {{"-textvariable", size->name()},
                                 {"-values", std::vector<std::string>{"صغير", "متوسط", "كبير"}},
                                 {"-state", "readonly"},
                                 {"-width", 10}});
  // Packed right after the label, so it sits to the label's left.
  size_box.pack({{"-side", "right"}, {"-padx", 6}});
  file.emplace(ui::pick_file_row(parent, "الملف", {{"صور", "*.jpg *.png"}}));
  go = tk::Widget::create(
      "ttk::button", parent,
      {{"-text", "ابدأ"},
       {"-style", "Accent.TButton"},
       {"-command", tk::App::current().command(
                        [this](const auto&) {
                          // Captures this, so the tool must outlive the button; result is assigned
                          // below, before a press can arrive. The first press shows 1.
                          ++presses;
                          ui::set_text(result, "تم ✔ " + std::to_string(presses));
                        },
                        "go")}});
  go.pack({{"-anchor", "e"}, {"-pady", 6}});
  status = ui::status_line(parent);
  result = ui::result_box(parent, 6);
}

}  // namespace kelvaro::example
