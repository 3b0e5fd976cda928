// A number read out beside a figure: short on screen, exact in its tooltip and when copied.
#pragma once

#include <QLabel>

namespace pelimor::ui {

class ReadoutLabel : public QLabel {
  Q_OBJECT

 public:
  explicit ReadoutLabel(QWidget* parent);

  // shown on screen (six digits), exact in the tooltip, the context menu's Copy and Ctrl+C.
  void SetReadout(const QString& shown, const QString& exact);
  void ClearReadout();
  const QString& Exact() const { return exact_; }
  void CopyExact() const;

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  QString exact_;
};

}  // namespace pelimor::ui
