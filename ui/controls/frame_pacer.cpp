/*
 * Runs show_ at once when 16 ms or more have passed since the last run, otherwise once from a
 * single-shot timer that absorbs the requests arriving meanwhile.
 */
#include "controls/frame_pacer.h"

#include <utility>

namespace pelimor::ui {

FramePacer::FramePacer(QWidget* target, std::function<void()> show) : show_(std::move(show)) {
  timer_.setSingleShot(true);
  QObject::connect(&timer_, &QTimer::timeout, target, [this] {
    last_.start();
    show_();
  });
}

void FramePacer::Request() {
  if (timer_.isActive())
    return;
  const qint64 since = last_.isValid() ? last_.elapsed() : kFrameMs;
  if (since >= kFrameMs) {
    last_.start();
    show_();
  } else {
    // Shown 5 ms ago, the wait is 16 - 5 = 11 ms.
    timer_.start(static_cast<int>(kFrameMs - since));
  }
}

}  // namespace pelimor::ui
