// The value grid: texts that belong to positions, whatever the grid's size.
#pragma once

#include <QString>
#include <QTableView>

#include <cstdint>
#include <stdexcept>
#include <vector>

namespace pelimor::ui {

// Texts by grid position (column, row), counted from 0; they belong to the position, not to
// the grid's current size, so a cell that falls outside on shrinking shows its text again
// when the grid grows back.
class CellTexts {
 public:
  QString Get(std::int64_t column, std::int64_t row) const;
  void Set(std::int32_t column, std::int32_t row, const QString& text);

 private:
  std::vector<std::vector<QString>> rows_;
};

class GridModel;

// The most characters of a cell's text that the grid paints (then an ellipsis); the cell
// keeps its whole text.
inline constexpr int kShownTextLength = 1000;

// What a grid asked for more cells per side than it holds throws: "The cell count 1001 is
// too large for the grid, which holds at most 1000 cells per side".
std::length_error GridTooLarge(std::int64_t cells_per_side);

// A grid of text cells whose first FixedRows() rows and FixedCols() columns are header cells
// (shown by the view's headers), the rest editable in place.
class StringGrid : public QTableView {
 public:
  // Counts above this are refused: the grid stays smooth up to 1001 x 1001 cells.
  static constexpr std::int32_t kMaxCount = 1001;

  explicit StringGrid(QWidget* parent);

  std::int32_t RowCount() const;
  std::int32_t ColCount() const;
  // A count below 1 becomes 1; fixed rows (columns) that leave no ordinary one shrink to
  // count - 1 and do not come back. Throws std::length_error above kMaxCount.
  void SetRowCount(std::int32_t count);
  void SetColCount(std::int32_t count);
  std::int32_t FixedRows() const;
  std::int32_t FixedCols() const;

  // Any position; "" where nothing was ever written.
  QString Cell(std::int64_t column, std::int64_t row) const;
  // Every text, as a copy that other threads may read.
  CellTexts Texts() const;
  void SetCell(std::int32_t column, std::int32_t row, const QString& text);

 private:
  void ShowHeaders();

  GridModel* model_;
};

}  // namespace pelimor::ui
