/*
 * Builds the form's controls at fixed pixel positions and turns button clicks and timer ticks into
 * projection passes. A pass takes its inputs from the edit fields as text and its values from the
 * grid, draws on Image1's canvas, appends its line to Memo1 and emits PassLogged. A sweep repeats
 * that same pass: Button3Click puts the start angle into Edit1 and starts Timer1, and a tick
 * computes the angle in Edit1 before replacing it with the next one. The timer stops once the end
 * is passed, a pass fails or overflows, or the user stops it.
 */
#include "form/unit1.h"

#include <QEvent>
#include <QFont>
#include <QGuiApplication>
#include <QPalette>
#include <QScreen>
#include <QStyle>

#include <cmath>
#include <memory>
#include <numbers>
#include <stdexcept>
#include <string>
#include <utility>

#include "controls/boxes.h"
#include "form/pass_worker.h"
#include "pass/pass_fields.h"
#include "pass/projection.h"
#include "pass/sweep.h"
#include "text/number_text.h"

namespace pelimor::ui {

namespace {

std::string Text(const QLineEdit* edit) {
  return edit->text().toStdString();
}

QString FromStd(const std::string& text) {
  return QString::fromStdString(text);
}

// Reads the live grid through a reference, so it must not outlive the grid and serves only passes
// that run on the window's own thread.
class GridValues final : public ValueSource {
 public:
  explicit GridValues(const StringGrid& grid) : grid_(grid) {}
  std::string CellText(std::int32_t column, std::int32_t row) const override {
    return grid_.Cell(column, row).toStdString();
  }

 private:
  const StringGrid& grid_;
};

// The grid's texts as they were when a pass on a worker started.
class CopiedValues final : public ValueSource {
 public:
  explicit CopiedValues(CellTexts texts) : texts_(std::move(texts)) {}
  std::string CellText(std::int32_t column, std::int32_t row) const override {
    return texts_.Get(column, row).toStdString();
  }

