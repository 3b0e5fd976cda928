// The menu bar and what it opens, driven as a user would, with files in a temporary folder.
#include <QClipboard>
#include <QElapsedTimer>
#include <QFile>
#include <QMenu>
#include <QMenuBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "controls/grid_clipboard.h"
#include "form/main_window.h"
#include "form/unit1.h"
#include "ui_test_support.h"
#include "views/cell_table_window.h"
#include "views/plot_window.h"

using pelimor::ui::MainWindow;
using pelimor::ui::SplitBlock;
using pelimor::ui::TForm1;
using pelimor::ui::testing::BoxCloser;

namespace {

// The log line a pass writes for angle 0 while the value cells hold their starting ones: each term
// is 1 * 30.0009155133743, and three of them add up to 90.002746540123.
const char* const kDefaultLine =
    "DEG = 0 ; X =  ( 1 * 30.0009155133743 ) + ( 1 * 30.0009155133743 ) + "
    "( 1 * 30.0009155133743 ) = 90.002746540123";

// A file that cannot be opened gives a marker text instead of an empty array, so a comparison
// tells a missing file from an empty one.
QByteArray Contents(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// Opening for writing creates the file or cuts an existing one to nothing, and the destructor
// closes it, so the bytes are on disk when this returns. A failed QVERIFY here marks the test as
// failed but leaves only this helper; the calling test runs on.
void WriteContents(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  QVERIFY(file.open(QIODevice::WriteOnly));
  file.write(bytes);
}

// Model index of grid cell (column, row).
QModelIndex At(const pelimor::ui::StringGrid* grid, int column, int row) {
  // Grid coordinates count the fixed heading cells and model indexes do not, and the model takes
  // the row first. With one fixed row and one fixed column, cell (2, 1) becomes index(0, 1).
  return grid->model()->index(row - grid->FixedRows(), column - grid->FixedCols());
}

}  // namespace

// Qt Test runs the private slots as tests, with init() before and cleanup() after each data row.
// Each run therefore gets a new window with starting values, while the temporary folder is shared
// by the whole run, and so files left by one test or row are still there for the next.
class MenuTest : public QObject {
  Q_OBJECT

 private slots:
  void init();
  // Runs after a failed test as well, so no window is carried over into the next one.
  void cleanup() { window_.reset(); }

  void clientAreaUnchanged();
  void menusAndShortcuts_data();
  void menusAndShortcuts();
  void saveAndOpenValues();
  void badValuesFileChangesNothing_data();
  void badValuesFileChangesNothing();
  void openValuesFromAFifoWithoutWriterCanBeCancelled();
  void longTextIsPaintedInPartAndKeptWhole();
  void saveLog();
  void failedSaveKeepsFile();
  void savePicture();
  void splitBlock_data();
  void splitBlock();
  void copyRange();
  void pasteClipsToGrid();
  void keysActOnlyInGrid();
  void helpPages();
  void viewWindows();
  void quit();

 private:
  // Valid only between init() and cleanup(), since the form belongs to the current window.
  TForm1& Form() { return *window_->Form(); }
  // Every save goes to this path; the open dialog gives it too.
  void AnswerWith(const QString& path) {
    // Replaces the file dialogs, which would otherwise wait for a user. The path is captured by
    // value because the function is called long after this one has returned.
    window_->askSavePath = [path](QWidget*, const QString&, const QString&) { return path; };
    window_->askOpenPath = window_->askSavePath;
  }

