/*
 * Supplies the widgets and message boxes of a Qt user interface: an application class that turns
 * exceptions from event handlers into error boxes, a timer, edits, a line-based text view, a
 * bitmap view and an editable grid. The box functions meet in RunBox(), which blocks in a nested
 * event loop and keeps a count of the open boxes; a second counter records tick holds. The text
 * view collects lines at once but leaves scroll bars and painting to a FramePacer, so a burst of
 * output costs few repaints. The grid keeps its texts apart from its row and column counts, and a
 * model translates between grid coordinates, which include the fixed cells, and the view's own.
 */
#include "controls.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>
#include <QStyledItemDelegate>

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

#include "number_text.h"

namespace pelimor::ui {

// ---- Boxes -------------------------------------------------------------------------------

namespace {

// A count and not a flag, because exec() runs an event loop from which a further box may open.
// Both counters are plain ints without locking, so they belong to the GUI thread.
int open_boxes = 0;
int tick_holds = 0;

// Texts longer than this are not measured (that alone would take long): no screen shows them.
constexpr qsizetype kMeasurableLength = 20000;
// Characters of a long message shown at each end of the box's own text.
constexpr qsizetype kSummaryEnd = 100;
// Room a box needs besides its text: frame, title bar, margins, the button row; beside it the
// icon and the margins.
constexpr int kBoxChrome = 160;
constexpr int kBoxSides = 100;

// Whether the box can show text in full. QMessageBox wraps a long text at half the screen's
// width, at most 500 pixels, and grows downwards without limit; a narrower guess errs on the
// safe side.
bool FitsOnScreen(const QMessageBox& box, const QString& text) {
  // Decided on length alone, before the font metrics are asked to lay out the text.
  if (text.size() > kMeasurableLength)
    return false;
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr)
    return true;
  const QSize room = screen->availableGeometry().size();
  // With 1920 x 1040 pixels available this gives min(960, 500) - 100 = 400 pixels for the text,
  // and the height test below passes up to 1040 - 160 = 880 pixels. On a very narrow screen the
  // floor of 100 keeps the width from reaching zero or less.
  const int width = std::max(100, std::min(room.width() / 2, 500) - kBoxSides);
  const QFontMetrics metrics(box.font());
  // The rectangle is practically bottomless, so only its width forces line breaks and the measured
  // height is that of the whole text.
  const QRect bounds(0, 0, width, std::numeric_limits<int>::max() / 2);
  // The box breaks at blanks, or anywhere once a word is wider than it is.
  const int height = std::max(metrics.boundingRect(bounds, Qt::TextWordWrap, text).height(),
                              metrics.boundingRect(bounds, Qt::TextWrapAnywhere, text).height());
  return height + kBoxChrome <= room.height();
}

// The start and the end of a long text on one line; a message's point is often at its end.
QString Summary(const QString& text) {
  // The text must be longer than 2 * kSummaryEnd characters, which RunBox() checks first: both
  // index operations then stay in range and the two ends do not overlap. A cut may not split a
  // surrogate pair, so if the 100th unit is the first half of a pair, the head ends after 99.
  qsizetype head = kSummaryEnd;
  if (text[head - 1].isHighSurrogate())
    --head;
  qsizetype tail = kSummaryEnd;
  // The same rule from the other side: a tail that would start with the second half of a pair
  // gives that half up.
  if (text[text.size() - tail].isLowSurrogate())
    --tail;
  QString summary = text.left(head) + QStringLiteral(" \u2026 ") + text.right(tail);
  for (QChar& ch : summary) {
    if (ch == u'\n' || ch == u'\r')
      ch = u' ';
  }
  return summary;
}

// Returns only once the user has closed the box. Timers and other events are still delivered
// meanwhile, so code that calls this can be re-entered.
void RunBox(QMessageBox::Icon icon, const QString& text) {
  // No parent: Qt then centres the box on the screen, and exec() makes it application-modal.
  QMessageBox box(icon, ApplicationTitle(), QString(), QMessageBox::Ok);
  // Messages carry user text ("'<b>' is not ..."), which must never be read as markup.
  box.setTextFormat(Qt::PlainText);
  // The length test comes first for two reasons: short messages skip the measuring, and Summary()
  // is reached only with a text long enough for its indexing.
  if (text.size() <= 2 * kSummaryEnd || FitsOnScreen(box, text)) {
    box.setText(text);
  } else {
    box.setText(Summary(text));
    box.setDetailedText(text);
  }
  ++open_boxes;
  // A destructor does the decrement so that the count also drops when an exception leaves exec();
  // a count left too high would report an open box for the rest of the run.
  struct Closed {
    ~Closed() { --open_boxes; }
  } closed;
  box.exec();
}

}  // namespace

