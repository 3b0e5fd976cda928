// The plot of the ray sum X against the angle, one point per pass that reached the log.
#pragma once

#include <QPointF>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

#include "controls/save_dialog.h"
#include "text/number_text.h"

class QChart;
class QChartView;
class QLabel;
class QLineSeries;
class QPushButton;
class QValueAxis;

namespace pelimor::ui {

class PlotView;

// What a pass projected: a pass of another scene starts a series of its own, since its sums
// are of another kind than the last ones.
struct PlotScene {
  std::int32_t blockLength = 0;
  std::int32_t cellCount = 0;
  std::uint64_t values = 0;  // changes whenever a value of the grid does
  bool operator==(const PlotScene&) const = default;
};

// A non-modal window. Points arrive one per pass and are shown in batches, at most one
// repaint every kBatchMs, so that a sweep is not slowed by its own plot. The wheel zooms about
// the pointer, a drag with the middle button or with Shift pans, a dragged rectangle zooms in.
class PlotWindow : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kBatchMs = 250;

  explicit PlotWindow(QWidget* parent = nullptr);
  ~PlotWindow() override;

  // A pass whose angle or sum is not a finite number is left out and counted.
  void AddPass(double angle, double sum, const PlotScene& scene = {});
  // How hover texts and copied data write numbers: as the passes' lines do.
  void SetNumberFormat(const NumberFormat& format) { format_ = format; }
  void Clear();

  // Every point taken so far, shown or about to be, in log order.
  const std::vector<QPointF>& Points() const { return points_; }
  QString StatusText() const;
  // "theta\tX" and then one line per point, numbers as the log writes them.
  QString DataText() const;
  // (theta, X) of the point nearest to a position in the chart view, within a few pixels.
  QString HoverText(QPoint at) const;

  QByteArray PngBytes() const;
  QByteArray SvgBytes() const;
  // Follow the data again after the user zoomed in.
  void ResetView();
  bool AutoRange() const { return auto_range_; }
  QChart* Chart() const { return chart_; }
  QChartView* View() const;
  // One series per scene, in the order the scenes came; the legend shows when there are two.
  int SeriesCount() const { return static_cast<int>(segments_.size()); }
  QLineSeries* Series(int index) const;
  // The step between the ticks of the X (horizontal) or Y axis.
  double TickStep(Qt::Orientation orientation) const;

  // Where Save PNG / Save SVG write; empty means cancelled. Tests put a fixed path here.
  AskSaveFile askSavePath;

  void CopyData() const;
  void SavePng();
  void SaveSvg();

  // Shows every point taken so far now, instead of at the end of the batch.
  void Flush();

 protected:
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void ApplyRange();
  void UpdateTicks();
  int TickBudget(const QValueAxis* axis) const;
  void UpdateStatus();
  void Save(const QString& caption, const QString& filter, const QString& name,
            const QByteArray& bytes);

  // The points of one scene: points_[first, first + count).
  struct Segment {
    QLineSeries* series;
    std::size_t first;
    std::size_t count;
    std::size_t shown;  // how many of them are in the series
    PlotScene scene;
  };

  QChart* chart_;
  PlotView* view_;
  std::vector<Segment> segments_;
  QValueAxis* axis_x_;
  QValueAxis* axis_y_;
  QLabel* status_;
  QLabel* hover_;
  QPushButton* reset_;
  QTimer batch_;

  std::vector<QPointF> points_;
  std::size_t shown_ = 0;  // points_[0, shown_) are in the series
  int left_out_ = 0;
  QPointF low_{std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()};
  QPointF high_{-std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
  bool auto_range_ = true;
  bool setting_range_ = false;
  NumberFormat format_;
};

}  // namespace pelimor::ui