 private:
  // Held by value because a worker may go on reading after a cancel, when the grid may already
  // have changed.
  CellTexts texts_;
};

QPushButton* MakeButton(const QString& caption, QWidget* parent, int left, int top, int width,
                        int height) {
  auto* button = new QPushButton(caption, parent);
  button->setGeometry(left, top, width, height);
  return button;
}

LabeledEdit* MakeEdit(const QString& caption, const QString& text, QWidget* parent, int left,
                      int top, int width, int height) {
  auto* edit = new LabeledEdit(caption, parent);
  edit->setText(text);
  edit->Place(left, top, width, height);
  return edit;
}

}  // namespace

TForm1::TForm1(QWidget* parent) : QWidget(parent) {
  setWindowTitle(QStringLiteral("Pelimor"));
  // Every control lies inside (713, 473); the client area keeps the layout's 8-pixel margin.
  resize(721, 481);
  QPalette face = palette();
  face.setColor(QPalette::Window, QColor(240, 240, 240));
  setPalette(face);
  QFont font(QStringLiteral("DejaVu Sans"));
  // The hint steers Qt to another sans-serif face where DejaVu Sans is not installed.
  font.setStyleHint(QFont::SansSerif);
  // A pixel size keeps text and the pixel layout in step; Qt's scaling grows both together.
  font.setPixelSize(11);
  font.setStretch(90);
  setFont(font);

  StringGrid1 = new StringGrid(this);
  StringGrid1->setGeometry(8, 8, 137, 129);
  const PassFields defaults;
  LabeledEdit1 = MakeEdit(QStringLiteral("Block length (px), (5>px)"),
                          FromStd(defaults.blockLength), this, 16, 176, 153, 21);
  LabeledEdit2 = MakeEdit(QStringLiteral("Cells count (a=b=N), PARITY:N"),
                          FromStd(defaults.cellCount), this, 16, 216, 153, 21);
  Button1 = MakeButton(QStringLiteral("SET"), this, 16, 248, 121, 25);
  LabeledEdit3 =
      MakeEdit(QStringLiteral("Start angle"), FromStd(defaults.start), this, 16, 288, 57, 21);
  LabeledEdit4 = MakeEdit(QStringLiteral("Step"), FromStd(defaults.step), this, 80, 288, 57, 21);
  LabeledEdit5 =
      MakeEdit(QStringLiteral("End angle"), FromStd(defaults.end), this, 144, 288, 57, 21);
  Memo1 = new Memo(this);
  Memo1->setGeometry(8, 352, 705, 121);
  Memo1->Append(QStringLiteral("PRESS COMPUTE NOW!"));
  Button2 = MakeButton(QStringLiteral("COMPUTE NOW!"), this, 16, 320, 185, 25);
  Edit1 = new Edit(FromStd(defaults.angle), this);
  Edit1->setGeometry(168, 72, 81, 21);
  Button3 = MakeButton(QStringLiteral("START TIM"), this, 192, 184, 75, 25);
  CheckBox1 = new QCheckBox(QStringLiteral("Visualisation"), this);
  CheckBox1->setGeometry(184, 160, 97, 17);
  Button4 = MakeButton(QStringLiteral("STOP TIM"), this, 192, 216, 75, 25);
  Button5 = MakeButton(QStringLiteral("dddF"), this, 168, 24, 75, 25);
  Button6 = MakeButton(QStringLiteral("SETZ"), this, 160, 104, 75, 25);
  Image1 = new Image(this);
  Image1->setGeometry(288, 8, kPictureWidth, kPictureHeight);
  Timer1 = new Timer(this);
  // Button3Click sets another interval before it starts a sweep.
  Timer1->SetInterval(20);

  QWidget* order[] = {StringGrid1,  LabeledEdit1, LabeledEdit2, Button1, LabeledEdit3,
                      LabeledEdit4, LabeledEdit5, Memo1,        Button2, Edit1,
                      Button3,      CheckBox1,    Button4,      Button5, Button6};
  for (std::size_t i = 1; i < std::size(order); ++i)
    setTabOrder(order[i - 1], order[i]);

  connect(Button1, &QPushButton::clicked, this, Handler(this, &TForm1::Button1Click));
  // The pass may wait in a nested event loop where ticks still arrive, so this button takes
  // HoldingHandler, as the tick does, while the other buttons take Handler.
  connect(Button2, &QPushButton::clicked, this, HoldingHandler(this, &TForm1::Button2Click));
  connect(Button3, &QPushButton::clicked, this, Handler(this, &TForm1::Button3Click));
  connect(Button4, &QPushButton::clicked, this, Handler(this, &TForm1::Button4Click));
  connect(Button5, &QPushButton::clicked, this, Handler(this, &TForm1::Button5Click));
  connect(Button6, &QPushButton::clicked, this, Handler(this, &TForm1::Button6Click));
  connect(Timer1, &Timer::Tick, this, [this, tick = HoldingHandler(this, &TForm1::Timer1Timer)] {
    // Ticks still arrive in the nested loop of a box; one that a pass or a tick opened waits
    // for its pass, which a new pass would stack on, with its own boxes on top.
    if (!TicksHeld())
      tick();
  });

  format_ = NumberFormat{DecimalSeparatorFromLocale()};
  FormCreate();
}

void TForm1::ShowCentred() {
  // Without any screen the window keeps its position and is still shown.
  const QScreen* where = screen() != nullptr ? screen() : QGuiApplication::primaryScreen();
  if (where != nullptr) {
    setGeometry(
        QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size(), where->availableGeometry()));
  }
  show();
}

bool TForm1::event(QEvent* event) {
  // Texts already in the fields are not rewritten; the next pass reads them with the new
  // separator.
  if (event->type() == QEvent::LocaleChange)
    format_ = NumberFormat{DecimalSeparatorFromLocale()};
  return QWidget::event(event);
}

void TForm1::FormCreate() {
  // Row 0 and column 0 are left alone: values start at index 1, which is why Button1Click adds one
  // to the count.
  for (std::int32_t row = 1; row < StringGrid1->RowCount(); ++row) {
    for (std::int32_t column = 1; column < StringGrid1->ColCount(); ++column) {
      StringGrid1->SetCell(column, row, QStringLiteral("1"));
    }
  }
}