  // Null outside a test run, which includes the time when the _data functions fill their tables.
  std::unique_ptr<MainWindow> window_;
  // Deleted with its contents when the test object goes. Tests use different file names in it to
  // keep out of each other's way.
  QTemporaryDir dir_;
};

void MenuTest::init() {
  QVERIFY(dir_.isValid());
  window_ = std::make_unique<MainWindow>();
  window_->ShowCentred();
  // Focus and shortcuts work only in the active window, and not every platform activates a window
  // when it is shown.
  QApplication::setActiveWindow(window_.get());
  QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
  // The clipboard belongs to the application, not to the window, so a text from an earlier test
  // would still be in it.
  QGuiApplication::clipboard()->clear();
}

void MenuTest::clientAreaUnchanged() {
  const int bar = window_->menuBar()->height();
  QVERIFY(bar > 0);
  // The menu bar adds its own height to the window and pushes the form down; it must not take any
  // of the form's 721 by 481 pixels.
  QCOMPARE(Form().geometry(), QRect(0, bar, 721, 481));
  QCOMPARE(window_->size(), QSize(721, 481 + bar));

  // The same pass in a form of its own and in the one below the menu: the same pixels.
  TForm1 alone;
  alone.ShowCentred();
  QVERIFY(QTest::qWaitForWindowExposed(&alone));
  alone.Button2Click();
  Form().Button2Click();
  // Two frame periods give the drawing of both passes time to reach the screen before the forms
  // are grabbed.
  QTest::qWait(2 * pelimor::ui::FramePacer::kFrameMs);
  // Only the active window has a focused current cell.
  for (TForm1* form : {&alone, &Form()}) {
    form->StringGrid1->clearFocus();
    form->StringGrid1->selectionModel()->clear();
  }
  // Images of different formats never compare equal, so both are brought to one format first;
  // RGB32 also leaves alpha out of the comparison.
  QCOMPARE(Form().grab().toImage().convertToFormat(QImage::Format_RGB32),
           alone.grab().toImage().convertToFormat(QImage::Format_RGB32));
}

void MenuTest::menusAndShortcuts_data() {
  QTest::addColumn<QString>("action");
  QTest::addColumn<QString>("menu");
  // An empty sequence is an expectation too: that action must have no shortcut.
  QTest::addColumn<QKeySequence>("keys");
  // Standard keys resolve to the platform's own binding, so the expected value follows the system
  // the test runs on.
  QTest::newRow("open") << "openValuesAction"
                        << "&File" << QKeySequence(QKeySequence::Open);
  QTest::newRow("save") << "saveValuesAction"
                        << "&File" << QKeySequence(QKeySequence::Save);
  QTest::newRow("log") << "saveLogAction"
                       << "&File" << QKeySequence();
  QTest::newRow("picture") << "savePictureAction"
                           << "&File" << QKeySequence();
  QTest::newRow("quit") << "quitAction"
                        << "&File" << QKeySequence(QKeySequence::Quit);
  QTest::newRow("copy") << "copyAction"
                        << "&Edit" << QKeySequence(QKeySequence::Copy);
  QTest::newRow("paste") << "pasteAction"
                         << "&Edit" << QKeySequence(QKeySequence::Paste);
  QTest::newRow("plot") << "plotAction"
                        << "&View" << QKeySequence(Qt::CTRL | Qt::Key_1);
  QTest::newRow("cell table") << "cellTableAction"
                              << "&View" << QKeySequence(Qt::CTRL | Qt::Key_2);
  QTest::newRow("tomography") << "tomographyAction"
                              << "&View" << QKeySequence(Qt::CTRL | Qt::Key_3);
  QTest::newRow("shortcuts") << "shortcutsAction"
                             << "&Help" << QKeySequence(QKeySequence::HelpContents);
  QTest::newRow("about") << "aboutAction"
                         << "&Help" << QKeySequence();
}

void MenuTest::menusAndShortcuts() {
  QFETCH(QString, action);
  QFETCH(QString, menu);
  QFETCH(QKeySequence, keys);
  // The table is filled before init() has made a window, so its rows can only name the actions;
  // the names are turned into the current window's pointers here.
  const std::map<QString, QAction*> actions = {{"openValuesAction", window_->openValuesAction},
                                               {"saveValuesAction", window_->saveValuesAction},
                                               {"saveLogAction", window_->saveLogAction},
                                               {"savePictureAction", window_->savePictureAction},
                                               {"quitAction", window_->quitAction},
                                               {"copyAction", window_->copyAction},
                                               {"pasteAction", window_->pasteAction},
                                               {"plotAction", window_->plotAction},
                                               {"cellTableAction", window_->cellTableAction},
                                               {"tomographyAction", window_->tomographyAction},
                                               {"shortcutsAction", window_->shortcutsAction},
                                               {"aboutAction", window_->aboutAction}};
  // A name missing from the map throws here instead of giving a null action.
  QAction* const found = actions.at(action);
  QCOMPARE(found->shortcut(), keys);
  QMenu* owner = nullptr;
  for (QAction* top : window_->menuBar()->actions()) {
    // An entry of the bar without a submenu has a null menu(), which must be ruled out before its
    // actions are asked for.
    if (top->menu() != nullptr && top->menu()->actions().contains(found))
      owner = top->menu();
  }
  QVERIFY(owner != nullptr);
  QCOMPARE(owner->title(), menu);
}

void MenuTest::saveAndOpenValues() {
  const QString path = dir_.filePath("values.tsv");
  AnswerWith(path);
  window_->saveValuesAction->trigger();
  // Only the value cells are written, without the headings: N is 3 at the start, so three rows of
  // three, with a tab between cells and a line break after every row, the last included.
  QCOMPARE(Contents(path), QByteArray("1\t1\t1\n1\t1\t1\n1\t1\t1\n"));

  // Opening sets N, runs SET and fills the grid; the pass then reads the file's texts.
  WriteContents(path, "2\t3\r\n 4\t\n");
  window_->openValuesAction->trigger();
  // N comes from the number of rows in the file, here 2; the grid's 3 rows and 3 columns include
  // the fixed ones.
  QCOMPARE(Form().LabeledEdit2->text(), QString("2"));
  QCOMPARE(Form().StringGrid1->RowCount(), 3);
  QCOMPARE(Form().StringGrid1->ColCount(), 3);
  QCOMPARE(Form().StringGrid1->Cell(1, 1), QString("2"));
  // Cells are kept as text, so the leading space stays, and the tab at the end of the second line
  // makes an empty last cell.
  QCOMPARE(Form().StringGrid1->Cell(1, 2), QString(" 4"));
  QCOMPARE(Form().StringGrid1->Cell(2, 2), QString());
  // And saving gives the file back, its line ends made plain.
  window_->saveValuesAction->trigger();
  QCOMPARE(Contents(path), QByteArray("2\t3\n 4\t\n"));

  // A text the format cannot keep is refused before anything is written.
  Form().StringGrid1->SetCell(1, 1, "a\tb");
  BoxCloser closer;
  window_->saveValuesAction->trigger();
  QCOMPARE(closer.Boxes().size(), std::size_t{1});
  QVERIFY2(closer.Boxes()[0].text.contains("holds a tab or a line break"),
           qPrintable(closer.Boxes()[0].text));
  // The earlier file is still whole, which shows that the check comes before the file is opened
  // for writing.
  QCOMPARE(Contents(path), QByteArray("2\t3\n 4\t\n"));
}

void MenuTest::badValuesFileChangesNothing_data() {
  QTest::addColumn<QByteArray>("content");
  QTest::addColumn<QString>("message");
  // A null array means that no file is written. This row has to come first, because the rows after
  // it leave bad.tsv in the shared folder.
  QTest::newRow("missing") << QByteArray() << "No such file or directory";
  // Empty but not null, so the file is created with no bytes in it.
  QTest::newRow("empty") << QByteArray("") << "holds no values";
  // Two rows make N 2, so the second row is one cell short.
  QTest::newRow("short row") << QByteArray("1\t2\n3\n") << "row 2 has 1 cell";
  // Again N is 2 because of the two rows, and the third cell of row 1 is too many.
  QTest::newRow("long row") << QByteArray("1\t2\t3\n3\t4\n") << "row 1 has more than 2 cells";
  // One row over the limit of 1000.
  QTest::newRow("too many rows") << QByteArray("1\n").repeated(1001) << "more than 1000 rows";
}

void MenuTest::badValuesFileChangesNothing() {
  QFETCH(QByteArray, content);
  QFETCH(QString, message);
  const QString path = dir_.filePath("bad.tsv");
  if (!content.isNull())
    WriteContents(path, content);
  AnswerWith(path);
  // A 7 among the starting ones: a grid that was refilled, even with the same size, would lose it.
  Form().StringGrid1->SetCell(2, 2, "7");
  BoxCloser closer;
  window_->openValuesAction->trigger();
  QCOMPARE(closer.Boxes().size(), std::size_t{1});
  QVERIFY2(closer.Boxes()[0].text.contains(message), qPrintable(closer.Boxes()[0].text));
  QCOMPARE(Form().LabeledEdit2->text(), QString("3"));
  QCOMPARE(Form().StringGrid1->RowCount(), 4);
  QCOMPARE(Form().StringGrid1->Cell(2, 2), QString("7"));
}

void MenuTest::openValuesFromAFifoWithoutWriterCanBeCancelled() {
  // Opening a FIFO waits for a writer, which never comes; the box's Cancel ends the wait.
  const QString path = dir_.filePath("fifo");
  // The path is passed to a system call, so it needs the encoding of the file system and not
  // QString's UTF-16.
  QCOMPARE(mkfifo(QFile::encodeName(path).constData(), 0600), 0);
  AnswerWith(path);
  Form().StringGrid1->SetCell(2, 2, "7");
  bool box_seen = false;
  QTimer cancel;
  // trigger() does not return while the box is open, so the click has to come from a timer that
  // fires in the event loop running meanwhile. It polls, since the moment the box appears is not
  // known; until then the cast gives null and the tick does nothing.
  cancel.setInterval(5);
  QObject::connect(&cancel, &QTimer::timeout, [&box_seen] {
    if (auto* box = qobject_cast<QProgressDialog*>(QApplication::activeModalWidget())) {
      box_seen = true;
      box->findChild<QPushButton*>()->click();
    }
  });
  cancel.start();
  BoxCloser closer;
  QElapsedTimer clock;
  clock.start();
  window_->openValuesAction->trigger();
  QVERIFY(clock.elapsed() < 5000);
  QVERIFY(box_seen);
  QVERIFY(closer.Boxes().empty());  // cancelled, not failed
  QCOMPARE(Form().LabeledEdit2->text(), QString("3"));
  QCOMPARE(Form().StringGrid1->Cell(2, 2), QString("7"));
  // The worker still waits in open(); a writer lets it end, its values dropped.
  const int fd = open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK);
  if (fd >= 0)
    ::close(fd);
}

