// Starts the application with its one window and runs the event loop until it is closed.
#include <exception>

#include "controls.h"
#include "unit1.h"

int main(int argc, char* argv[]) {
  pelimor::ui::Application app(argc, argv);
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
