// Starts the application with its window and runs the event loop until it is closed.
#include <QIcon>
#include <QString>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "controls/boxes.h"
#include "form/main_window.h"
#include "version.h"

namespace {

constexpr const char* kHelp =
    "Usage: pelimor [-h|--help] [--version] [Qt options such as -platform NAME]\n"
    "\n"
    "The window of Pelimor: one ray through an N x N grid of cells, its chords, its picture\n"
    "and its ray sum X, for one angle or a sweep of angles; with the plot of X(theta), the\n"
    "cell table and the tomography window under View. pelimor-cli runs the same passes\n"
    "without a window.\n"
    "\n"
    "  -h, --help     show this help and exit\n"
    "      --version  show the version and the licence and exit\n";

std::string VersionText() {
  return "pelimor " + std::string(pelimor::kVersion) +
         "\n"
         "Copyright (c) 2026 the Pelimor developers\n"
         "License: MIT <https://opensource.org/license/mit>\n"
         "This is free software: you are free to change and redistribute it.\n"
         "There is NO WARRANTY, to the extent permitted by law.\n";
}

// What needs no window is answered before Qt looks for a display. 0 when it was answered, 1
// when standard output failed, -1 when there was nothing to answer.
int AnswerWithoutWindow(int argc, char* argv[]) {
  std::string text;
  for (int i = 1; i < argc && text.empty(); ++i) {
    if (std::strcmp(argv[i], "--") == 0)
      break;
    if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0)
      text = kHelp;
    else if (std::strcmp(argv[i], "--version") == 0)
      text = VersionText();
  }
  if (text.empty())
    return -1;
  const bool written = std::fputs(text.c_str(), stdout) >= 0 && std::fflush(stdout) == 0;
  return written ? 0 : 1;
}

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
  if (const int answered = AnswerWithoutWindow(argc, argv); answered >= 0)
    return answered;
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