void MenuTest::longTextIsPaintedInPartAndKeptWhole() {
  // Pasting a text of megabytes into one cell: the grid paints a part, the pass reads it all.
  const QString text = QString("1").repeated(8 << 20);
  QGuiApplication::clipboard()->setText(text);
  pelimor::ui::StringGrid* grid = Form().StringGrid1;
  grid->setCurrentIndex(At(grid, 1, 1));
  window_->pasteAction->trigger();
  // 8 << 20 is 8388608 characters, with no tab or line break among them, so all of it lands in the
  // one cell.
  QCOMPARE(grid->Cell(1, 1).size(), text.size());
  const QString shown = grid->model()->data(At(grid, 1, 1), Qt::DisplayRole).toString();
  // The extra character is the ellipsis that marks the cut.
  QCOMPARE(shown.size(), pelimor::ui::kShownTextLength + 1);
  QVERIFY(shown.endsWith(QChar(0x2026)));
  // Editing must get the full text; an editor opened on the shortened one would write the cut back
  // into the cell.
  QCOMPARE(grid->model()->data(At(grid, 1, 1), Qt::EditRole).toString().size(), text.size());
  // repaint() draws at once, unlike update(), so the long cell is painted inside this test.
  grid->viewport()->repaint();
}

void MenuTest::saveLog() {
  const QString path = dir_.filePath("log.txt");
  AnswerWith(path);
  Form().Edit1->setText(QStringLiteral("0"));
  Form().Button2Click();
  window_->saveLogAction->trigger();
  // The log starts with its prompt line, and the pass adds one line below it; each is saved with a
  // line break after it.
  QCOMPARE(Contents(path), QByteArray("PRESS COMPUTE NOW!\n") + kDefaultLine + "\n");

  // Cancelling the dialog writes nothing.
  window_->askSavePath = [](QWidget*, const QString&, const QString&) { return QString(); };
  // A second pass makes the log longer than the saved file. Without it, a wrongly made save would
  // write the same bytes and go unnoticed.
  Form().Button2Click();
  window_->saveLogAction->trigger();
  QCOMPARE(Contents(path), QByteArray("PRESS COMPUTE NOW!\n") + kDefaultLine + "\n");
}

