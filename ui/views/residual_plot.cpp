#include "views/residual_plot.h"

#include <QChart>
#include <QLineSeries>
#include <QLogValueAxis>
#include <QValueAxis>

#include <algorithm>
#include <cmath>

namespace pelimor::ui {

ResidualPlot::ResidualPlot(QWidget* parent)
    : QChartView(parent),
      series_(new QLineSeries),
      iterations_(new QValueAxis),
      linear_(new QValueAxis),
      logarithmic_(new QLogValueAxis) {
  auto* chart = new QChart;
  chart->legend()->hide();
  chart->setMargins(QMargins(2, 2, 2, 2));
  chart->setBackgroundRoundness(0);
  chart->addSeries(series_);
  iterations_->setTitleText(QStringLiteral("iteration"));
  iterations_->setLabelFormat(QStringLiteral("%d"));
  linear_->setTitleText(QStringLiteral("residual |Ax − b|"));
  logarithmic_->setTitleText(QStringLiteral("residual |Ax − b|"));
  logarithmic_->setLabelFormat(QStringLiteral("%g"));
  chart->addAxis(iterations_, Qt::AlignBottom);
  chart->addAxis(linear_, Qt::AlignLeft);
  chart->addAxis(logarithmic_, Qt::AlignLeft);
  series_->attachAxis(iterations_);
  series_->attachAxis(linear_);
  logarithmic_->hide();
  QFont small = font();
  small.setPixelSize(9);
  for (QAbstractAxis* axis :
       {static_cast<QAbstractAxis*>(iterations_), static_cast<QAbstractAxis*>(linear_),
        static_cast<QAbstractAxis*>(logarithmic_)}) {
    axis->setLabelsFont(small);
    axis->setTitleFont(small);
  }
  // The view's own first chart is released by setChart, not deleted.
  QChart* made_by_the_view = QChartView::chart();
  setChart(chart);
  delete made_by_the_view;
  setRenderHint(QPainter::Antialiasing);
  Show({});
}

int ResidualPlot::PointCount() const {
  return static_cast<int>(series_->count());
}

// The series' attachment is itself the record of the mode, so no separate flag has to be kept in
// step.
bool ResidualPlot::Logarithmic() const {
  return series_->attachedAxes().contains(logarithmic_);
}

void ResidualPlot::Show(const std::vector<double>& residuals) {
  QList<QPointF> points;
  points.reserve(static_cast<qsizetype>(residuals.size()));
  double low = 0;
  double high = 0;
  bool positive = !residuals.empty();
  for (std::size_t i = 0; i < residuals.size(); ++i) {
    const double r = residuals[i];
    // A skipped value still uses up its iteration number: 8, NaN, 2 gives points at 1 and 3, and
    // PointCount then returns 2.
    if (!std::isfinite(r))
      continue;
    positive = positive && r > 0;
    low = points.isEmpty() ? r : std::min(low, r);
    high = points.isEmpty() ? r : std::max(high, r);
    points.append(QPointF(static_cast<double>(i + 1), r));
  }
  // A residual falls by factors, which a log scale shows as they are; one that reaches 0 cannot
  // be shown on it, and a flat one needs no scale at all.
  const bool use_log = positive && !points.isEmpty() && high > low;
  QAbstractAxis* wanted =
      use_log ? static_cast<QAbstractAxis*>(logarithmic_) : static_cast<QAbstractAxis*>(linear_);
  QAbstractAxis* other =
      use_log ? static_cast<QAbstractAxis*>(linear_) : static_cast<QAbstractAxis*>(logarithmic_);
  // Swaps only on a change of mode. One vertical axis is attached before and after, so a repeated
  // Show in the same mode attaches nothing twice.
  if (series_->attachedAxes().contains(other)) {
    series_->detachAxis(other);
    series_->attachAxis(wanted);
  }
  other->hide();
  wanted->show();
  series_->replace(points);
  iterations_->setRange(0, std::max<double>(4, static_cast<double>(residuals.size())));
  // Whole-number ticks: the labels are iteration counts.
  iterations_->applyNiceNumbers();
  // Residuals from 50 down to 3 give 1 to 100. Since high > low here, the two powers of ten always
  // differ.
  if (use_log) {
    // Whole decades, so that the axis has labelled ticks even when the residual falls by less
    // than ten.
    logarithmic_->setRange(std::pow(10.0, std::floor(std::log10(low))),
                           std::pow(10.0, std::ceil(std::log10(high))));
  } else {
    // Zero stays in range, with 5% of room above: a flat 2 gives 0 to 2.1, an empty list 0 to 1.
    linear_->setRange(std::min(0.0, low), high > 0 ? high * 1.05 : 1.0);
  }
}

}  // namespace pelimor::ui