// Cuts at the first dot, not the last, and lowers everything after the first letter, which stays
// as it is: "/opt/GRIDTOOL.x64.exe" becomes "Gridtool". A name that starts with a dot yields an
// empty title.
QString TitleFromExecutable(const QString& path) {
  QString name = QFileInfo(path).fileName();
  const qsizetype dot = name.indexOf(u'.');
  if (dot >= 0)
    name.truncate(dot);
  if (name.isEmpty())
    return name;
  return name.left(1) + name.mid(1).toLower();
}

// applicationFilePath() needs an application object, so before one exists the title is empty.
QString ApplicationTitle() {
  if (QCoreApplication::instance() == nullptr)
    return QString();
  return TitleFromExecutable(QCoreApplication::applicationFilePath());
}

void ShowMessage(const QString& text) {
  RunBox(QMessageBox::NoIcon, text);
}

void ShowErrorBox(const QString& message) {
  RunBox(QMessageBox::Critical, QString::fromStdString(WithFullStop(message.toStdString())));
}

int OpenBoxCount() {
  return open_boxes;
}

// Holds may nest or overlap: the state is a count, and ticks stay held until the last TickHold is
// gone. A hold stops no timer by itself; it only changes what TicksHeld() answers.
TickHold::TickHold() {
  ++tick_holds;
}

TickHold::~TickHold() {
  --tick_holds;
}

bool TicksHeld() {
  return tick_holds > 0;
}

// Qt does not support exceptions travelling through its event loop, so they end here, at the
// single point through which events are delivered. A handler that threw has its event reported as
// not handled. The error box runs its own event loop inside the catch block, and exceptions thrown
// there are caught by the nested call of this method.
bool Application::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (const std::exception& e) {
    ShowErrorBox(QString::fromStdString(MessageOf(e)));
  } catch (...) {
    ShowErrorBox(QString());
  }
  return false;
}

// ---- Repaints ----------------------------------------------------------------------------

FramePacer::FramePacer(QWidget* target, std::function<void()> show) : show_(std::move(show)) {
  timer_.setSingleShot(true);
  // The target is the connection's context object, so once it is destroyed the timeout no longer
  // calls show_. The clock starts before show_() runs: a Request() made while showing then finds a
  // fresh frame and sets the timer instead of recursing.
  QObject::connect(&timer_, &QTimer::timeout, target, [this] {
    last_.start();
    show_();
  });
}

// Shows at once if the last frame is old enough, otherwise once at the end of the frame period;
// requests made while the timer runs join that pending frame. Were kFrameMs 20, a request 5 ms
// after a frame would be shown 15 ms later. The last request of a burst is therefore never lost.
void FramePacer::Request() {
  if (timer_.isActive())
    return;
  // Before the first frame the clock is not valid; counting a full period as elapsed shows that
  // frame without delay.
  const qint64 since = last_.isValid() ? last_.elapsed() : kFrameMs;
  if (since >= kFrameMs) {
    last_.start();
    show_();
  } else {
    timer_.start(static_cast<int>(kFrameMs - since));
  }
}

// ---- Timer -------------------------------------------------------------------------------

Timer::Timer(QObject* parent) : QObject(parent) {
  // A coarse timer may fire early or late by a few percent; the sweep wants its period.
  timer_.setTimerType(Qt::PreciseTimer);
  connect(&timer_, &QTimer::timeout, this, &Timer::Tick);
}

void Timer::SetEnabled(bool enabled) {
  // QTimer::start() on an active timer restarts its period, so compare first.
  if (enabled == enabled_)
    return;
  enabled_ = enabled;
  Update();
}

