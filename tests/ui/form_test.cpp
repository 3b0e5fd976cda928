// The window as a user meets it: layout, "COMPUTE NOW!", the boxes, the value grid.
#include <QClipboard>
#include <QElapsedTimer>
#include <QFontDatabase>
#include <QFontInfo>
#include <QHeaderView>
#include <QProgressDialog>
#include <QPushButton>
#include <QTest>
#include <QThread>

#include <cstdlib>
#include <memory>

#include "form/unit1.h"
#include "text/number_text.h"
#include "ui_test_support.h"

using pelimor::Bitmap;
using pelimor::clBlack;
using pelimor::clWhite;
using pelimor::clYellow;
using pelimor::Colour;
using pelimor::ui::ApplicationTitle;
using pelimor::ui::TForm1;
using pelimor::ui::TitleFromExecutable;
using pelimor::ui::testing::BoxCloser;
using pelimor::ui::testing::TypeIntoCell;

namespace {

// The total is rounded from the unrounded lengths, not from the printed terms: three times
// 30.0009155133743 is 90.0027465401229, but the line ends in 90.002746540123. Tests that compare
// with this text therefore pin the order of summing and rounding too.
const char* const kDefaultLine =
    "DEG = 0 ; X =  ( 1 * 30.0009155133743 ) + ( 1 * 30.0009155133743 ) + "
    "( 1 * 30.0009155133743 ) = 90.002746540123";

// Pastes text over the whole content of editor, as Ctrl+V does.
void PasteInto(QWidget* editor, const QString& text) {
  // The clipboard must hold the text before the paste key arrives, and SelectAll comes before
  // Paste so that the old content is replaced, not added to. The system clipboard keeps the text
  // afterwards.
  QGuiApplication::clipboard()->setText(text);
  QTest::keySequence(editor, QKeySequence::SelectAll);
  QTest::keySequence(editor, QKeySequence::Paste);
}

// Model data of grid cell (column, row), i.e. what the grid shows there.
QString Shown(const pelimor::ui::StringGrid* grid, int column, int row) {
  // The model leaves out the fixed rows and columns, while callers count them. With one fixed row
  // and column, cell (3, 3) is model index (2, 2); once SET has dropped the headers the offset is
  // 0 and the two agree. Note the swap: callers pass the column first, the model takes the row
  // first.
  return grid->model()
      ->index(row - grid->FixedRows(), column - grid->FixedCols())
      .data(Qt::DisplayRole)
      .toString();
}

}  // namespace

// Drives a real TForm1 through mouse, keyboard and clipboard and reads the result from its public
// controls. Qt Test runs init() and cleanup() around every test function and data row, so a test
// starts from a fresh form with default texts and an empty picture, and none depends on another. A
// slot ending in _data fills the table that the slot of the same name fetches from. Message boxes
// run a nested event loop inside the click that causes them, so a BoxCloser has to exist before
// that click.
class FormTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    form_ = std::make_unique<TForm1>();
    form_->ShowCentred();
    // Keyboard focus goes to widgets of the active window, so the tests that type, tab or paste
    // need the form activated as well as shown.
    QApplication::setActiveWindow(form_.get());
    // A failure here makes Qt Test skip the test function itself, so no test works on a window
    // that is not on screen.
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
  }
  // Destroying the form here, not at the next init(), keeps its timer and windows from living on
  // between tests.
  void cleanup() { form_.reset(); }

  void layout_data();
  void layout();
  void startState();
  void labelsAndFont();
  void applicationTitle_data();
  void applicationTitle();
  void defaultClick();
  void smallerSceneKeepsLargerRemains();
  void conversionError_data();
  void conversionError();
  void emptyMetCellThenSetz();
  void textsOutliveResizing();
  void setZeroAndBelow();
  void setRefusesHugeCounts();
  void piBox();
  void pastedTextsStayWhole_data();
  void pastedTextsStayWhole();
  void pastedCellStaysWhole();
  void messageKeepsNulBytes();
  void longMessageBoxFitsScreen_data();
  void longMessageBoxFitsScreen();
  void overflowBoxHoldsTicks();
  void longPassKeepsTheWindowResponsive();
  void longPassCanBeCancelled();
  void failedPassOnTheWorker();
  void commaLocale();

 private:
  // Owned here and null between tests; the control pointers taken from it are valid until
  // cleanup().
  std::unique_ptr<TForm1> form_;
};

// One row per control: x, y, width and height in the form's client area. For a LabeledEdit this is
// the edit alone; labelsAndFont() checks where its label sits.
void FormTest::layout_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<QRect>("geometry");
  QTest::newRow("StringGrid1") << "StringGrid1" << QRect(8, 8, 137, 129);
  QTest::newRow("LabeledEdit1") << "LabeledEdit1" << QRect(16, 176, 153, 21);
  QTest::newRow("LabeledEdit2") << "LabeledEdit2" << QRect(16, 216, 153, 21);
  QTest::newRow("Button1") << "Button1" << QRect(16, 248, 121, 25);
  QTest::newRow("LabeledEdit3") << "LabeledEdit3" << QRect(16, 288, 57, 21);
  QTest::newRow("LabeledEdit4") << "LabeledEdit4" << QRect(80, 288, 57, 21);
  QTest::newRow("LabeledEdit5") << "LabeledEdit5" << QRect(144, 288, 57, 21);
  QTest::newRow("Memo1") << "Memo1" << QRect(8, 352, 705, 121);
  QTest::newRow("Button2") << "Button2" << QRect(16, 320, 185, 25);
  QTest::newRow("Edit1") << "Edit1" << QRect(168, 72, 81, 21);
  QTest::newRow("Button3") << "Button3" << QRect(192, 184, 75, 25);
  QTest::newRow("CheckBox1") << "CheckBox1" << QRect(184, 160, 97, 17);
  QTest::newRow("Button4") << "Button4" << QRect(192, 216, 75, 25);
  QTest::newRow("Button5") << "Button5" << QRect(168, 24, 75, 25);
  QTest::newRow("Button6") << "Button6" << QRect(160, 104, 75, 25);
  QTest::newRow("Image1") << "Image1" << QRect(288, 8, 417, 337);
}

