// Page blocks on real widgets; the standard dialogs are answered by a script.
#include "ui/blocks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

#include "support/scripted_dialogs.h"
#include "support/tk_fixture.h"
#include "theme/theme.h"

namespace kelvaro {
namespace {

using tk::Widget;

class Blocks : public testing::TkTest {
 protected:
  void SetUp() override {
    TkTest::SetUp();
    page_ = Widget::create("ttk::frame", root());
    page_.pack({{"-fill", "both"}, {"-expand", 1}});
  }
  // pack info of a widget as option -> value.
  std::string packed(const Widget& w, const std::string& option) {
    auto info = tk::call({"pack", "info", w.path()}).as_list();
    for (size_t i = 0; i + 1 < info.size(); i += 2)
      if (info[i].str() == option) return info[i + 1].str();
    return "?";
  }

  testing::ScopedDialogs dialogs_;
  Widget page_;
};

TEST_F(Blocks, HeaderHangsTitleAndDescriptionOnTheRight) {
  for (const char* description : {"وصف الأداة", ""}) {
    Widget page = Widget::create("ttk::frame", page_);
    ui::header(page, "العنوان", description);
    auto kids = page.children();
    ASSERT_EQ(kids.size(), 2u) << "an empty description is still laid";
    EXPECT_EQ(kids[0].cget("-style"), "Title.TLabel");
    EXPECT_EQ(kids[0].cget("-text"), "العنوان");
    EXPECT_EQ(packed(kids[0], "-anchor"), "e");
    EXPECT_EQ(kids[1].cget("-style"), "Desc.TLabel");
    EXPECT_EQ(kids[1].cget("-text"), description);
    EXPECT_EQ(kids[1].cget("-wraplength"), "640");
    EXPECT_EQ(kids[1].cget("-justify"), "right");
    EXPECT_EQ(packed(kids[1], "-anchor"), "e");
    EXPECT_EQ(packed(kids[1], "-pady"), "2 12");
  }
}

TEST_F(Blocks, RowsAndLabelledEntries) {
  Widget plain = ui::row(page_);
  Widget spaced = ui::row(page_, 8);
  EXPECT_EQ(packed(plain, "-fill"), "x");
  EXPECT_EQ(packed(plain, "-pady"), "4");
  EXPECT_EQ(packed(spaced, "-pady"), "8");

  tk::StringVar width("1080");
  Widget centred = ui::labeled(spaced, "العرض", width);
  tk::IntVar count(3);
  Widget right = ui::labeled(spaced, "العدد", count, 6, {{"-justify", "right"}});
  auto kids = spaced.children();
  ASSERT_EQ(kids.size(), 4u);
  EXPECT_EQ(kids[0].cget("-text"), "العرض");
  EXPECT_EQ(packed(kids[0], "-side"), "right");
  EXPECT_EQ(kids[1], centred);
  EXPECT_EQ(centred.cget("-width"), "14");
  EXPECT_EQ(centred.cget("-justify"), "center");
  EXPECT_EQ(centred.cget("-textvariable"), width.name());
  EXPECT_EQ(packed(centred, "-side"), "right");
  EXPECT_EQ(packed(centred, "-padx"), "6 14");
  EXPECT_EQ(right.cget("-width"), "6");
  EXPECT_EQ(right.cget("-justify"), "right");
}

TEST_F(Blocks, PickerRowsFillTheirVariableAndKeepItOnCancel) {
  tk::FileTypes types{{"صور", "*.jpg *.png"}};
  tk::StringVar open_var = ui::pick_file_row(page_, "الصورة", types);
  tk::StringVar save_var = ui::pick_file_row(page_, "الحفظ", types, true, ".png");
  tk::StringVar folder_var = ui::pick_folder_row(page_, "الفولدر");
  auto rows = page_.children();
  ASSERT_EQ(rows.size(), 3u);
  auto button_of = [](const Widget& row) { return row.children().at(0); };

  // Layout: button at the left, entry filling beside it, label at the right.
  auto parts = rows[0].children();
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[0].cget("-text"), "اختار");
  EXPECT_EQ(packed(parts[0], "-side"), "left");
  EXPECT_EQ(packed(parts[1], "-side"), "left");
  EXPECT_EQ(packed(parts[1], "-fill"), "x");
  EXPECT_EQ(packed(parts[1], "-expand"), "1");
  EXPECT_EQ(packed(parts[1], "-padx"), "6");
  EXPECT_EQ(packed(parts[2], "-side"), "right");
  EXPECT_EQ(parts[2].cget("-text"), "الصورة");

