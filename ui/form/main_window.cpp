/*
 * Builds the main window around a TForm1 and ties the other windows to it by signals. A logged
 * pass reaches the plot and the cell table, a cleared log empties both, and cells selected in the
 * table are highlighted over the picture. Menu commands run through Guarded, so their handlers
 * simply let failures propagate and the error box is shown there. The plot and the cell table
 * exist from the start because they collect passes while hidden; the tomography and volume windows
 * are made when first asked for.
 */
#include "form/main_window.h"

#include <QAction>
#include <QClipboard>
#include <QFile>
#include <QFileDialog>
#include <QGuiApplication>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QScreen>
#include <QStyle>

#include <memory>
#include <stdexcept>

#include "controls/boxes.h"
#include "controls/grid_clipboard.h"
#include "controls/grid_files.h"
#include "controls/save_dialog.h"
#include "controls/window_placement.h"
#include "files/file_output.h"
#include "files/png_file.h"
#include "form/form_values.h"
#include "form/pass_worker.h"
#include "form/unit1.h"
#include "pass/values_file.h"
#include "tomography/tomography_window.h"
#include "views/cell_table_window.h"
#include "views/plot_window.h"
#include "volume/volume_window.h"

namespace pelimor::ui {

namespace {

// The menu is the context of the connection, so the command and the window pointer it captures go
// away with the menu. An empty QKeySequence leaves the action without a shortcut.
QAction* AddCommand(QMenu* menu, const QString& text, const QKeySequence& keys,
                    std::function<void()> command) {
  QAction* action = menu->addAction(text);
  action->setShortcut(keys);
  QObject::connect(action, &QAction::triggered, menu,
                   [command = std::move(command)] { Guarded(command); });
  return action;
}

// The last line gets its line break too; a log without lines gives an empty text.
std::string LogText(const Memo& memo) {
  QString text;
  for (int i = 0; i < memo.LineCount(); ++i) {
    text += memo.Line(i);
    text += u'\n';
  }
  return text.toStdString();
}

// encodeName gives the name in the encoding used for file names, which need not be the UTF-8 of
// QString::toStdString().
std::string LocalPath(const QString& path) {
  return QFile::encodeName(path).toStdString();
}

const QString kValuesFilter = QObject::tr("Values files (*.tsv *.txt);;All files (*)");

// The page is made once and owned by parent. It is non-modal, so the main window stays usable
// beside it, and closing it only hides it for ShowPage() to show again.
QMessageBox* MakePage(QWidget* parent, const QString& title) {
  auto* box = new QMessageBox(QMessageBox::NoIcon, title, QString(), QMessageBox::Close, parent);
  box->setModal(false);
  box->setWindowModality(Qt::NonModal);
  return box;
}

// The box keeps Qt's automatic text format, which recognises the HTML tags that both pages' texts
// start with.
void ShowPage(QMessageBox* box, const QString& text) {
  box->setText(text);
  BringUp(box);
}

}  // namespace

// PELIMOR_VERSION has to be a string literal, since QStringLiteral takes nothing else.
QString AboutText() {
  return QStringLiteral(
             "<h3>Pelimor %1</h3>"
             "<p>The chords of one ray through a grid of cells, its picture and its ray sum "
             "X = &Sigma; value &times; length, for one angle or a sweep of angles.</p>"
             "<p>Released under the MIT licence.</p>")
      .arg(QStringLiteral(PELIMOR_VERSION));
}

MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent),
      form_(new TForm1),
      plot_(new PlotWindow(this)),
      cell_table_(new CellTableWindow(this)),
      about_page_(MakePage(this, tr("About Pelimor"))),
      shortcuts_page_(MakePage(this, tr("Keyboard shortcuts"))) {
  setWindowTitle(QStringLiteral("Pelimor"));
  // The form was made without a parent; from here on this window owns and deletes it.
  setCentralWidget(form_);
  // OpenValues() and the save commands ask for paths only through these two members, and take an
  // empty path as cancelled.
  askOpenPath = [](QWidget* owner, const QString& caption, const QString& filter) {
    return QFileDialog::getOpenFileName(owner, caption, QString(), filter);
  };
  askSavePath = [](QWidget* owner, const QString& caption, const QString& filter) {
    return AskSavePathInDialog(owner, caption, filter, QString());
  };
  // Needs form_, whose grid receives the copy and paste actions, and must come before resize(),
  // which asks the filled menu bar for its height.
  BuildMenus();
  // The form keeps its own size; only the menu bar is added above it.
  resize(form_->width(), form_->height() + menuBar()->sizeHint().height());

  // Remembers the block length and cell count last pictured, for a tomography window made later.
  // The point goes to the plot together with the values version, so passes with the same geometry
  // but different cell texts can be told apart.
  connect(form_, &TForm1::PassLogged, plot_,
          [this](const ProjectionRequest& request,
                 const std::shared_ptr<const ProjectionResult>& result) {
            pictured_ = std::pair(request.blockLength, request.cellCount);
            plot_->SetNumberFormat(request.format);
            plot_->AddPass(request.angle, result->sum,
                           {request.blockLength, request.cellCount, values_version_});
          });
  QAbstractItemModel* grid = form_->StringGrid1->model();
  // Each change notice from the grid's model adds one. Only equality matters: two notices between
  // passes take version 7 to 9, and the later pass no longer matches the earlier one.
  const auto values_changed = [this] { ++values_version_; };
  connect(grid, &QAbstractItemModel::dataChanged, this, values_changed);
  connect(grid, &QAbstractItemModel::modelReset, this, values_changed);
  connect(form_, &TForm1::LogCleared, plot_, &PlotWindow::Clear);
  connect(form_, &TForm1::PassLogged, cell_table_,
          [this](const ProjectionRequest& request,
                 const std::shared_ptr<const ProjectionResult>& result) {
            const QString caption =
                tr("DEG = %1: %2 met cells, X = %3")
                    .arg(QString::fromStdString(request.angleText))
                    .arg(result->terms.size())
                    .arg(QString::fromStdString(FormatReal(result->sum, request.format)));
            // Shares the pass's own terms: no copy per pass while the table is hidden.
            cell_table_->SetTerms(SharedTerms(result, &result->terms),
                                  {request.blockLength, request.cellCount}, request.format,
                                  caption);
          });
  connect(form_, &TForm1::LogCleared, cell_table_, &CellTableWindow::Clear);
  // An empty list removes the highlight.
  connect(cell_table_, &CellTableWindow::CellsSelected, form_->Image1,
          [this](const std::vector<QRect>& cells) { form_->Image1->SetCellHighlight(cells); });
}

