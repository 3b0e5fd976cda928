/*
 * Plots angle and sum pairs as they arrive, and lets the user zoom, read off, copy and save them.
 * AddPass stores a point at once in points_ and in the count of the last segment, while Flush
 * hands waiting points to the chart in batches. A segment is an unbroken run of points_ from one
 * scene with a series of its own. While auto_range_ is set, the axes follow the data; a range
 * change from outside ApplyRange clears it and ResetView sets it again.
 */
#include "views/plot_window.h"

#include <QBuffer>
#include <QChart>
#include <QChartView>
#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineSeries>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QSvgGenerator>
#include <QToolTip>
#include <QVBoxLayout>
#include <QValueAxis>

#include <algorithm>
#include <cmath>

#include "controls/boxes.h"
#include "controls/file_saving.h"
#include "controls/window_placement.h"
#include "views/nice_ticks.h"
#include "views/shown_number.h"
#include "views/svg_text.h"

namespace pelimor::ui {

namespace {

// Markers help to read a few hundred points and only clutter many thousands.
constexpr std::size_t kMaxMarkedPoints = 2000;
constexpr double kHoverPixels = 12;

// A single value gets a unit either side, so that an axis never has an empty range.
std::pair<double, double> Widened(double low, double high, double margin_share) {
  // The negated test also sends a NaN end here.
  if (!(high > low))
    return {low - 1, high + 1};
  const double margin = (high - low) * margin_share;
  return {low - margin, high + margin};
}

}  // namespace

// Reports the mouse position to its window, which knows the points; zooms with the wheel and
// pans with a middle or Shift drag.
class PlotView final : public QChartView {
 public:
  explicit PlotView(QChart* chart) : QChartView(chart) {
    // Moves must arrive without a button held for the hover text to work.
    setMouseTracking(true);
    setRubberBand(QChartView::RectangleRubberBand);
  }
  std::function<void(QPoint)> hovered;

  // Zooms by factor (below 1 zooms in) about a point of the view.
  void ZoomAt(QPointF at, double factor) {
    const QRectF area = chart()->plotArea();
    // The event gives a position in the view, but plotArea is in the chart's coordinates, so it
    // goes by way of the scene.
    const QPointF in_chart = chart()->mapFromScene(mapToScene(at.toPoint()));
    // Over the labels or the border, the zoom is about the nearest point of the plot area.
    const QPointF centre(std::clamp(in_chart.x(), area.left(), area.right()),
                         std::clamp(in_chart.y(), area.top(), area.bottom()));
    // Keeps the point under the pointer in place, as distances to it shrink or grow by factor.
    // Above 1 the rectangle is larger than the plot area, which zooms out.
    chart()->zoomIn(QRectF(centre - (centre - area.topLeft()) * factor, area.size() * factor));
  }

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() == Qt::MiddleButton ||
        (event->button() == Qt::LeftButton && (event->modifiers() & Qt::ShiftModifier))) {
      // The base class is not told of this press, so Shift with the left button does not start a
      // zoom rectangle.
      panning_ = true;
      last_ = event->position();
      event->accept();
      return;
    }
    QChartView::mousePressEvent(event);
  }
  void mouseMoveEvent(QMouseEvent* event) override {
    if (panning_) {
      const QPointF d = event->position() - last_;
      last_ = event->position();
      // The signs differ because widget y grows downwards while a positive scroll moves the shown
      // range up; with these the curve follows the pointer both ways.
      chart()->scroll(-d.x(), d.y());
      event->accept();
      return;
    }
    // The base class goes first, as it draws the zoom rectangle while the left button is dragged.
    QChartView::mouseMoveEvent(event);
    if (hovered)
      hovered(event->position().toPoint());
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (panning_) {
      panning_ = false;
      event->accept();
      return;
    }
    QChartView::mouseReleaseEvent(event);
  }
  void wheelEvent(QWheelEvent* event) override {
    const double steps = event->angleDelta().y() / 120.0;
    if (steps == 0) {
      event->ignore();
      return;
    }
    ZoomAt(event->position(), std::pow(1.25, -steps));
    event->accept();
  }

 private:
  bool panning_ = false;
  QPointF last_;
};

