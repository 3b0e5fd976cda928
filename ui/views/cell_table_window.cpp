/*
 * Shows one ray's terms in a table, reports which picture areas the selected rows cover, and hands
 * rows out as tab-separated text or CSV. New content doesn't reach the model directly: SetTerms
 * parks it in pending_, and Flush moves it into scene_, the caption and the model together. Flush
 * runs when the batch timer fires, when the window is shown, or before an export. The model reset
 * inside Flush leads to ReportSelection, so listeners of CellsSelected hear of replaced content as
 * well as of clicks.
 */
#include "views/cell_table_window.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>
#include <set>

#include "controls/boxes.h"
#include "controls/file_saving.h"
#include "controls/save_dialog.h"
#include "controls/window_placement.h"
#include "pass/cell_table.h"
#include "pass/pass_fields.h"

namespace pelimor::ui {

namespace {

// Counted from 0 in the order of ShownHeader: Row is 0, Chord is 6, Text is 7. The two must move
// together, or the left alignment lands on another column.
constexpr int kTextColumn = 7;

// The order must match the column numbers CellTableField takes, since cells and headings are
// looked up by the same index. The list is built once, on the first call, so the translations
// found then stay.
const QStringList& ShownHeader() {
  static const QStringList header = {QObject::tr("Row"),           QObject::tr("Column"),
                                     QObject::tr("Entry x"),       QObject::tr("Entry y"),
                                     QObject::tr("Exit x"),        QObject::tr("Exit y"),
                                     QObject::tr("Chord"),         QObject::tr("Text"),
                                     QObject::tr("Value × chord"), QObject::tr("Running sum")};
  return header;
}

// The cell's area in the picture, or nothing when none of it shows there.
std::optional<QRect> OnPicture(const CellScene& scene, const Term& term) {
  const CellArea area = CellOnPicture(scene.blockLength, scene.cellCount, term.row, term.column);
  // A wrapped scene can give an area whose right lies left of its left: it shows nowhere.
  if (area.right <= area.left || area.bottom <= area.top)
    return std::nullopt;
  // Clipping happens in 64 bits, before the casts to int, so a far-off edge can't overflow. Right
  // and bottom are exclusive: an area from -5 to 10 becomes left 0 and width 10.
  const std::int64_t left = std::max<std::int64_t>(area.left, 0);
  const std::int64_t top = std::max<std::int64_t>(area.top, 0);
  const std::int64_t right = std::min<std::int64_t>(area.right, kPictureWidth);
  const std::int64_t bottom = std::min<std::int64_t>(area.bottom, kPictureHeight);
  if (right <= left || bottom <= top)
    return std::nullopt;
  return QRect(static_cast<int>(left), static_cast<int>(top), static_cast<int>(right - left),
               static_cast<int>(bottom - top));
}

}  // namespace

// The terms must not be null, because rowCount and data dereference them unchecked. Swapping them
// between the begin and end calls makes views drop their old indexes and selection.
void CellTableModel::SetTerms(SharedTerms terms, const NumberFormat& format) {
  beginResetModel();
  terms_ = std::move(terms);
  format_ = format;
  endResetModel();
}

int CellTableModel::rowCount(const QModelIndex& parent) const {
  // The pass keeps no more terms than its longest line can list, far below INT_MAX.
  return parent.isValid() ? 0 : static_cast<int>(terms_->size());
}

// A valid parent is a cell, and cells of a flat table have no children.
int CellTableModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(kCellTableHeader.size());
}

QVariant CellTableModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid())
    return {};
  const auto column = static_cast<std::size_t>(index.column());
  if (role == Qt::TextAlignmentRole) {
    return column == kTextColumn ? QVariant(Qt::AlignLeft | Qt::AlignVCenter)
                                 : QVariant(Qt::AlignRight | Qt::AlignVCenter);
  }
  if (role != Qt::DisplayRole)
    return {};
  const Term& term = (*terms_)[static_cast<std::size_t>(index.row())];
  return QString::fromStdString(CellTableField(term, column, format_));
}

QVariant CellTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role != Qt::DisplayRole)
    return {};
  // Row headings count from 1: the term at index 0 is labelled 1.
  if (orientation == Qt::Vertical)
    return section + 1;
  return ShownHeader().value(section);
}

