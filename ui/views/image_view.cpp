/*
 * Draws a plane of values as a zoomable figure and turns pointer and wheel input into changes of
 * the part shown. Show renders the values into picture_, one pixel per value, and view_ holds the
 * visible part in those same pixels. MakeLayout derives the places of title, plane, axes and
 * colour bar from a font and a target rectangle; Render draws by it, and PlaneRect hands it to hit
 * testing, zooming and panning, so pointer positions agree with what was painted. ResetView,
 * ZoomAt and a drag report the new part through ViewChanged, while SetViewRect stays silent so
 * that linked views do not echo each other.
 */
#include "views/image_view.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QToolTip>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <limits>

namespace pelimor::ui {

namespace {

constexpr double kMargin = 4;
constexpr double kTickLength = 4;
constexpr double kBarWidth = 12;
// A zoom never shows less than this many pixels across: a cell then fills the figure.
constexpr double kFewestPixels = 2;

// Pixel edges run from 0 to the plane's size; pixel i's centre lies at i + 0.5.
double ValueAt(const ImageView::Axis& axis, double edge) {
  // With first 10 and step 2, edge 0.5 is pixel 0's centre and gives 10, while the plane's border
  // at edge 0 gives 9, half a step before it.
  return axis.first + (edge - 0.5) * axis.step;
}

// The inverse of ValueAt. It divides by the step, so an axis needs a step other than 0.
double EdgeAt(const ImageView::Axis& axis, double value) {
  return (value - axis.first) / axis.step + 0.5;
}

Ticks AxisTicks(const ImageView::Axis& axis, double from, double to, int most) {
  // With a negative step the values fall as the edges rise, and NiceTicks gives no ticks for a
  // reversed range, so the two ends are put in order first.
  const double a = ValueAt(axis, from);
  const double b = ValueAt(axis, to);
  return NiceTicks(std::min(a, b), std::max(a, b), most);
}

double WidestText(const QFontMetricsF& metrics, const Ticks& ticks, const NumberFormat& format) {
  double widest = 0;
  for (const double value : ticks.values)
    widest = std::max(widest, metrics.horizontalAdvance(TickText(value, ticks.step, format)));
  return widest;
}

// Text rotated to read upwards, centred on centre.
void DrawUpwards(QPainter& painter, QPointF centre, const QString& text) {
  // The turned and shifted coordinates must not reach later drawing, hence the save and restore
  // around them.
  painter.save();
  painter.translate(centre);
  painter.rotate(-90);
  // The rectangle is centred on the moved origin and far larger than a label, so the alignment
  // alone places the text and nothing is cut off.
  painter.drawText(QRectF(-1000, -500, 2000, 1000), Qt::AlignCenter, text);
  painter.restore();
}

}  // namespace

// The rectangles are in the coordinates of the target given to MakeLayout. They are worked out
// anew for each use rather than stored, so no setter has to invalidate them.
struct ImageView::Layout {
  QRectF title;
  QRectF area;   // where the plane may go
  QRectF plane;  // where it goes, empty without a picture
  QRectF bar;
  Ticks x, y, values;
};

ImageView::ImageView(const QString& title, QWidget* parent) : QWidget(parent), title_(title) {
  // Without tracking, move events come only while a button is held, and Hovered and the readout
  // would not work.
  setMouseTracking(true);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  // One pixel wide, stretched when drawn. Its pixels are unset until Show fills them, which is in
  // time because Render draws the bar only when there is a picture.
  bar_ = QImage(1, kColourCount, QImage::Format_RGB32);
}

void ImageView::Show(const Plane& plane, ValueRange range, ColourMap map) {
  if (plane.Empty()) {
    Clear();
    return;
  }
  // Taken before picture_ is replaced, to tell below whether the zoom still fits. After Clear the
  // size is that of a null image, so the next plane is shown whole.
  const QSize before = picture_.size();
  picture_ = RenderPlane(plane, range, map);
  range_ = range;
  for (int i = 0; i < kColourCount; ++i)
    bar_.setPixel(0, kColourCount - 1 - i, ColourAt(map, i));
  if (picture_.size() != before)
    view_ = WholePlane();
  update();
}

// Only the picture, its range and the view go; axes, note, overlay and marker stay for the next
// plane.
void ImageView::Clear() {
  picture_ = QImage();
  range_ = {};
  view_ = {};
  update();
}

void ImageView::SetAxes(Axis x, Axis y) {
  x_axis_ = std::move(x);
  y_axis_ = std::move(y);
  update();
}

void ImageView::SetBarTitle(const QString& title) {
  bar_title_ = title;
  update();
}

void ImageView::SetNote(const QString& note) {
  note_ = note;
  update();
}

QString ImageView::ShownTitle() const {
  // Both texts go in with one arg call, so a "%2" inside the title is left as it is and not taken
  // for the note's place.
  return note_.isEmpty() ? title_ : QStringLiteral("%1 (%2)").arg(title_, note_);
}

void ImageView::SetLeastShare(double share) {
  least_share_ = std::clamp(share, 0.0, 1.0);
  update();
}

// Divides by the size of view_, so callers first check that the drawn plane is not empty:
// MakeLayout gives a plane only for a view that has a size. The two factors differ only when the
// least share stretches a side.
QPointF ImageView::ScaleOf(const QRectF& plane) const {
  return {plane.width() / view_.width(), plane.height() / view_.height()};
}

QPointF ImageView::PlanePoint(const QRectF& plane, QPointF point) const {
  const QPointF scale = ScaleOf(plane);
  const QPointF from = point - plane.topLeft();
  // At 4 widget pixels per plane pixel and a view starting at column 10, a point 6 pixels from the
  // left edge lies at 10 + 6 / 4 = 11.5, the middle of column 11.
  return view_.topLeft() + QPointF(from.x() / scale.x(), from.y() / scale.y());
}

void ImageView::SetPlaceholder(const QString& text) {
  placeholder_ = text;
  update();
}

void ImageView::SetNumberFormat(const NumberFormat& format) {
  format_ = format;
  update();
}

QRectF ImageView::WholePlane() const {
  return {0, 0, static_cast<double>(picture_.width()), static_cast<double>(picture_.height())};
}

QRectF ImageView::Clamped(QRectF view) const {
  const QRectF whole = WholePlane();
  if (whole.isEmpty())
    return {};
  // A plane of a single row or column is smaller than kFewestPixels. The bound then drops to that
  // size, as std::clamp needs a low end no greater than its high end.
  const double fewest = std::min({kFewestPixels, whole.width(), whole.height()});
  double w = std::clamp(view.width(), fewest, whole.width());
  double h = std::clamp(view.height(), fewest, whole.height());
  // A NaN passes through std::clamp unchanged; it falls back to the whole plane here.
  if (!std::isfinite(w) || !std::isfinite(h)) {
    w = whole.width();
    h = whole.height();
  }
  // The size is settled first and only then the corner, so a pan past the border stops there and
  // does not shrink the part. In a plane 100 wide, a view 40 wide asked to start at 80 starts at
  // 60.
  const double left = std::clamp(view.left(), 0.0, whole.width() - w);
  const double top = std::clamp(view.top(), 0.0, whole.height() - h);
  return {std::isfinite(left) ? left : 0, std::isfinite(top) ? top : 0, w, h};
}

void ImageView::SetViewRect(const QRectF& view) {
  view_ = Clamped(view);
  update();
}

void ImageView::ResetView() {
  view_ = WholePlane();
  update();
  emit ViewChanged(view_);
}

void ImageView::ZoomAt(QPointF point, double factor) {
  const QRectF plane = PlaneRect();
  // Written as a negated comparison so that a NaN factor is turned away together with zero and
  // negative ones.
  if (plane.isEmpty() || !(factor > 0))
    return;
  const QPointF at = PlanePoint(plane, point);
  // Scaling the distance to the corner by the same factor as the size keeps the point under the
  // pointer. For a view from 0 to 100 with the pointer at 25 and factor 0.8, the corner moves to 5
  // and the width to 80, and 25 is still a quarter of the way across. Near the border Clamped may
  // shift it.
  const QPointF corner = at - (at - view_.topLeft()) * factor;
  view_ = Clamped(QRectF(corner, view_.size() * factor));
  update();
  emit ViewChanged(view_);
}

void ImageView::SetOverlay(std::optional<QLineF> line) {
  overlay_ = line;
  update();
}

void ImageView::SetMarker(std::optional<QPointF> at) {
  marker_ = at;
  update();
}

ImageView::Layout ImageView::MakeLayout(const QFontMetricsF& metrics, const QRectF& target) const {
  Layout layout;
  const double line = metrics.height();
  layout.title = QRectF(target.left(), target.top() + kMargin, target.width(), line);
  // The half line leaves room for the upper half of a y label standing at the plane's very top.
  const double top = layout.title.bottom() + kMargin + line / 2;
  // Below the plane come the tick marks, one line of tick labels and one line for the x axis
  // title.
  const double bottom = target.bottom() - kMargin - 2 * line - kTickLength;
  const bool shown = !picture_.isNull() && !view_.isEmpty();
  // The labels' widths depend on the ticks, which depend on the space: a first guess from the
  // whole height is close enough, as ticks only get fewer.
  const auto y_ticks = [&](double height) {
    // About one tick per two line heights: 300 pixels at a line height of 15 allow 10.
    return shown ? AxisTicks(y_axis_, view_.top(), view_.bottom(),
                             std::max(2, static_cast<int>(height / (2 * line))))
                 : Ticks{};
  };
  const auto value_ticks = [&](double height) {
    return shown ? NiceTicks(range_.low, range_.high,
                             std::max(2, static_cast<int>(height / (2 * line))))
                 : Ticks{};
  };
  const double guess = std::max(0.0, bottom - top);
  // The width of a short sample text is the least reserved, which also holds the frame's place
  // while there are no ticks to measure.
  const double y_labels = std::max(metrics.horizontalAdvance(QStringLiteral("00")),
                                   WidestText(metrics, y_ticks(guess), format_));
  const double bar_labels = std::max(metrics.horizontalAdvance(QStringLiteral("0.0")),
                                     WidestText(metrics, value_ticks(guess), format_));
  // From the left edge inwards: a margin, the upright axis title, a margin, the tick labels and
  // the tick marks. Render places the texts outwards from the plane in the same order, so a change
  // here needs one there.
  const double left = target.left() + kMargin + line + kMargin + y_labels + kTickLength;
  const double right =
      target.right() - kMargin - line - kMargin - bar_labels - kTickLength - kBarWidth - 2 * line;
  // A target too small for the margins gives an area of zero size, not a negative one; the plane
  // is then empty unless there is room.
  layout.area = QRectF(left, top, std::max(0.0, right - left), std::max(0.0, bottom - top));
  if (!shown)
    return layout;
  // One scale for both axes keeps the pixels square, unless the plane would take less than its
  // least share of a side; fractional scales are fine because
  // the image is drawn without smoothing.
  const double scale =
      std::min(layout.area.width() / view_.width(), layout.area.height() / view_.height());
  // With an area of 360 x 300, a view of 180 x 10 gets scale 2 and would be 20 high; a least share
  // of 0.4 raises that to 120 and leaves the width at 360.
  const double w = std::max(view_.width() * scale, least_share_ * layout.area.width());
  const double h = std::max(view_.height() * scale, least_share_ * layout.area.height());
  layout.plane = QRectF(layout.area.left() + (layout.area.width() - w) / 2,
                        layout.area.top() + (layout.area.height() - h) / 2, w, h);
  // The bar takes the height of the plane as drawn, not of the area, so the two line up.
  layout.bar = QRectF(layout.plane.right() + line, layout.plane.top(), kBarWidth, h);
  // The sample label plus a small gap sets how many labels fit side by side.
  const int across = std::max(
      2, static_cast<int>(w / (metrics.horizontalAdvance(QStringLiteral("−0000")) + line / 4)));
  layout.x = AxisTicks(x_axis_, view_.left(), view_.right(), across);
  layout.y = y_ticks(h);
  layout.values = value_ticks(h);
  return layout;
}

QRectF ImageView::PlaneRect() const {
  // Must use the same font and rectangle as paintEvent, or clicks and hovering would land on other
  // cells than those drawn.
  return MakeLayout(QFontMetricsF(font()), QRectF(rect())).plane;
}

bool ImageView::CellAt(QPointF point, int& row, int& column) const {
  const QRectF plane = PlaneRect();
  if (plane.isEmpty() || !plane.contains(point))
    return false;
  const QPointF at = PlanePoint(plane, point);
  // QRectF::contains accepts the right and bottom edges too, where the point equals the plane's
  // size and would give one cell too many; the clamp returns the last cell.
  column = std::clamp(static_cast<int>(at.x()), 0, picture_.width() - 1);
  row = std::clamp(static_cast<int>(at.y()), 0, picture_.height() - 1);
  return true;
}

void ImageView::Render(QPainter& painter, const QRectF& target, bool crisp) const {
  // Measures with the painter's font and not the widget's, since that is the one the texts are
  // drawn with in a saved figure.
  const QFontMetricsF metrics(painter.font());
  const Layout layout = MakeLayout(metrics, target);
  const QColor ink = palette().color(QPalette::WindowText);
  const double line = metrics.height();
  painter.setPen(ink);
  if (note_.isEmpty()) {
    painter.drawText(layout.title, Qt::AlignHCenter | Qt::AlignVCenter,
                     metrics.elidedText(title_, Qt::ElideRight, layout.title.width()));
  } else {
    // The title keeps its place; the note takes what is left and is cut first.
    const QString title = title_ + QStringLiteral(" ");
    // Title and note are drawn separately for their colours, but centred as one text: the title
    // takes up to the full row and the note is cut to the remainder.
    const double title_width = std::min(metrics.horizontalAdvance(title), layout.title.width());
    const QString note = metrics.elidedText(QStringLiteral("(%1)").arg(note_), Qt::ElideRight,
                                            layout.title.width() - title_width);
    const double width = title_width + metrics.horizontalAdvance(note);
    const double left = layout.title.left() + std::max(0.0, (layout.title.width() - width) / 2);
    painter.drawText(QRectF(left, layout.title.top(), title_width, layout.title.height()),
                     Qt::AlignLeft | Qt::AlignVCenter,
                     metrics.elidedText(title, Qt::ElideRight, title_width));
    painter.setPen(QColor(190, 70, 0));
    painter.drawText(
        QRectF(left + title_width, layout.title.top(), width - title_width, layout.title.height()),
        Qt::AlignLeft | Qt::AlignVCenter, note);
    painter.setPen(ink);
  }
  // Reached without a picture and also when the target leaves the plane no room. Nothing below may
  // run then, as ScaleOf would divide by an empty view.
  if (layout.plane.isEmpty()) {
    painter.setPen(palette().color(QPalette::Mid));
    painter.drawRect(layout.area.adjusted(0, 0, -1, -1));
    if (!placeholder_.isEmpty()) {
      painter.setPen(ink);
      painter.drawText(layout.area.adjusted(kMargin, kMargin, -kMargin, -kMargin),
                       Qt::AlignCenter | Qt::TextWordWrap, placeholder_);
    }
    return;
  }
  const QRectF plane = layout.plane;
  // No SmoothPixmapTransform: each value stays a block of one colour at any size.
  if (crisp) {
    // Blocks of whole device pixels, about 4 per point of the figure, at most 4000 across.
    const QRect part = view_.toAlignedRect() & picture_.rect();
    const QPointF scale = ScaleOf(plane);
    // At 5 points per value this asks for 20 pixels each, but a part 500 values across is held to
    // 4000 / 500 = 8. The inner maximum keeps the upper bound at 1 for parts wider than 4000.
    const int per_value =
        std::clamp(static_cast<int>(std::ceil(4 * std::max(scale.x(), scale.y()))), 1,
                   std::max(1, 4000 / std::max(part.width(), part.height())));
    const QImage blocks = picture_.copy(part).scaled(part.size() * per_value, Qt::IgnoreAspectRatio,
                                                     Qt::FastTransformation);
    // part was rounded outwards to whole values, so the source rectangle cuts the fractions off
    // again: a view starting at 2.25 in a part starting at 2 begins 5 pixels in at 20 per value.
    const QRectF source((view_.left() - part.left()) * per_value,
                        (view_.top() - part.top()) * per_value, view_.width() * per_value,
                        view_.height() * per_value);
    painter.drawImage(plane, blocks, source);
  } else {
    painter.drawImage(plane, picture_, view_);
  }
  const QPointF scale = ScaleOf(plane);
  const auto to_widget = [&](QPointF at) {
    // The reverse of PlanePoint, for drawing things given in plane pixels.
    const QPointF from = at - view_.topLeft();
    return plane.topLeft() + QPointF(from.x() * scale.x(), from.y() * scale.y());
  };
  // The clip keeps a line or marker outside the zoomed part off the axes, and the restore ends
  // both it and the antialiasing before the frame and ticks are drawn.
  painter.save();
  painter.setClipRect(plane);
  painter.setRenderHint(QPainter::Antialiasing);
  if (overlay_) {
    const QLineF on_screen(to_widget(overlay_->p1()), to_widget(overlay_->p2()));
    // A wider pale stroke beneath keeps the red line visible over cells of a similar colour.
    painter.setPen(QPen(QColor(255, 255, 255, 200), 3.5));
    painter.drawLine(on_screen);
    painter.setPen(QPen(QColor(220, 20, 60), 1.5));
    painter.drawLine(on_screen);
  }
  if (marker_) {
    // Three quarters of a cell is just more than half its diagonal, so the ring encloses a square
    // cell: radius 15 for a cell of 20 pixels, whose half diagonal is about 14.1. Small cells get
    // a ring of radius 4.
    const double r = std::max(4.0, std::min(scale.x(), scale.y()) * 0.75);
    painter.setPen(QPen(QColor(255, 255, 255), 3));
    painter.drawEllipse(to_widget(*marker_), r, r);
    painter.setPen(QPen(QColor(220, 20, 60), 1.5));
    painter.drawEllipse(to_widget(*marker_), r, r);
  }
  painter.restore();

  painter.setPen(ink);
  painter.drawRect(plane);
  // A label that would run into the last one is left out; its tick stays.
  double taken = -std::numeric_limits<double>::infinity();
  for (const double value : layout.x.values) {
    const double x = to_widget({EdgeAt(x_axis_, value), 0}).x();
    painter.drawLine(QPointF(x, plane.bottom()), QPointF(x, plane.bottom() + kTickLength));
    const QString text = TickText(value, layout.x.step, format_);
    const double half = metrics.horizontalAdvance(text) / 2;
    if (x - half < taken + line / 2)
      continue;
    taken = x + half;
    painter.drawText(QRectF(x - 100, plane.bottom() + kTickLength, 200, line), Qt::AlignCenter,
                     text);
  }
  painter.drawText(QRectF(plane.left(), plane.bottom() + kTickLength + line, plane.width(), line),
                   Qt::AlignCenter, x_axis_.title);
  double widest = 0;
  taken = -std::numeric_limits<double>::infinity();
  for (const double value : layout.y.values) {
    const double y = to_widget({0, EdgeAt(y_axis_, value)}).y();
    const QString text = TickText(value, layout.y.step, format_);
    painter.drawLine(QPointF(plane.left() - kTickLength, y), QPointF(plane.left(), y));
    // The axis may run either way: labels are kept apart by their distance.
    if (std::abs(y - taken) < line)
      continue;
    taken = y;
    // Counts only labels that are drawn, so the axis title sits close beside them.
    widest = std::max(widest, metrics.horizontalAdvance(text));
    painter.drawText(QRectF(plane.left() - kTickLength - 2 - 400, y - line / 2, 400, line),
                     Qt::AlignRight | Qt::AlignVCenter, text);
  }
  DrawUpwards(
      painter,
      QPointF(plane.left() - kTickLength - 2 - widest - kMargin - line / 2, plane.center().y()),
      y_axis_.title);

  const QRectF bar = layout.bar;
  painter.drawImage(bar, bar_);
  painter.drawRect(bar);
  const double span = range_.high - range_.low;
  widest = 0;
  const auto bar_label = [&](double value, const QString& text) {
    // The high end is at the top. With no span the division is skipped and the label goes to the
    // middle.
    const double y =
        span > 0 ? bar.bottom() - (value - range_.low) / span * bar.height() : bar.center().y();
    widest = std::max(widest, metrics.horizontalAdvance(text));
    painter.drawLine(QPointF(bar.right(), y), QPointF(bar.right() + kTickLength, y));
    painter.drawText(QRectF(bar.right() + kTickLength + 2, y - line / 2, 400, line),
                     Qt::AlignLeft | Qt::AlignVCenter, text);
  };
  if (layout.values.values.empty()) {
    // A flat image: its one value, which no tick can stand for.
    bar_label(range_.low, TickText(range_.low, std::fabs(range_.low) / 1000, format_));
  }
  for (const double value : layout.values.values)
    bar_label(value, TickText(value, layout.values.step, format_));
  if (!bar_title_.isEmpty()) {
    DrawUpwards(
        painter,
        QPointF(bar.right() + kTickLength + 2 + widest + kMargin + line / 2, bar.center().y()),
        bar_title_);
  }
}

void ImageView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  Render(painter, QRectF(rect()));
}

