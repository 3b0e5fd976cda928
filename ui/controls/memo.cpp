/*
 * Holds the log as a list of lines with their pixel widths and paints only the rows and characters
 * that reach into the viewport. Append and Clear change the list at once, but the scroll bars and
 * the repaint wait for ShowFrame, which the pacer calls. Measure fills the advance table on which
 * TextWidth, the horizontal range and paintEvent rest, so it runs in the constructor and again
 * after a font change. The selection is a pair of line indices shared by the mouse handlers,
 * painting and copying; an anchor of -1 means that nothing is selected.
 */
#include "controls/memo.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>

namespace pelimor::ui {

namespace {
constexpr int kMemoMargin = 2;
}

Memo::Memo(QWidget* parent)
    : QAbstractScrollArea(parent), pacer_(viewport(), [this] { ShowFrame(); }) {
  // Bars that came and went would change the viewport's size, and with it the row count in
  // UpdateScrollBars.
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setFocusPolicy(Qt::StrongFocus);
  viewport()->setBackgroundRole(QPalette::Base);
  viewport()->setAutoFillBackground(true);
  viewport()->setCursor(Qt::IBeamCursor);
  // Until this has run, the advance table holds zeros and the line height is 1.
  Measure();
}

// split keeps empty parts: "" adds one blank line, and "a\n" adds "a" and a blank one.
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

void Memo::ShowFrame() {
  UpdateScrollBars();
  // The range has to be updated first, or maximum() would still be that of the older log.
  verticalScrollBar()->setValue(verticalScrollBar()->maximum());
  // A log that fits the viewport keeps the bar at 0, so setValue scrolls nothing and the new line
  // needs this call to appear.
  viewport()->update();
}

void Memo::Clear() {
  lines_.clear();
  widest_ = 0;
  // Old indices would mark lines appended later as selected.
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
  // With no lines the end would be -1 beside an anchor of 0, and that counts as a selection.
  if (lines_.empty())
    return;
  select_anchor_ = 0;
  select_end_ = LineCount() - 1;
  viewport()->update();
}

// The width that the UTF-16 unit at this index adds to its line. A surrogate pair is measured as
// one character and its whole width is booked on the first half; the second half adds 0.
int Memo::Advance(const QString& text, qsizetype at) const {
  const QChar ch = text[at];
  if (ch.unicode() < ascii_advance_.size())
    return ascii_advance_[ch.unicode()];
  if (ch.isLowSurrogate() && at > 0 && text[at - 1].isHighSurrogate())
    return 0;
  const qsizetype length = ch.isHighSurrogate() && at + 1 < text.size() ? 2 : 1;
  return QFontMetrics(font()).horizontalAdvance(text.mid(at, length));
}

// Adds up the same advances as paintEvent, so the horizontal range agrees with what is drawn.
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
  if (unkerned != font()) {
    setFont(unkerned);  // comes back here through changeEvent
    // The nested call has already measured with the new font.
    return;
  }
  const QFontMetrics metrics(font());
  for (std::size_t c = 0; c < ascii_advance_.size(); ++c) {
    ascii_advance_[c] = metrics.horizontalAdvance(QChar(static_cast<char16_t>(c)));
  }
  // At least 1, because the row calculations divide by it.
  line_height_ = std::max(1, metrics.lineSpacing());
  ascent_ = metrics.ascent();
  widest_ = 0;
  for (Entry& entry : lines_) {
    // The stored widths were taken with the previous font.
    entry.width = TextWidth(entry.text);
    widest_ = std::max(widest_, entry.width);
  }
  UpdateScrollBars();
  viewport()->update();
}

// The vertical bar counts lines, the horizontal one pixels. With a viewport 204 high and lines of
// 20, (204 - 4) / 20 = 10 rows fit, so 25 lines give the range 0 to 15.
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

// The line under a viewport y, or the nearest one when y lies outside the text. With lines of 20
// and the bar at 3, y = 45 gives (45 - 2) / 20 + 3 = 5. An empty log gives 0, which is no valid
// index, so the mouse handlers return before asking.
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
  for (int row = top_row; row <= bottom_row && first + row < LineCount(); ++row) {
    const int index = first + row;
    const QString& text = lines_[static_cast<std::size_t>(index)].text;
    const int y = kMemoMargin + row * line_height_;
    // Without the anchor test the pair (-1, -1) would rest on no index being negative.
    const bool selected = select_anchor_ >= 0 && index >= selected_first && index <= selected_last;
    if (selected) {
      painter.fillRect(QRect(0, y, width, line_height_), palette().highlight());
      painter.setPen(palette().color(QPalette::HighlightedText));
    } else {
      painter.setPen(palette().color(QPalette::Text));
    }
    // Draw only the characters that reach into the viewport.
    qsizetype begin = 0;
    // x is where the text at begin starts, counted from the start of the line. With advances of 8
    // and a shift of 20, the characters at 0 and 8 are skipped and drawing starts with the one at
    // x = 16, at 2 + 16 - 20 = -2.
    int x = 0;
    while (begin < text.size() && x + Advance(text, begin) <= shift)
      x += Advance(text, begin++);
    if (begin > 0 && begin < text.size() && text[begin].isLowSurrogate()) {
      --begin;
      x -= Advance(text, begin);
    }
    qsizetype end = begin;
    int right = x;
    while (end < text.size() && right < shift + width)
      right += Advance(text, end++);
    // The loop can stop between the halves of a pair, as the first half carries all the width; the
    // second is needed to draw the character.
    if (end < text.size() && text[end].isLowSurrogate())
      ++end;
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

void Memo::keyPressEvent(QKeyEvent* event) {
  if (event == QKeySequence::SelectAll) {
    SelectAll();
  } else if (event == QKeySequence::Copy) {
    // The Ctrl variants below come before plain Home and End, whose tests ignore the modifiers.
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
  if (event->modifiers() & Qt::ShiftModifier && select_anchor_ >= 0) {
    // Shift keeps the anchor and moves only the end.
    select_end_ = line;
  } else {
    select_anchor_ = select_end_ = line;
  }
  viewport()->update();
}

void Memo::mouseMoveEvent(QMouseEvent* event) {
  if (!(event->buttons() & Qt::LeftButton) || select_anchor_ < 0)
    return;
  const int y = event->position().toPoint().y();
  if (y < 0)
    verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepSub);
  if (y > viewport()->height())
    verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
  // Read after the scrolling above, so the end takes in the line that has just come into view.
  // Beyond an edge each move event scrolls by one line.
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
  // Without a selection the clipboard keeps what it holds instead of being emptied.
  if (select_anchor_ >= 0)
    QGuiApplication::clipboard()->setText(SelectedText());
}

}  // namespace pelimor::ui
