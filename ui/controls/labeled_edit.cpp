#include "controls/labeled_edit.h"

namespace pelimor::ui {

Edit::Edit(const QString& text, QWidget* parent) : QLineEdit(text, parent) {
  setMaxLength(kNoLengthCap);
}

LabeledEdit::LabeledEdit(const QString& caption, QWidget* parent)
    : Edit(QString(), parent), label_(new QLabel(caption, parent)) {
  label_->setBuddy(this);
}

void LabeledEdit::Place(int left, int top, int width, int height) {
  setGeometry(left, top, width, height);
  PlaceLabel();
}

void LabeledEdit::showEvent(QShowEvent* event) {
  // The font may have changed since Place(); the label's height follows it.
  PlaceLabel();
  QLineEdit::showEvent(event);
}

void LabeledEdit::PlaceLabel() {
  label_->adjustSize();
  label_->move(x(), y() - label_->height() - 3);
}

}  // namespace pelimor::ui
