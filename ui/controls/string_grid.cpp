/*
 * Shows a table whose fixed row and column are the view's headers, while the cell texts live in a
 * store that does not depend on the table's size. StringGrid passes counts and texts to GridModel,
 * which translates between grid positions and model indices, tells the view about changes and
 * keeps the texts in CellTexts. A resize changes only the counts, so texts outside the new size
 * stay stored. The counts have to be changed between the model's begin and end calls, and the
 * headers are shown or hidden again after each resize.
 */
#include "controls/string_grid.h"

#include <QAbstractTableModel>
#include <QHeaderView>
#include <QLineEdit>
#include <QStyledItemDelegate>

#include <algorithm>
#include <stdexcept>
#include <string>

#include "controls/labeled_edit.h"

namespace pelimor::ui {

// Takes the count without the header cell, hence the limit of kMaxCount - 1 = 1000 in the message.
std::length_error GridTooLarge(std::int64_t cells_per_side) {
  return std::length_error("The cell count " + std::to_string(cells_per_side) +
                           " is too large for the grid, which holds at most " +
                           std::to_string(StringGrid::kMaxCount - 1) + " cells per side");
}

// Rows have different lengths, since each is stored only as far as its last written column. A
// position beyond them, or a negative one, reads as a null string.
QString CellTexts::Get(std::int64_t column, std::int64_t row) const {
  if (row < 0 || column < 0 || row >= static_cast<std::int64_t>(rows_.size()))
    return QString();
  const std::vector<QString>& texts = rows_[static_cast<std::size_t>(row)];
  if (column >= static_cast<std::int64_t>(texts.size()))
    return QString();
  return texts[static_cast<std::size_t>(column)];
}

// Grows the store just far enough: Set(3, 5, "x") on an empty one makes six rows and gives row 5
// four columns. An empty text beyond the end is dropped, as Get answers an empty text there
// anyway, so clearing cells takes no memory. Negative positions are ignored.
void CellTexts::Set(std::int32_t column, std::int32_t row, const QString& text) {
  if (column < 0 || row < 0)
    return;
  const auto r = static_cast<std::size_t>(row);
  const auto c = static_cast<std::size_t>(column);
  if (r >= rows_.size()) {
    if (text.isEmpty())
      return;
    rows_.resize(r + 1);
  }
  std::vector<QString>& texts = rows_[r];
  if (c >= texts.size()) {
    if (text.isEmpty())
      return;
    texts.resize(c + 1);
  }
  texts[c] = text;
}

namespace {

// The grid's in-place editor, without QLineEdit's cap of 32767 characters.
class CellDelegate final : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                        const QModelIndex& index) const override {
    QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
    // An editor of another type is left as it is.
    if (auto* line = qobject_cast<QLineEdit*>(editor))
      line->setMaxLength(Edit::kNoLengthCap);
    return editor;
  }
};

}  // namespace

// The view's headers are the fixed row and column; the model holds only the ordinary cells,
// so model (row, column) is grid (column + fixed columns, row + fixed rows).
class GridModel final : public QAbstractTableModel {
 public:
  using QAbstractTableModel::QAbstractTableModel;

