// The residual |A x - b| of an iterative reconstruction by iteration, small enough to sit
// beside the controls.
#pragma once

#include <QChartView>

#include <vector>

class QLineSeries;
class QValueAxis;
class QLogValueAxis;

namespace pelimor::ui {

class ResidualPlot : public QChartView {
 public:
  explicit ResidualPlot(QWidget* parent);

  // residuals[i] is the residual after iteration i + 1; an empty list clears the plot.
  void Show(const std::vector<double>& residuals);
  int PointCount() const;
  // Whether the residual's axis is the logarithmic one.
  bool Logarithmic() const;

  QSize sizeHint() const override { return {260, 170}; }

 private:
  QLineSeries* series_;
  QValueAxis* iterations_;
  QValueAxis* linear_;
  QLogValueAxis* logarithmic_;
};

}  // namespace pelimor::ui