PlotWindow::PlotWindow(QWidget* parent)
    : QWidget(parent, Qt::Window),
      chart_(new QChart),
      view_(new PlotView(chart_)),
      axis_x_(new QValueAxis),
      axis_y_(new QValueAxis),
      status_(new QLabel),
      hover_(new QLabel),
      reset_(new QPushButton(tr("&Reset view"))) {
  setWindowTitle(tr("Plot of X(θ)"));
  chart_->legend()->hide();
  chart_->legend()->setAlignment(Qt::AlignTop);
  axis_x_->setTitleText(tr("Angle θ (degrees)"));
  axis_y_->setTitleText(tr("Ray sum X (value × pixels)"));
  axis_x_->setLabelFormat(QStringLiteral("%g"));
  axis_y_->setLabelFormat(QStringLiteral("%g"));
  // The chart takes ownership of the axes here, and the view owns the chart, so neither needs
  // deleting by hand.
  chart_->addAxis(axis_x_, Qt::AlignBottom);
  chart_->addAxis(axis_y_, Qt::AlignLeft);
  // Ticks at round numbers whatever the range: 0, 50, 100 rather than 46.25, 92.5.
  for (QValueAxis* axis : {axis_x_, axis_y_}) {
    // Dynamic ticks stand at the anchor plus multiples of the interval, so an anchor of 0 puts
    // them at the round values NiceTicks counts: with interval 50, a range from 20 to 190 gets 50,
    // 100 and 150.
    axis->setTickType(QValueAxis::TicksDynamic);
    axis->setTickAnchor(0);
  }
  ApplyRange();
  // Any change of range not made here is the user zooming: stop following the data.
  for (QValueAxis* axis : {axis_x_, axis_y_}) {
    connect(axis, &QValueAxis::rangeChanged, this, [this] {
      UpdateTicks();
      // ApplyRange sets this flag around its own changes, which would otherwise count as the
      // user's and stop the axes from following the data.
      if (setting_range_)
        return;
      auto_range_ = false;
      reset_->setEnabled(true);
    });
  }

  view_->hovered = [this](QPoint at) {
    const QString text = HoverText(at);
    hover_->setText(text);
    if (text.isEmpty()) {
      QToolTip::hideText();
    } else {
      QToolTip::showText(view_->mapToGlobal(at), text, view_);
    }
  };

  auto* save_png = new QPushButton(tr("Save &PNG…"));
  auto* save_svg = new QPushButton(tr("Save &SVG…"));
  auto* copy = new QPushButton(tr("&Copy data"));
  reset_->setEnabled(false);
  reset_->setToolTip(
      tr("Drag a rectangle or turn the wheel to zoom; right-click zooms out; drag with the middle "
         "button or with Shift to pan"));
  connect(reset_, &QPushButton::clicked, this, &PlotWindow::ResetView);
  connect(save_png, &QPushButton::clicked, this, [this] { Guarded([this] { SavePng(); }); });
  connect(save_svg, &QPushButton::clicked, this, [this] { Guarded([this] { SaveSvg(); }); });
  connect(copy, &QPushButton::clicked, this, &PlotWindow::CopyData);

  auto* buttons = new QHBoxLayout;
  for (QPushButton* button : {reset_, save_png, save_svg, copy})
    buttons->addWidget(button);
  buttons->addStretch();
  auto* bottom = new QHBoxLayout;
  bottom->addWidget(status_, 1);
  bottom->addWidget(hover_);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(buttons);
  layout->addWidget(view_, 1);
  layout->addLayout(bottom);

  batch_.setSingleShot(true);
  connect(&batch_, &QTimer::timeout, this, &PlotWindow::Flush);
  askSavePath = AskSavePathInDialog;
  UpdateStatus();
  FitInsideScreen(this, QSize(640, 440));
}

PlotWindow::~PlotWindow() = default;

QChartView* PlotWindow::View() const {
  return view_;
}

QLineSeries* PlotWindow::Series(int index) const {
  // The index is not checked; it must be that of an existing segment.
  return segments_[static_cast<std::size_t>(index)].series;
}

double PlotWindow::TickStep(Qt::Orientation orientation) const {
  return (orientation == Qt::Horizontal ? axis_x_ : axis_y_)->tickInterval();
}

