// The window's timer.
#pragma once

#include <QObject>
#include <QTimer>

namespace pelimor::ui {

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

}  // namespace pelimor::ui
