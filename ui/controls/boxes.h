// Message boxes titled with the application's title, and the one way a failure reaches the
// user: the error box.
#pragma once

#include <QApplication>
#include <QString>

#include <stdexcept>

namespace pelimor::ui {

// The executable's file name without its folder, cut at its first ".", every character after
// the first in lower case: "/opt/ABC.EXE" -> "Abc".
QString TitleFromExecutable(const QString& path);
// TitleFromExecutable of the running program.
QString ApplicationTitle();

// Modal, centred on the screen, one OK button, titled with ApplicationTitle(); they return
// once the box is closed. ShowMessage has no icon. A message too large for the screen shows
// its start and end, and the whole text in the box's scrolling details area.
void ShowMessage(const QString& text);
// The error icon, and the message with a full stop by WithFullStop's rule.
void ShowErrorBox(const QString& message);

// Work the user cancelled: it ends its handler without a box.
class PassCancelled : public std::runtime_error {
 public:
  PassCancelled() : std::runtime_error("The pass was cancelled") {}
};

// Reports the exception being handled: the error box with a standard exception's message
// (MessageOf: the whole text of a NumberTextError), an empty box for anything else, and
// nothing for a cancelled pass. Call it only inside a catch block.
void ReportCurrentFailure();

// Runs fn and reports whatever it throws, so that nothing leaves a Qt slot (an exception
// escaping one terminates the program).
template <class Fn>
void Guarded(Fn&& fn) {
  try {
    fn();
  } catch (...) {
    ReportCurrentFailure();
  }
}

// A slot that enters handler through Guarded.
template <class Owner>
auto Handler(Owner* owner, void (Owner::*handler)()) {
  return [owner, handler] { Guarded([owner, handler] { (owner->*handler)(); }); };
}

// Marks a pass or a tick at work for as long as it lives. A box runs a nested event loop in
// which the sweep's ticks still arrive; one started inside a pass would stack a pass, and
// its boxes, on the one that waits. Boxes opened elsewhere (the pi box) hold nothing back.
class TickHold {
 public:
  TickHold();
  ~TickHold();
  TickHold(const TickHold&) = delete;
  TickHold& operator=(const TickHold&) = delete;
};
// True while a TickHold lives.
bool TicksHeld();

// Handler(), with ticks held back until handler and the box reporting its failure are done.
template <class Owner>
auto HoldingHandler(Owner* owner, void (Owner::*handler)()) {
  return [owner, handler] {
    const TickHold hold;
    Guarded([owner, handler] { (owner->*handler)(); });
  };
}

// The backstop: a failure that escapes event delivery anywhere is reported, not fatal.
class Application : public QApplication {
 public:
  using QApplication::QApplication;
  bool notify(QObject* receiver, QEvent* event) override;
};

}  // namespace pelimor::ui