void FormTest::layout() {
  QFETCH(QString, name);
  QFETCH(QRect, geometry);
  const std::map<QString, QWidget*> controls = {
      {"StringGrid1", form_->StringGrid1},   {"LabeledEdit1", form_->LabeledEdit1},
      {"LabeledEdit2", form_->LabeledEdit2}, {"Button1", form_->Button1},
      {"LabeledEdit3", form_->LabeledEdit3}, {"LabeledEdit4", form_->LabeledEdit4},
      {"LabeledEdit5", form_->LabeledEdit5}, {"Memo1", form_->Memo1},
      {"Button2", form_->Button2},           {"Edit1", form_->Edit1},
      {"Button3", form_->Button3},           {"CheckBox1", form_->CheckBox1},
      {"Button4", form_->Button4},           {"Button5", form_->Button5},
      {"Button6", form_->Button6},           {"Image1", form_->Image1}};
  // at() throws for a name that is missing from the map, so a new data row needs an entry here as
  // well.
  QWidget* control = controls.at(name);
  QCOMPARE(control->geometry(), geometry);
  // The form is 721 x 481. Memo1 comes nearest to its edge: 8 + 705 = 713 and 352 + 121 = 473,
  // which leaves 8 pixels on the right and below.
  QVERIFY(form_->rect().contains(control->geometry()));
}

// Pins the defaults the other tests build on: block length 30, N = 3, angle 0 and a grid of ones
// together give kDefaultLine.
void FormTest::startState() {
  TForm1& f = *form_;
  QCOMPARE(f.windowTitle(), QString("Pelimor"));
  QCOMPARE(f.size(), QSize(721, 481));

  // Tab walks the controls in the order they are listed.
  QWidget* order[] = {f.StringGrid1,  f.LabeledEdit1, f.LabeledEdit2, f.Button1, f.LabeledEdit3,
                      f.LabeledEdit4, f.LabeledEdit5, f.Memo1,        f.Button2, f.Edit1,
                      f.Button3,      f.CheckBox1,    f.Button4,      f.Button5, f.Button6};
  order[0]->setFocus();
  // Activation may still be under way in the event loop, so the first focus is waited for; the
  // later steps follow a key press directly and are compared at once.
  QTRY_COMPARE(QApplication::focusWidget(), order[0]);
  for (std::size_t i = 1; i < std::size(order); ++i) {
    // The key goes to whichever widget holds the focus, so the grid and Memo1 must pass Tab on
    // instead of using it for cells or text. Otherwise the walk stops there and the next
    // comparison fails.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), order[i]);
  }

  QCOMPARE(f.LabeledEdit1->text(), QString("30"));
  QCOMPARE(f.LabeledEdit2->text(), QString("3"));
  QCOMPARE(f.LabeledEdit3->text(), QString("0"));
  QCOMPARE(f.LabeledEdit4->text(), QString("1"));
  QCOMPARE(f.LabeledEdit5->text(), QString("360"));
  QCOMPARE(f.Edit1->text(), QString("0"));
  QCOMPARE(f.Button1->text(), QString("SET"));
  QCOMPARE(f.Button2->text(), QString("COMPUTE NOW!"));
  QCOMPARE(f.Button3->text(), QString("START TIM"));
  QCOMPARE(f.Button4->text(), QString("STOP TIM"));
  QCOMPARE(f.Button5->text(), QString("dddF"));
  QCOMPARE(f.Button6->text(), QString("SETZ"));
  QCOMPARE(f.CheckBox1->text(), QString("Visualisation"));
  QVERIFY(!f.CheckBox1->isChecked());
  QCOMPARE(f.Memo1->LineCount(), 1);
  QCOMPARE(f.Memo1->Line(0), QString("PRESS COMPUTE NOW!"));
  // There is no bitmap until a pass has run. The conversion error test uses this to tell that
  // nothing was drawn.
  QVERIFY(f.Image1->Picture() == nullptr);
  QVERIFY(!f.Timer1->Enabled());
  QCOMPARE(f.Timer1->Interval(), 20);

  // The grid: 4 x 4, one fixed row and column, "1" in the 3 x 3 block, empty headers.
  QCOMPARE(f.StringGrid1->RowCount(), 4);
  QCOMPARE(f.StringGrid1->ColCount(), 4);
  QCOMPARE(f.StringGrid1->FixedRows(), 1);
  QCOMPARE(f.StringGrid1->FixedCols(), 1);
  QCOMPARE(f.StringGrid1->horizontalHeader()->defaultSectionSize(), 24);
  for (int row = 0; row < 4; ++row) {
    for (int column = 0; column < 4; ++column) {
      const bool header = row == 0 || column == 0;
      // Cell() takes the column first and counts the headers, so the ones lie at 1..3 in both
      // directions and the 7 header cells are empty.
      QCOMPARE(f.StringGrid1->Cell(column, row), header ? QString() : QString("1"));
    }
  }
}