void MenuTest::failedSaveKeepsFile() {
  // A folder where the file should be: the save fails with the system's reason.
  const QString folder = dir_.filePath("taken");
  QVERIFY(QDir().mkdir(folder));
  // A file in the folder shows that the failed save did not remove or replace what was at the
  // path.
  const QString inside = folder + "/earlier.txt";
  WriteContents(inside, "earlier");
  AnswerWith(folder);
  BoxCloser closer;
  window_->saveLogAction->trigger();
  QCOMPARE(closer.Boxes().size(), std::size_t{1});
  QCOMPARE(closer.Boxes()[0].icon, QMessageBox::Critical);
  QCOMPARE(closer.Boxes()[0].text, "cannot write '" + folder + "': Is a directory.");
  QCOMPARE(Contents(inside), QByteArray("earlier"));
  QVERIFY(window_->isVisible());
}

void MenuTest::savePicture() {
  const QString path = dir_.filePath("picture.png");
  AnswerWith(path);
  {
    // Before the first pass there is no picture to save.
    BoxCloser closer;
    window_->savePictureAction->trigger();
    QCOMPARE(closer.Boxes().size(), std::size_t{1});
    // The refused save must not leave even an empty file behind.
    QVERIFY(!QFile::exists(path));
  }
  Form().Button2Click();
  window_->savePictureAction->trigger();
  QImage saved(path, "PNG");
  QCOMPARE(saved.size(), QSize(417, 337));
  const pelimor::Bitmap& bitmap = *Form().Image1->Picture();
  // PNG keeps colours exactly, so a few sample points can be compared for equality with the form's
  // own bitmap.
  for (const QPoint at : {QPoint(0, 0), QPoint(40, 40), QPoint(69, 69), QPoint(200, 300)}) {
    const pelimor::Colour colour = bitmap.Pixel(at.x(), at.y());
    QCOMPARE(saved.pixelColor(at), QColor(colour.r, colour.g, colour.b));
  }
}

