// The log box.
#pragma once

#include <QAbstractScrollArea>
#include <QString>

#include <array>
#include <vector>

#include "controls/frame_pacer.h"

namespace pelimor::ui {

// A multi-line log with both scroll bars that follows its last line. It lays out nothing but
// the part on screen, so adding a line costs in proportion to the line, however long the
// line or the log. Lines can be selected with the mouse and copied.
class Memo : public QAbstractScrollArea {
 public:
  explicit Memo(QWidget* parent);

  void Append(const QString& line);
  void Clear();
  int LineCount() const { return static_cast<int>(lines_.size()); }
  QString Line(int index) const;
  // The selected lines (all of them after SelectAll), one per line.
  QString SelectedText() const;
  void SelectAll();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;

 private:
  struct Entry {
    QString text;
    int width;
  };
  int Advance(const QString& text, qsizetype at) const;
  int TextWidth(const QString& text) const;
  void Measure();
  void UpdateScrollBars();
  void ShowFrame();
  int LineAt(int y) const;
  void CopySelection() const;

  std::vector<Entry> lines_;
  int widest_ = 0;
  int line_height_ = 1;
  int ascent_ = 0;
  int select_anchor_ = -1;  // selected lines run from the anchor to the end, both included
  int select_end_ = -1;
  std::array<int, 128> ascii_advance_{};
  FramePacer pacer_;
};

}  // namespace pelimor::ui