void FormTest::labelsAndFont() {
  TForm1& f = *form_;
  const QFontInfo used(f.font());
  // Without fonts Qt draws boxes and says nothing; a resolved family proves there are glyphs.
  QVERIFY2(QFontDatabase::families().contains(used.family()), qPrintable(used.family()));
  // A family can resolve and still yield empty metrics; the overlap checks below would then pass
  // without measuring anything.
  QVERIFY(QFontMetrics(f.font()).horizontalAdvance("M") > 0);

  const std::vector<std::pair<pelimor::ui::LabeledEdit*, QString>> edits = {
      {f.LabeledEdit1, "Block length (px), (5>px)"},
      {f.LabeledEdit2, "Cells count (a=b=N), PARITY:N"},
      {f.LabeledEdit3, "Start angle"},
      {f.LabeledEdit4, "Step"},
      {f.LabeledEdit5, "End angle"}};
  // Geometry is relative to the parent, so only direct children of the form share the coordinates
  // that the ink rectangle is computed in.
  const QList<QWidget*> others = f.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
  for (const auto& [edit, caption] : edits) {
    const QLabel* label = edit->EditLabel();
    QCOMPARE(label->text(), caption);
    QCOMPARE(label->x(), edit->x());
    // QRect::bottom() is the last row inside the rectangle, hence the + 1; the 3 is the gap. For
    // LabeledEdit1 at y = 176 the label's last row must be 172.
    QCOMPARE(label->geometry().bottom() + 1 + 3, edit->y());
    // The whole caption shows: not cut by the window, its letters clear of other controls
    // (the label's blank top row may touch the control above, as it does in the layout).
    QVERIFY(label->width() >= label->sizeHint().width());
    const QFontMetrics metrics(label->font());
    // tightBoundingRect() is relative to the start of the baseline, with negative y for the part
    // above it. Adding the ascent moves it down to where the letters fall when the text starts at
    // the label's top left corner.
    const QRect ink =
        metrics.tightBoundingRect(caption).translated(label->x(), label->y() + metrics.ascent());
    QVERIFY(f.rect().contains(ink));
    for (const QWidget* other : others) {
      // Only the label itself and hidden widgets are passed over, so the caption must also stay
      // clear of the edit it belongs to.
      if (other == label || !other->isVisible())
        continue;
      QVERIFY2(!other->geometry().intersects(ink),
               qPrintable(caption + " overlaps " + other->metaObject()->className()));
    }
  }
}

// The directory goes, and so does everything from the first dot on: My.Tool.bin gives My, not
// My.Tool. ABC and PeLiMoR keep one capital and go on in lower case, while the all-lower-case
// pelimor stays as it is.
void FormTest::applicationTitle_data() {
  QTest::addColumn<QString>("path");
  QTest::addColumn<QString>("title");
  QTest::newRow("dos name") << "C:/APPS/ABC.EXE"
                            << "Abc";
  QTest::newRow("linux") << "/usr/bin/pelimor"
                         << "pelimor";
  QTest::newRow("first dot") << "/opt/My.Tool.bin"
                             << "My";
  QTest::newRow("mixed") << "PeLiMoR"
                         << "Pelimor";
}

// Takes the path as an argument, so the rule is tested without depending on what the test program
// itself is called.
void FormTest::applicationTitle() {
  QFETCH(QString, path);
  QFETCH(QString, title);
  QCOMPARE(TitleFromExecutable(path), title);
}

// The reference pass: default fields, one click, then the log line, chosen pixels of the bitmap
// and the same pixels on screen.
void FormTest::defaultClick() {
  TForm1& f = *form_;
  QTest::mouseClick(f.Button2, Qt::LeftButton);
  QCOMPARE(f.Memo1->LineCount(), 2);
  QCOMPARE(f.Memo1->Line(0), QString("PRESS COMPUTE NOW!"));
  QCOMPARE(f.Memo1->Line(1), QString(kDefaultLine));

  // The bitmap has the size of Image1, 417 x 337, not that of the scene, whose side D is only 138
  // here.
  const Bitmap* picture = f.Image1->Picture();
  QVERIFY(picture != nullptr);
  QCOMPARE(picture->Width(), 417);
  QCOMPARE(picture->Height(), 337);
  // W = 90, D = 138, O = 24: cells span 24 .. 114, the middle column 54 .. 84.
  QCOMPARE(picture->Pixel(24, 24), clBlack);
  // The far border is part of the grid: three cells of 30 starting at 24 end on pixel 114, so
  // neighbouring cells share a border line.
  QCOMPARE(picture->Pixel(114, 114), clBlack);
  // At angle 0 the ray meets the middle column, x from 54 to 84. So x = 60 is yellow in the first
  // and the third row, while x = 30 and x = 100 fall in the columns beside it and stay white.
  QCOMPARE(picture->Pixel(30, 40), clWhite);
  QCOMPARE(picture->Pixel(60, 40), clYellow);
  QCOMPARE(picture->Pixel(60, 100), clYellow);
  QCOMPARE(picture->Pixel(100, 100), clWhite);
  QCOMPARE(picture->Pixel(70, 5), clBlack);  // the ray's first end
  QCOMPARE(picture->Pixel(200, 200), clWhite);

  // A second click adds a line, never clears the log.
  QTest::mouseClick(f.Button2, Qt::LeftButton);
  // The opening prompt plus one line for each of the two clicks.
  QCOMPARE(f.Memo1->LineCount(), 3);

  // What is on screen is the bitmap, at the image's top-left and unscaled.
  const QImage shown = f.Image1->grab().toImage();
  // These three points repeat bitmap pixels checked above. Equal coordinates mean no offset and no
  // scaling, which holds for a grab at a device pixel ratio of 1.
  QCOMPARE(shown.pixelColor(60, 40), QColor(255, 255, 0));
  QCOMPARE(shown.pixelColor(24, 24), QColor(0, 0, 0));
  QCOMPARE(shown.pixelColor(30, 40), QColor(255, 255, 255));
}

// A pass repaints only its own scene, so what a larger one drew outside it stays visible.
void FormTest::smallerSceneKeepsLargerRemains() {
  TForm1& f = *form_;
  f.LabeledEdit1->setText("40");  // W = 120, R = 85, D = 180, O = 30
  QTest::mouseClick(f.Button2, Qt::LeftButton);
  // Fetched once and read again after the second pass, so the image must go on drawing into the
  // same bitmap object between passes.
  const Bitmap* picture = f.Image1->Picture();
  // With blocks of 40 the grid spans 30..150 and its middle column 70..110, so (150, 150) is the
  // far corner and (80, 145) lies in the bottom met cell.
  QCOMPARE(picture->Pixel(150, 150), clBlack);
  QCOMPARE(picture->Pixel(80, 145), clYellow);

  f.LabeledEdit1->setText("30");
  QTest::mouseClick(f.Button2, Qt::LeftButton);
  QCOMPARE(f.Memo1->Line(2), QString(kDefaultLine));
  // The smaller scene has D = 138, so (137, 137) is inside it and blank, while (150, 150) and (80,
  // 145) lie beyond it and keep their old colours.
  QCOMPARE(picture->Pixel(137, 137), clWhite);
  QCOMPARE(picture->Pixel(150, 150), clBlack);
  QCOMPARE(picture->Pixel(80, 145), clYellow);
}

