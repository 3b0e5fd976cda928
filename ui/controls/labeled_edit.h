// The window's edit fields: without a length cap, and with a caption above.
#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QString>

#include <limits>

namespace pelimor::ui {

// A line edit without QLineEdit's default cap of 32767 characters, which would cut a longer
// typed or pasted text without a word.
class Edit : public QLineEdit {
 public:
  // Also the cap of the grid's cell editor.
  static constexpr int kNoLengthCap = std::numeric_limits<int>::max();

  explicit Edit(const QString& text, QWidget* parent);
};

// An edit with its caption 3 pixels above it.
class LabeledEdit : public Edit {
 public:
  LabeledEdit(const QString& caption, QWidget* parent);
  QLabel* EditLabel() const { return label_; }
  // Places the edit; the label follows, left-aligned with it.
  void Place(int left, int top, int width, int height);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void PlaceLabel();

  QLabel* label_;
};

}  // namespace pelimor::ui
