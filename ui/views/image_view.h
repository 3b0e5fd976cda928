// One figure of the tomography window: a title, the plane with square pixels and no smoothing
// (a cell stays a block) between ticked axes, and a colour bar with ticks and a label. The
// wheel zooms about the pointer, a drag pans, a double-click shows the whole plane again.
#pragma once

#include <QImage>
#include <QLineF>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

#include "views/colour_map.h"
#include "views/nice_ticks.h"
#include "views/plane.h"

class QFontMetricsF;

namespace pelimor::ui {

class ImageView : public QWidget {
  Q_OBJECT

 public:
  // An axis of the plane: pixel i's centre lies at first + i * step, in the title's unit.
  struct Axis {
    QString title;
    double first = 1;
    double step = 1;
  };

  ImageView(const QString& title, QWidget* parent);

  // Shows plane over range; an empty plane clears the view. A plane of another size than the
  // last one is shown whole; one of the same size keeps the zoom.
  void Show(const Plane& plane, ValueRange range, ColourMap map);
  void Clear();
  void SetAxes(Axis x, Axis y);
  void SetBarTitle(const QString& title);
  // Said after the title, in a warning colour, on screen and in a saved figure (what changed
  // since the image was made); empty removes it.
  void SetNote(const QString& note);
  const QString& Note() const { return note_; }
  // The title as drawn: with the note in brackets when there is one.
  QString ShownTitle() const;
  // Pixels stay square unless the plane would then take less than this share of the figure's
  // height or width: a sinogram of a few angles and many rays is stretched into a legible
  // band rather than left a strip. 0 keeps them square.
  void SetLeastShare(double share);
  // Said in the empty frame while there is no plane.
  void SetPlaceholder(const QString& text);
  // For the separator of the tick labels.
  void SetNumberFormat(const NumberFormat& format);

  // One pixel per value, as Show rendered it; null when empty.
  const QImage& Picture() const { return picture_; }
  ValueRange Range() const { return range_; }
  QString Title() const { return title_; }
  const Axis& XAxis() const { return x_axis_; }
  const Axis& YAxis() const { return y_axis_; }

  // The part of the plane shown, in plane pixels with (0, 0) its top-left corner.
  QRectF ViewRect() const { return view_; }
  // Shows that part (kept inside the plane) without emitting ViewChanged: for a linked view.
  void SetViewRect(const QRectF& view);
  // The whole plane again; emits ViewChanged.
  void ResetView();
  // Zooms by factor (below 1 zooms in) about a widget point; emits ViewChanged.
  void ZoomAt(QPointF point, double factor);

  // A line over the plane in plane pixels, and a marked pixel centre: drawn on screen and in a
  // saved figure, never into the picture. Empty removes them.
  void SetOverlay(std::optional<QLineF> line);
  const std::optional<QLineF>& Overlay() const { return overlay_; }
  void SetMarker(std::optional<QPointF> at);
  const std::optional<QPointF>& Marker() const { return marker_; }

  // Where the shown part of the plane is drawn, in widget coordinates; empty when there is
  // nothing.
  QRectF PlaneRect() const;
  // The plane cell under a widget point, or false.
  bool CellAt(QPointF point, int& row, int& column) const;
  // The figure as on screen, into any rectangle of any painter (a saved figure). crisp keeps
  // each value a block also on devices that smooth scaled images (SVG, PDF viewers).
  void Render(QPainter& painter, const QRectF& target, bool crisp = false) const;

  // The text beside the pointer over a cell; none when it gives an empty text.
  std::function<QString(int row, int column)> readout;

  QSize sizeHint() const override { return {360, 320}; }
  QSize minimumSizeHint() const override { return {160, 140}; }

 signals:
  // row and column of the plane; Left() when the pointer leaves the plane.
  void Hovered(int row, int column);
  void Left();
  // A press and release without a drag between them.
  void Clicked(int row, int column);
  // The user zoomed or panned; view is the new ViewRect.
  void ViewChanged(const QRectF& view);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  struct Layout;
  Layout MakeLayout(const QFontMetricsF& metrics, const QRectF& target) const;
  QRectF Clamped(QRectF view) const;
  QRectF WholePlane() const;
  // Widget pixels per plane pixel, across and down.
  QPointF ScaleOf(const QRectF& plane) const;
  // A widget point over plane as a point of the plane.
  QPointF PlanePoint(const QRectF& plane, QPointF point) const;

  QString title_;
  QString bar_title_;
  QString note_;
  QString placeholder_;
  double least_share_ = 0;
  Axis x_axis_{QStringLiteral("column"), 1, 1};
  Axis y_axis_{QStringLiteral("row"), 1, 1};
  NumberFormat format_;
  QImage picture_;
  QImage bar_;  // 1 x kColourCount, the high end at the top
  ValueRange range_;
  QRectF view_;
  std::optional<QLineF> overlay_;
  std::optional<QPointF> marker_;
  bool hovering_ = false;
  bool pressed_ = false;
  bool dragging_ = false;
  QPointF press_at_;
  QPointF last_at_;
};

}  // namespace pelimor::ui