// Each row spoils one field and gives the exact message. The first two fields are read as
// integers, so 3.5 is refused as a cell count although it is a fine angle. The text is quoted as
// typed, including the blank after the plus sign.
void FormTest::conversionError_data() {
  QTest::addColumn<QString>("field");
  QTest::addColumn<QString>("text");
  QTest::addColumn<QString>("message");
  QTest::newRow("block length") << "LabeledEdit1"
                                << "abc"
                                << "'abc' is not a valid integer value.";
  QTest::newRow("cell count") << "LabeledEdit2"
                              << "3.5"
                              << "'3.5' is not a valid integer value.";
  QTest::newRow("start") << "LabeledEdit3"
                         << ""
                         << "'' is not a valid floating point value.";
  QTest::newRow("step") << "LabeledEdit4"
                        << "x"
                        << "'x' is not a valid floating point value.";
  QTest::newRow("end") << "LabeledEdit5"
                       << "1 0"
                       << "'1 0' is not a valid floating point value.";
  // The decimal separator is "." here; commaLocale() checks the reverse, where a "." is refused.
  QTest::newRow("angle") << "Edit1"
                         << "1,5"
                         << "'1,5' is not a valid floating point value.";
  // An exponent or a sign without a mantissa is no number.
  QTest::newRow("start e") << "LabeledEdit3"
                           << "e"
                           << "'e' is not a valid floating point value.";
  QTest::newRow("step E5") << "LabeledEdit4"
                           << "E5"
                           << "'E5' is not a valid floating point value.";
  QTest::newRow("end -E3") << "LabeledEdit5"
                           << "-E3"
                           << "'-E3' is not a valid floating point value.";
  QTest::newRow("angle + ") << "Edit1"
                            << "+ "
                            << "'+ ' is not a valid floating point value.";
  // User text reaches the box as it stands, never as markup.
  QTest::newRow("markup") << "Edit1"
                          << "<b>1</b>"
                          << "'<b>1</b>' is not a valid floating point value.";
}

// A field that cannot be read must stop the pass before it draws or logs anything, and leave the
// user's text in place to be mended.
void FormTest::conversionError() {
  QFETCH(QString, field);
  QFETCH(QString, text);
  QFETCH(QString, message);
  TForm1& f = *form_;
  const std::map<QString, QLineEdit*> fields = {
      {"LabeledEdit1", f.LabeledEdit1}, {"LabeledEdit2", f.LabeledEdit2},
      {"LabeledEdit3", f.LabeledEdit3}, {"LabeledEdit4", f.LabeledEdit4},
      {"LabeledEdit5", f.LabeledEdit5}, {"Edit1", f.Edit1}};
  QLineEdit* edit = fields.at(field);
  edit->setFocus();
  edit->selectAll();
  // Selecting all and deleting first also covers the row with the empty text, for which the next
  // line types nothing.
  QTest::keyClick(edit, Qt::Key_Delete);
  QTest::keyClicks(edit, text);
  // The fields must accept any text while it is typed; the check comes with the click, not through
  // an input filter.
  QCOMPARE(edit->text(), text);

  // Must stand before the click: the box is modal, so without the closer the click would not
  // return.
  BoxCloser closer;
  QTest::mouseClick(f.Button2, Qt::LeftButton);
  QCOMPARE(closer.Boxes().size(), std::size_t{1});
  QCOMPARE(closer.Boxes()[0].text, message);
  QCOMPARE(closer.Boxes()[0].title, ApplicationTitle());
  QCOMPARE(closer.Boxes()[0].icon, QMessageBox::Critical);
  // A short message is shown whole in the box, so there are no details; longMessageBoxFitsScreen()
  // covers the long ones.
  QCOMPARE(closer.Boxes()[0].detailedText, QString());
  QCOMPARE(f.Memo1->LineCount(), 1);
  // Still null, so the fields are converted before the bitmap is made. A bad grid cell differs: it
  // is found during drawing and leaves a picture.
  QVERIFY(f.Image1->Picture() == nullptr);
  QCOMPARE(edit->text(), text);

  // The window stays usable: mend the field and the pass runs.
  edit->setText(field == "LabeledEdit1"   ? "30"
                : field == "LabeledEdit2" ? "3"
                : field == "LabeledEdit5" ? "360"
                : field == "LabeledEdit4" ? "1"
                                          : "0");
  QTest::mouseClick(f.Button2, Qt::LeftButton);
  QCOMPARE(f.Memo1->LineCount(), 2);
}