MainWindow::~MainWindow() = default;

// Places the window before showing it, so that it does not jump. An 800 x 600 window in an
// available area of 1920 x 1040 at (0, 0) goes to (560, 220). The frame is not counted, as
// setGeometry() leaves it out. Without a screen the window is shown unplaced.
void MainWindow::ShowCentred() {
  const QScreen* where = screen() != nullptr ? screen() : QGuiApplication::primaryScreen();
  if (where != nullptr) {
    setGeometry(
        QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size(), where->availableGeometry()));
  }
  show();
}

// The actions are kept in members because ShortcutsText() later reads their texts and keys, so the
// help page follows changes made here.
void MainWindow::BuildMenus() {
  QMenu* file = menuBar()->addMenu(tr("&File"));
  openValuesAction =
      AddCommand(file, tr("&Open values…"), QKeySequence::Open, [this] { OpenValues(); });
  saveValuesAction =
      AddCommand(file, tr("&Save values…"), QKeySequence::Save, [this] { SaveValues(); });
  file->addSeparator();
  saveLogAction = AddCommand(file, tr("Save &log…"), QKeySequence(), [this] { SaveLog(); });
  savePictureAction =
      AddCommand(file, tr("Save &picture…"), QKeySequence(), [this] { SavePicture(); });
  file->addSeparator();
  quitAction = AddCommand(file, tr("&Quit"), QKeySequence::Quit, [this] { close(); });
  // The first pass may draw the picture at any time, so the state is looked up whenever the menu
  // opens. SavePicture() still checks for itself.
  connect(file, &QMenu::aboutToShow, this,
          [this] { savePictureAction->setEnabled(form_->Image1->Picture() != nullptr); });

  QMenu* edit = menuBar()->addMenu(tr("&Edit"));
  copyAction = AddCommand(edit, tr("&Copy cells"), QKeySequence::Copy, [this] { CopyCells(); });
  pasteAction = AddCommand(edit, tr("&Paste cells"), QKeySequence::Paste, [this] { PasteCells(); });
  // The keys act in the grid only: the log, the fields and a cell being edited keep their own
  // Copy and Paste.
  for (QAction* action : {copyAction, pasteAction}) {
    action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    // This shortcut context looks at the widgets an action was added to; with the menu alone the
    // keys would not work in the grid.
    form_->StringGrid1->addAction(action);
  }

  view_menu_ = menuBar()->addMenu(tr("&View"));
  plotAction = AddCommand(view_menu_, tr("&Plot of X(θ)"), QKeySequence(Qt::CTRL | Qt::Key_1),
                          [this] { ShowPlot(); });
  cellTableAction = AddCommand(view_menu_, tr("&Cell table"), QKeySequence(Qt::CTRL | Qt::Key_2),
                               [this] { ShowCellTable(); });
  tomographyAction = AddCommand(view_menu_, tr("&Tomography"), QKeySequence(Qt::CTRL | Qt::Key_3),
                                [this] { ShowTomography(); });
  volumeAction = AddCommand(view_menu_, tr("&Volume"), QKeySequence(Qt::CTRL | Qt::Key_4),
                            [this] { ShowVolume(); });

  QMenu* help = menuBar()->addMenu(tr("&Help"));
  shortcutsAction = AddCommand(help, tr("&Keyboard shortcuts"), QKeySequence::HelpContents,
                               [this] { ShowShortcuts(); });
  aboutAction = AddCommand(help, tr("&About Pelimor"), QKeySequence(), [this] { ShowAbout(); });
}

