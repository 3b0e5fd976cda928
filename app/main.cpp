// Starts the application with its one window and runs the event loop until it is closed.
#include <QIcon>
#include <QString>
#include <exception>

#include "controls.h"
#include "unit1.h"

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
  try {
    pelimor::ui::TForm1 form;
    form.ShowCentred();
    return app.exec();
  } catch (const std::exception& e) {
    pelimor::ui::ShowErrorBox(QString::fromUtf8(e.what()));
  } catch (...) {
    pelimor::ui::ShowErrorBox(QString());
  }
  // A failed start is reported in its box, not by the exit status.
  return 0;
}