// Goes through the three states of a cell: empty, a blank and a number. SETZ fills the empty ones
// only, and a pass fails on an empty cell that its ray meets.
void FormTest::emptyMetCellThenSetz() {
  TForm1& f = *form_;
  f.LabeledEdit2->setText("5");
  QTest::mouseClick(f.Button1, Qt::LeftButton);
  QCOMPARE(f.StringGrid1->RowCount(), 6);
  QCOMPARE(f.StringGrid1->ColCount(), 6);
  // SET from 3 to 5 keeps the old ones in rows and columns 1..3 and adds empty cells, not ones.
  QCOMPARE(Shown(f.StringGrid1, 3, 3), QString("1"));
  QCOMPARE(Shown(f.StringGrid1, 4, 4), QString());

  // A blank typed by the user is not empty: SETZ leaves it, and a pass meeting it fails.
  TypeIntoCell(f.StringGrid1, 3, 1, " ");
  QCOMPARE(f.StringGrid1->Cell(3, 1), QString(" "));
  TypeIntoCell(f.StringGrid1, 5, 5, "-2");
  QCOMPARE(f.StringGrid1->Cell(5, 5), QString("-2"));

  {
    // θ = 0 meets the middle column (grid column 3); row 4 there was never written.
    f.StringGrid1->SetCell(3, 1, "1");
    BoxCloser closer;
    QTest::mouseClick(f.Button2, Qt::LeftButton);
    // Rows 1 to 3 of column 3 hold 1 at this point, so the ray gets as far as row 4 before it
    // fails. That is why the message quotes an empty text and not the blank.
    QCOMPARE(closer.Boxes().size(), std::size_t{1});
    QCOMPARE(closer.Boxes()[0].text, QString("'' is not a valid floating point value."));
    QCOMPARE(f.Memo1->LineCount(), 1);
    QVERIFY(f.Image1->Picture() != nullptr);  // the pass drew up to the failing cell
    // Puts the blank back, so that the SETZ below is tested against it.
    f.StringGrid1->SetCell(3, 1, " ");
  }

  QTest::mouseClick(f.Button6, Qt::LeftButton);
  for (int row = 1; row <= 5; ++row) {
    for (int column = 1; column <= 5; ++column) {
      // The blank at (3, 1) and the -2 at (5, 5) must survive; the other 23 cells read 1, whether
      // they held it before or were just filled.
      const QString expected = column == 3 && row == 1 ? " " : column == 5 && row == 5 ? "-2" : "1";
      QCOMPARE(f.StringGrid1->Cell(column, row), expected);
    }
  }
  QCOMPARE(f.StringGrid1->Cell(0, 3), QString());  // headers are never written
  QCOMPARE(f.StringGrid1->Cell(3, 0), QString());

  // The blank is not a number, so it has to go before this pass can succeed. The -2 may stay, as
  // the ray does not meet column 5.
  f.StringGrid1->SetCell(3, 1, "1");
  QTest::mouseClick(f.Button2, Qt::LeftButton);
  QCOMPARE(f.Memo1->LineCount(), 2);
  QVERIFY(f.Memo1->Line(1).startsWith("DEG = 0 ; X =  ( 1 * "));
  // Five met cells in column 3, one term each. The leading blank in the pattern matches the first
  // term as well as those after a plus sign.
  QCOMPARE(f.Memo1->Line(1).count(" ( 1 * "), 5);
}

// The grid's size and its texts are kept apart: shrinking hides texts without dropping them, and a
// pass reads cells by N, not by what is visible.
void FormTest::textsOutliveResizing() {
  TForm1& f = *form_;
  f.LabeledEdit2->setText("2");
  QTest::mouseClick(f.Button1, Qt::LeftButton);
  QCOMPARE(f.StringGrid1->RowCount(), 3);
  // Three rows with the header, of which the model counts the two that are not fixed.
  QCOMPARE(f.StringGrid1->model()->rowCount(), 2);
  QCOMPARE(f.StringGrid1->Cell(3, 3), QString("1"));  // still held, though not shown

  // N typed larger than the grid without SET: the pass reads the hidden, empty cells.
  f.LabeledEdit2->setText("4");
  BoxCloser closer;
  // The ray crosses all four rows, and row 4 was never written, so the pass fails there whichever
  // column it meets.
  QTest::mouseClick(f.Button2, Qt::LeftButton);
  QCOMPARE(closer.Boxes().size(), std::size_t{1});

  f.LabeledEdit2->setText("3");
  QTest::mouseClick(f.Button1, Qt::LeftButton);
  for (int i = 1; i <= 3; ++i) {
    QCOMPARE(Shown(f.StringGrid1, 3, i), QString("1"));
    QCOMPARE(Shown(f.StringGrid1, i, 3), QString("1"));
  }
  QTest::mouseClick(f.Button2, Qt::LeftButton);
  QCOMPARE(f.Memo1->Line(1), QString(kDefaultLine));
}

// A grid cannot consist of headers alone. SET with N = 0 leaves one cell and gives up the fixed
// row and column for good, which shifts the model indexes from then on.
void FormTest::setZeroAndBelow() {
  TForm1& f = *form_;
  f.LabeledEdit2->setText("0");
  QTest::mouseClick(f.Button1, Qt::LeftButton);
  QCOMPARE(f.StringGrid1->RowCount(), 1);
  QCOMPARE(f.StringGrid1->ColCount(), 1);
  QCOMPARE(f.StringGrid1->FixedRows(), 0);
  QCOMPARE(f.StringGrid1->FixedCols(), 0);
  QVERIFY(f.StringGrid1->horizontalHeader()->isHidden());
  QVERIFY(f.StringGrid1->verticalHeader()->isHidden());
  // The one cell left is ordinary and editable.
  TypeIntoCell(f.StringGrid1, 0, 0, "9");
  QCOMPARE(f.StringGrid1->Cell(0, 0), QString("9"));

  // The header row and column do not come back; the old texts do.
  f.LabeledEdit2->setText("3");
  QTest::mouseClick(f.Button1, Qt::LeftButton);
  QCOMPARE(f.StringGrid1->RowCount(), 4);
  QCOMPARE(f.StringGrid1->FixedRows(), 0);
  // All four rows are in the model now, against three on a fresh form with the same N, because
  // none is fixed any more. Shown() allows for this.
  QCOMPARE(f.StringGrid1->model()->rowCount(), 4);
  QCOMPARE(Shown(f.StringGrid1, 0, 0), QString("9"));
  QCOMPARE(Shown(f.StringGrid1, 2, 2), QString("1"));
  // SETZ still skips row 0 and column 0, header or not.
  f.StringGrid1->SetCell(0, 0, "");
  QTest::mouseClick(f.Button6, Qt::LeftButton);
  QCOMPARE(f.StringGrid1->Cell(0, 0), QString());
  QCOMPARE(f.StringGrid1->Cell(0, 2), QString());

  f.LabeledEdit2->setText("-5");
  QTest::mouseClick(f.Button1, Qt::LeftButton);
  // Negative counts end at the same single cell as 0, not at a negative size.
  QCOMPARE(f.StringGrid1->RowCount(), 1);
  QCOMPARE(f.StringGrid1->ColCount(), 1);
}

