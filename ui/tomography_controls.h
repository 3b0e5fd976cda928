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

#include "colour_map.h"
#include "tomography_job.h"

namespace pelimor::ui {

class ResidualPlot;

class TomographyControls : public QWidget {
  Q_OBJECT

 public:
  explicit TomographyControls(QWidget* parent);

  PhantomChoice Phantom() const;
  Method ChosenMethod() const;
  Filter ChosenFilter() const;
  Interpolation ChosenInterpolation() const;
  ColourMap ChosenColourMap() const;
  // Spacing and relaxation are number texts of the window's locale; these parse them and
  // throw NumberTextError or std::invalid_argument with a message naming the field.
  double Spacing(const NumberFormat& format) const;
  double Relaxation(const NumberFormat& format) const;
  // Fills in everything but the parts that come from the main window.
  void Fill(TomographySetup& setup, const NumberFormat& format) const;

  void SetRunning(bool running);
  void ShowProgress(std::int64_t done, std::int64_t total);
  void ShowErrors(const QString& rmse, const QString& max_error);

  QComboBox* phantom;
  QSpinBox* size;  // N of a phantom
  QPushButton* writePhantom;
  QRadioButton* sweepAngles;
  QRadioButton* countAngles;
  QSpinBox* angleCount;
  QSpinBox* rays;      // 0: automatic
  QLineEdit* spacing;  // empty: L
  QComboBox* raysFrom;
  QComboBox* method;
  QComboBox* filter;
  QComboBox* interpolation;  // of bp and fbp
  QSpinBox* iterations;
  QLineEdit* relaxation;
  QCheckBox* nonNegative;
  QComboBox* colourMap;
  QPushButton* run;
  QPushButton* cancel;
  QProgressBar* progress;
  QLabel* rmse;
  QLabel* maxError;
  ResidualPlot* residualPlot;

 signals:
  void ColourMapChanged();

 private:
  void FollowRelaxationDefault();
  void UpdateEnabled();

  QString shownRelaxationDefault_;
};

}  // namespace pelimor::ui