void Timer::SetInterval(int milliseconds) {
  // QTimer::setInterval() restarts an active timer even for the same value.
  if (milliseconds == interval_)
    return;
  interval_ = milliseconds;
  Update();
}

// Runs the timer only while it is enabled and has a positive interval. The two settings are
// remembered separately, so they may come in either order: enabling with interval 0 starts nothing
// until SetInterval() supplies a period. Without the test for zero, QTimer would fire on every
// pass of the event loop.
void Timer::Update() {
  if (enabled_ && interval_ > 0) {
    timer_.start(interval_);
  } else {
    timer_.stop();
  }
}

// ---- Edits -------------------------------------------------------------------------------

namespace {
constexpr int kUncapped = std::numeric_limits<int>::max();
}

Edit::Edit(const QString& text, QWidget* parent) : QLineEdit(text, parent) {
  setMaxLength(kUncapped);
}

// The label is a sibling of the edit, not its child, because it lies above the edit's rectangle
// and a child would be clipped to it. As buddy, the edit gets the focus when the caption's
// mnemonic is used.
LabeledEdit::LabeledEdit(const QString& caption, QWidget* parent)
    : Edit(QString(), parent), label_(new QLabel(caption, parent)) {
  label_->setBuddy(this);
}

void LabeledEdit::Place(int left, int top, int width, int height) {
  setGeometry(left, top, width, height);
  PlaceLabel();
}

void LabeledEdit::showEvent(QShowEvent* event) {
  // The font may have changed since Place(); the label's height follows it.
  PlaceLabel();
  QLineEdit::showEvent(event);
}

// Leaves 3 pixels between label and edit: for an edit at y = 50 and a label 16 high, the label
// goes to y = 31. adjustSize() has to come first, since the position depends on the height it
// sets.
void LabeledEdit::PlaceLabel() {
  label_->adjustSize();
  label_->move(x(), y() - label_->height() - 3);
}

// ---- Memo --------------------------------------------------------------------------------

namespace {
constexpr int kMemoMargin = 2;
}

Memo::Memo(QWidget* parent)
    : QAbstractScrollArea(parent), pacer_(viewport(), [this] { ShowFrame(); }) {
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setFocusPolicy(Qt::StrongFocus);
  viewport()->setBackgroundRole(QPalette::Base);
  viewport()->setAutoFillBackground(true);
  viewport()->setCursor(Qt::IBeamCursor);
  // Has to run before anything is appended or painted, because it fills the advance table and the
  // line height by which the scroll bar and paint code divides.
  Measure();
}

// Splitting keeps empty parts, so an empty string adds one blank line and "a\n" adds "a" and a
// blank line. Widths are measured here once and kept, and widest_ only grows until Clear() or
// Measure() recomputes it.
void Memo::Append(const QString& line) {
  // A pasted cell text may hold a line break; it starts a new line as it would in an edit.
  for (const QString& part : line.split(u'\n')) {
    const int width = TextWidth(part);
    widest_ = std::max(widest_, width);
    lines_.push_back({part, width});
  }
  // Even the scroll bars wait for the next frame: redrawing them for every line costs more
  // than the line.
  pacer_.Request();
}

// The range must be updated before the jump to its maximum, or the view would stop short of the
// newest lines. Each paced frame scrolls to the end, wherever the user had scrolled to.
void Memo::ShowFrame() {
  UpdateScrollBars();
  verticalScrollBar()->setValue(verticalScrollBar()->maximum());
  viewport()->update();
}

// An anchor of -1 means that nothing is selected. It is reset together with the lines because the
// selection is held as line indices, which would otherwise point at lines that are gone.
void Memo::Clear() {
  lines_.clear();
  widest_ = 0;
  select_anchor_ = select_end_ = -1;
  pacer_.Request();
}

QString Memo::Line(int index) const {
  if (index < 0 || index >= LineCount())
    return QString();
  return lines_[static_cast<std::size_t>(index)].text;
}

QString Memo::SelectedText() const {
  if (select_anchor_ < 0)
    return QString();
  const int first = std::max(0, std::min(select_anchor_, select_end_));
  const int last = std::min(LineCount() - 1, std::max(select_anchor_, select_end_));
  QStringList picked;
  for (int i = first; i <= last; ++i)
    picked.append(Line(i));
  return picked.join(u'\n');
}