CellTableWindow::CellTableWindow(QWidget* parent)
    : QWidget(parent, Qt::Window),
      model_(new CellTableModel(this)),
      view_(new QTableView),
      caption_(new QLabel) {
  setWindowTitle(tr("Cell table"));
  view_->setModel(model_);
  view_->setSelectionBehavior(QAbstractItemView::SelectRows);
  view_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  view_->setWordWrap(false);
  // Fixed row heights: the view then never measures thousands of rows.
  view_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  view_->horizontalHeader()->setStretchLastSection(true);
  // Column widths from the first rows only: measuring thousands at every pass of a sweep
  // would cost more than the pass.
  view_->horizontalHeader()->setResizeContentsPrecision(64);
  // This must follow setModel, which gives the view a new selection model; a connection made
  // earlier would be to the old one.
  connect(view_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          &CellTableWindow::ReportSelection);
  // A reset clears the selection without emitting selectionChanged, so it needs its own
  // connection. Made after setModel, it runs once the selection model has cleared itself, and the
  // report is then empty.
  connect(model_, &QAbstractItemModel::modelReset, this, &CellTableWindow::ReportSelection);

  auto* copy_keys = new QAction(view_);
  copy_keys->setShortcut(QKeySequence::Copy);
  copy_keys->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  connect(copy_keys, &QAction::triggered, this, &CellTableWindow::CopyRows);
  view_->addAction(copy_keys);

  auto* export_csv = new QPushButton(tr("&Export CSV…"));
  auto* copy = new QPushButton(tr("&Copy rows"));
  // ExportCsv can throw, and an exception must not leave a slot into Qt's event loop.
  connect(export_csv, &QPushButton::clicked, this, [this] { Guarded([this] { ExportCsv(); }); });
  connect(copy, &QPushButton::clicked, this, &CellTableWindow::CopyRows);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(caption_, 1);
  buttons->addWidget(export_csv);
  buttons->addWidget(copy);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(buttons);
  layout->addWidget(view_, 1);

  batch_.setSingleShot(true);
  connect(&batch_, &QTimer::timeout, this, &CellTableWindow::Flush);
  askSavePath = [](QWidget* owner, const QString& title, const QString& filter) {
    return AskSavePathInDialog(owner, title, filter, QStringLiteral("cells.csv"));
  };
  caption_->setText(tr("No pass yet"));
  FitInsideScreen(this, QSize(1000, 420));
}

void CellTableWindow::SetTerms(std::vector<Term> terms, const CellScene& scene,
                               const NumberFormat& format, const QString& caption) {
  SetTerms(std::make_shared<const std::vector<Term>>(std::move(terms)), scene, format, caption);
}

// Newer content overwrites what is still waiting, so passes in between are never shown. A running
// timer is left alone: with a pass every 30 ms the table still refreshes about every 100 ms,
// whereas restarting it each time would put the refresh off until the passes stop. While hidden,
// no timer starts and showEvent does the work.
void CellTableWindow::SetTerms(SharedTerms terms, const CellScene& scene,
                               const NumberFormat& format, const QString& caption) {
  pending_ = Pending{std::move(terms), scene, format, caption};
  if (isVisible() && !batch_.isActive())
    batch_.start(kBatchMs);
}

// Goes through the same waiting slot as a pass, so it also replaces content not yet shown. The
// number format is kept.
void CellTableWindow::Clear() {
  SetTerms(std::vector<Term>{}, CellScene{0, 0}, model_->Format(),
           tr("No pass since the log was cleared"));
}

void CellTableWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  Flush();
}

void CellTableWindow::Flush() {
  batch_.stop();
  if (!pending_)
    return;
  // Taken out and reset before anything is applied: a SetTerms call made by a listener during the
  // model reset then leaves its content waiting instead of having it wiped here.
  Pending content = std::move(*pending_);
  pending_.reset();
  scene_ = content.scene;
  caption_->setText(content.caption);
  model_->SetTerms(std::move(content.terms), content.format);
  view_->resizeColumnsToContents();
}

QString CellTableWindow::Caption() const {
  return caption_->text();
}

// Rows whose cell lies outside the picture are skipped, so the list can be shorter than the
// selection. It is emitted even when empty, which lets listeners remove earlier marks.
void CellTableWindow::ReportSelection() {
  std::vector<QRect> cells;
  for (const QModelIndex& row : view_->selectionModel()->selectedRows()) {
    const std::optional<QRect> area =
        OnPicture(scene_, model_->Terms()[static_cast<std::size_t>(row.row())]);
    if (area)
      cells.push_back(*area);
  }
  emit CellsSelected(cells);
}

QString CellTableWindow::RowsText() const {
  // The set puts rows in table order whatever order they were selected in: picking row 9 and then
  // row 2 gives 2, 9.
  std::set<int> rows;
  for (const QModelIndex& row : view_->selectionModel()->selectedRows())
    rows.insert(row.row());
  if (rows.empty()) {
    for (int row = 0; row < model_->rowCount(); ++row)
      rows.insert(row);
  }
  QString text = ShownHeader().join(u'\t') + u'\n';
  for (const int row : rows) {
    const Term& term = model_->Terms()[static_cast<std::size_t>(row)];
    for (std::size_t column = 0; column < kCellTableHeader.size(); ++column) {
      if (column > 0)
        text += u'\t';
      text += QString::fromStdString(CellTableField(term, column, model_->Format()));
    }
    text += u'\n';
  }
  return text;
}

void CellTableWindow::CopyRows() const {
  QGuiApplication::clipboard()->setText(RowsText());
}

void CellTableWindow::ExportCsv() {
  // Brings in content still waiting for the timer, so the file doesn't lag behind the latest pass.
  // Unlike RowsText, the export ignores the selection.
  Flush();
  const QString path = askSavePath(this, tr("Export the cell table"), tr("CSV files (*.csv)"));
  if (!path.isEmpty())
    SaveWholeFile(path, QByteArray::fromStdString(CellTableCsv(model_->Terms())));
}

}  // namespace pelimor::ui
