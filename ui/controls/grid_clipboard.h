// Blocks of grid cells as text, the way spreadsheets exchange them: cells separated by tabs,
// every row ended by a line break.
#pragma once

#include <QString>
#include <QStringList>

#include <vector>

namespace pelimor::ui {

class StringGrid;

// Rows of cell texts. A "\r" before a line break belongs to no cell; a final line break ends
// the last row instead of starting an empty one. "" gives no rows.
std::vector<QStringList> SplitBlock(const QString& text);

// The selected ordinary cells (the current cell when nothing is selected).
QString CopyBlock(const StringGrid& grid);

// Writes the block with its first cell at the grid's current cell (the first ordinary cell
// when there is none) and selects what was written. What falls beyond the grid's last row or
// column is dropped: hidden positions keep their texts, so writing there would change later
// passes with a larger N without the user seeing it. Returns the number of cells dropped.
qsizetype PasteBlock(StringGrid& grid, const QString& text);

}  // namespace pelimor::ui
