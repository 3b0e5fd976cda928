/*
 * Pairs a rounded text on screen with its exact value; the menu and the shortcut share one action,
 * so both copy through CopyExact.
 */
#include "views/readout_label.h"

#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QMenu>

namespace pelimor::ui {

ReadoutLabel::ReadoutLabel(QWidget* parent) : QLabel(parent) {
  // Selecting would copy the short digits; Copy gives the exact ones instead.
  setTextInteractionFlags(Qt::NoTextInteraction);
  setFocusPolicy(Qt::ClickFocus);
  auto* copy = new QAction(tr("Copy"), this);
  copy->setShortcut(QKeySequence::Copy);
  // With the widget context the shortcut fires only while this label has the focus, which a click
  // gives it, so several readouts in one window do not compete for it.
  copy->setShortcutContext(Qt::WidgetShortcut);
  connect(copy, &QAction::triggered, this, &ReadoutLabel::CopyExact);
  addAction(copy);
}

void ReadoutLabel::SetReadout(const QString& shown, const QString& exact) {
  setText(shown);
  exact_ = exact;
  setToolTip(exact == shown ? QString() : exact);
}

void ReadoutLabel::ClearReadout() {
  SetReadout(QString(), QString());
}

void ReadoutLabel::CopyExact() const {
  // Without a readout the clipboard keeps what it held.
  if (!exact_.isEmpty())
    QGuiApplication::clipboard()->setText(exact_);
}

void ReadoutLabel::contextMenuEvent(QContextMenuEvent* event) {
  if (exact_.isEmpty())
    return;
  QMenu menu(this);
  menu.addActions(actions());
  menu.exec(event->globalPos());
}

}  // namespace pelimor::ui
