// The controls of the tomography window: what to project, over which angles and rays, how to
// reconstruct, and how to colour the images.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QWidget>

#include <vector>

#include "tomography/tomography_job.h"
#include "views/colour_map.h"
#include "views/readout_label.h"

namespace pelimor::ui {

class ResidualPlot;

// How the values' and the reconstruction's colours are scaled: each image over its own range,
// both over the range of the two together, or over the fixed range typed in (a window).
enum class RangeMode { kEach, kShared, kFixed };

class TomographyControls : public QWidget {
  Q_OBJECT

 public:
  explicit TomographyControls(QWidget* parent);

  PhantomChoice Phantom() const;
  Method ChosenMethod() const;
  Filter ChosenFilter() const;
  Interpolation ChosenInterpolation() const;
  ColourMap ChosenColourMap() const;
  RangeMode ChosenRangeMode() const;
  // The fixed range's fields; throws NumberTextError or std::invalid_argument naming the field
  // when they are not two finite numbers, the first below the second.
  ValueRange FixedRange(const NumberFormat& format) const;
  // Spacing and relaxation are number texts of the window's locale; these parse them and
  // throw NumberTextError or std::invalid_argument with a message naming the field.
  double Spacing(const NumberFormat& format) const;
  double Relaxation(const NumberFormat& format) const;
  // Fills in everything but the parts that come from the main window.
  void Fill(TomographySetup& setup, const NumberFormat& format) const;

  // The fields in the order the column shows them, which Tab follows.
  std::vector<QWidget*> FieldsInOrder() const;

  void SetRunning(bool running);
  // The bar's share done, and what it says: the step ("iteration 37 of 100"); empty: the share.
  void ShowProgress(std::int64_t done, std::int64_t total, const QString& step = QString());
  // Six digits shown, the exact ones in the tooltip and a copy.
  void ShowErrors(double rmse, double max_error, const NumberFormat& format);
  void ClearErrors();

  QComboBox* phantom;
  QSpinBox* size;  // N of a phantom
  QPushButton* writePhantom;
  QRadioButton* sweepAngles;
  QRadioButton* countAngles;
  QSpinBox* angleCount;
  QSpinBox* rays;      // 0: automatic
  QLineEdit* spacing;  // empty: L
  QComboBox* raysFrom;
  QComboBox* geometry;          // parallel, fan on a flat detector, fan on an arc
  QLineEdit* sourceDistance;    // empty: 2 L N
  QLineEdit* detectorDistance;  // empty: D
  QComboBox* data;              // the cells' sums or the phantom's line integrals
  QLineEdit* photons;           // empty: no noise
  QSpinBox* seed;
  QLineEdit* attenuationUnit;  // empty: 10 / (N L)
  QComboBox* method;
  QComboBox* filter;
  QComboBox* interpolation;  // of bp and fbp
  QSpinBox* iterations;
  QLineEdit* relaxation;
  QCheckBox* nonNegative;
  QSpinBox* subsets;  // OSEM
  QLineEdit* lambda;  // TV
  QComboBox* colourMap;
  QComboBox* rangeMode;
  QLineEdit* rangeLow;
  QLineEdit* rangeHigh;
  QPushButton* run;
  QPushButton* cancel;
  QProgressBar* progress;
  ReadoutLabel* rmse;
  ReadoutLabel* maxError;
  ResidualPlot* residualPlot;

 signals:
  void ColourMapChanged();
  // The range mode changed, or a fixed range's field was left after an edit.
  void RangeChanged();

 private:
  void FollowRelaxationDefault();
  void FollowNonNegativeDefault();
  void UpdateEnabled();

  QString shownRelaxationDefault_;
  bool nonNegativeSet_ = false;  // the user clicked the box: it no longer follows the method
};

}  // namespace pelimor::ui