void Memo::SelectAll() {
  if (lines_.empty())
    return;
  select_anchor_ = 0;
  select_end_ = LineCount() - 1;
  viewport()->update();
}

// The width that one UTF-16 unit adds to a line. For a surrogate pair the first half carries the
// width of the whole character and the second half 0, so a sum over all units counts the pair
// once. An unpaired half is measured on its own.
int Memo::Advance(const QString& text, qsizetype at) const {
  const QChar ch = text[at];
  if (ch.unicode() < ascii_advance_.size())
    return ascii_advance_[ch.unicode()];
  if (ch.isLowSurrogate() && at > 0 && text[at - 1].isHighSurrogate())
    return 0;
  const qsizetype length = ch.isHighSurrogate() && at + 1 < text.size() ? 2 : 1;
  return QFontMetrics(font()).horizontalAdvance(text.mid(at, length));
}

int Memo::TextWidth(const QString& text) const {
  int width = 0;
  for (qsizetype i = 0; i < text.size(); ++i)
    width += Advance(text, i);
  return width;
}

void Memo::Measure() {
  // Without kerning a line is as wide as the sum of its characters, so any piece of it can
  // be drawn on its own at the right place.
  QFont unkerned = font();
  unkerned.setKerning(false);
  // Ends after one round: the font set here has no kerning, so the call made through changeEvent()
  // finds no difference and does the measuring. Returning afterwards avoids doing that work twice.
  if (unkerned != font()) {
    setFont(unkerned);  // comes back here through changeEvent
    return;
  }
  const QFontMetrics metrics(font());
  for (std::size_t c = 0; c < ascii_advance_.size(); ++c) {
    ascii_advance_[c] = metrics.horizontalAdvance(QChar(static_cast<char16_t>(c)));
  }
  // At least 1, since LineAt(), paintEvent() and UpdateScrollBars() divide by it.
  line_height_ = std::max(1, metrics.lineSpacing());
  ascent_ = metrics.ascent();
  widest_ = 0;
  // Stored widths belong to the old font, so every line is measured again; the cost grows with the
  // whole text held.
  for (Entry& entry : lines_) {
    entry.width = TextWidth(entry.text);
    widest_ = std::max(widest_, entry.width);
  }
  UpdateScrollBars();
  viewport()->update();
}

// The vertical bar counts lines, the horizontal one pixels. A viewport 100 high with lines of 16
// shows (100 - 4) / 16 = 6 rows, so 20 lines give a range of 0 to 14. A widest line of 500 in a
// viewport 300 wide gives 0 to 204.
void Memo::UpdateScrollBars() {
  const int rows = std::max(1, (viewport()->height() - 2 * kMemoMargin) / line_height_);
  verticalScrollBar()->setRange(0, std::max(0, LineCount() - rows));
  verticalScrollBar()->setPageStep(rows);
  verticalScrollBar()->setSingleStep(1);
  const int width = viewport()->width();
  horizontalScrollBar()->setRange(0, std::max(0, widest_ + 2 * kMemoMargin - width));
  horizontalScrollBar()->setPageStep(std::max(1, width));
  horizontalScrollBar()->setSingleStep(std::max(1, ascii_advance_['0'] * 4));
}

// With a line height of 16 and the bar at 10, y = 40 is line (40 - 2) / 16 + 10 = 12. Positions
// outside the text are clamped to the first or last line; without lines the result is 0, which is
// no valid index, so callers must rule that case out.
int Memo::LineAt(int y) const {
  const int row = (y - kMemoMargin) / line_height_ + verticalScrollBar()->value();
  return std::clamp(row, 0, std::max(0, LineCount() - 1));
}