// Call it after BuildMenus(), which makes the actions. The first rows come from them, without
// those that have no keys; the rows after the loop are written by hand and must be kept in step
// with the windows they describe.
QString MainWindow::ShortcutsText() const {
  QString rows;
  const auto row = [&rows](const QString& keys, const QString& what) {
    // Both arguments go in with one arg() call, so a "%2" inside keys would not be taken for a
    // place marker.
    rows += QStringLiteral("<tr><td><b>%1</b></td><td>%2</td></tr>").arg(keys, what);
  };
  for (const QAction* action :
       {openValuesAction, saveValuesAction, quitAction, copyAction, pasteAction, plotAction,
        cellTableAction, tomographyAction, volumeAction, shortcutsAction}) {
    QString what = action->text();
    // Drops the menu's mnemonic mark: "&Copy cells" ends up as "Copy cells, in the grid".
    what.remove(u'&');
    if (action == copyAction || action == pasteAction)
      what += tr(", in the grid");
    row(action->shortcut().toString(QKeySequence::NativeText), what);
  }
  row(tr("F2, or start typing"), tr("edit the current cell of the grid; Return keeps it"));
  row(tr("Tab"), tr("next field"));
  row(QKeySequence(QKeySequence::SelectAll).toString(QKeySequence::NativeText) +
          QStringLiteral(", ") +
          QKeySequence(QKeySequence::Copy).toString(QKeySequence::NativeText),
      tr("in the log: select all lines, copy the selected ones"));
  row(tr("Drag, right-click"), tr("in the plot: zoom in on a rectangle, zoom out"));
  row(tr("Wheel; middle or Shift drag"), tr("in the plot: zoom about the pointer; pan"));
  row(QKeySequence(Qt::CTRL | Qt::Key_R).toString(QKeySequence::NativeText),
      tr("in the tomography window: Run"));
  row(QKeySequence(Qt::Key_Escape).toString(QKeySequence::NativeText),
      tr("in the tomography window: Cancel the run"));
  row(QKeySequence(QKeySequence::Save).toString(QKeySequence::NativeText),
      tr("in the tomography window: Save figure"));
  row(tr("Wheel, drag, double-click"),
      tr("in the tomography window's images: zoom, pan, show the whole image"));
  return QStringLiteral("<table cellspacing=\"4\">%1</table>").arg(rows);
}