// A count above 1000 is refused before the grid is touched. The smallest refused value, 1001, and
// the largest 32-bit integer are both tried; with the latter, adding the header row first would
// overflow.
void FormTest::setRefusesHugeCounts() {
  TForm1& f = *form_;
  for (const char* count : {"100000000", "2147483647", "1001"}) {
    f.LabeledEdit2->setText(count);
    // A new closer on every turn, so that Boxes() holds just the box of this count.
    BoxCloser closer;
    QTest::mouseClick(f.Button1, Qt::LeftButton);
    QCOMPARE(closer.Boxes().size(), std::size_t{1});
    QCOMPARE(closer.Boxes()[0].icon, QMessageBox::Critical);
    QCOMPARE(closer.Boxes()[0].text,
             QString("The cell count %1 is too large for the grid, which holds at most 1000 "
                     "cells per side.")
                 .arg(count));
    QCOMPARE(f.StringGrid1->RowCount(), 4);
    QCOMPARE(f.StringGrid1->ColCount(), 4);
  }

  // The largest count works, and SETZ fills it.
  f.LabeledEdit2->setText("1000");
  QTest::mouseClick(f.Button1, Qt::LeftButton);
  // 1000 cells and the header; the limit applies to N, not to the row count.
  QCOMPARE(f.StringGrid1->RowCount(), 1001);
  QCOMPARE(f.StringGrid1->ColCount(), 1001);
  QTest::mouseClick(f.Button6, Qt::LeftButton);
  QCOMPARE(f.StringGrid1->Cell(1000, 1000), QString("1"));
  // Brings the far rows into view, and the short wait lets the event loop paint them.
  f.StringGrid1->scrollToBottom();
  QTest::qWait(10);
}

// The number has 15 significant digits, as in the log. The box is plain information and has no
// icon, unlike the error boxes, which are Critical.
void FormTest::piBox() {
  BoxCloser closer;
  QTest::mouseClick(form_->Button5, Qt::LeftButton);
  QCOMPARE(closer.Boxes().size(), std::size_t{1});
  QCOMPARE(closer.Boxes()[0].text, QString("3.14159265358979"));
  QCOMPARE(closer.Boxes()[0].title, ApplicationTitle());
  QCOMPARE(closer.Boxes()[0].icon, QMessageBox::NoIcon);
}

// The field name serves as both the data and the row's tag, so a failure names the field.
void FormTest::pastedTextsStayWhole_data() {
  QTest::addColumn<QString>("field");
  for (const char* field :
       {"LabeledEdit1", "LabeledEdit2", "LabeledEdit3", "LabeledEdit4", "LabeledEdit5", "Edit1"})
    QTest::newRow(field) << field;
}

void FormTest::pastedTextsStayWhole() {
  // Line edits cut at 32767 characters unless told otherwise; a number can be longer.
  QFETCH(QString, field);
  TForm1& f = *form_;
  const std::map<QString, QLineEdit*> fields = {
      {"LabeledEdit1", f.LabeledEdit1}, {"LabeledEdit2", f.LabeledEdit2},
      {"LabeledEdit3", f.LabeledEdit3}, {"LabeledEdit4", f.LabeledEdit4},
      {"LabeledEdit5", f.LabeledEdit5}, {"Edit1", f.Edit1}};
  QLineEdit* edit = fields.at(field);
  // 100000 characters with the value 3. Cut at the front part it would be nothing but zeros, so a
  // lost tail would change the number without any error.
  const QString text = QString(99999, u'0') + "3";
  edit->setFocus();
  PasteInto(edit, text);
  QCOMPARE(edit->text(), text);
  // One more key at the end shows that the length is not capped just at the pasted size.
  QTest::keyClicks(edit, "0");
  QCOMPARE(edit->text().size(), text.size() + 1);
}

void FormTest::pastedCellStaysWhole() {
  // Cut at 32767 characters, "0...01" would read as 0 and give X = 60.0018310267487.
  TForm1& f = *form_;
  pelimor::ui::StringGrid* grid = f.StringGrid1;
  const QModelIndex at = grid->model()->index(0, 1);  // grid cell (2, 1)
  grid->setCurrentIndex(at);
  grid->setFocus();
  // The cell's editor is created by the view and takes the focus, so it is found through
  // focusWidget(). The check below makes sure that it is not still the grid.
  grid->edit(at);
  QWidget* editor = QApplication::focusWidget();
  QVERIFY(editor != nullptr && editor != grid);
  const QString text = QString(999999, u'0') + "1";
  PasteInto(editor, text);
  QTest::keyClick(editor, Qt::Key_Return);
  // Qt's item delegate queues the commit after Return so that the editor can handle the key first;
  // the cell holds the new text only once the events have run.
  QCoreApplication::processEvents();
  QCOMPARE(grid->Cell(2, 1), text);
  QTest::mouseClick(f.Button2, Qt::LeftButton);
  // The cell is the top one the ray meets. A million characters read as 1 give the usual sum of
  // three terms.
  QVERIFY(f.Memo1->Line(1).endsWith(") = 90.002746540123"));
}

void FormTest::messageKeepsNulBytes() {
  TForm1& f = *form_;
  // Joined from parts because a plain literal would end at the NUL. The string has 3 characters,
  // and a conversion to a C string anywhere on the way to the box would leave only the 1.
  const QString text = QString("1") + QChar(0) + "x";
  f.StringGrid1->SetCell(2, 1, text);
  BoxCloser closer;
  QTest::mouseClick(f.Button2, Qt::LeftButton);
  QCOMPARE(closer.Boxes().size(), std::size_t{1});
  QCOMPARE(closer.Boxes()[0].text, "'" + text + "' is not a valid floating point value.");
}

// Long texts of different shape: words that can be wrapped, one word of 200000 characters that
// cannot, and 300 short lines. The first three rows spoil the angle and keep the cell valid. The
// last does the reverse, as Edit1 is a single line and a grid cell can carry line breaks.
void FormTest::longMessageBoxFitsScreen_data() {
  QTest::addColumn<QString>("angle");
  QTest::addColumn<QString>("cell");  // grid cell (2, 1), which the ray at θ = 0 meets
  QTest::addColumn<QString>("bad");   // the text the message names
  QString words;
  while (words.size() < 6000)
    words += kDefaultLine;
  QString more_words;
  while (more_words.size() < 100000)
    more_words += kDefaultLine;
  QTest::newRow("blanks") << words << "1" << words;
  QTest::newRow("many blanks") << more_words << "1" << more_words;
  QTest::newRow("one word") << QString(200000, u'x') << "1" << QString(200000, u'x');
  QString lines;
  for (int i = 0; i < 300; ++i)
    lines += "1\n";
  QTest::newRow("line breaks") << "0" << lines << lines;
}