void Memo::paintEvent(QPaintEvent* event) {
  QPainter painter(viewport());
  const int first = verticalScrollBar()->value();
  const int shift = horizontalScrollBar()->value();
  const int width = viewport()->width();
  const int top_row = std::max(0, (event->rect().top() - kMemoMargin) / line_height_);
  const int bottom_row = (event->rect().bottom() - kMemoMargin) / line_height_;
  const int selected_first = std::min(select_anchor_, select_end_);
  const int selected_last = std::max(select_anchor_, select_end_);
  // The bound on LineCount() matters beyond short texts: after Clear() the scroll bar keeps its
  // old value until the next frame, and a paint arriving in between must not index past the end.
  for (int row = top_row; row <= bottom_row && first + row < LineCount(); ++row) {
    const int index = first + row;
    const QString& text = lines_[static_cast<std::size_t>(index)].text;
    const int y = kMemoMargin + row * line_height_;
    const bool selected = select_anchor_ >= 0 && index >= selected_first && index <= selected_last;
    if (selected) {
      painter.fillRect(QRect(0, y, width, line_height_), palette().highlight());
      painter.setPen(palette().color(QPalette::HighlightedText));
    } else {
      painter.setPen(palette().color(QPalette::Text));
    }
    // Draw only the characters that reach into the viewport.
    qsizetype begin = 0;
    int x = 0;
    // Skips the characters that lie wholly left of the viewport. With 8-pixel characters and a
    // shift of 20, two are skipped and x is 16, so the third is drawn from 2 + 16 - 20 = -2,
    // partly cut off.
    while (begin < text.size() && x + Advance(text, begin) <= shift)
      x += Advance(text, begin++);
    if (begin > 0 && begin < text.size() && text[begin].isLowSurrogate()) {
      --begin;
      // Stepping back takes the advance off x as well, so the text and its drawing position stay
      // in step.
      x -= Advance(text, begin);
    }
    qsizetype end = begin;
    int right = x;
    while (end < text.size() && right < shift + width)
      right += Advance(text, end++);
    // The first half of a pair already adds the full width, so the loop can stop between the
    // halves; the second is taken along to keep the character whole.
    if (end < text.size() && text[end].isLowSurrogate())
      ++end;
    // drawText() with a point expects the baseline, hence the ascent added to the top of the row.
    painter.drawText(QPoint(kMemoMargin + x - shift, y + ascent_), text.mid(begin, end - begin));
  }
}

void Memo::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  UpdateScrollBars();
}

void Memo::changeEvent(QEvent* event) {
  QAbstractScrollArea::changeEvent(event);
  if (event->type() == QEvent::FontChange)
    Measure();
}

// The Control variants of Home and End are tested before the plain keys, whose tests ignore
// modifiers and would otherwise take them too. Keys not used here go to the base class.
void Memo::keyPressEvent(QKeyEvent* event) {
  if (event == QKeySequence::SelectAll) {
    SelectAll();
  } else if (event == QKeySequence::Copy) {
    CopySelection();
  } else if (event->key() == Qt::Key_Home && (event->modifiers() & Qt::ControlModifier)) {
    verticalScrollBar()->setValue(0);
  } else if (event->key() == Qt::Key_End && (event->modifiers() & Qt::ControlModifier)) {
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
  } else if (event->key() == Qt::Key_Home) {
    horizontalScrollBar()->setValue(0);
  } else if (event->key() == Qt::Key_End) {
    horizontalScrollBar()->setValue(horizontalScrollBar()->maximum());
  } else {
    QAbstractScrollArea::keyPressEvent(event);
  }
}

void Memo::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || lines_.empty())
    return;
  const int line = LineAt(event->position().toPoint().y());
  // Shift-click moves only the end and keeps the anchor, so the selection can be extended or
  // shrunk around it; without an existing anchor it acts as a plain click.
  if (event->modifiers() & Qt::ShiftModifier && select_anchor_ >= 0) {
    select_end_ = line;
  } else {
    select_anchor_ = select_end_ = line;
  }
  viewport()->update();
}

// Dragging beyond the upper or lower edge scrolls one line per move event. The scrolling comes
// before LineAt(), which reads the bar's new value, so the selection reaches the line just brought
// into view.
void Memo::mouseMoveEvent(QMouseEvent* event) {
  if (!(event->buttons() & Qt::LeftButton) || select_anchor_ < 0)
    return;
  const int y = event->position().toPoint().y();
  if (y < 0)
    verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepSub);
  if (y > viewport()->height())
    verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
  select_end_ = LineAt(y);
  viewport()->update();
}

