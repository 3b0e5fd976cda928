/*
 * Turns a rectangle of grid cells into tab-separated text and writes such text back into the grid.
 * Both directions count in the model's indexes, which leave out the fixed rows and columns, and
 * add FixedCols() and FixedRows() when they address a cell through Cell or SetCell. Pasting splits
 * the text with SplitBlock first and then clips the block to the model's size.
 */
#include "controls/grid_clipboard.h"

#include <QItemSelection>
#include <QItemSelectionModel>

#include <algorithm>

#include "controls/string_grid.h"

namespace pelimor::ui {

std::vector<QStringList> SplitBlock(const QString& text) {
  QStringList lines = text.split(u'\n');
  // The split leaves an empty piece after a final line break: "a\tb\n" gives "a\tb" and "", and
  // only the first is a row. Empty text splits into a single empty piece, which goes the same way.
  if (!lines.isEmpty() && lines.back().isEmpty())
    lines.removeLast();
  std::vector<QStringList> rows;
  rows.reserve(static_cast<std::size_t>(lines.size()));
  for (QString& line : lines) {
    if (line.endsWith(u'\r'))
      line.chop(1);
    rows.push_back(line.split(u'\t'));
  }
  return rows;
}

QString CopyBlock(const StringGrid& grid) {
  QModelIndex first = grid.currentIndex();
  QModelIndex last = first;
  const QItemSelection selection = grid.selectionModel()->selection();
  if (!selection.isEmpty()) {
    first = selection.front().topLeft();
    last = selection.front().bottomRight();
  }
  if (!first.isValid())
    return QString();
  QString text;
  for (int row = first.row(); row <= last.row(); ++row) {
    for (int column = first.column(); column <= last.column(); ++column) {
      if (column > first.column())
        text += u'\t';
      text += grid.Cell(column + grid.FixedCols(), row + grid.FixedRows());
    }
    text += u'\n';
  }
  return text;
}

qsizetype PasteBlock(StringGrid& grid, const QString& text) {
  const std::vector<QStringList> rows = SplitBlock(text);
  const QAbstractItemModel& model = *grid.model();
  const QModelIndex current = grid.currentIndex();
  const int top = current.isValid() ? current.row() : 0;
  const int left = current.isValid() ? current.column() : 0;
  const int row_room = std::max(0, model.rowCount() - top);
  const int column_room = std::max(0, model.columnCount() - left);
  qsizetype dropped = 0;
  int widest = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const QStringList& cells = rows[i];
    // A row below the grid fits no cells, so its whole length counts as dropped. With 3 columns
    // left, a row of 5 cells writes 3 and adds 2 to the count.
    const int fits = i < static_cast<std::size_t>(row_room)
                         ? static_cast<int>(std::min<qsizetype>(column_room, cells.size()))
                         : 0;
    dropped += cells.size() - fits;
    for (int j = 0; j < fits; ++j) {
      grid.SetCell(left + j + grid.FixedCols(), top + static_cast<int>(i) + grid.FixedRows(),
                   cells[j]);
    }
    widest = std::max(widest, fits);
  }
  const int height = static_cast<int>(std::min<std::size_t>(rows.size(), row_room));
  // Rows may differ in length, so the selection is as wide as the widest row written. When nothing
  // was written, the old selection stays.
  if (height > 0 && widest > 0) {
    grid.selectionModel()->select(
        QItemSelection(model.index(top, left), model.index(top + height - 1, left + widest - 1)),
        QItemSelectionModel::ClearAndSelect);
  }
  return dropped;
}

}  // namespace pelimor::ui
