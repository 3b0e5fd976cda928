/*
 * Shows the terms of a sum over voxels as a read-only table and turns its rows into text for the
 * clipboard. SetTerms passes a new list to the model, which resets the view; the cells are then
 * formatted on demand from that list and the one number format kept beside it. Selection flows the
 * other way: a change of current row is looked up in the same list and sent out as VoxelChosen.
 * Copying reads through the model too, so the text and the tooltips agree.
 */
#include "volume/voxel_table.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QTableView>
#include <QVBoxLayout>

#include <set>

#include "views/shown_number.h"

namespace pelimor::ui {

namespace {

// The order here must match the cases in data(), and the length must equal kColumns, which bounds
// both the header lookup and the copied cells.
const char* const kHeaders[] = {"slice", "row",           "column",     "chord",
                                "value", "value × chord", "running sum"};
constexpr int kColumns = 7;

}  // namespace

void VoxelTableModel::SetTerms(std::vector<VoxelTerm> terms, const NumberFormat& format) {
  // A reset also clears the view's selection and current row, so a copy made straight afterwards
  // takes every new row.
  beginResetModel();
  terms_ = std::move(terms);
  format_ = format;
  endResetModel();
}

int VoxelTableModel::rowCount(const QModelIndex& parent) const {
  // Rows have no children, so a valid parent gets zero; only the root holds the terms.
  return parent.isValid() ? 0 : static_cast<int>(terms_.size());
}

int VoxelTableModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : kColumns;
}

QVariant VoxelTableModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount())
    return {};
  const VoxelTerm& t = terms_[static_cast<std::size_t>(index.row())];
  if (role == Qt::TextAlignmentRole)
    return QVariant(Qt::AlignRight | Qt::AlignVCenter);
  if (role != Qt::DisplayRole && role != Qt::ToolTipRole && role != Qt::EditRole)
    return {};
  // The edit role is how RowsText asks for exact numbers; the cells stay read-only because flags()
  // is not overridden.
  const bool exact = role != Qt::DisplayRole;
  const auto number = [&](double v) {
    return exact ? ShownReal(v, format_) : ShortReal(v, format_);
  };
  switch (index.column()) {
    case 0:
      return t.slice;
    case 1:
      return t.row;
    case 2:
      return t.column;
    case 3:
      return number(t.chord);
    case 4:
      return number(t.value);
    case 5:
      return number(t.product);
    default:
      return number(t.sum);
  }
}

QVariant VoxelTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role != Qt::DisplayRole)
    return {};
  if (orientation == Qt::Horizontal && section >= 0 && section < kColumns)
    return QString::fromUtf8(kHeaders[section]);
  return orientation == Qt::Vertical ? QVariant(section + 1) : QVariant();
}

VoxelTable::VoxelTable(QWidget* parent)
    : QWidget(parent),
      model_(new VoxelTableModel(this)),
      view_(new QTableView(this)),
      caption_(new QLabel(this)) {
  caption_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  caption_->setWordWrap(true);
  view_->setModel(model_);
  view_->setSelectionBehavior(QAbstractItemView::SelectRows);
  view_->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
  view_->horizontalHeader()->setStretchLastSection(true);
  // The slice, row and column say which voxel a row is; a row number would only take width.
  view_->verticalHeader()->hide();
  view_->verticalHeader()->setDefaultSectionSize(view_->fontMetrics().height() + 4);
  auto* copy = new QAction(QStringLiteral("Copy rows"), view_);
  copy->setShortcut(QKeySequence::Copy);
  // Limits the shortcut to when the table or one of its children has focus, so copying elsewhere
  // in the window is left alone.
  copy->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  view_->addAction(copy);
  view_->setContextMenuPolicy(Qt::ActionsContextMenu);
  connect(copy, &QAction::triggered, this,
          [this] { QGuiApplication::clipboard()->setText(RowsText()); });
  // The selection model exists only once setModel has run, so this must follow it. Moving between
  // columns of one row does not fire the signal.
  connect(view_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this](const QModelIndex& current) {
            if (!current.isValid() || current.row() >= model_->rowCount())
              return;
            const VoxelTerm& t = model_->Terms()[static_cast<std::size_t>(current.row())];
            emit VoxelChosen({t.slice, t.row, t.column});
          });
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(4, 4, 4, 4);
  layout->addWidget(caption_);
  layout->addWidget(view_, 1);
}

void VoxelTable::SetTerms(std::vector<VoxelTerm> terms, const NumberFormat& format,
                          const QString& caption) {
  model_->SetTerms(std::move(terms), format);
  caption_->setText(caption);
}

QString VoxelTable::Caption() const {
  return caption_->text();
}

QString VoxelTable::RowsText() const {
  // The set puts rows in table order, whatever order they were selected in: picking row 5 and then
  // row 2 copies 2 before 5.
  std::set<int> rows;
  for (const QModelIndex& index : view_->selectionModel()->selectedRows())
    rows.insert(index.row());
  if (rows.empty()) {
    for (int row = 0; row < model_->rowCount(); ++row)
      rows.insert(row);
  }
  QStringList lines;
  QStringList header;
  for (const char* h : kHeaders)
    header.push_back(QString::fromUtf8(h));
  lines.push_back(header.join(u'\t'));
  for (const int row : rows) {
    QStringList cells;
    for (int column = 0; column < kColumns; ++column)
      cells.push_back(model_->data(model_->index(row, column), Qt::EditRole).toString());
    lines.push_back(cells.join(u'\t'));
  }
  // Every line ends in a newline, the last included; an empty table yields just the header line.
  return lines.join(u'\n') + u'\n';
}

}  // namespace pelimor::ui
