// Helpers shared by the window tests: closing modal boxes, typing into the grid.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <functional>
#include <vector>

#include "controls/controls.h"

namespace pelimor::ui::testing {

struct SeenBox {
  QString title;
  QString text;
  QMessageBox::Icon icon;
  QString detailedText;
  QRect frame;     // the box on the screen, title bar included
  QRect okButton;  // in screen coordinates
};

// Watches for modal boxes while it lives and closes each with OK, after it has been open
// for hold_ms. on_open runs when a box is first seen, on_close just before it is closed.
class BoxCloser {
 public:
  explicit BoxCloser(int hold_ms = 0) : hold_ms_(hold_ms) {
    poll_.setInterval(2);
    QObject::connect(&poll_, &QTimer::timeout, [this] { Poll(); });
    poll_.start();
  }

  const std::vector<SeenBox>& Boxes() const { return boxes_; }
  std::function<void()> on_open;
  std::function<void()> on_close;

 private:
  void Poll() {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr || !box->isVisible())
      return;
    if (box != current_) {
      current_ = box;
      QAbstractButton* ok = box->button(QMessageBox::Ok);
      boxes_.push_back({box->windowTitle(), box->text(), box->icon(), box->detailedText(),
                        box->frameGeometry(), QRect(ok->mapToGlobal(QPoint(0, 0)), ok->size())});
      if (on_open)
        on_open();
      open_.start();
    }
    if (open_.elapsed() < hold_ms_)
      return;
    if (on_close)
      on_close();
    current_ = nullptr;
    box->button(QMessageBox::Ok)->click();
  }

  int hold_ms_;
  QTimer poll_;
  QElapsedTimer open_;
  QMessageBox* current_ = nullptr;
  std::vector<SeenBox> boxes_;
};

// Runs the event loop until condition holds, at most timeout_ms; says whether it held. Unlike
// QTRY_*, which sleep 10 ms between their rounds, it wakes for every event, so that a sweep of
// 1 ms ticks runs at its own pace while the test waits for it.
inline bool WaitUntil(const std::function<bool()>& condition, int timeout_ms = 5000) {
  QElapsedTimer waited;
  waited.start();
  // Wakes the loop when nothing else does.
  QTimer wake;
  wake.start(10);
  while (!condition()) {
    if (waited.elapsed() >= timeout_ms)
      return condition();
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  return true;
}

// Types text into grid cell (column, row) as a user would: the first key opens the editor,
// Return commits it.
inline void TypeIntoCell(StringGrid* grid, int column, int row, const QString& text) {
  const QModelIndex at = grid->model()->index(row - grid->FixedRows(), column - grid->FixedCols());
  grid->setCurrentIndex(at);
  grid->setFocus();
  for (const QChar ch : text) {
    QWidget* target = QApplication::focusWidget() != nullptr ? QApplication::focusWidget() : grid;
    QTest::keyClicks(target, QString(ch));
  }
  QWidget* target = QApplication::focusWidget() != nullptr ? QApplication::focusWidget() : grid;
  QTest::keyClick(target, Qt::Key_Return);
  // The delegate commits the editor's text through a queued call.
  QCoreApplication::processEvents();
}

}  // namespace pelimor::ui::testing
