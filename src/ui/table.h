// A table with Arabic column headings that reads from right to left: a
// themed tree view showing headings only, its scroll bar at the left edge.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tk/tk.h"

namespace kelvaro::ui {

// Columns whose width is not given are this many pixels wide.
inline constexpr int TABLE_COLUMN_WIDTH = 110;

struct Table {
  tk::Widget tree;
  // The column keys in display order, left to right (the reverse of the
  // order they were given in).
  std::vector<std::string> keys;
};

// (key, heading) pairs in reading order: the first pair is the rightmost column.
using TableColumns = std::vector<std::pair<std::string, std::string>>;
// A row: column key to cell text.
using TableRow = std::map<std::string, std::string>;

// Packs a frame into parent (filling both ways, 6 pixels above and below)
// holding the tree view, height rows high, every column centred and as wide
// as widths says (else TABLE_COLUMN_WIDTH), and a vertical scroll bar tied to
// it at its left.
Table table(const tk::Widget& parent, const TableColumns& columns, int height = 12,
            const std::map<std::string, int>& widths = {});

// Appends a top-level row; a key the row lacks gets an empty cell. An empty
// id lets Tk choose one. Returns the row's item id.
std::string tv_insert(const Table& table, const TableRow& values, const std::string& id = "",
                      const std::vector<std::string>& tags = {});

}  // namespace kelvaro::ui