  int rowCount(const QModelIndex& parent) const override {
    // A table's cells have no children, so a valid parent has no rows.
    return parent.isValid() ? 0 : rows_ - fixed_rows_;
  }
  int columnCount(const QModelIndex& parent) const override {
    return parent.isValid() ? 0 : columns_ - fixed_columns_;
  }

  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::EditRole))
      return {};
    // Get takes the column first, the model index the row. With one fixed row and column, model
    // (0, 0) reads grid (1, 1).
    const QString text = texts_.Get(index.column() + fixed_columns_, index.row() + fixed_rows_);
    // A cell shows a few hundred characters at most; shaping a whole long text to elide it
    // would hold the event loop for seconds at every repaint. The pass and the editor read it
    // whole.
    if (role == Qt::DisplayRole && text.size() > kShownTextLength)
      return QString(text.left(kShownTextLength)) + QChar(0x2026);
    return text;
  }

  bool setData(const QModelIndex& index, const QVariant& value, int role) override {
    if (!index.isValid() || role != Qt::EditRole)
      return false;
    texts_.Set(index.column() + fixed_columns_, index.row() + fixed_rows_, value.toString());
    // The view repaints on this signal, and others that watch the values hear of an edit in the
    // same way as of SetCell.
    emit dataChanged(index, index, {Qt::DisplayRole, Qt::EditRole});
    return true;
  }

  Qt::ItemFlags flags(const QModelIndex& index) const override {
    return QAbstractTableModel::flags(index) | Qt::ItemIsEditable;
  }

  // Header cells stay empty.
  QVariant headerData(int, Qt::Orientation, int) const override { return {}; }

  std::int32_t Rows() const { return rows_; }
  std::int32_t Columns() const { return columns_; }
  std::int32_t FixedRows() const { return fixed_rows_; }
  std::int32_t FixedColumns() const { return fixed_columns_; }

  // The count and the fixed count go in by reference, so that one routine serves both directions.
  void SetRows(std::int32_t count) { Resize(count, rows_, fixed_rows_, Qt::Vertical); }
  void SetColumns(std::int32_t count) { Resize(count, columns_, fixed_columns_, Qt::Horizontal); }

  QString Cell(std::int64_t column, std::int64_t row) const { return texts_.Get(column, row); }
  const CellTexts& Texts() const { return texts_; }

  // The text is stored wherever it lies, but the signal goes out only for cells the model has:
  // header cells and positions outside the current size have no model index.
  void SetCell(std::int32_t column, std::int32_t row, const QString& text) {
    texts_.Set(column, row, text);
    const int model_row = row - fixed_rows_;
    const int model_column = column - fixed_columns_;
    if (model_row >= 0 && model_row < rows_ - fixed_rows_ && model_column >= 0 &&
        model_column < columns_ - fixed_columns_) {
      const QModelIndex at = index(model_row, model_column);
      emit dataChanged(at, at, {Qt::DisplayRole, Qt::EditRole});
    }
  }

 private:
  void Resize(std::int32_t count, std::int32_t& total, std::int32_t& fixed,
              Qt::Orientation orientation) {
    // Checked before anything changes, so a refused count leaves the grid as it was.
    if (count > StringGrid::kMaxCount) {
      // A count holds the header row too.
      throw GridTooLarge(std::int64_t{count} - 1);
    }
    count = std::max(count, 1);
    if (count == total)
      return;
    // At least one ordinary row or column must remain. From 4 rows with 1 fixed, a count of 1
    // leaves no fixed row and one ordinary one.
    if (fixed >= count) {
      // Every cell moves to another model index: start the view afresh.
      beginResetModel();
      total = count;
      fixed = count - 1;
      endResetModel();
      return;
    }
    // The model's signals count ordinary cells only. Going from 4 to 6 with 1 fixed gives before =
    // 3 and after = 5, so indices 3 to 4 are inserted; going back removes the same two.
    const int before = total - fixed;
    const int after = count - fixed;
    const bool rows = orientation == Qt::Vertical;
    if (after > before) {
      rows ? beginInsertRows({}, before, after - 1) : beginInsertColumns({}, before, after - 1);
      // The total changes between begin and end, because the view may ask for the old size until
      // begin has returned and for the new one from end on.
      total = count;
      rows ? endInsertRows() : endInsertColumns();
    } else {
      rows ? beginRemoveRows({}, after, before - 1) : beginRemoveColumns({}, after, before - 1);
      total = count;
      rows ? endRemoveRows() : endRemoveColumns();
    }
  }

  std::int32_t rows_ = 4;
  std::int32_t columns_ = 4;
  std::int32_t fixed_rows_ = 1;
  std::int32_t fixed_columns_ = 1;
  // Resize never touches the texts.
  CellTexts texts_;
};

// The model and the delegate have the view as parent and are deleted with it.
StringGrid::StringGrid(QWidget* parent) : QTableView(parent), model_(new GridModel(this)) {
  setModel(model_);
  setItemDelegate(new CellDelegate(this));
  for (QHeaderView* header : {horizontalHeader(), verticalHeader()}) {
    header->setMinimumSectionSize(1);
    header->setDefaultSectionSize(24);
    header->setSectionResizeMode(QHeaderView::Interactive);
    header->setHighlightSections(false);
  }
  // The header bands are the fixed row 0 and column 0, each one default cell wide.
  horizontalHeader()->setFixedHeight(24);
  verticalHeader()->setFixedWidth(24);
  setCornerButtonEnabled(false);
  setShowGrid(true);
  setWordWrap(false);
  // Tab leaves the grid for the next control instead of walking its cells.
  setTabKeyNavigation(false);
  setSelectionMode(QAbstractItemView::ContiguousSelection);
  setSelectionBehavior(QAbstractItemView::SelectItems);
  setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                  QAbstractItemView::AnyKeyPressed);
  ShowHeaders();
}

std::int32_t StringGrid::RowCount() const {
  return model_->Rows();
}
std::int32_t StringGrid::ColCount() const {
  return model_->Columns();
}
std::int32_t StringGrid::FixedRows() const {
  return model_->FixedRows();
}
std::int32_t StringGrid::FixedCols() const {
  return model_->FixedColumns();
}

void StringGrid::SetRowCount(std::int32_t count) {
  model_->SetRows(count);
  // A small count can take away the last fixed row, and its header band must then go too. When
  // SetRows throws, nothing has changed and this is skipped.
  ShowHeaders();
}

void StringGrid::SetColCount(std::int32_t count) {
  model_->SetColumns(count);
  ShowHeaders();
}

QString StringGrid::Cell(std::int64_t column, std::int64_t row) const {
  return model_->Cell(column, row);
}

// QString shares its characters until one side writes, so the copy costs the vectors but not the
// text.
CellTexts StringGrid::Texts() const {
  return model_->Texts();
}

void StringGrid::SetCell(std::int32_t column, std::int32_t row, const QString& text) {
  model_->SetCell(column, row, text);
}

void StringGrid::ShowHeaders() {
  // The horizontal header stands for the fixed row, the vertical one for the fixed column.
  horizontalHeader()->setVisible(model_->FixedRows() > 0);
  verticalHeader()->setVisible(model_->FixedColumns() > 0);
}

}  // namespace pelimor::ui
