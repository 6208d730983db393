// The right-to-left table on a real tree view under X.
#include "ui/table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/tk_fixture.h"

namespace kelvaro {
namespace {

using tk::Widget;

// Fixture for the table tests. Each test builds its table inside page_, then asks Tk itself what
// was made, so the checks rest on the live widgets and not only on the returned struct.
class TableTest : public testing::TkTest {
 protected:
  void SetUp() override {
    TkTest::SetUp();
    page_ = Widget::create("ttk::frame", root());
    page_.pack({{"-fill", "both"}, {"-expand", 1}});
  }
  // pack info of a widget as option -> value.
  static std::string packed(const Widget& w, const std::string& option) {
    // Tk answers with one flat list, option, value, option, value, so the loop steps by two and
    // stops before an option that has no value after it.
    auto info = tk::call({"pack", "info", w.path()}).as_list();
    for (size_t i = 0; i + 1 < info.size(); i += 2)
      if (info[i].str() == option) return info[i + 1].str();
    // A marker no expected value equals, so an option Tk does not report fails the comparison.
    return "?";
  }
  static std::vector<std::string> strings(const tk::Obj& list) {
    std::vector<std::string> out;
    for (const auto& o : list.as_list()) out.push_back(o.str());
    return out;
  }
  // The cells of a row as Tk holds them (shaped for the screen on X11).
  static std::vector<std::string> cells(const ui::Table& t, const std::string& item) {
    // With no values after it, -values is a query. The cells come in the order of the tree's
    // columns, so in COLUMNS' case the date is first and the file last.
    return strings(t.tree.call({"item", item, "-values"}));
  }
  // Expected cells are written in logical order and put through the same shaping before they are
  // compared with cells().
  static std::vector<std::string> shown(const std::vector<std::string>& logical) {
    std::vector<std::string> out;
    for (const auto& s : logical) out.push_back(tk::display_text(s));
    return out;
  }

