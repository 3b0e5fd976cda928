// Repaints paced to the screen's frames.
#pragma once

#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

#include <functional>

namespace pelimor::ui {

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

}  // namespace pelimor::ui