void ImageView::mouseMoveEvent(QMouseEvent* event) {
  const QPointF at = event->position();
  // The button state is checked as well as pressed_, so a release this widget did not see cannot
  // leave a plain move panning the plane.
  if (pressed_ && (event->buttons() & Qt::LeftButton)) {
    // Once set, the flag stays until the release, so a drag that returns to its start is still no
    // click.
    if (!dragging_ && (at - press_at_).manhattanLength() >= QApplication::startDragDistance())
      dragging_ = true;
    const QRectF plane = PlaneRect();
    if (dragging_ && !plane.isEmpty()) {
      const QPointF scale = ScaleOf(plane);
      const QPointF moved = at - last_at_;
      // The view moves against the pointer so that the plane follows it: 8 pixels to the right at
      // 4 per plane pixel shifts the view 2 columns left. last_at_ starts at the press point, so
      // the distance covered before the drag counted is made up.
      view_ = Clamped(view_.translated(-moved.x() / scale.x(), -moved.y() / scale.y()));
      last_at_ = at;
      update();
      emit ViewChanged(view_);
      // No hovering or readout during a drag.
      return;
    }
  }
  int row = 0;
  int column = 0;
  if (CellAt(at, row, column)) {
    hovering_ = true;
    emit Hovered(row, column);
    const QString text = readout ? readout(row, column) : QString();
    if (text.isEmpty())
      QToolTip::hideText();
    else
      QToolTip::showText(event->globalPosition().toPoint() + QPoint(14, 8), text, this);
  } else if (hovering_) {
    // The flag makes Left go out once per departure, not at each move outside the plane.
    hovering_ = false;
    QToolTip::hideText();
    emit Left();
  }
}