  Widget page_;
};

// Listed in reading order, right to left. The tree lays its columns out left to right, so the
// table has to hold them reversed.
const ui::TableColumns COLUMNS = {
    {"file", "الصورة"}, {"place", "المكان"}, {"device", "الجهاز"}, {"date", "التاريخ"}};

TEST_F(TableTest, FirstColumnIsRightmostAndScrollBarAtTheLeft) {
  const ui::Table t = ui::table(page_, COLUMNS, 12, {{"file", 200}});
  EXPECT_EQ(t.keys, (std::vector<std::string>{"date", "device", "place", "file"}));
  EXPECT_EQ(strings(t.tree.call({"cget", "-columns"})), t.keys);
  // "headings" leaves out the tree's own label column, which would otherwise take the left edge.
  EXPECT_EQ(t.tree.cget("-show"), "headings");
  EXPECT_EQ(t.tree.cget("-height"), "12");
  for (const auto& [key, heading] : COLUMNS) {
    SCOPED_TRACE(key);
    EXPECT_EQ(t.tree.call({"heading", key, "-text"}).str(), tk::display_text(heading));
    EXPECT_EQ(t.tree.call({"column", key, "-anchor"}).str(), "center");
    // Only "file" was given a width; the other three fall back to 110.
    EXPECT_EQ(t.tree.call({"column", key, "-width"}).as_int(), key == "file" ? 200 : 110);
  }

  // A frame filling the page, the bar packed first at the left, the tree beside it.
  const Widget frame = t.tree.parent();
  EXPECT_EQ(frame.parent(), page_);
  EXPECT_EQ(packed(frame, "-fill"), "both");
  EXPECT_EQ(packed(frame, "-expand"), "1");
  EXPECT_EQ(packed(frame, "-pady"), "6");
  // The order matters as both are packed at the left: the one packed first takes the outer strip,
  // so a tree packed first would push the bar to its right.
  const auto slaves = strings(tk::call({"pack", "slaves", frame.path()}));
  ASSERT_EQ(slaves.size(), 2u);
  const Widget bar(slaves[0]);
  EXPECT_EQ(slaves[1], t.tree.path());
  EXPECT_EQ(bar.winfo("class"), "TScrollbar");
  EXPECT_EQ(bar.cget("-orient"), "vertical");
  EXPECT_EQ(packed(bar, "-side"), "left");
  EXPECT_EQ(packed(bar, "-fill"), "y");
  EXPECT_EQ(packed(t.tree, "-side"), "left");
  EXPECT_EQ(packed(t.tree, "-fill"), "both");
  EXPECT_EQ(packed(t.tree, "-expand"), "1");
  // The two halves of the scroll link: the bar moves the tree through yview, and the tree reports
  // its position back through set.
  EXPECT_EQ(strings(bar.call({"cget", "-command"})), (std::vector<std::string>{t.tree.path(), "yview"}));
  EXPECT_EQ(strings(t.tree.call({"cget", "-yscrollcommand"})), (std::vector<std::string>{bar.path(), "set"}));

  // On screen: the bar left of the tree, the first column at the tree's right edge.
  tk::call({"wm", "geometry", ".", "700x400"});
  // Positions and widths are real only once the pending layout has run.
  app().update();
  EXPECT_LT(bar.winfo_int("x"), t.tree.winfo_int("x"));
  // Five pixels inside the edge, at heading height. Tk answers with a display position such as
  // "#4", which the -id query below turns into the column's key.
  const std::string right = t.tree.call({"identify", "column", t.tree.winfo_int("width") - 5, 5}).str();
  const std::string left = t.tree.call({"identify", "column", 5, 5}).str();
  EXPECT_EQ(t.tree.call({"column", right, "-id"}).str(), "file");
  EXPECT_EQ(t.tree.call({"column", left, "-id"}).str(), "date");
}

TEST_F(TableTest, DefaultsAreTwelveRowsAndColumnsOf110Pixels) {
  const ui::Table t = ui::table(page_, {{"a", "أ"}, {"b", "ب"}});
  EXPECT_EQ(t.tree.cget("-height"), "12");
  for (const char* key : {"a", "b"}) EXPECT_EQ(t.tree.call({"column", key, "-width"}).as_int(), 110) << key;
}

TEST_F(TableTest, RowsFollowTheKeysAndMissingKeysAreEmpty) {
  const ui::Table t = ui::table(page_, COLUMNS);
  const std::string first =
      ui::tv_insert(t, {{"file", "صورة 1.jpg"}, {"place", "30.04442, 31.23571 ⚠"}, {"device", "Canon"}});
  // The row gave no date, so its first cell is empty and the others keep their places.
  EXPECT_EQ(cells(t, first), shown({"", "Canon", "30.04442, 31.23571 ⚠", "صورة 1.jpg"}));
  // Keys the table does not have are ignored.
  const std::string second =
      ui::tv_insert(t, {{"date", "2024:01:02 03:04:05"}, {"other", "x"}}, "row-2", {"warn", "bold"});
  EXPECT_EQ(second, "row-2");
  EXPECT_EQ(cells(t, second), (std::vector<std::string>{"2024:01:02 03:04:05", "", "", ""}));
  EXPECT_EQ(strings(t.tree.call({"item", second, "-tags"})), (std::vector<std::string>{"warn", "bold"}));
  EXPECT_TRUE(strings(t.tree.call({"item", first, "-tags"})).empty());
  const std::string third = ui::tv_insert(t, {});
  // An empty row is still inserted, with one empty cell for each of the four columns.
  EXPECT_EQ(cells(t, third), (std::vector<std::string>(4, "")));
  // Appended at the top level, in order.
  EXPECT_EQ(strings(t.tree.call({"children", ""})), (std::vector<std::string>{first, second, third}));
}

}  // namespace
}  // namespace kelvaro