void FormTest::longMessageBoxFitsScreen() {
  QFETCH(QString, angle);
  QFETCH(QString, cell);
  QFETCH(QString, bad);
  TForm1& f = *form_;
  f.Edit1->setText(angle);
  f.StringGrid1->SetCell(2, 1, cell);
  BoxCloser closer;
  QTest::mouseClick(f.Button2, Qt::LeftButton);
  QCOMPARE(closer.Boxes().size(), std::size_t{1});
  const auto& box = closer.Boxes()[0];
  // The available geometry leaves out panels and task bars, so the box must fit in the space a
  // user can really reach.
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  QVERIFY2(screen.contains(box.frame), qPrintable(QString("box %1 x %2 at %3, %4")
                                                      .arg(box.frame.width())
                                                      .arg(box.frame.height())
                                                      .arg(box.frame.x())
                                                      .arg(box.frame.y())));
  // Checked apart from the frame: the box is modal, so a button off the screen would leave the
  // user stuck.
  QVERIFY(screen.contains(box.okButton));
  // The whole message in the details, its start and its end in the box's own text.
  QCOMPARE(box.detailedText, "'" + bad + "' is not a valid floating point value.");
  // The box's own text has blanks where the message has line breaks, so "1\n1\n" starts as "1 1 ".
  // The details keep the breaks.
  QVERIFY(box.text.startsWith("'" + bad.left(20).replace(u'\n', u' ')));
  QVERIFY(box.text.endsWith("is not a valid floating point value."));
  QCOMPARE(box.icon, QMessageBox::Critical);
}

namespace {

// Replaces the form's grid as the source of values. The grid holds texts for 3 x 3 cells only, and
// a pass over 1001 cells a side would fail on the first empty one.
class Ones final : public pelimor::ValueSource {
 public:
  std::string CellText(std::int32_t, std::int32_t) const override { return "1"; }
};

// A pass over cells that all hold 1, taking `ms` longer than the real one, as a huge scene
// would.
pelimor::ui::TForm1::Pass SlowPass(int ms) {
  // Same signature as the real pass, so it can be assigned to ProjectionPass. The value source it
  // is handed is ignored in favour of Ones.
  return [ms](const pelimor::ProjectionRequest& request, const pelimor::ValueSource&,
              pelimor::DrawingSurface& surface, const pelimor::ChordOverflow& on_overflow) {
    // Sleeping blocks the thread it runs on. If the form ran this pass in the window's thread, no
    // timer could fire meanwhile, and that is what LoopWatch measures.
    QThread::msleep(static_cast<unsigned long>(ms));
    // The temporary Ones lives until the call has returned, which is as long as the pass reads
    // from it.
    return pelimor::ComputeProjection(request, Ones(), surface, on_overflow);
  };
}

// Counts how often the event loop gets round to a 10 ms timer, and the box of a long pass.
struct LoopWatch {
  // The lambda holds this, so a LoopWatch has to stay where it was built; its QTimer member
  // already rules out copying.
  LoopWatch() {
    timer.setInterval(10);
    QObject::connect(&timer, &QTimer::timeout, [this] {
      ++ticks;
      if (qobject_cast<QProgressDialog*>(QApplication::activeModalWidget()) != nullptr)
        box_seen = true;
    });
    timer.start();
  }
  // The timer is a member, so its ticks end with the watch. The counters below are initialised
  // after it, yet in time, since a tick needs a running event loop.
  QTimer timer;
  int ticks = 0;
  bool box_seen = false;
};

}  // namespace

// The click still returns only when the pass is done, but events go on being handled while it
// waits.
void FormTest::longPassKeepsTheWindowResponsive() {
  // Beyond the grid's 1000 cells a side the pass runs on a worker.
  TForm1& f = *form_;
  f.LabeledEdit2->setText("1001");
  f.ProjectionPass = SlowPass(800);
  LoopWatch watch;
  QElapsedTimer clock;
  clock.start();
  QTest::mouseClick(f.Button2, Qt::LeftButton);
  // Shows that the slow pass really ran and that the click waited for it; otherwise the tick count
  // below would mean nothing.
  QVERIFY(clock.elapsed() >= 800);
  // 800 ms allow about 80 ticks of 10 ms. Asking for 20 leaves room for a busy machine, while a
  // blocked loop would give next to none.
  QVERIFY2(watch.ticks >= 20, qPrintable(QString::number(watch.ticks)));
  QVERIFY(watch.box_seen);
  QCOMPARE(f.Memo1->LineCount(), 2);
  // Only the start is compared, since the line has a term for each of the 1001 met cells. The
  // longer ray is steeper than with N = 3, so the terms come closer to 30.
  QVERIFY(f.Memo1->Line(1).startsWith("DEG = 0 ; X =  ( 1 * 30.0000"));
  QVERIFY(QApplication::activeModalWidget() == nullptr);
}

// Cancelling ends the wait at once and leaves no trace of the pass: no box, no log line and
// nothing drawn.
void FormTest::longPassCanBeCancelled() {
  TForm1& f = *form_;
  f.LabeledEdit2->setText("1001");
  f.ProjectionPass = SlowPass(3000);
  QTimer cancel;
  cancel.setInterval(5);
  QObject::connect(&cancel, &QTimer::timeout, [] {
    // Polls because the progress box opens inside the click below, where the test has no control.
    // The cast ignores other modal windows, and the button found is the dialog's cancel button.
    if (auto* box = qobject_cast<QProgressDialog*>(QApplication::activeModalWidget()))
      box->findChild<QPushButton*>()->click();
  });
  cancel.start();
  BoxCloser closer;
  QElapsedTimer clock;
  clock.start();
  QTest::mouseClick(f.Button2, Qt::LeftButton);
  // The pass sleeps for 3000 ms and cannot be woken, so returning in under 2000 means the form did
  // not wait for the worker to finish.
  QVERIFY(clock.elapsed() < 2000);
  QVERIFY(closer.Boxes().empty());  // cancelled, not failed
  QCOMPARE(f.Memo1->LineCount(), 1);
  const Bitmap* picture = f.Image1->Picture();
  QVERIFY(picture != nullptr);
  QCOMPARE(picture->Pixel(0, 0), clWhite);  // nothing of the cancelled pass is shown
}

