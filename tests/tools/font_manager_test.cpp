// The font manager: font files found in folders, sample rows drawn in each
// font itself, installing for the user into a real temporary home (fontconfig
// then lists the fonts), and its page under X.
#include "tools/font_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "platform/fonts.h"
#include "support/temp_home.h"
#include "support/tool_page.h"

namespace kelvaro {
namespace {

namespace fs = std::filesystem;

// Fonts the set-up script installs from Debian.
const fs::path ARABIC_FONT = "/usr/share/fonts/truetype/noto/NotoSansArabic-Regular.ttf";
const fs::path AMIRI_FONT = "/usr/share/fonts/opentype/fonts-hosny-amiri/Amiri-Regular.ttf";
const fs::path LATIN_FONT = "/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf";
// Fonts with names longer than the row's label is wide, alike in their start.
const fs::path LONG_NAMED_FONTS[] = {"/usr/share/fonts/truetype/noto/NotoSansTifinaghAgrawImazighen-Regular.ttf",
                                     "/usr/share/fonts/truetype/noto/NotoSansTifinaghRhissaIxa-Regular.ttf"};

void put(const fs::path& file, const fs::path& from) {
  fs::create_directories(file.parent_path());
  fs::copy_file(from, file);
}

// The inked columns of a sample: first and last.
std::pair<int, int> ink_columns(const imaging::Image& picture) {
  cv::Mat grey;
  cv::cvtColor(picture.pixels, grey, cv::COLOR_RGB2GRAY);
  const cv::Rect box = cv::boundingRect(grey < 128);
  return {box.x, box.br().x};
}

TEST(FontFiles, AFolderGivesItsTrueTypeAndOpenTypeFilesAtAnyDepth) {
  testing::TempHome home;
  const fs::path dir = home.root() / "fonts";
  for (const char* name : {"b.TTF", "sub/deeper/a.otf", "sub/c.ttf", "x.ttc", "readme.txt", "A.ttf"}) {
    fs::create_directories((dir / name).parent_path());
    std::ofstream(dir / name) << "x";
  }
  fs::create_directories(dir / "folder.ttf");  // a folder is no font
  EXPECT_EQ(tools::font_files_in(dir),
            (std::vector<fs::path>{dir / "A.ttf", dir / "b.TTF", dir / "sub/c.ttf", dir / "sub/deeper/a.otf"}));
  EXPECT_TRUE(tools::font_files_in(dir / "missing").empty());
}

TEST(FontSamples, EachIsDrawnInItsOwnFontAndTheArabicFilterAsksTheFont) {
  ASSERT_TRUE(fs::exists(ARABIC_FONT) && fs::exists(LATIN_FONT)) << "run scripts/dev.sh to install the fonts";
  const auto arabic = tools::font_sample(ARABIC_FONT, tools::FONT_SAMPLE, true);
  ASSERT_TRUE(arabic);
  EXPECT_EQ(arabic->name, "Noto Sans Arabic Regular");
  EXPECT_EQ(arabic->picture.width(), 760);
  EXPECT_EQ(arabic->picture.height(), 62);
  const auto [left, right] = ink_columns(arabic->picture);
  EXPECT_NEAR(right, 745, 3) << "right-aligned at 745";
  EXPECT_LT(left, 745 - 200);

  EXPECT_FALSE(tools::font_sample(LATIN_FONT, tools::FONT_SAMPLE, true)) << "a Latin-only font under the filter";
  EXPECT_TRUE(tools::font_sample(LATIN_FONT, tools::FONT_SAMPLE, false));

  // A blank text draws the word "تجربة".
  const auto blank = tools::font_sample(ARABIC_FONT, "  ", true);
  const auto word = tools::font_sample(ARABIC_FONT, "تجربة", true);
  cv::Mat diff;
  cv::absdiff(blank->picture.pixels, word->picture.pixels, diff);
  EXPECT_EQ(cv::countNonZero(diff.reshape(1)), 0);

  testing::TempHome home;
  std::ofstream(home.root() / "bad.ttf") << "not a font";
  EXPECT_FALSE(tools::font_sample(home.root() / "bad.ttf", "x", false));
}

// What the installed listing goes through under the Arabic box: the files
// whose character map fontconfig knows to hold the test's letters. No font
// that passes the test may be missing from it.
TEST(FontLists, TheArabicListKeepsEveryInstalledFontThatPassesTheTest) {
  const std::vector<fs::path> all = tools::installed_fonts_to_list(false);
  const std::vector<fs::path> arabic = tools::installed_fonts_to_list(true);
  const std::set<fs::path> listed(arabic.begin(), arabic.end());
  EXPECT_TRUE(std::is_sorted(arabic.begin(), arabic.end()));
  int passing = 0;
  for (const fs::path& path : all) {
    if (!tools::font_sample(path, tools::FONT_SAMPLE, true)) continue;
    ++passing;
    EXPECT_EQ(listed.count(path), 1u) << path << " passes the Arabic test but is not listed";
  }
  EXPECT_GT(passing, 0);
  for (const fs::path& path : arabic) {
    EXPECT_NE(std::find(all.begin(), all.end(), path), all.end()) << path << " is no installed font";
  }
  EXPECT_EQ(listed.count(ARABIC_FONT), 1u);
  EXPECT_EQ(listed.count(LATIN_FONT), 0u);
}

TEST(FontInstall, CopiesEachNameOnceRegistersAndFontconfigListsThem) {
  testing::TempHome home;
  const fs::path source = home.root() / "new fonts";
  // Two different files of one name: only the first in sorted order is copied.
  put(source / "a" / "Amiri-Regular.ttf", AMIRI_FONT);
  put(source / "b" / "Amiri-Regular.ttf", ARABIC_FONT);
  put(source / "Latin.ttf", LATIN_FONT);
  std::ofstream(source / "broken.ttf") << "not a font";
  std::ofstream(source / "empty.otf") << "";
  const fs::path user = platform::user_fonts_dir();
  ASSERT_EQ(user, home.root() / "xdg" / "fonts");
  // A font already in the user's folder is used as it is and still counts.
  put(user / "Latin.ttf", LATIN_FONT);
  const auto latin_time = fs::last_write_time(user / "Latin.ttf");

  const std::vector<fs::path> paths = tools::font_files_in(source);
  ASSERT_EQ(paths.size(), 5u);
  const tools::FontInstall done = tools::install_fonts(paths, user);
  EXPECT_EQ(done.installed, 3);
  // What FreeType does not open as a font is named, and not copied.
  EXPECT_EQ(done.refused, (std::vector<std::string>{"broken.ttf", "empty.otf"}));

  std::set<fs::path> there;
  for (const auto& e : fs::directory_iterator(user)) {
    if (e.is_regular_file()) there.insert(e.path().filename());
  }
  EXPECT_EQ(there, (std::set<fs::path>{"Amiri-Regular.ttf", "Latin.ttf"}));
  std::ifstream copied(user / "Amiri-Regular.ttf", std::ios::binary), amiri(AMIRI_FONT, std::ios::binary);
  EXPECT_TRUE(std::equal(std::istreambuf_iterator<char>(copied), {}, std::istreambuf_iterator<char>(amiri), {}));
  EXPECT_EQ(fs::last_write_time(user / "Amiri-Regular.ttf"), fs::last_write_time(source / "a" / "Amiri-Regular.ttf"));
  EXPECT_EQ(fs::last_write_time(user / "Latin.ttf"), latin_time);

  // The system's font list now has them.
  const std::vector<fs::path> listed = platform::installed_font_files();
  EXPECT_NE(std::find(listed.begin(), listed.end(), user / "Amiri-Regular.ttf"), listed.end());
  EXPECT_NE(std::find(listed.begin(), listed.end(), ARABIC_FONT), listed.end());
  EXPECT_TRUE(std::is_sorted(listed.begin(), listed.end()));
  // The Arabic listing has the new Arabic font, not the Latin one.
  const std::vector<fs::path> arabic = tools::installed_fonts_to_list(true);
  EXPECT_NE(std::find(arabic.begin(), arabic.end(), user / "Amiri-Regular.ttf"), arabic.end());
  EXPECT_EQ(std::find(arabic.begin(), arabic.end(), user / "Latin.ttf"), arabic.end());
}

class FontPage : public testing::ToolPageTest<tools::FontManager> {
 protected:
  std::string status() { return tool_.status.cget("-text"); }
  int rows() { return static_cast<int>(tool_.sf->inner.children().size()); }
  // A folder of fonts the user picks in the dialog.
  void choose(const fs::path& folder) {
    dialogs_->answers.push_back(folder.string());
    tool_.from_folder();
  }
};

TEST_F(FontPage, AFolderListsItsFontsAndTheArabicBoxFiltersThem) {
  EXPECT_EQ(rows(), 0) << "nothing is listed before a button is pressed";
  const fs::path folder = dir() / "fonts";
  put(folder / "arabic.ttf", ARABIC_FONT);
  put(folder / "latin.ttf", LATIN_FONT);
  choose(folder);
  EXPECT_EQ(rows(), 1);
  EXPECT_EQ(status(), "معروض 1 خط");
  // Turning the box off shows the Latin font; the check box redraws at once.
  tk::Widget box;
  for (const tk::Widget& w : tk::Widget(tool_.status.parent()).children()) {
    for (const tk::Widget& c : w.children()) {
      if (c.command_class() == "ttk::checkbutton") box = c;
    }
  }
  ASSERT_FALSE(box.empty());
  box.call({"invoke"});
  EXPECT_EQ(rows(), 2);
  EXPECT_EQ(status(), "معروض 2 خط");
  // A new text redraws a moment later.
  const std::string before = tool_.photos.front()->name();
  tool_.sample->set("");
  pump(100);
  EXPECT_EQ(tool_.photos.front()->name(), before);
  pump(500);
  EXPECT_NE(tool_.photos.front()->name(), before);
  EXPECT_EQ(rows(), 2);
}

TEST_F(FontPage, AtMost150RowsAreShown) {
  const fs::path folder = dir() / "many";
  fs::create_directories(folder);
  for (int i = 0; i < 152; ++i) fs::create_symlink(ARABIC_FONT, folder / ("f" + std::to_string(1000 + i) + ".ttf"));
  choose(folder);
  EXPECT_EQ(rows(), 150);
  EXPECT_EQ(status(), "معروض 150 خط (أول 150)");
}

TEST_F(FontPage, TheInstalledFontsAreListedWithAndWithoutTheArabicBox) {
  auto rows_of = [](const std::vector<fs::path>& paths, bool only_arabic) {
    int n = 0;
    for (const fs::path& path : paths) {
      if (n < tools::FONT_ROWS && tools::font_sample(path, tools::FONT_SAMPLE, only_arabic)) ++n;
    }
    return n;
  };
  const std::vector<fs::path> all = platform::installed_font_files();
  tool_.installed();
  EXPECT_EQ(rows(), rows_of(all, true));
  tool_.only_ar->set(false);
  tool_.render();
  EXPECT_EQ(rows(), rows_of(all, false));
}

TEST_F(FontPage, InstallingNeedsAChosenFolderWithFonts) {
  const std::string hint = "info تنبيه دوس «خطوط من فولدر» واختار فولدر الخطوط الأول";
  // Before any listing, after the installed listing, and for an empty folder.
  dialogs_->answers.push_back(std::nullopt);
  tool_.install();
  tool_.installed();
  EXPECT_GT(rows(), 0);
  dialogs_->answers.push_back(std::nullopt);
  tool_.install();
  fs::create_directories(dir() / "empty");
  choose(dir() / "empty");
  EXPECT_EQ(status(), "معروض 0 خط");
  dialogs_->answers.push_back(std::nullopt);
  tool_.install();
  EXPECT_EQ(dialogs_->asked, (std::vector<std::string>{hint, hint, "folder", hint}));

  put(dir() / "fonts" / "Amiri-Regular.ttf", AMIRI_FONT);
  choose(dir() / "fonts");
  tool_.install();
  EXPECT_EQ(status(), "✔ اتسطب 1 خط — اقفل وافتح برامج التصميم عشان تشوفها");
  EXPECT_TRUE(fs::exists(platform::user_fonts_dir() / "Amiri-Regular.ttf"));

  // Files named like fonts that are none are named on the line, not installed.
  std::ofstream(dir() / "fonts" / "broken.ttf") << "not a font";
  std::ofstream(dir() / "fonts" / "notes.otf") << "neither";
  choose(dir() / "fonts");
  tool_.install();
  EXPECT_EQ(status(), "✔ اتسطب 1 خط — اقفل وافتح برامج التصميم عشان تشوفها\n"
                      "الملفات دي مش خطوط ومتسطبتش: broken.ttf، notes.otf");
  EXPECT_FALSE(fs::exists(platform::user_fonts_dir() / "broken.ttf"));
}

// A new list is shown from its top: a short list after a long one scrolled
// down would otherwise stand above the view and look empty.
TEST_F(FontPage, ANewListIsShownFromItsTop) {
  const fs::path many = dir() / "many";
  fs::create_directories(many);
  for (int i = 0; i < 40; ++i) fs::create_symlink(ARABIC_FONT, many / ("f" + std::to_string(100 + i) + ".ttf"));
  put(dir() / "one" / "arabic.ttf", ARABIC_FONT);
  auto top = [&] {
    app().update();
    return tool_.sf->canvas.call({"yview"}).as_list().at(0).as_double();
  };
  tk::call({"wm", "geometry", ".", "1000x760"});
  choose(many);
  app().update();
  tool_.sf->canvas.call({"yview", "moveto", 1});
  ASSERT_GT(top(), 0.5);
  choose(dir() / "one");
  EXPECT_EQ(top(), 0.0);
  // So is the installed list, and the list the Arabic box changes.
  choose(many);
  app().update();
  tool_.sf->canvas.call({"yview", "moveto", 1});
  ASSERT_GT(top(), 0.5);
  tool_.installed();
  EXPECT_EQ(top(), 0.0);
}

// Each row names its font in full, on more lines when it is long, so two
// fonts whose names begin alike are told apart.
TEST_F(FontPage, EachRowNamesItsFontInFull) {
  for (const fs::path& font : LONG_NAMED_FONTS) put(dir() / "long" / font.filename(), font);
  tk::call({"wm", "geometry", ".", "1000x760"});  // the program's window as it opens
  tool_.only_ar->set(false);
  choose(dir() / "long");
  app().update();
  const std::vector<tk::Widget> shown = tool_.sf->inner.children();
  ASSERT_EQ(shown.size(), 2u);
  for (size_t i = 0; i < shown.size(); ++i) {
    const std::string name =
        tools::font_sample(dir() / "long" / LONG_NAMED_FONTS[i].filename(), "x", false)->name;
    SCOPED_TRACE(name);
    ASSERT_GT(name.size(), 34u);
    tk::Widget label;
    for (const tk::Widget& w : shown[i].children())
      if (w.command_class() == "ttk::label") label = w;
    ASSERT_FALSE(label.empty());
    EXPECT_EQ(label_text(label), name);
    // All of it fits in the label as drawn: its lines, as wide as the name
    // or as its wrapping allows, within the label's width, and the label
    // as tall as they need.
    const std::string font = tk::call({"ttk::style", "lookup", label.cget("-style"), "-font"}).str();
    const std::string wrap = label.cget("-wraplength");
    const int lines_width = wrap.empty() || std::stoi(wrap) <= 0 ? tk::font_measure(font, name) : std::stoi(wrap);
    EXPECT_LE(lines_width, label.winfo_int("width"));
    EXPECT_LE(label.winfo_int("reqheight"), label.winfo_int("height"));
  }
}

}  // namespace
}  // namespace kelvaro