// The limit is one below the grid's kMaxCount, so the extra row and column still fit.
std::int32_t TForm1::CellCountForGrid() const {
  const std::int32_t count = ParseInteger(Text(LabeledEdit2));
  // Beyond this the grid would need more memory and time than any screen can show.
  if (count > kMaxCellCount)
    throw GridTooLarge(count);
  return count;
}

void TForm1::Button1Click() {
  // The count is checked before either size changes, so one that is too large throws with the grid
  // untouched. A count of 3 asks for 4 rows and 4 columns.
  StringGrid1->SetRowCount(CellCountForGrid() + 1);
  StringGrid1->SetColCount(CellCountForGrid() + 1);
}

void TForm1::Button2Click() {
  const PassFields fields{Text(LabeledEdit1), Text(LabeledEdit2), Text(LabeledEdit3),
                          Text(LabeledEdit4), Text(LabeledEdit5), Text(Edit1)};
  // Runs before Repaint exists, so a failure here leaves both picture and log as they were.
  const ProjectionRequest request = ReadPassFields(fields, format_);

  const GridValues values(*StringGrid1);
  Bitmap& canvas = Image1->Canvas();
  // What a failing pass drew before it stopped stays, so it must be shown too.
  struct Repaint {
    Image* image;
    // Runs on a normal return too, and then only after the slots directly connected to PassLogged
    // have finished.
    ~Repaint() { image->Changed(); }
  } repaint{Image1};
  const auto on_overflow = [this] { ChordOverflowed(); };
  // A scene wider than the grid can take seconds; the grid's own sizes take milliseconds.
  const auto result = std::make_shared<const ProjectionResult>(
      request.cellCount > kMaxCellCount
          ? RunPassOnWorker(ProjectionPass, request,
                            std::make_shared<CopiedValues>(StringGrid1->Texts()), canvas,
                            on_overflow)
          : ProjectionPass(request, values, canvas, on_overflow));
  // A failed or cancelled pass throws past this point, so it adds no line and sends no signal. The
  // result is shared and const, so a slot may keep it.
  Memo1->Append(FromStd(result->line));
  emit PassLogged(request, result);
}

void TForm1::ChordOverflowed() {
  // Keeps ticks from starting another pass while the box is open, since the timer is stopped only
  // after the box closes.
  const TickHold hold;
  ShowMessage(QStringLiteral("Count>3"));
  Timer1->SetEnabled(false);
}

void TForm1::Button3Click() {
  Memo1->Clear();
  emit LogCleared();
  // Must come before the timer starts, because the first tick computes whatever angle Edit1 holds.
  Edit1->setText(LabeledEdit3->text());
  Timer1->SetInterval(CheckBox1->isChecked() ? 1000 : 1);
  Timer1->SetEnabled(true);
}

void TForm1::Button4Click() {
  Timer1->SetEnabled(false);
}

void TForm1::Button5Click() {
  ShowMessage(FromStd(FormatReal(std::numbers::pi_v<long double>, format_)));
}

void TForm1::Button6Click() {
  for (std::int32_t row = 1; row < StringGrid1->RowCount(); ++row) {
    for (std::int32_t column = 1; column < StringGrid1->ColCount(); ++column) {
      // Only truly empty cells become 1; a cell holding "0" or a space keeps its text, whereas
      // FormCreate overwrites them all.
      if (StringGrid1->Cell(column, row).isEmpty()) {
        StringGrid1->SetCell(column, row, QStringLiteral("1"));
      }
    }
  }
}

void TForm1::Timer1Timer() {
  try {
    Button2Click();
    // The next angle is worked out from Edit1's text after the pass, and the end is tested on that
    // new angle. When the sweep ends this way, Edit1 is left showing an angle that was not
    // computed.
    Edit1->setText(FromStd(NextSweepAngle(Text(Edit1), Text(LabeledEdit4), format_)));
    if (SweepPassedEnd(Text(Edit1), Text(LabeledEdit5), format_))
      Timer1->SetEnabled(false);
  } catch (...) {
    // A sweep that went on would retry the failed angle at every tick, each time with a new
    // error box, and the user could never reach "STOP TIM".
    Timer1->SetEnabled(false);
    // PassCancelled comes through here as well, so Cancel in the box of a long pass also ends the
    // sweep.
    throw;
  }
}

}  // namespace pelimor::ui
