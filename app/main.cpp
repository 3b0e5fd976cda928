// Starts the application with its window and runs the event loop until it is closed.
#include <QIcon>
#include <QString>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "boxes.h"
#include "main_window.h"

namespace {

QIcon ApplicationIcon() {
  QIcon icon;
  for (const int size : {16, 32, 48, 64, 128, 256})
    icon.addFile(QStringLiteral(":/icons/%1.png").arg(size));
  return icon;
}

// Qt aborts with a core dump when it finds no screen; say what is missing instead.
bool HasDisplay(int argc, char* argv[]) {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0')
      return true;
  }
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-platform") == 0 || std::strncmp(argv[i], "-platform=", 10) == 0)
      return true;
  }
  return false;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (!HasDisplay(argc, argv)) {
    std::fputs(
        "pelimor: no display to show the window on (DISPLAY and WAYLAND_DISPLAY are unset); "
        "start it in a desktop session or under xvfb-run\n",
        stderr);
    return 1;
  }
  pelimor::ui::Application app(argc, argv);
  app.setWindowIcon(ApplicationIcon());
  // Lets a Wayland shell match the window to the installed desktop entry and its icon.
  app.setDesktopFileName(QStringLiteral("org.pelimor.Pelimor"));
  // A failed start is reported in its box, not by the exit status.
  int status = 0;
  pelimor::ui::Guarded([&status] {
    pelimor::ui::MainWindow window;
    window.ShowCentred();
    status = QApplication::exec();
  });
  return status;
}