void Memo::contextMenuEvent(QContextMenuEvent* event) {
  QMenu menu(this);
  QAction* copy = menu.addAction(tr("&Copy"), [this] { CopySelection(); });
  copy->setEnabled(select_anchor_ >= 0);
  menu.addSeparator();
  menu.addAction(tr("Select &All"), [this] { SelectAll(); })->setEnabled(!lines_.empty());
  menu.exec(event->globalPos());
}

void Memo::scrollContentsBy(int, int) {
  viewport()->update();
}

void Memo::CopySelection() const {
  if (select_anchor_ >= 0)
    QGuiApplication::clipboard()->setText(SelectedText());
}

// ---- Image -------------------------------------------------------------------------------

Image::Image(QWidget* parent) : QWidget(parent), pacer_(this, [this] { update(); }) {}

// The bitmap is made on the first call, at the size the widget has then, and this method never
// resizes it; the widget should have its final size before that. frame_ gets the same size, which
// paintEvent() relies on when it copies rows.
Bitmap& Image::Canvas() {
  if (!bitmap_) {
    bitmap_.emplace(width(), height());
    frame_ = QImage(bitmap_->Width(), bitmap_->Height(), QImage::Format_RGB888);
  }
  return *bitmap_;
}

void Image::SetCellHighlight(std::vector<QRect> cells) {
  if (cells.empty() && highlight_.empty())
    return;
  highlight_ = std::move(cells);
  update();
}

void Image::SetRayOverlay(std::optional<QLineF> ray) {
  if (!ray && !ray_)
    return;
  ray_ = ray;
  update();
}

void Image::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  if (bitmap_) {
    // Limits the work to the part of the exposed area that the bitmap covers. Rows are copied in
    // full, but only those in this area, so frame_ is current just where it is about to be drawn.
    const QRect area = event->rect() & QRect(0, 0, bitmap_->Width(), bitmap_->Height());
    for (int y = area.top(); y <= area.bottom(); ++y) {
      const std::span<const std::uint8_t> row = bitmap_->RgbRow(y);
      // Copied row by row because QImage pads its scan lines to a multiple of 4 bytes: a row 5
      // pixels wide has 15 bytes of colour but takes 16 in the image.
      std::memcpy(frame_.scanLine(y), row.data(), row.size());
    }
    if (!area.isEmpty())
      painter.drawImage(area.topLeft(), frame_, area);
  }
  if (!highlight_.empty() || ray_)
    PaintOverlays(painter);
}

void Image::PaintOverlays(QPainter& painter) const {
  painter.setClipRect(rect());
  // See-through, so that the highlighted cells still show whether the pass met them.
  const QColor fill(0, 120, 215, 96);
  const QColor edge(0, 70, 170);
  for (const QRect& cell : highlight_) {
    painter.fillRect(cell, fill);
    painter.setPen(edge);
    // A one-pixel outline drawn by drawRect() reaches one pixel past the rectangle's width and
    // height. Shrinking by 1 keeps it inside: a cell 24 wide at x = 24 gets its right edge at 47,
    // not in the neighbour at 48.
    painter.drawRect(cell.adjusted(0, 0, -1, -1));
  }
  if (ray_) {
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(220, 30, 30), 1.5));
    painter.drawLine(*ray_);
  }
}

// ---- String grid -------------------------------------------------------------------------

QString CellTexts::Get(std::int64_t column, std::int64_t row) const {
  // Cells never stored read as empty, as do negative positions. The 64-bit arguments are compared
  // before they are cast, so no large value is cut down to a valid index.
  if (row < 0 || column < 0 || row >= static_cast<std::int64_t>(rows_.size()))
    return QString();
  const std::vector<QString>& texts = rows_[static_cast<std::size_t>(row)];
  if (column >= static_cast<std::int64_t>(texts.size()))
    return QString();
  return texts[static_cast<std::size_t>(column)];
}