void MainWindow::OpenValues() {
  const QString path = askOpenPath(this, tr("Open values"), kValuesFilter);
  if (path.isEmpty())
    return;
  // Everything is read and checked before the grid changes, so a bad file loses nothing. The
  // reading runs beside the event loop: a large file or a FIFO without a writer can be
  // cancelled.
  auto read = std::make_shared<std::vector<std::vector<std::string>>>();
  // The lambda holds its own share of read and its own copy of the path, so it depends on no local
  // of this function. The code below uses *read as soon as this call returns, and so relies on the
  // reading being finished by then and on a failure or a cancellation arriving as an exception.
  RunOnWorker(tr("Reading the values\u2026"), [read, file = LocalPath(path)] {
    *read = ReadSquareValues(file, TForm1::kMaxCellCount);
  });
  // Flattens the rows one after another: for N = 2, texts[2] is the first cell of the second row,
  // grid cell (1, 2). ReadSquareValues() has checked that each row holds N cells, so the number of
  // rows alone serves as N below.
  std::vector<QString> texts;
  for (const std::vector<std::string>& row : *read) {
    for (const std::string& text : row)
      texts.push_back(QString::fromStdString(text));
  }
  WriteValuesIntoForm(*form_, static_cast<std::int32_t>(read->size()), texts);
}

void MainWindow::SaveValues() {
  // The path is asked for first and the grid read afterwards, so the file gets the texts the grid
  // holds once the dialog has closed.
  const QString path = askSavePath(this, tr("Save values"), kValuesFilter);
  if (!path.isEmpty())
    files::WriteFile(LocalPath(path), FormatValueRows(GridRows(*form_->StringGrid1)));
}

void MainWindow::SaveLog() {
  const QString path =
      askSavePath(this, tr("Save the log"), tr("Text files (*.txt);;All files (*)"));
  if (!path.isEmpty())
    files::WriteFile(LocalPath(path), LogText(*form_->Memo1));
}

void MainWindow::SavePicture() {
  // Checked before the dialog, so that nobody picks a path in vain. The pointer leads to the
  // image's own bitmap, which is kept for the run and therefore stays valid while the dialog is
  // open; the highlight and the ray are not part of it.
  const Bitmap* picture = form_->Image1->Picture();
  if (picture == nullptr)
    throw std::runtime_error("There is no picture yet: it is drawn by \"COMPUTE NOW!\"");
  const QString path = askSavePath(this, tr("Save the picture"), tr("PNG images (*.png)"));
  if (!path.isEmpty())
    files::WritePng(*picture, LocalPath(path));
}

void MainWindow::CopyCells() {
  QGuiApplication::clipboard()->setText(CopyBlock(*form_->StringGrid1));
}

void MainWindow::PasteCells() {
  PasteBlock(*form_->StringGrid1, QGuiApplication::clipboard()->text());
}

void MainWindow::ShowPlot() {
  BringUp(plot_);
}

// A window made after a pass has missed that pass's signal, so it is told the geometry last
// pictured. Before the first pass there is none to tell. Later calls bring up the same window.
void MainWindow::ShowTomography() {
  if (tomography_ == nullptr) {
    tomography_ = new TomographyWindow(*form_, this);
    if (pictured_)
      tomography_->PictureShows(pictured_->first, pictured_->second);
  }
  BringUp(tomography_);
}

void MainWindow::ShowVolume() {
  if (volume_ == nullptr)
    volume_ = new VolumeWindow(this);
  BringUp(volume_);
}

// The table is already filled with the latest pass, even if it was hidden then.
void MainWindow::ShowCellTable() {
  BringUp(cell_table_);
}

void MainWindow::ShowAbout() {
  ShowPage(about_page_, AboutText());
}

// The text is built anew at each call, from the actions' keys as they are at that moment.
void MainWindow::ShowShortcuts() {
  ShowPage(shortcuts_page_, ShortcutsText());
}

}  // namespace pelimor::ui
