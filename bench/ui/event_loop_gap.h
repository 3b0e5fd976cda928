// How long a window's event loop goes without a turn while work runs beside it.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QObject>
#include <QTimer>

#include <algorithm>

namespace pelimor::bench {

inline constexpr int kTickMs = 5;

// Runs the event loop until done() holds; the longest gap between ticks, in ms.
template <class Done>
double LongestGap(Done done) {
  QElapsedTimer clock;
  clock.start();
  qint64 last = 0;
  qint64 longest = 0;
  QTimer ticks;
  ticks.setTimerType(Qt::PreciseTimer);
  ticks.setInterval(kTickMs);
  QObject::connect(&ticks, &QTimer::timeout, [&] {
    const qint64 now = clock.nsecsElapsed();
    longest = std::max(longest, now - last);
    last = now;
  });
  ticks.start();
  while (!done())
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  return static_cast<double>(std::max(longest, clock.nsecsElapsed() - last)) / 1e6;
}

}  // namespace pelimor::bench