// Rows have their own lengths and grow only as far as a text needs: on empty storage, setting
// column 5, row 2 to "x" makes three rows, the last with six texts. An empty text beyond the
// stored area allocates nothing, since reading there gives an empty string anyway.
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
    // The base class picks the editor by the type of the cell's value; for the strings of
    // GridModel that is a line edit. The cast leaves another kind of editor as it is.
    QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
    if (auto* line = qobject_cast<QLineEdit*>(editor))
      line->setMaxLength(kUncapped);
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
    // A table's cells have no children, so a valid parent has no rows. The fixed rows are not
    // counted: 4 rows with 1 fixed make 3 model rows.
    return parent.isValid() ? 0 : rows_ - fixed_rows_;
  }
  int columnCount(const QModelIndex& parent) const override {
    return parent.isValid() ? 0 : columns_ - fixed_columns_;
  }

  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::EditRole))
      return {};
    return texts_.Get(index.column() + fixed_columns_, index.row() + fixed_rows_);
  }

  bool setData(const QModelIndex& index, const QVariant& value, int role) override {
    if (!index.isValid() || role != Qt::EditRole)
      return false;
    texts_.Set(index.column() + fixed_columns_, index.row() + fixed_rows_, value.toString());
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

  void SetRows(std::int32_t count) { Resize(count, rows_, fixed_rows_, Qt::Vertical); }
  void SetColumns(std::int32_t count) { Resize(count, columns_, fixed_columns_, Qt::Horizontal); }

  QString Cell(std::int64_t column, std::int64_t row) const { return texts_.Get(column, row); }
  const CellTexts& Texts() const { return texts_; }

  // Stores the text even for a fixed cell or one outside the current counts, but only ordinary
  // cells have a model index to report. With one fixed row, grid row 0 would be model row -1, so
  // no change is signalled for it.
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
  // Serves rows and columns alike: total and fixed refer to the members of the chosen direction.
  // The texts are left untouched, so cells cut off by a smaller count show their old text again
  // when the grid grows back.
  void Resize(std::int32_t count, std::int32_t& total, std::int32_t& fixed,
              Qt::Orientation orientation) {
    // Thrown before anything changes, so a refused count leaves the grid as it was.
    if (count > StringGrid::kMaxCount) {
      throw std::length_error("A grid holds at most " + std::to_string(StringGrid::kMaxCount) +
                              " rows and columns");
    }
    count = std::max(count, 1);
    if (count == total)
      return;
    // At least one ordinary row or column must remain, so the fixed ones give way: with 1 fixed, a
    // count of 1 leaves 0 fixed. Growing again later does not bring them back.
    if (fixed >= count) {
      // Every cell moves to another model index: start the view afresh.
      beginResetModel();
      total = count;
      fixed = count - 1;
      endResetModel();
      return;
    }
    const int before = total - fixed;
    const int after = count - fixed;
    const bool rows = orientation == Qt::Vertical;
    // Going from 4 to 6 with 1 fixed inserts model indices 3 to 4; going back removes the same
    // two. The total has to change between the begin and end calls, because the view reads the old
    // count before and the new one after.
    if (after > before) {
      rows ? beginInsertRows({}, before, after - 1) : beginInsertColumns({}, before, after - 1);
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
  CellTexts texts_;
};

// Model and delegate get the grid as parent because setModel() and setItemDelegate() do not take
// ownership.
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

// A count above kMaxCount passes on the model's std::length_error. The headers are refreshed
// afterwards because shrinking can take away the fixed row.
void StringGrid::SetRowCount(std::int32_t count) {
  model_->SetRows(count);
  ShowHeaders();
}

void StringGrid::SetColCount(std::int32_t count) {
  model_->SetColumns(count);
  ShowHeaders();
}

QString StringGrid::Cell(std::int64_t column, std::int64_t row) const {
  return model_->Cell(column, row);
}

// Returns a copy, so the caller's texts do not change with later edits in the grid.
CellTexts StringGrid::Texts() const {
  return model_->Texts();
}

void StringGrid::SetCell(std::int32_t column, std::int32_t row, const QString& text) {
  model_->SetCell(column, row, text);
}

// Headers stand in for the fixed cells, so one is shown only while its direction still has a fixed
// row or column.
void StringGrid::ShowHeaders() {
  horizontalHeader()->setVisible(model_->FixedRows() > 0);
  verticalHeader()->setVisible(model_->FixedColumns() > 0);
}

}  // namespace pelimor::ui
