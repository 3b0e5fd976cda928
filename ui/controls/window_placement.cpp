#include "controls/window_placement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QStyle>
#include <QWidget>

namespace pelimor::ui {

namespace {

// The frame and the title bar are not known before the window is shown; this leaves room for
// the usual ones.
constexpr QSize kFrameRoom{16, 40};

}  // namespace

void FitInsideScreen(QWidget* window, QSize wanted) {
  const QScreen* where =
      window->screen() != nullptr ? window->screen() : QGuiApplication::primaryScreen();
  if (where == nullptr) {
    window->resize(wanted);
    return;
  }
  const QRect available = where->availableGeometry();
  const QSize room = (available.size() - kFrameRoom).expandedTo(QSize(1, 1));
  const QSize fitted = wanted.boundedTo(room).expandedTo(window->minimumSizeHint().boundedTo(room));
  window->resize(fitted);
  // move() places the frame, so the frame's room is centred with the window.
  window->move(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, fitted + kFrameRoom, available)
                   .topLeft());
}

void BringUp(QWidget* window) {
  if (window->isMinimized())
    window->setWindowState((window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
  window->show();
  window->raise();
  window->activateWindow();
}

}  // namespace pelimor::ui