void MenuTest::splitBlock_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<QList<QStringList>>("rows");
  using Rows = QList<QStringList>;
  // No text gives no rows, whereas the lone break in the last case ends one row that holds a
  // single empty cell.
  QTest::newRow("empty") << "" << Rows{};
  QTest::newRow("one cell") << "7" << Rows{{"7"}};
  QTest::newRow("final break ends the row") << "1\t2\n3\t4\n" << Rows{{"1", "2"}, {"3", "4"}};
  // Rows may differ in length; the splitter does not fill up the short one.
  QTest::newRow("CRLF") << "1\t2\r\n3\r\n" << Rows{{"1", "2"}, {"3"}};
  // The tab alone separates two empty cells, the blank line is a row of one empty cell, and the
  // spaces around x are kept.
  QTest::newRow("empty cells and rows kept") << "\t\n\n x \n" << Rows{{"", ""}, {""}, {" x "}};
  QTest::newRow("lone break") << "\n" << Rows{{""}};
}

void MenuTest::splitBlock() {
  QFETCH(QString, text);
  QFETCH(QList<QStringList>, rows);
  const std::vector<QStringList> split = SplitBlock(text);
  // Copied into a QList because the expected rows come from the table as one, and both sides of
  // the comparison need the same type.
  QCOMPARE(QList<QStringList>(split.begin(), split.end()), rows);
}

void MenuTest::copyRange() {
  auto* grid = Form().StringGrid1;
  grid->SetCell(2, 1, "a");
  grid->SetCell(3, 2, "b c");
  grid->selectionModel()->select(QItemSelection(At(grid, 2, 1), At(grid, 3, 3)),
                                 QItemSelectionModel::ClearAndSelect);
  window_->copyAction->trigger();
  // Columns 2 to 3 of rows 1 to 3, row by row: a and 1, then 1 and b c, then 1 and 1.
  QCOMPARE(QGuiApplication::clipboard()->text(), QString("a\t1\n1\tb c\n1\t1\n"));

  // Nothing selected: the current cell alone.
  grid->selectionModel()->clearSelection();
  grid->setCurrentIndex(At(grid, 1, 3));
  // Setting the current index also selects that cell, so the selection is cleared once more; this
  // leaves the current index in place.
  grid->selectionModel()->clearSelection();
  window_->copyAction->trigger();
  QCOMPARE(QGuiApplication::clipboard()->text(), QString("1\n"));
}

void MenuTest::pasteClipsToGrid() {
  auto* grid = Form().StringGrid1;
  grid->setCurrentIndex(At(grid, 2, 2));
  QGuiApplication::clipboard()->setText("a\tb\tc\nd\te\tf\ng\th\ti\n");
  window_->pasteAction->trigger();
  // The block starts at the current cell (2, 2), where only two columns and two rows are left. Of
  // the nine texts a, b, d and e land, and the other five are dropped.
  const QStringList expected = {"1", "1", "1", "1", "a", "b", "1", "d", "e"};
  QStringList shown;
  for (int row = 1; row <= 3; ++row) {
    for (int column = 1; column <= 3; ++column)
      shown << grid->Cell(column, row);
  }
  QCOMPARE(shown, expected);
  // What fell outside went nowhere: the hidden positions come back empty on growing.
  QCOMPARE(grid->Cell(4, 2), QString());
  QCOMPARE(grid->Cell(2, 4), QString());
  // The pasted block is selected, and copying it gives back what landed.
  window_->copyAction->trigger();
  QCOMPARE(QGuiApplication::clipboard()->text(), QString("a\tb\nd\te\n"));
  // The pass reads the pasted texts.
  BoxCloser closer;
  Form().Button2->click();
  QCOMPARE(closer.Boxes().size(), std::size_t{1});
  // Read row by row, 'a' is the first text that is no number. The single box shows that the pass
  // stops there and does not report b, d and e as well.
  QVERIFY2(closer.Boxes()[0].text.startsWith("'a' is not"), qPrintable(closer.Boxes()[0].text));
}

