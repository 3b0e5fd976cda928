#include "controls/timer.h"

namespace pelimor::ui {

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

void Timer::Update() {
  if (enabled_ && interval_ > 0) {
    timer_.start(interval_);
  } else {
    timer_.stop();
  }
}

}  // namespace pelimor::ui
