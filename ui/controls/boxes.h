// Message boxes titled with the application's title, and the one way a failure reaches the
// user: the error box.
#pragma once

#include <QApplication>
#include <QString>

#include <stdexcept>
#include <string>

#include "text/number_text.h"

class QWidget;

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

// A field's text that cannot be used, with the message naming the field: the error box is
// shown and then the field is focused with its text selected, for the user to type anew.
class FieldError : public std::runtime_error {
 public:
  FieldError(QWidget* field, const std::string& message)
      : std::runtime_error(message), field_(field) {}
  QWidget* Field() const { return field_; }

 private:
  QWidget* field_;
};

// read(), with any failure to read the field's text (NumberTextError, std::invalid_argument)
// turned into a FieldError: "Relaxation: 'x' is not a valid floating point value"; a message
// that names the field already (an invalid_argument) is kept as it is.
template <class Read>
auto ReadField(QWidget* field, const std::string& name, Read&& read) -> decltype(read());
// Focuses field in its window, with its text selected.
void SelectField(QWidget* field);

// Reports the exception being handled: the error box with a standard exception's message
// (MessageOf: the whole text of a NumberTextError), then a FieldError's field selected, an
// empty box for anything else, and nothing for a cancelled pass. Call it only inside a catch block.
void ReportCurrentFailure();

template <class Read>
auto ReadField(QWidget* field, const std::string& name, Read&& read) -> decltype(read()) {
  try {
    return read();
  } catch (const FieldError&) {
    throw;
  } catch (const NumberTextError& e) {
    throw FieldError(field, name + ": " + MessageOf(e));
  } catch (const std::invalid_argument& e) {
    throw FieldError(field, e.what());
  }
}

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
