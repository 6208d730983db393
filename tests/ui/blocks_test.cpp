// Page blocks on real widgets; the standard dialogs are answered by a script.
#include "ui/blocks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

#include "support/clipboard_lock.h"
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
    tk::call({"wm", "geometry", ".", "800x600"});
    page_ = Widget::create("ttk::frame", root());
    page_.pack({{"-fill", "both"}, {"-expand", 1}});
  }
  // Types letters and digits into an entry as a user would, key by key.
  void type_into(const Widget& entry, const std::string& text) {
    give_focus(entry);
    for (char c : text) {
      tk::call({"event", "generate", entry.path(), "<KeyPress>", "-keysym", std::string(1, c)});
    }
    app().update();
  }
  // The style's colours of a themed label, text and background.
  double label_contrast(const Widget& label) {
    auto look = [&](const char* option) {
      const std::string own = label.cget(option);
      return own.empty() ? tk::call({"ttk::style", "lookup", label.cget("-style").empty() ? "TLabel" : label.cget("-style"),
                                     option}).str()
                         : own;
    };
    return contrast(look("-foreground"), look("-background"));
  }

  testing::ScopedDialogs dialogs_;
  Widget page_;
};

TEST_F(Blocks, HeaderHangsTitleAndDescriptionOnTheRight) {
  std::string long_description;
  for (int i = 0; i < 80; ++i) long_description += "وصف طويل ";
  for (const std::string& description : {std::string("وصف الأداة"), std::string(""), long_description}) {
    Widget page = Widget::create("ttk::frame", page_);
    page.pack({{"-fill", "x"}});
    ui::header(page, "العنوان", description);
    app().update();
    auto kids = page.children();
    ASSERT_EQ(kids.size(), 2u) << "an empty description is still laid";
    EXPECT_EQ(label_text(kids[0]), "العنوان");
    EXPECT_EQ(kids[1].cget("-text"), description);
    // Both hang on the right edge of the page, the description under the title.
    EXPECT_EQ(right_edge(kids[0]), right_edge(page));
    EXPECT_EQ(right_edge(kids[1]), right_edge(page));
    EXPECT_LE(bottom_edge(kids[0]), top_edge(kids[1]));
    EXPECT_GE(label_contrast(kids[0]), READABLE);
    EXPECT_GE(label_contrast(kids[1]), READABLE);
    // A long description wraps inside the page instead of running off it.
    EXPECT_LE(kids[1].winfo_int("reqwidth"), page.winfo_int("width"));
    page.destroy();
  }
}

TEST_F(Blocks, RowsAndLabelledEntries) {
  Widget plain = ui::row(page_);
  Widget spaced = ui::row(page_, 8);
  tk::StringVar width("1080");
  Widget centred = ui::labeled(spaced, "العرض", width);
  tk::IntVar count(3);
  Widget right_justified = ui::labeled(spaced, "العدد", count, 6, {{"-justify", "right"}});
  ui::labeled(plain, "الاسم", width);
  app().update();
  // Rows span the page, one under the other; a spaced row leaves more room around it.
  EXPECT_EQ(plain.winfo_int("width"), page_.winfo_int("width"));
  EXPECT_GT(top_edge(spaced) - bottom_edge(plain), 0);
  // From the right: label, its entry, the next label, its entry.
  auto kids = spaced.children();
  ASSERT_EQ(kids.size(), 4u);
  EXPECT_EQ(label_text(kids[0]), "العرض");
  EXPECT_EQ(kids[1], centred);
  EXPECT_EQ(label_text(kids[2]), "العدد");
  EXPECT_EQ(kids[3], right_justified);
  for (size_t i = 1; i < kids.size(); ++i) EXPECT_LT(right_edge(kids[i]), left_edge(kids[i - 1])) << i;
  // A narrower entry is narrower on the screen.
  EXPECT_LT(right_justified.winfo_int("width"), centred.winfo_int("width"));
  // An entry shows its variable and takes what the user types.
  EXPECT_EQ(centred.call({"get"}).str(), "1080");
  centred.call({"delete", 0, "end"});
  type_into(centred, "720");
  EXPECT_EQ(width.get(), "720");
  right_justified.call({"delete", 0, "end"});
  type_into(right_justified, "12");
  EXPECT_EQ(count.get(), 12);
}