void PlotWindow::AddPass(double angle, double sum, const PlotScene& scene) {
  // Such a pass is only counted, for the status line. In low_ and high_ it could spoil the axis
  // ranges.
  if (!std::isfinite(angle) || !std::isfinite(sum)) {
    ++left_out_;
  } else {
    // Only the last segment is compared, so going back to an earlier scene starts a new series.
    // That keeps each segment one unbroken run in points_.
    if (segments_.empty() || !(segments_.back().scene == scene)) {
      auto* series = new QLineSeries;
      int same = 0;
      // Counts the earlier segments with the same L and N, so that the legend can tell them apart:
      // the first has the plain name, the second ends in "values 2".
      for (const Segment& segment : segments_) {
        same += segment.scene.blockLength == scene.blockLength &&
                segment.scene.cellCount == scene.cellCount;
      }
      series->setName(same == 0 ? tr("L = %1, N = %2").arg(scene.blockLength).arg(scene.cellCount)
                                : tr("L = %1, N = %2, values %3")
                                      .arg(scene.blockLength)
                                      .arg(scene.cellCount)
                                      .arg(same + 1));
      series->setPointsVisible(true);
      chart_->addSeries(series);
      series->attachAxis(axis_x_);
      series->attachAxis(axis_y_);
      // Must come before the point is appended below, since points_.size() is then the index of
      // the segment's first point.
      segments_.push_back({series, points_.size(), 0, 0, scene});
      // A single curve needs no legend.
      chart_->legend()->setVisible(segments_.size() > 1);
    }
    ++segments_.back().count;
    points_.emplace_back(angle, sum);
    low_ = {std::min(low_.x(), angle), std::min(low_.y(), sum)};
    high_ = {std::max(high_.x(), angle), std::max(high_.y(), sum)};
  }
  // A running timer is not restarted, so a steady stream of passes is still drawn at intervals and
  // not put off until it ends. A hidden window starts none; showEvent catches up.
  if (!batch_.isActive() && isVisible())
    batch_.start(kBatchMs);
}

void PlotWindow::Clear() {
  batch_.stop();
  points_.clear();
  shown_ = 0;
  left_out_ = 0;
  // With these ends the first point to arrive becomes both the lowest and the highest.
  low_ = {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()};
  high_ = -low_;
  for (const Segment& segment : segments_) {
    // Removing a series gives its ownership back to the caller, so it has to be deleted here.
    chart_->removeSeries(segment.series);
    delete segment.series;
  }
  segments_.clear();
  chart_->legend()->hide();
  // A range the user zoomed to is kept for the data that comes next.
  if (auto_range_)
    ApplyRange();
  UpdateStatus();
  hover_->clear();
}

void PlotWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Passes that came while the window was hidden are drawn now.
  Flush();
}

void PlotWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The number of ticks depends on the size of the view.
  UpdateTicks();
}

void PlotWindow::Flush() {
  // Flush is also called directly, by showEvent and before saving; a timer still running would
  // only repeat the work.
  batch_.stop();
  if (shown_ < points_.size()) {
    shown_ = points_.size();
    for (Segment& segment : segments_) {
      // Earlier segments no longer grow, so in the usual case only the last one is handed over
      // again.
      if (segment.shown == segment.count)
        continue;
      segment.shown = segment.count;
      if (segment.count > kMaxMarkedPoints)
        segment.series->setPointsVisible(false);
      // append() lays the series out again for every point it adds; replace() does so once.
      const auto begin = points_.begin() + static_cast<std::ptrdiff_t>(segment.first);
      // After a segment of 300 points, one of 200 has first 300 and takes points_[300] to
      // points_[499].
      segment.series->replace(
          QList<QPointF>(begin, begin + static_cast<std::ptrdiff_t>(segment.count)));
    }
    if (auto_range_)
      ApplyRange();
  }
  UpdateStatus();
}

// A view 720 pixels wide has room for 8 ticks, for which NiceTicks gives 0 to 360 a step of 50.
// The floor of 2 holds for a tiny view.
int PlotWindow::TickBudget(const QValueAxis* axis) const {
  // About one tick per 90 pixels of the view across and per 50 down. Not of the plot area: its
  // size follows the labels, which follow the ticks, and the two would chase each other.
  return std::max(2, axis == axis_x_ ? view_->width() / 90 : view_->height() / 50);
}

void PlotWindow::UpdateTicks() {
  for (QValueAxis* axis : {axis_x_, axis_y_}) {
    const Ticks ticks = NiceTicks(axis->min(), axis->max(), TickBudget(axis));
    // A range without ticks gives step 0, and the axis then keeps its old interval.
    if (ticks.step > 0 && axis->tickInterval() != ticks.step)
      axis->setTickInterval(ticks.step);
  }
}

void PlotWindow::ApplyRange() {
  // The rangeChanged handler runs inside setRange, so the flag has to stand only during these
  // calls.
  setting_range_ = true;
  // Qt lays an axis out at each change of its range or interval: the interval changes first when
  // it grows and last when it shrinks, so that the axis never holds a wide range at a fine
  // interval in between (a sum of 400 over the empty plot's 0.2 would make thousands of labels).
  const auto set = [this](QValueAxis* axis, double low, double high) {
    const double step = NiceTicks(low, high, TickBudget(axis)).step;
    const bool grows = step > axis->tickInterval();
    if (grows && step > 0)
      axis->setTickInterval(step);
    axis->setRange(low, high);
    if (!grows && step > 0)
      axis->setTickInterval(step);
  };
  if (points_.empty()) {
    set(axis_x_, 0, 360);
    set(axis_y_, 0, 1);
  } else {
    // The angles span exactly their run; the sums get room.
    const auto [x_low, x_high] = Widened(low_.x(), high_.x(), 0);
    // Sums from 0 to 400 get the range -20 to 420, so the extreme points do not lie on the frame.
    // A lone angle of 45 gets 44 to 46.
    const auto [y_low, y_high] = Widened(low_.y(), high_.y(), 0.05);
    set(axis_x_, x_low, x_high);
    set(axis_y_, y_low, y_high);
  }
  setting_range_ = false;
}

