/*
 * Paints a plane of values as coloured blocks with a title above and a colour bar below, and
 * reports the cell under the mouse. Show renders the plane once into picture_, one pixel per cell,
 * and painting scales that image. Painting and CellAt both take their geometry from PlaneRect,
 * worked out anew from the widget's size, so the cell reported is the one drawn there.
 */
#include "image_view.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace pelimor::ui {

namespace {

constexpr int kMargin = 4;
constexpr int kBarHeight = 12;

int TextHeight(const QWidget& widget) {
  return widget.fontMetrics().height();
}

}  // namespace

ImageView::ImageView(const QString& title, QWidget* parent)
    : QWidget(parent), title_(title), format_([](double v) { return QString::number(v, 'g', 4); }) {
  // Without tracking, moves would arrive only while a button is held, and Hovered would not follow
  // a free pointer.
  setMouseTracking(true);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  bar_ = QImage(kColourCount, 1, QImage::Format_RGB32);
}

void ImageView::Show(const Plane& plane, ValueRange range, ColourMap map) {
  if (plane.Empty()) {
    Clear();
    return;
  }
  picture_ = RenderPlane(plane, range, map);
  range_ = range;
  for (int i = 0; i < kColourCount; ++i)
    bar_.setPixel(i, 0, ColourAt(map, i));
  update();
}

void ImageView::Clear() {
  // A null picture_ also keeps the bar from being painted, so its old colours in bar_ can stay
  // until the next Show.
  picture_ = QImage();
  range_ = {};
  update();
}

QRect ImageView::PlaneArea() const {
  const int top = kMargin + TextHeight(*this) + kMargin;
  // With a height of 200 and text 16 high, top is 24 and bottom is 200 - 4 - 16 - 4 - 12 - 4 =
  // 160, which leaves 136 for the plane.
  const int bottom = height() - kMargin - TextHeight(*this) - kMargin - kBarHeight - kMargin;
  return {kMargin, top, std::max(0, width() - 2 * kMargin), std::max(0, bottom - top)};
}

QRectF ImageView::PlaneRect() const {
  if (picture_.isNull())
    return {};
  const QRect area = PlaneArea();
  // One scale for both axes keeps the pixels square; fractional scales are fine because
  // the image is drawn without smoothing.
  const double scale = std::min(static_cast<double>(area.width()) / picture_.width(),
                                static_cast<double>(area.height()) / picture_.height());
  // In an area of 392 by 136, a picture of 100 by 50 gets the scale 2.72 and measures 272 by 136,
  // centred across at x = 64.
  const double w = picture_.width() * scale;
  const double h = picture_.height() * scale;
  return {area.left() + (area.width() - w) / 2, static_cast<double>(area.top()), w, h};
}

QRect ImageView::BarRect() const {
  // Right below the image and as wide, but never too narrow to write its two ends.
  const QRectF plane = PlaneRect();
  const int width = std::max(static_cast<int>(plane.width()), 8 * TextHeight(*this));
  const int left = static_cast<int>(plane.center().x()) - width / 2;
  return {std::max(0, left), static_cast<int>(plane.bottom()) + kMargin, width, kBarHeight};
}

bool ImageView::CellAt(QPointF point, int& row, int& column) const {
  const QRectF rect = PlaneRect();
  if (rect.isEmpty() || !rect.contains(point))
    return false;
  const double scale = rect.width() / picture_.width();
  // QRectF::contains accepts the right and bottom edges, where the division can give one index too
  // many: 272 / 2.72 = 100 for columns 0 to 99. The minimum brings it back to 99.
  column = std::min(picture_.width() - 1, static_cast<int>((point.x() - rect.left()) / scale));
  row = std::min(picture_.height() - 1, static_cast<int>((point.y() - rect.top()) / scale));
  return true;
}

void ImageView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.drawText(QRect(kMargin, kMargin, width() - 2 * kMargin, TextHeight(*this)),
                   Qt::AlignHCenter | Qt::AlignVCenter, title_);
  if (picture_.isNull()) {
    painter.setPen(palette().color(QPalette::Mid));
    painter.drawRect(PlaneArea().adjusted(0, 0, -1, -1));
    return;
  }
  // No SmoothPixmapTransform: each value stays a block of one colour at any size.
  painter.drawImage(PlaneRect(), picture_);
  PaintBar(painter);
}

void ImageView::PaintBar(QPainter& painter) const {
  const QRect bar = BarRect();
  painter.drawImage(bar, bar_);
  painter.setPen(palette().color(QPalette::WindowText));
  painter.drawRect(bar.adjusted(0, 0, -1, -1));
  const QRect labels(bar.left(), bar.bottom() + 1 + kMargin / 2, bar.width(), TextHeight(*this));
  painter.drawText(labels, Qt::AlignLeft | Qt::AlignVCenter, format_(range_.low));
  painter.drawText(labels, Qt::AlignRight | Qt::AlignVCenter, format_(range_.high));
}

void ImageView::mouseMoveEvent(QMouseEvent* event) {
  int row = 0;
  int column = 0;
  if (CellAt(event->position(), row, column)) {
    hovering_ = true;
    emit Hovered(row, column);
  } else if (hovering_) {
    // Left is sent once per departure, while Hovered repeats for each move inside, even within one
    // cell.
    hovering_ = false;
    emit Left();
  }
}

void ImageView::mousePressEvent(QMouseEvent* event) {
  int row = 0;
  int column = 0;
  if (event->button() == Qt::LeftButton && CellAt(event->position(), row, column))
    emit Clicked(row, column);
}

void ImageView::leaveEvent(QEvent*) {
  // A pointer that quits the widget straight from the plane sends no move outside it, so that
  // departure is reported here.
  if (hovering_) {
    hovering_ = false;
    emit Left();
  }
}

}  // namespace pelimor::ui
