/*
 * Builds a right-to-left table on a ttk::treeview and appends rows to it. table() reverses the
 * given columns once into Table::keys, and tv_insert() walks those same keys for each row, which
 * keeps cells under their headings.
 */
#include "ui/table.h"

namespace kelvaro::ui {

Table table(const tk::Widget& parent, const TableColumns& columns, int height,
            const std::map<std::string, int>& widths) {
  tk::Widget frame = tk::Widget::create("ttk::frame", parent);
  frame.pack({{"-fill", "both"}, {"-expand", 1}, {"-pady", 6}});

  Table t;
  // Tk lays columns out from left to right, so given name then size, keys becomes size, name and
  // name ends up rightmost.
  for (auto it = columns.rbegin(); it != columns.rend(); ++it) t.keys.push_back(it->first);
  t.tree = tk::Widget::create("ttk::treeview", frame,
                              {{"-columns", t.keys}, {"-show", "headings"}, {"-height", height}});
  // Headings and widths are set by key, so the order of this loop doesn't affect the display.
  for (const auto& [key, heading] : columns) {
    // Headings go through the option routine, which shapes them for the screen.
    t.tree.tree_heading(key, {{"-text", heading}});
    const auto width = widths.find(key);
    t.tree.call({"column", key, "-width", width == widths.end() ? TABLE_COLUMN_WIDTH : width->second,
                 "-anchor", "center"});
  }
  tk::Widget bar = tk::Widget::create(
      "ttk::scrollbar", frame,
      {{"-orient", "vertical"}, {"-command", std::vector<std::string>{t.tree.path(), "yview"}}});
  // The other half of the link: the bar's command moves the tree, and this reports the tree's
  // position back to the bar.
  t.tree.configure({{"-yscrollcommand", std::vector<std::string>{bar.path(), "set"}}});
  // Packed first, so the bar takes the left edge and the tree the rest.
  bar.pack({{"-side", "left"}, {"-fill", "y"}});
  t.tree.pack({{"-side", "left"}, {"-fill", "both"}, {"-expand", 1}});
  return t;
}

std::string tv_insert(const Table& table, const TableRow& values, const std::string& id,
                      const std::vector<std::string>& tags) {
  std::vector<std::string> cells;
  cells.reserve(table.keys.size());
  // Tk matches values to columns by position, so a missing key must still fill its place. A key in
  // values that the table lacks is ignored.
  for (const auto& key : table.keys) {
    const auto it = values.find(key);
    cells.push_back(it == values.end() ? std::string() : it->second);
  }
  tk::Options opts;
  if (!id.empty()) opts.push_back({"-id", id});  // Tk takes it only first
  opts.push_back({"-values", std::move(cells)});
  if (!tags.empty()) opts.push_back({"-tags", tags});
  return table.tree.tree_insert("", "end", std::move(opts));
}

}  // namespace kelvaro::ui