void PlotWindow::ResetView() {
  // Set first, so that later batches move the axes again.
  auto_range_ = true;
  reset_->setEnabled(false);
  ApplyRange();
}

void PlotWindow::UpdateStatus() {
  QString text = points_.size() == 1 ? tr("1 point") : tr("%1 points").arg(points_.size());
  // Passes left out appear neither in the curve nor in the copied data, so the status line has to
  // account for them.
  if (left_out_ > 0) {
    text +=
        left_out_ == 1
            ? tr("; 1 pass left out: its angle or X is not a finite number")
            : tr("; %1 passes left out: their angle or X is not a finite number").arg(left_out_);
  }
  status_->setText(text);
}

QString PlotWindow::StatusText() const {
  return status_->text();
}

QString PlotWindow::DataText() const {
  QString text = QStringLiteral("theta\tX\n");
  // Takes every stored point, including those still waiting for the next batch, in the number
  // format of the hover text.
  for (const QPointF& point : points_)
    text += ShownReal(point.x(), format_) + u'\t' + ShownReal(point.y(), format_) + u'\n';
  return text;
}

QString PlotWindow::HoverText(QPoint at) const {
  const QPointF where = QPointF(view_->mapToScene(at));
  const QPointF* nearest = nullptr;
  // Distances are compared squared, which saves the root: 12 pixels become 144.
  double best = kHoverPixels * kHoverPixels;
  // Only points already drawn can be pointed at.
  for (const Segment& segment : segments_) {
    for (std::size_t i = segment.first; i < segment.first + segment.shown; ++i) {
      // The distance is measured on screen, not in data units, because angles and sums have
      // unrelated scales.
      const QPointF on_screen = chart_->mapToPosition(points_[i], segment.series);
      const QPointF d = on_screen - where;
      const double distance = d.x() * d.x() + d.y() * d.y();
      // Among equally near points the later one wins.
      if (distance <= best) {
        best = distance;
        nearest = &points_[i];
      }
    }
  }
  if (nearest == nullptr)
    return QString();
  return QStringLiteral("(θ, X) = (%1, %2)")
      .arg(ShownReal(nearest->x(), format_), ShownReal(nearest->y(), format_));
}

void PlotWindow::CopyData() const {
  QGuiApplication::clipboard()->setText(DataText());
}

QByteArray PlotWindow::PngBytes() const {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  // Takes the view as it stands on screen, zoom included. The format is named because a buffer has
  // no file ending to tell it.
  view_->grab().save(&buffer, "PNG");
  return bytes;
}

QByteArray PlotWindow::SvgBytes() const {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QSvgGenerator svg;
  svg.setOutputDevice(&buffer);
  svg.setSize(view_->size());
  // Size and view box match, so one unit in the file is one pixel of the view.
  svg.setViewBox(QRect(QPoint(0, 0), view_->size()));
  svg.setTitle(windowTitle());
  QPainter painter(&svg);
  // Draws only the part of the scene now visible in the viewport.
  view_->scene()->render(&painter, QRectF(QPointF(0, 0), QSizeF(view_->size())),
                         view_->mapToScene(view_->viewport()->rect()).boundingRect());
  // The generator completes the document when painting ends, so bytes must not be read before
  // this.
  painter.end();
  return JoinTextRuns(bytes);
}

void PlotWindow::Save(const QString& caption, const QString& filter, const QString& name,
                      const QByteArray& bytes) {
  // The bytes were made before the dialog opens, so the file holds the plot as it was at the
  // click, even if passes arrive meanwhile. An empty path writes nothing.
  const QString path = askSavePath(this, caption, filter, name);
  if (!path.isEmpty())
    SaveWholeFile(path, bytes);
}

void PlotWindow::SavePng() {
  // Brings passes still waiting for the timer into the picture.
  Flush();
  Save(tr("Save the plot as PNG"), tr("PNG images (*.png)"), QStringLiteral("plot.png"),
       PngBytes());
}

void PlotWindow::SaveSvg() {
  Flush();
  Save(tr("Save the plot as SVG"), tr("SVG images (*.svg)"), QStringLiteral("plot.svg"),
       SvgBytes());
}

}  // namespace pelimor::ui
