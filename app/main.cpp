// Starts the application with its window and runs the event loop until it is closed.
#include <QIcon>
#include <QString>

#include "boxes.h"
#include "main_window.h"

namespace {

QIcon ApplicationIcon() {
  QIcon icon;
  for (const int size : {16, 32, 48, 64, 128, 256})
    icon.addFile(QStringLiteral(":/icons/%1.png").arg(size));
  return icon;
}

}  // namespace

int main(int argc, char* argv[]) {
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
