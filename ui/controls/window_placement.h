// Where the added windows open: on their screen, never larger than its available part, and
// brought back from the task bar when the menu asks for them again.
#pragma once

#include <QSize>

class QWidget;

namespace pelimor::ui {

// wanted, or less where the screen's available area is smaller (at a large scale factor),
// never below what the window's layout needs; the window is moved inside that area.
void FitInsideScreen(QWidget* window, QSize wanted);
// Shows window, restored when it was minimised (a maximised one stays maximised), raised and
// active.
void BringUp(QWidget* window);

}  // namespace pelimor::ui