  dialogs_->answers = {"/صور/رحلة {1}.jpg", std::nullopt, "/out/كولاج.png", "/مجلد"};
  button_of(rows[0]).call({"invoke"});
  EXPECT_EQ(open_var.get(), "/صور/رحلة {1}.jpg");
  EXPECT_EQ(dialogs_->last_types.size(), 1u);
  // The user types a path, then cancels the dialog: the typed text stays.
  tk::call({"set", open_var.name(), "مكتوب باليد"});
  button_of(rows[0]).call({"invoke"});
  EXPECT_EQ(open_var.get(), "مكتوب باليد");
  button_of(rows[1]).call({"invoke"});
  EXPECT_EQ(save_var.get(), "/out/كولاج.png");
  EXPECT_EQ(dialogs_->last_save.default_extension, ".png");
  button_of(rows[2]).call({"invoke"});
  EXPECT_EQ(folder_var.get(), "/مجلد");
  EXPECT_EQ(dialogs_->asked, (std::vector<std::string>{"open", "open", "save", "folder"}));
}

TEST_F(Blocks, ResultBoxAndSetText) {
  Widget box = ui::result_box(page_, 5);
  EXPECT_EQ(box.command_class(), "text");
  EXPECT_EQ(box.cget("-height"), "5");
  EXPECT_EQ(box.cget("-wrap"), "word");
  EXPECT_EQ(box.cget("-relief"), "flat");
  EXPECT_EQ(box.cget("-background"), theme::PANEL);  // "#f6f7f9" on screen
  EXPECT_EQ(box.cget("-padx"), "10");
  EXPECT_EQ(box.cget("-pady"), "8");
  EXPECT_EQ(tk::call({"font", "actual", box.cget("-font"), "-size"}).str(), "10");
  EXPECT_EQ(box.call({"tag", "cget", "r", "-justify"}).str(), "right");
  EXPECT_EQ(packed(box, "-fill"), "both");
  EXPECT_EQ(packed(box, "-pady"), "6");

  // The user typed into it and a tool disabled it: set_text replaces it all.
  box.call({"insert", "end", "كلام المستخدم"});
  box.configure({{"-state", "disabled"}});
  ui::set_text(box, "سطر أول\nسطر تاني");
  EXPECT_EQ(box.cget("-state"), "normal");
  std::string shown = box.call({"get", "1.0", "end-1c"}).str();
  EXPECT_EQ(std::count(shown.begin(), shown.end(), '\n'), 1);
  EXPECT_EQ(shown.find("كلام"), std::string::npos);
  auto range = box.call({"tag", "ranges", "r"}).as_list();
  ASSERT_EQ(range.size(), 2u);
  EXPECT_EQ(range[0].str(), "1.0");
  EXPECT_EQ(range[1].str(), box.call({"index", "end-1c"}).str());
}

// A report line three times as wide as the box reads from the top: its first
// words are on the first line shown, and Tk breaks none of the lines again.
TEST_F(Blocks, ALongLineInAResultBoxStartsOnTheFirstLine) {
  Widget box = ui::result_box(page_, 8);
  tk::call({"wm", "geometry", ".", "520x400"});
  app().update();
  const int width = box.winfo_int("width");
  const std::string font = box.cget("-font");
  std::string line = "بداية التقرير هنا";
  while (tk::font_measure(font, line) < 3 * width) line += " كلام في النص";
  line += " آخر السطر";
  ui::set_text(box, line + "\nسطر قصير");

  auto lines = [&] {
    std::vector<std::string> out;
    const int n = static_cast<int>(box.call({"count", "-lines", "1.0", "end"}).as_int());
    for (int i = 1; i <= n; ++i)
      out.push_back(box.call({"get", std::to_string(i) + ".0", std::to_string(i) + ".0 lineend"}).str());
    return out;
  };
  auto check = [&](const char* when) {
    const std::vector<std::string> shown = lines();
    ASSERT_GE(shown.size(), 4u) << when;
    EXPECT_NE(shown.front().find(tk::display_text("بداية التقرير هنا")), std::string::npos) << when;
    EXPECT_NE(shown[shown.size() - 2].find(tk::display_text("آخر السطر")), std::string::npos) << when;
    EXPECT_EQ(shown.back(), tk::display_text("سطر قصير")) << when;
    EXPECT_EQ(box.call({"count", "-displaylines", "1.0", "end"}).as_int(),
              static_cast<long long>(shown.size()))
        << when;
  };
  check("set");
  const size_t wide = lines().size();

  // Narrower: the same text is broken again at the new width.
  tk::call({"wm", "geometry", ".", "300x400"});
  app().update();
  check("narrowed");
  EXPECT_GT(lines().size(), wide);

  // Text typed by the user survives a resize as typed.
  box.call({"insert", "1.0", "x"});
  const std::string typed = text_of(box);
  tk::call({"wm", "geometry", ".", "600x400"});
  app().update();
  EXPECT_EQ(text_of(box), typed);
}

TEST_F(Blocks, ColourButtonTextStandsOutOnItsColour) {
  EXPECT_NEAR(ui::contrast("#000000", "#ffffff"), 21.0, 0.01);
  EXPECT_NEAR(ui::contrast("white", "#ffffff"), 1.0, 0.01);
  Widget button = Widget::create("button", page_, {{"-text", " لون الخلفية "}});
  // Light, dark, saturated and the hardest middle grey: the text keeps at
  // least the contrast of ordinary readable text, never light on white.
  for (const char* colour : {"#ffffff", "#000000", "#ffd12e", "#ff0000", "#00ff00", "#1e3a8a",
                             "#777777", "#f0e6d2"}) {
    ui::show_colour(button, colour);
    EXPECT_EQ(button.cget("-background"), colour);  // the theme leaves it as chosen
    EXPECT_GE(ui::contrast(button.cget("-foreground"), colour), 4.0) << colour;
  }
}

TEST_F(Blocks, StatusLineClipboardAndQuestion) {
  Widget status = ui::status_line(page_);
  EXPECT_EQ(status.cget("-text"), "");
  EXPECT_EQ(status.cget("-wraplength"), "640");
  EXPECT_EQ(status.cget("-justify"), "right");
  EXPECT_EQ(packed(status, "-anchor"), "e");
  EXPECT_EQ(packed(status, "-pady"), "6");

  ui::copy_text(status, "#FFD12E");
  EXPECT_EQ(tk::clipboard_get(root()), "#FFD12E");

  dialogs_->answers = {"yes", "no"};
  EXPECT_TRUE(ui::ask("تنبيه", "نكمل؟"));
  EXPECT_FALSE(ui::ask("تنبيه", "نكمل؟"));
  EXPECT_EQ(dialogs_->asked.front(), "yes/no تنبيه نكمل؟");
}

TEST_F(Blocks, NumReadsAVariableAsANumber) {
  struct Case {
    std::string text;
    double expected;
  };
  const std::vector<Case> cases = {
      {"1,250.5", 1250.5}, {"  12  ", 12}, {"-3.5", -3.5}, {"", 7}, {"   ", 7}, {"abc", 7},
      {"12abc", 7},        {"١٢", 12},
  };
  tk::StringVar v;
  for (const auto& c : cases) {
    v.set(c.text);
    EXPECT_DOUBLE_EQ(ui::num(v, 7), c.expected) << c.text;
  }
  tk::Var unset;
  EXPECT_DOUBLE_EQ(ui::num(unset, 7), 7);
  EXPECT_DOUBLE_EQ(ui::num(unset), 0);
}

TEST_F(Blocks, OpeningAMissingPathFails) {
  EXPECT_THROW(ui::open_path("/no/such/folder/صورة.jpg"), std::runtime_error);
}

}  // namespace
}  // namespace kelvaro