void ImageView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton)
    return;
  pressed_ = true;
  dragging_ = false;
  press_at_ = event->position();
  last_at_ = press_at_;
}

void ImageView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !pressed_)
    return;
  pressed_ = false;
  int row = 0;
  int column = 0;
  // Reads dragging_ before it is reset below; a release outside the plane gives no click either.
  if (!dragging_ && CellAt(event->position(), row, column))
    emit Clicked(row, column);
  dragging_ = false;
}

// Qt sends this in place of the second press. pressed_ therefore stays false and the second
// release does nothing, so a double-click emits Clicked once, for its first half.
void ImageView::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && !picture_.isNull())
    ResetView();
}

void ImageView::wheelEvent(QWheelEvent* event) {
  const double steps = event->angleDelta().y() / 120.0;
  if (picture_.isNull() || steps == 0) {
    event->ignore();
    return;
  }
  // One notch of 120 units forwards gives 1 / 1.25 = 0.8, a view four fifths as wide; the same
  // notch back gives 1.25 and undoes it, away from the limits. Finer wheels give fractions of a
  // step.
  ZoomAt(event->position(), std::pow(1.25, -steps));
  event->accept();
}

void ImageView::leaveEvent(QEvent*) {
  // The pointer can leave the widget with no further move event, so the departure is reported here
  // unless mouseMoveEvent already did.
  if (hovering_) {
    hovering_ = false;
    emit Left();
  }
}

}  // namespace pelimor::ui