void FormTest::failedPassOnTheWorker() {
  // The grid ends after 3 cells; the ray meets an empty cell far beyond. What was drawn up to
  // it stays, as after a failure in the window's own thread.
  TForm1& f = *form_;
  // One-pixel blocks keep a scene of 1001 cells a side small, and the form's own pass is used, so
  // the values come from the grid.
  f.LabeledEdit1->setText("1");
  f.LabeledEdit2->setText("1001");
  BoxCloser closer;
  QTest::mouseClick(f.Button2, Qt::LeftButton);
  QCOMPARE(closer.Boxes().size(), std::size_t{1});
  QCOMPARE(closer.Boxes()[0].text, QString("'' is not a valid floating point value."));
  // The same outcome as in emptyMetCellThenSetz(), where the pass runs in the window's thread: a
  // box, no log line and a partial picture.
  QCOMPARE(f.Memo1->LineCount(), 1);
  const Bitmap* picture = f.Image1->Picture();
  QVERIFY(picture != nullptr);
  // The grid starts at (213, 213); row 0's cells left of the met one were drawn.
  QCOMPARE(picture->Pixel(213, 213), clBlack);
  // One pixel outside the corner, so the black one above is the grid's border and not a larger
  // dark area.
  QCOMPARE(picture->Pixel(212, 212), clWhite);
}

// While the overflow box is open the timer stays enabled but must start no pass; closing the box
// then stops it.
void FormTest::overflowBoxHoldsTicks() {
  TForm1& f = *form_;
  f.LabeledEdit4->setText("0");  // the sweep would run until stopped
  QTest::mouseClick(f.Button3, Qt::LeftButton);
  // The prompt and at least two passes, so the sweep is known to be running before the box opens.
  QTRY_VERIFY(f.Memo1->LineCount() >= 3);

  // The pass reports the overflow from outside any tick, so Timer1's ticks reach the box's
  // nested loop; none may start a pass there.
  int lines_at_open = -1;
  // The hooks below capture these locals by reference, so they are declared before the closer and
  // outlive it.
  int lines_at_close = -1;
  bool enabled_while_open = false;
  BoxCloser closer(100);
  closer.on_open = [&] { lines_at_open = f.Memo1->LineCount(); };
  closer.on_close = [&] {
    lines_at_close = f.Memo1->LineCount();
    // Starts as false and is set only here, so the check further down also proves that the hook
    // ran. Two counts still at -1 would compare equal.
    enabled_while_open = f.Timer1->Enabled();
  };
  f.ChordOverflowed();
  QCOMPARE(closer.Boxes().size(), std::size_t{1});
  QCOMPARE(closer.Boxes()[0].text, QString("Count>3"));
  QCOMPARE(closer.Boxes()[0].icon, QMessageBox::NoIcon);
  QCOMPARE(closer.Boxes()[0].title, ApplicationTitle());
  QVERIFY(enabled_while_open);  // disabled only once the box is closed
  QCOMPARE(lines_at_close, lines_at_open);
  QVERIFY(!f.Timer1->Enabled());
}

// The separator belongs to the form and is read again on a LocaleChange event, not on every use.
// The steps change the environment and send the event separately to show this.
void FormTest::commaLocale() {
  const QByteArray before = qgetenv("LC_ALL");
  qputenv("LC_ALL", "de_DE.UTF-8");
  // Without the German locale installed the test has nothing to check; the variable is put back
  // before skipping because it belongs to the whole process.
  if (pelimor::DecimalSeparatorFromLocale() != ',') {
    qputenv("LC_ALL", before);
    QSKIP("the de_DE.UTF-8 locale is not installed (locale-gen)");
  }
  TForm1& f = *form_;
  {
    // Read only when the locale is announced to have changed.
    BoxCloser closer;
    // LC_ALL is already German here, but no event has been sent, so the number still has its
    // point.
    QTest::mouseClick(f.Button5, Qt::LeftButton);
    QCOMPARE(closer.Boxes().at(0).text, QString("3.14159265358979"));
  }
  QEvent change(QEvent::LocaleChange);
  // sendEvent() runs the handler before it returns, so the form has read the German setting by the
  // time the next line restores the variable.
  QApplication::sendEvent(form_.get(), &change);
  qputenv("LC_ALL", before);

  QTest::mouseClick(f.Button2, Qt::LeftButton);
  // Written with commas although the environment is back to its old value: the form goes by what
  // it read at the event.
  QCOMPARE(f.Memo1->Line(1),
           QString("DEG = 0 ; X =  ( 1 * 30,0009155133743 ) + ( 1 * 30,0009155133743 ) + "
                   "( 1 * 30,0009155133743 ) = 90,002746540123"));
  {
    BoxCloser closer;
    QTest::mouseClick(f.Button5, Qt::LeftButton);
    QCOMPARE(closer.Boxes().at(0).text, QString("3,14159265358979"));
  }
  {
    // The separator governs reading as well as writing: with a comma in force, 1.5 is no longer a
    // number.
    f.Edit1->setText("1.5");
    BoxCloser closer;
    QTest::mouseClick(f.Button2, Qt::LeftButton);
    QCOMPARE(closer.Boxes().at(0).text, QString("'1.5' is not a valid floating point value."));
  }

  // Back to the environment's own separator when the locale changes again.
  QApplication::sendEvent(form_.get(), &change);
  {
    // The expected point assumes that the environment the tests run in uses "." itself.
    BoxCloser closer;
    QTest::mouseClick(f.Button5, Qt::LeftButton);
    QCOMPARE(closer.Boxes().at(0).text, QString("3.14159265358979"));
  }
}

// Provides main() with an application object and runs the slots in the order of their declaration.
// The class is defined in this source file, so its moc output has to be included after it.
QTEST_MAIN(FormTest)
#include "form_test.moc"