void MenuTest::keysActOnlyInGrid() {
  auto* grid = Form().StringGrid1;
  QGuiApplication::clipboard()->setText("5\n");
  grid->setCurrentIndex(At(grid, 1, 1));
  grid->setFocus();
  // A real key press instead of a trigger, because the test is about which widget gets the
  // shortcut.
  QTest::keyClick(grid, Qt::Key_V, Qt::ControlModifier);
  QCOMPARE(grid->Cell(1, 1), QString("5"));

  // In the log, Ctrl+C copies the log's selected lines, not grid cells.
  Form().Memo1->setFocus();
  Form().Memo1->SelectAll();
  QTest::keyClick(Form().Memo1, Qt::Key_C, Qt::ControlModifier);
  QCOMPARE(QGuiApplication::clipboard()->text(), QString("PRESS COMPUTE NOW!"));

  // In an edit field, Ctrl+V pastes into the field.
  Form().Edit1->setFocus();
  Form().Edit1->selectAll();
  QGuiApplication::clipboard()->setText("45");
  QTest::keyClick(Form().Edit1, Qt::Key_V, Qt::ControlModifier);
  QCOMPARE(Form().Edit1->text(), QString("45"));
  // Cell (1, 1) is still the grid's current cell, so a paste that went to the grid would have put
  // 45 here.
  QCOMPARE(grid->Cell(1, 1), QString("5"));
}

void MenuTest::helpPages() {
  window_->aboutAction->trigger();
  // The second page can open while the first is still up only because neither call waits for its
  // box to be closed.
  window_->shortcutsAction->trigger();
  QStringList texts;
  for (const QMessageBox* page : window_->findChildren<QMessageBox*>()) {
    QVERIFY(page->isVisible());
    QVERIFY(!page->isModal());
    texts << page->text();
  }
  QCOMPARE(texts.size(), 2);
  const QString all = texts.join('\n');
  QVERIFY(all.contains(QStringLiteral(PELIMOR_VERSION)));
  QVERIFY(all.contains("MIT"));
  // Native text is the form in which the platform shows its keys, so the search fits whatever
  // binding it has.
  QVERIFY(all.contains(QKeySequence(QKeySequence::Paste).toString(QKeySequence::NativeText)));
  // The views' keys and the tomography window's Run and Cancel are listed too.
  for (const QKeySequence& keys :
       {QKeySequence(Qt::CTRL | Qt::Key_1), QKeySequence(Qt::CTRL | Qt::Key_3),
        QKeySequence(Qt::CTRL | Qt::Key_R), QKeySequence(Qt::Key_Escape)})
    QVERIFY2(all.contains(keys.toString(QKeySequence::NativeText)), qPrintable(keys.toString()));
}

void MenuTest::viewWindows() {
  window_->plotAction->trigger();
  window_->cellTableAction->trigger();
  QVERIFY(QTest::qWaitForWindowExposed(window_->Plot()));
  QVERIFY(QTest::qWaitForWindowExposed(window_->CellTable()));
  // Non-modal: the form still takes clicks.
  Form().Button2->click();
  // The prompt line and the line of the pass just run, with both view windows still open.
  QCOMPARE(Form().Memo1->LineCount(), 2);
}

void MenuTest::quit() {
  // Quitting is tried with a second window open, so the main window must go although it is not the
  // last one.
  window_->ShowPlot();
  window_->quitAction->trigger();
  QVERIFY(!window_->isVisible());
}

// The class is declared in a .cpp file, so the moc output has to be included below it; without
// that the Q_OBJECT members would be undefined at link time.
QTEST_MAIN(MenuTest)
#include "menu_test.moc"