TEST_F(Blocks, PickerRowsFillTheirVariableAndKeepItOnCancel) {
  tk::FileTypes types{{"صور", "*.jpg *.png"}};
  tk::StringVar open_var = ui::pick_file_row(page_, "الصورة", types);
  tk::StringVar save_var = ui::pick_file_row(page_, "الحفظ", types, true, ".png");
  tk::StringVar folder_var = ui::pick_folder_row(page_, "الفولدر");
  auto rows = page_.children();
  ASSERT_EQ(rows.size(), 3u);
  auto button_of = [](const Widget& row) { return row.children().at(0); };

  // From the left: the button, the entry filling the room beside it, the label at the right.
  app().update();
  auto parts = rows[0].children();
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[0].cget("-text"), "اختار");
  EXPECT_EQ(label_text(parts[2]), "الصورة");
  EXPECT_EQ(left_edge(parts[0]), left_edge(rows[0]));
  EXPECT_LT(right_edge(parts[0]), left_edge(parts[1]));
  EXPECT_LT(right_edge(parts[1]), left_edge(parts[2]));
  EXPECT_EQ(right_edge(parts[2]), right_edge(rows[0]));
  const int entry_width = parts[1].winfo_int("width");
  EXPECT_GT(entry_width, rows[0].winfo_int("width") / 2);
  tk::call({"wm", "geometry", ".", "1000x600"});
  app().update();
  EXPECT_EQ(parts[1].winfo_int("width"), entry_width + 200) << "the entry takes the room a wider window gives";
  // The entry takes a path typed by hand.
  type_into(parts[1], "photo");
  EXPECT_EQ(open_var.get(), "photo");
  open_var.set("");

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
  app().update();
  // At least five lines of its font high, across the page, light text on a dark panel.
  const int linespace = static_cast<int>(tk::call({"font", "metrics", box.cget("-font"), "-linespace"}).as_int());
  EXPECT_GE(box.winfo_int("height"), 5 * linespace);
  EXPECT_EQ(box.winfo_int("width"), page_.winfo_int("width"));
  EXPECT_GE(contrast(box.cget("-foreground"), box.cget("-background")), READABLE);
  // A short line sits at the right; a long one wraps between words.
  ui::set_text(box, "قصير\n" + [] {
    std::string words;
    for (int i = 0; i < 60; ++i) words += "كلمة ";
    return words;
  }());
  app().update();
  const auto short_line = box.call({"bbox", "1.0 lineend -1c"}).as_list();
  ASSERT_EQ(short_line.size(), 4u);
  EXPECT_GT(short_line[0].as_int(), box.winfo_int("width") / 2);
  EXPECT_GT(box.call({"count", "-displaylines", "2.0", "end"}).as_int(), 1);

  // The user typed into it and a tool disabled it: set_text replaces it all.
  box.call({"insert", "end", "كلام المستخدم"});
  box.configure({{"-state", "disabled"}});
  ui::set_text(box, "سطر أول\nسطر تاني");
  std::string shown = box.call({"get", "1.0", "end-1c"}).str();
  EXPECT_EQ(std::count(shown.begin(), shown.end(), '\n'), 1);
  EXPECT_EQ(shown.find("كلام"), std::string::npos);
  auto range = box.call({"tag", "ranges", "r"}).as_list();
  ASSERT_EQ(range.size(), 2u);
  EXPECT_EQ(range[0].str(), "1.0");
  EXPECT_EQ(range[1].str(), box.call({"index", "end-1c"}).str());
}

// A result box is for reading: keys do not change it, and Tab moves on to
// the next control instead of putting a tab into it.
TEST_F(Blocks, AResultBoxTakesNoTypingAndTabLeavesIt) {
  Widget box = ui::result_box(page_, 4);
  Widget next = Widget::create("ttk::button", page_, {{"-text", "بعده"}});
  next.pack();
  ui::set_text(box, "خلصنا ✔");
  app().update();
  const std::string shown = text_of(box);
  for (const char* key : {"a", "BackSpace", "Delete", "Return", "Tab"}) {
    SCOPED_TRACE(key);
    give_focus(box);
    tk::call({"event", "generate", box.path(), "<KeyPress>", "-keysym", key});
    app().update();
    EXPECT_EQ(text_of(box), shown);
  }
  EXPECT_EQ(tk::call({"focus"}).str(), next.path());
  // Its text can still be selected and copied.
  box.call({"tag", "add", "sel", "1.0", "end-1c"});
  EXPECT_EQ(box.call({"get", "sel.first", "sel.last"}).str(), shown);
  // And the next report replaces it as before.
  ui::set_text(box, "تاني");
  EXPECT_EQ(text_of(box), shown_lines("تاني"));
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

  // Text put in by other means than set_text survives a resize as it is.
  box.configure({{"-state", "normal"}});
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
  const testing::ClipboardLock clipboard;
  Widget status = ui::status_line(page_);
  EXPECT_EQ(status.cget("-text"), "");
  // A message hangs on the right edge and a long one wraps inside the page.
  status.configure({{"-text", "تم ✔"}});
  app().update();
  EXPECT_EQ(right_edge(status), right_edge(page_));
  EXPECT_GE(label_contrast(status), READABLE);
  std::string long_message;
  for (int i = 0; i < 80; ++i) long_message += "رسالة ";
  status.configure({{"-text", long_message}});
  app().update();
  EXPECT_LE(status.winfo_int("reqwidth"), page_.winfo_int("width"));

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
