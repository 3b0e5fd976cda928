// One image of the tomography window: a title, the plane scaled to the space it has with
// square pixels and no smoothing (a cell stays a block), and a colour bar with its range.
#pragma once

#include <QImage>
#include <QString>
#include <QWidget>

#include <functional>

#include "colour_map.h"
#include "plane.h"

namespace pelimor::ui {

class ImageView : public QWidget {
  Q_OBJECT

 public:
  ImageView(const QString& title, QWidget* parent);

  // Shows plane over range; an empty plane clears the view.
  void Show(const Plane& plane, ValueRange range, ColourMap map);
  void Clear();
  // How the ends of the colour bar are written.
  void SetRangeFormat(std::function<QString(double)> format) { format_ = std::move(format); }

  // One pixel per value, as Show rendered it; null when empty.
  const QImage& Picture() const { return picture_; }
  ValueRange Range() const { return range_; }
  QString Title() const { return title_; }
  // Where the plane is drawn, in widget coordinates; empty when there is nothing.
  QRectF PlaneRect() const;
  // The plane cell under a widget point, or false.
  bool CellAt(QPointF point, int& row, int& column) const;

  QSize sizeHint() const override { return {260, 300}; }
  QSize minimumSizeHint() const override { return {120, 140}; }

 signals:
  // row and column of the plane; Left() when the pointer leaves the plane.
  void Hovered(int row, int column);
  void Left();
  void Clicked(int row, int column);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  QRect PlaneArea() const;
  QRect BarRect() const;
  void PaintBar(QPainter& painter) const;

  QString title_;
  QImage picture_;
  QImage bar_;
  ValueRange range_;
  std::function<QString(double)> format_;
  bool hovering_ = false;
};

}  // namespace pelimor::ui
