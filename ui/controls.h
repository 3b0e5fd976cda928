// The controls the window is made of, each a thin layer over a Qt widget that gives it the
// contents, events and behaviour the program relies on.
#pragma once

#include <QAbstractScrollArea>
#include <QAbstractTableModel>
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QLineF>
#include <QPushButton>
#include <QRect>
#include <QTableView>
#include <QTimer>
#include <QWidget>

#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <vector>

#include "bitmap.h"

namespace pelimor::ui {

// ---- Boxes -------------------------------------------------------------------------------

// The executable's file name without its folder, cut at its first ".", every character after
// the first in lower case: "/opt/ABC.EXE" -> "Abc".
QString TitleFromExecutable(const QString& path);
// TitleFromExecutable of the running program.
QString ApplicationTitle();

// Modal, centred on the screen, one OK button, titled with ApplicationTitle(); they return
// once the box is closed. ShowMessage has no icon. A message too large for the screen shows
// its start and end, and the whole text in the box's scrolling details area.
void ShowMessage(const QString& text);
// The error icon, and the message with a full stop by WithFullStop's rule.
void ShowErrorBox(const QString& message);
// Boxes of the two kinds above that are open right now (each runs a nested event loop).
int OpenBoxCount();

// Work the user cancelled: it ends its handler without a box.
class PassCancelled : public std::runtime_error {
 public:
  PassCancelled() : std::runtime_error("The pass was cancelled") {}
};

// Runs fn and reports whatever it throws with the error box, so that nothing leaves a Qt
// slot (an exception escaping one terminates the program). The message of a standard
// exception is shown; anything else gives an empty box.
template <class Fn>
void Guarded(Fn&& fn) {
  try {
    fn();
  } catch (const PassCancelled&) {
  } catch (const std::exception& e) {
    ShowErrorBox(QString::fromUtf8(e.what()));
  } catch (...) {
    ShowErrorBox(QString());
  }
}

// A slot that enters handler through Guarded.
template <class Owner>
auto Handler(Owner* owner, void (Owner::*handler)()) {
  return [owner, handler] { Guarded([owner, handler] { (owner->*handler)(); }); };
}

// Marks a pass or a tick at work for as long as it lives. A box runs a nested event loop in
// which the sweep's ticks still arrive; one started inside a pass would stack a pass, and
// its boxes, on the one that waits. Boxes opened elsewhere (the pi box) hold nothing back.
class TickHold {
 public:
  TickHold();
  ~TickHold();
  TickHold(const TickHold&) = delete;
  TickHold& operator=(const TickHold&) = delete;
};
// True while a TickHold lives.
bool TicksHeld();

// Handler(), with ticks held back until handler and the box reporting its failure are done.
template <class Owner>
auto HoldingHandler(Owner* owner, void (Owner::*handler)()) {
  return [owner, handler] {
    const TickHold hold;
    Guarded([owner, handler] { (owner->*handler)(); });
  };
}

// The backstop: a failure that escapes event delivery anywhere is reported, not fatal.
class Application : public QApplication {
 public:
  using QApplication::QApplication;
  bool notify(QObject* receiver, QEvent* event) override;
};

// ---- Repaints ----------------------------------------------------------------------------

// Repaints a widget at once when it last did so a frame ago or more, otherwise when that
// frame is over: a sweep changes the picture and the log every millisecond, a screen shows
// about 60 pictures a second, and painting each change would slow the sweep itself.
class FramePacer {
 public:
  static constexpr int kFrameMs = 16;
  // show brings target's screen up to date, e.g. by update().
  FramePacer(QWidget* target, std::function<void()> show);
  void Request();

 private:
  std::function<void()> show_;
  QTimer timer_;
  QElapsedTimer last_;
};

// ---- Timer -------------------------------------------------------------------------------

// Ticks every Interval() ms while enabled, first one interval after it was enabled; starts
// disabled.
// Enabling an enabled timer, or setting the interval it already has, leaves its period
// running; a new interval restarts it. An interval of 0 never ticks.
class Timer : public QObject {
  Q_OBJECT

 public:
  explicit Timer(QObject* parent);

  bool Enabled() const { return enabled_; }
  void SetEnabled(bool enabled);
  int Interval() const { return interval_; }
  void SetInterval(int milliseconds);
  // Time to the next tick in ms, -1 when the timer is not running.
  int RemainingTime() const { return timer_.remainingTime(); }

 signals:
  void Tick();

 private:
  void Update();

  QTimer timer_;
  bool enabled_ = false;
  int interval_ = 1000;
};

// ---- Edits, buttons ----------------------------------------------------------------------

// A line edit without QLineEdit's default cap of 32767 characters, which would cut a longer
// typed or pasted text without a word.
class Edit : public QLineEdit {
 public:
  explicit Edit(const QString& text, QWidget* parent);
};

// An edit with its caption 3 pixels above it.
class LabeledEdit : public Edit {
 public:
  LabeledEdit(const QString& caption, QWidget* parent);
  QLabel* EditLabel() const { return label_; }
  // Places the edit; the label follows, left-aligned with it.
  void Place(int left, int top, int width, int height);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void PlaceLabel();

  QLabel* label_;
};

// ---- Memo --------------------------------------------------------------------------------

// A multi-line log with both scroll bars that follows its last line. It lays out nothing but
// the part on screen, so adding a line costs in proportion to the line, however long the
// line or the log. Lines can be selected with the mouse and copied.
class Memo : public QAbstractScrollArea {
 public:
  explicit Memo(QWidget* parent);

  void Append(const QString& line);
  void Clear();
  int LineCount() const { return static_cast<int>(lines_.size()); }
  QString Line(int index) const;
  // The selected lines (all of them after SelectAll), one per line.
  QString SelectedText() const;
  void SelectAll();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;

 private:
  struct Entry {
    QString text;
    int width;
  };
  int Advance(const QString& text, qsizetype at) const;
  int TextWidth(const QString& text) const;
  void Measure();
  void UpdateScrollBars();
  void ShowFrame();
  int LineAt(int y) const;
  void CopySelection() const;

  std::vector<Entry> lines_;
  int widest_ = 0;
  int line_height_ = 1;
  int ascent_ = 0;
  int select_anchor_ = -1;  // selected lines run from the anchor to the end, both included
  int select_end_ = -1;
  std::array<int, 128> ascii_advance_{};
  FramePacer pacer_;
};

// ---- Image -------------------------------------------------------------------------------

// Shows a Bitmap of its own size at its top-left, unscaled. The bitmap is made, white, the
// first time it is asked for, and kept for the run.
class Image : public QWidget {
 public:
  explicit Image(QWidget* parent);

  // The bitmap, made on first use; the caller draws on it and then calls Changed().
  Bitmap& Canvas();
  void Changed() { pacer_.Request(); }
  const Bitmap* Picture() const { return bitmap_ ? &*bitmap_ : nullptr; }

  // Drawn over the bitmap on screen only, never into it: the bitmap, and every file saved
  // from it, stay exactly what the pass drew. Both in bitmap pixels; empty removes them.
  void SetCellHighlight(std::vector<QRect> cells);
  void SetRayOverlay(std::optional<QLineF> ray);
  const std::vector<QRect>& CellHighlight() const { return highlight_; }
  const std::optional<QLineF>& RayOverlay() const { return ray_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void PaintOverlays(QPainter& painter) const;

  std::optional<Bitmap> bitmap_;
  QImage frame_;
  FramePacer pacer_;
  std::vector<QRect> highlight_;
  std::optional<QLineF> ray_;
};

// ---- String grid -------------------------------------------------------------------------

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
