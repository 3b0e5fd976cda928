/*
 * Builds the column of fields that describe a tomography run and turns what they hold into a
 * TomographySetup. The constructor makes the widgets, lays them out and connects the signals that
 * grey fields and swap a method's defaults. Choices are read by casting a box's row to an enum or
 * by testing the row's number, so the order of the rows is part of the code. Number fields stay
 * text until a reading method parses them, and a bad one throws there. What can be edited is
 * derived from the current choices alone, again after each change to one of them.
 */
#include "tomography/tomography_controls.h"

#include <QButtonGroup>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include <cmath>
#include <stdexcept>
#include <string>

#include "controls/boxes.h"
#include "text/number_text.h"
#include "views/residual_plot.h"
#include "views/shown_number.h"

namespace pelimor::ui {

namespace {

// Adds the rows in the order given, so that a row's number can stand for an enum value. The first
// row added becomes the current one, which makes row 0 the default of a box whose index is not set
// afterwards.
QComboBox* MakeChoice(QWidget* parent, std::initializer_list<const char*> texts) {
  auto* box = new QComboBox(parent);
  for (const char* text : texts)
    box->addItem(QString::fromUtf8(text));
  return box;
}

QSpinBox* MakeSpin(QWidget* parent, int low, int high, int value) {
  auto* spin = new QSpinBox(parent);
  // The range comes first because setValue clamps to it: within the 0 to 99 a QSpinBox starts
  // with, a value of 180 would become 99.
  spin->setRange(low, high);
  spin->setValue(value);
  return spin;
}

// A positive, finite number typed into a field; empty gives fallback.
double PositiveField(const QLineEdit* edit, const char* name, const NumberFormat& format,
                     double fallback) {
  // Blanks alone count as empty. The fallback is returned unchecked, so a caller can pass 0 as a
  // mark for "not given" although a typed 0 is refused.
  const std::string text = edit->text().trimmed().toStdString();
  if (text.empty())
    return fallback;
  const long double value = ParseReal(edit->text().toStdString(), format);
  // Written as a negation so that NaN, which compares false with everything, is refused too.
  // Finiteness is tested after the cast, since a number such as 1e400 can fit a wide long double
  // and still be infinite as a double.
  if (!(value > 0) || !std::isfinite(static_cast<double>(value))) {
    throw std::invalid_argument(std::string("The ") + name +
                                " must be a positive finite number (it is " + text + ")");
  }
  return static_cast<double>(value);
}

// Unlike PositiveField this has no fallback: an empty field is an error, while zero and negative
// numbers pass.
double FiniteField(const QLineEdit* edit, const char* name, const NumberFormat& format) {
  const std::string text = edit->text().trimmed().toStdString();
  if (text.empty())
    throw std::invalid_argument(std::string("The ") + name + " is empty");
  const long double value = ParseReal(edit->text().toStdString(), format);
  if (!std::isfinite(static_cast<double>(value)))
    throw std::invalid_argument(std::string("The ") + name + " must be a finite number (it is " +
                                text + ")");
  return static_cast<double>(value);
}

}  // namespace

TomographyControls::TomographyControls(QWidget* parent) : QWidget(parent) {
  phantom = MakeChoice(this, {"Shepp–Logan", "disc", "square", "single cell", "from the grid"});
  size = MakeSpin(this, 1, 1000, 64);
  writePhantom = new QPushButton(QStringLiteral("Write phantom into the grid"), this);
  sweepAngles = new QRadioButton(QStringLiteral("main window's start, step, end"), this);
  countAngles = new QRadioButton(QStringLiteral("count over [0, 180)"), this);
  countAngles->setChecked(true);
  // The layouts below change the buttons' parent. The group keeps exactly one of the two checked
  // whatever that parent is, so testing either button tells which is chosen.
  auto* angle_choice = new QButtonGroup(this);
  angle_choice->addButton(sweepAngles);
  angle_choice->addButton(countAngles);
  angleCount = MakeSpin(this, 1, 100000, 180);
  // The special text replaces the number at the spin box's minimum only, so 0 has to stay the low
  // end for the automatic count to be shown in words. The high end is 2^22 = 4194304.
  rays = MakeSpin(this, 0, 1 << 22, 0);
  rays->setSpecialValueText(QStringLiteral("cover the grid"));
  spacing = new QLineEdit(this);
  spacing->setPlaceholderText(QStringLiteral("L (one ray per cell)"));
  raysFrom = MakeChoice(this, {"nominal (through the centre)", "from the pass's ray"});
  raysFrom->setToolTip(
      QStringLiteral("Nominal: the geometry a sinogram file states. From the pass: the main "
                     "window's ray, its ends rounded to whole pixels, and rays parallel to it."));
  // Read by row number in Fill and UpdateEnabled: 0 is the parallel beam, anything above it a fan,
  // and 2 the equiangular one.
  geometry = MakeChoice(this, {"parallel", "fan, flat", "fan, equiangular"});
  sourceDistance = new QLineEdit(this);
  sourceDistance->setPlaceholderText(QStringLiteral("D: 2 L N"));
  sourceDistance->setToolTip(QStringLiteral("Pixels from the source to the grid's centre"));
  detectorDistance = new QLineEdit(this);
  detectorDistance->setPlaceholderText(QStringLiteral("E: D"));
  detectorDistance->setToolTip(QStringLiteral("Pixels from the centre on to the detector"));
  data = MakeChoice(this, {"cells' sums", "analytic"});
  data->setToolTip(QStringLiteral("Analytic: the phantom's exact line integrals"));
  photons = new QLineEdit(this);
  photons->setPlaceholderText(QStringLiteral("I0: no noise"));
  photons->setToolTip(QStringLiteral("Photons per ray: Poisson counts of I0 exp(-sum x unit)"));
  seed = MakeSpin(this, 0, 2147483647, 0);
  seed->setToolTip(QStringLiteral("The noise's seed"));
  attenuationUnit = new QLineEdit(this);
  attenuationUnit->setPlaceholderText(QStringLiteral("unit: 10 / (N L)"));
  attenuationUnit->setToolTip(
      QStringLiteral("Sums times this are attenuations; 10 / (N L) lets e^-3 through the head"));
  method = new QComboBox(this);
  // The rows follow MethodTable while ChosenMethod casts the row to Method, so the table has to
  // list the methods in the enum's order.
  for (const MethodEntry& entry : MethodTable())
    method->addItem(QString::fromUtf8(entry.label.data(), qsizetype(entry.label.size())));
  method->setCurrentIndex(static_cast<int>(kDefaultMethod));
  // In the order of Filter and Interpolation.
  filter = MakeChoice(this, {"ramp", "Shepp–Logan", "cosine", "Hamming", "Hann", "none"});
  interpolation = MakeChoice(this, {"nearest", "linear", "cubic"});
  interpolation->setCurrentIndex(static_cast<int>(kDefaultInterpolation));
  iterations = MakeSpin(this, 1, 100000, kDefaultIterations);
  relaxation = new QLineEdit(this);
  nonNegative = new QCheckBox(QStringLiteral("non-negative"), this);
  // 0 stands for the table's default, which depends on the angles.
  subsets = MakeSpin(this, 0, kMaxAngleCount, 0);
  subsets->setSpecialValueText(QStringLiteral("8 or fewer"));
  subsets->setToolTip(QStringLiteral(
      "OSEM's ordered subsets of angles; 8 or fewer: 8, or one per angle when there are fewer"));
  lambda = new QLineEdit(this);
  lambda->setPlaceholderText(QStringLiteral("λ: 4 L² M / 90"));
  lambda->setToolTip(QStringLiteral(
      "TV's weight of the total variation; empty: 4 L² M / 90 for M angles, more below 10⁴ "
      "photons"));
  colourMap = MakeChoice(this, {"grey", "viridis", "magma", "cividis", "diverging"});
  // In the order of RangeMode; the last row, fixed, is the one that opens the two fields below.
  rangeMode = MakeChoice(this, {"each image its own", "values and reconstruction alike", "fixed"});
  rangeLow = new QLineEdit(QStringLiteral("0"), this);
  rangeHigh = new QLineEdit(QStringLiteral("1"), this);
  rangeLow->setToolTip(QStringLiteral("The value shown in the map's lowest colour"));
  rangeHigh->setToolTip(QStringLiteral("The value shown in the map's highest colour"));
  run = new QPushButton(QStringLiteral("Run"), this);
  run->setDefault(true);
  cancel = new QPushButton(QStringLiteral("Cancel"), this);
  progress = new QProgressBar(this);
  // One step with none done is an empty bar. A range of 0 to 0 would make Qt show its moving busy
  // bar instead.
  progress->setRange(0, 1);
  progress->setValue(0);
  rmse = new ReadoutLabel(this);
  maxError = new ReadoutLabel(this);
  // Room for the step's text, "iteration 100000 of 100000", without the bar growing.
  progress->setMinimumWidth(progress->fontMetrics().horizontalAdvance(
                                QStringLiteral("backprojection: row 10000 of 10000")) +
                            16);
  // Wide enough for a sign, six decimals and an exponent, so the labels need not grow when figures
  // replace the empty text.
  for (ReadoutLabel* label : {rmse, maxError})
    label->setMinimumWidth(label->fontMetrics().horizontalAdvance(QStringLiteral("-0.000000E-00")));
  residualPlot = new ResidualPlot(this);
  residualPlot->setMinimumHeight(160);

  // From here on the widgets are placed. A form makes its group box the parent of what is added to
  // it, and the box belongs to this widget, so Qt deletes the fields along with it; the member
  // pointers own nothing.
  auto* values = new QGroupBox(QStringLiteral("Values"), this);
  auto* values_form = new QFormLayout(values);
  values_form->addRow(QStringLiteral("Phantom"), phantom);
  values_form->addRow(QStringLiteral("N"), size);
  values_form->addRow(writePhantom);
  values_form->addRow(QStringLiteral("Data"), data);
  auto* noise_row = new QHBoxLayout;
  noise_row->addWidget(photons);
  noise_row->addWidget(attenuationUnit);
  values_form->addRow(QStringLiteral("Photons"), noise_row);
  values_form->addRow(QStringLiteral("Seed"), seed);

  auto* beam = new QGroupBox(QStringLiteral("Beam"), this);
  auto* beam_form = new QFormLayout(beam);
  beam_form->addRow(QStringLiteral("Angles"), sweepAngles);
  auto* count_row = new QHBoxLayout;
  count_row->addWidget(countAngles);
  count_row->addWidget(angleCount);
  beam_form->addRow(QString(), count_row);
  beam_form->addRow(QStringLiteral("Rays K"), rays);
  beam_form->addRow(QStringLiteral("Spacing"), spacing);
  beam_form->addRow(QStringLiteral("Rays from"), raysFrom);
  beam_form->addRow(QStringLiteral("Geometry"), geometry);
  auto* fan_row = new QHBoxLayout;
  fan_row->addWidget(sourceDistance);
  fan_row->addWidget(detectorDistance);
  beam_form->addRow(QStringLiteral("Fan D, E"), fan_row);

  auto* recon = new QGroupBox(QStringLiteral("Reconstruction"), this);
  auto* recon_form = new QFormLayout(recon);
  recon_form->addRow(QStringLiteral("Method"), method);
  recon_form->addRow(QStringLiteral("Filter"), filter);
  recon_form->addRow(QStringLiteral("Interpolation"), interpolation);
  recon_form->addRow(QStringLiteral("Iterations"), iterations);
  recon_form->addRow(QStringLiteral("Relaxation"), relaxation);
  recon_form->addRow(QString(), nonNegative);
  auto* statistical_row = new QHBoxLayout;
  statistical_row->addWidget(subsets);
  statistical_row->addWidget(new QLabel(QStringLiteral("λ"), this));
  statistical_row->addWidget(lambda);
  recon_form->addRow(QStringLiteral("Subsets"), statistical_row);

  auto* look = new QGroupBox(QStringLiteral("Colours"), this);
  auto* look_form = new QFormLayout(look);
  look_form->addRow(QStringLiteral("Map"), colourMap);
  look_form->addRow(QStringLiteral("Range"), rangeMode);
  auto* fixed_row = new QHBoxLayout;
  fixed_row->addWidget(rangeLow);
  fixed_row->addWidget(new QLabel(QStringLiteral("to"), this));
  fixed_row->addWidget(rangeHigh);
  look_form->addRow(QString(), fixed_row);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->addWidget(values);
  column->addWidget(beam);
  column->addWidget(recon);
  column->addWidget(look);
  // Spare height goes below the boxes. Run, Cancel, the progress, the errors and the residual
  // plot are placed by the window, where they stay in sight.
  column->addStretch(1);

  // setTabOrder takes one pair at a time, so the 28 fields need 27 calls, each starting where the
  // one before ended. A new field joins the chain only by being added to FieldsInOrder.
  const std::vector<QWidget*> fields = FieldsInOrder();
  for (std::size_t i = 1; i < fields.size(); ++i)
    setTabOrder(fields[i - 1], fields[i]);

  connect(phantom, &QComboBox::currentIndexChanged, this, [this] { UpdateEnabled(); });
  // The defaults follow the method just chosen, then the greying. This is connected after the box
  // got its first index, so that index did not set off these steps and the two Follow calls
  // further down make up for it.
  connect(method, &QComboBox::currentIndexChanged, this, [this] {
    FollowRelaxationDefault();
    FollowNonNegativeDefault();
    UpdateEnabled();
  });
  // clicked, unlike toggled, comes from the user only.
  connect(nonNegative, &QCheckBox::clicked, this, [this] { nonNegativeSet_ = true; });
  // Watching one button of the pair is enough: they are exclusive, so every switch toggles
  // countAngles.
  connect(countAngles, &QRadioButton::toggled, this, [this] { UpdateEnabled(); });
  connect(geometry, &QComboBox::currentIndexChanged, this, [this] { UpdateEnabled(); });
  connect(colourMap, &QComboBox::currentIndexChanged, this, &TomographyControls::ColourMapChanged);
  FollowRelaxationDefault();
  FollowNonNegativeDefault();
  connect(rangeMode, &QComboBox::currentIndexChanged, this, [this] {
    UpdateEnabled();
    emit RangeChanged();
  });
  for (QLineEdit* edit : {rangeLow, rangeHigh}) {
    connect(edit, &QLineEdit::editingFinished, this, [this, edit] {
      // editingFinished also comes when Return is pressed or the field is left with nothing
      // edited. The modified flag is set by the user's edits and not by setText, and so filters
      // those out. It is cleared before the signal, so Return followed by leaving the field
      // announces one change, not two.
      if (edit->isModified()) {
        edit->setModified(false);
        emit RangeChanged();
      }
    });
  }
  // Leaves the column idle. The call also runs UpdateEnabled, which greys the fields for the first
  // time, according to the defaults chosen above.
  SetRunning(false);
}

// Has to be kept in step with the rows the constructor adds. Run and Cancel are left out, as the
// window places them.
std::vector<QWidget*> TomographyControls::FieldsInOrder() const {
  return {phantom,        size,
          writePhantom,   data,
          photons,        attenuationUnit,
          seed,           sweepAngles,
          countAngles,    angleCount,
          rays,           spacing,
          raysFrom,       geometry,
          sourceDistance, detectorDistance,
          method,         filter,
          interpolation,  iterations,
          relaxation,     nonNegative,
          subsets,        lambda,
          colourMap,      rangeMode,
          rangeLow,       rangeHigh};
}

// The row's number is the enum's value, here and in the getters that follow, so a row may be moved
// or inserted only together with its enumerator.
PhantomChoice TomographyControls::Phantom() const {
  return static_cast<PhantomChoice>(phantom->currentIndex());
}

Method TomographyControls::ChosenMethod() const {
  return static_cast<Method>(method->currentIndex());
}

Filter TomographyControls::ChosenFilter() const {
  return static_cast<Filter>(filter->currentIndex());
}

Interpolation TomographyControls::ChosenInterpolation() const {
  return static_cast<Interpolation>(interpolation->currentIndex());
}

ColourMap TomographyControls::ChosenColourMap() const {
  return static_cast<ColourMap>(colourMap->currentIndex());
}

RangeMode TomographyControls::ChosenRangeMode() const {
  return static_cast<RangeMode>(rangeMode->currentIndex());
}

// Both ends are parsed before they are compared, the low one first, so a text that is no number is
// reported for its own field and not as a wrong order.
ValueRange TomographyControls::FixedRange(const NumberFormat& format) const {
  const double low = ReadField(rangeLow, "Range, low end",
                               [&] { return FiniteField(rangeLow, "range's low end", format); });
  const double high = ReadField(rangeHigh, "Range, high end",
                                [&] { return FiniteField(rangeHigh, "range's high end", format); });
  // Equal ends are refused as well: 1 to 1 leaves no span to spread the colours over. The error is
  // tied to the high field but quotes both texts as they were typed.
  if (!(low < high)) {
    throw FieldError(rangeHigh, "The range's low end must lie below its high end (they are " +
                                    rangeLow->text().trimmed().toStdString() + " and " +
                                    rangeHigh->text().trimmed().toStdString() + ")");
  }
  return {low, high};
}

// An empty field gives 0, which cannot be typed here without an error, so the setup can tell a
// spacing left to the default from a chosen one.
double TomographyControls::Spacing(const NumberFormat& format) const {
  return ReadField(spacing, "Spacing",
                   [&] { return PositiveField(spacing, "ray spacing", format, 0); });
}

// An empty field takes the default of the method chosen now, so the result depends on the method
// box as well as on the text.
double TomographyControls::Relaxation(const NumberFormat& format) const {
  return ReadField(relaxation, "Relaxation", [&] {
    return PositiveField(relaxation, "relaxation", format, DefaultRelaxation(ChosenMethod()));
  });
}

void TomographyControls::FollowRelaxationDefault() {
  // A relaxation left at one method's default takes the next method's; a typed one stays.
  const QString shown =
      ShownReal(DefaultRelaxation(ChosenMethod()), NumberFormat{DecimalSeparatorFromLocale()});
  const QString text = relaxation->text().trimmed();
  // The texts are compared, not the numbers. If the old default is shown as 0.5, a field reading
  // 0.5 takes the new default while 0.50 counts as typed and stays. On the first call the field is
  // empty and is simply filled.
  if (text.isEmpty() || text == shownRelaxationDefault_)
    relaxation->setText(shown);
  // Stored even when a typed value was kept: should the user later type this default, the next
  // change of method takes it for one and replaces it.
  shownRelaxationDefault_ = shown;
}

// setChecked emits toggled but not clicked, so moving the box here leaves nonNegativeSet_ false
// and the next method can move it again. Once the user has clicked, nothing in this class clears
// the flag.
void TomographyControls::FollowNonNegativeDefault() {
  // As the relaxation: the box shows the method's floor at 0 until the user sets it.
  if (!nonNegativeSet_)
    nonNegative->setChecked(DefaultNonNegative(ChosenMethod()));
}

// Reads the fields one after another and stops at the first that throws. The setup is then partly
// filled, new values before that field and old ones after it, so a caller that catches the error
// should discard it.
void TomographyControls::Fill(TomographySetup& setup, const NumberFormat& format) const {
  setup.phantom = Phantom();
  setup.cellCount = size->value();
  setup.sweepAngles = sweepAngles->isChecked();
  setup.angleCount = angleCount->value();
  setup.rays = rays->value();
  setup.spacing = Spacing(format);
  setup.raysFrom = raysFrom->currentIndex() == 1 ? RaysFrom::kPass : RaysFrom::kNominal;
  setup.method = ChosenMethod();
  setup.filter = ChosenFilter();
  setup.interpolation = ChosenInterpolation();
  setup.iterations = iterations->value();
  setup.relaxation = Relaxation(format);
  setup.nonNegative = nonNegative->isChecked();
  // Row 1 gives a fan with kFlat and row 2 a fan with kEquiangular; row 0 gives no fan, with the
  // detector at kFlat.
  setup.fan = geometry->currentIndex() > 0;
  setup.detector = geometry->currentIndex() == 2 ? Detector::kEquiangular : Detector::kFlat;
  setup.sourceDistance = ReadField(sourceDistance, "Fan D", [&] {
    return PositiveField(sourceDistance, "source distance", format, 0);
  });
  // Empty gives -1 here where the other distances give 0, so that a typed 0, a detector through
  // the centre, stays distinct from a field left empty.
  setup.detectorDistance = ReadField(detectorDistance, "Fan E", [&] {
    return detectorDistance->text().trimmed().isEmpty()
               ? -1.0
               : static_cast<double>(ParseReal(detectorDistance->text().toStdString(), format));
  });
  setup.analytic = data->currentIndex() == 1;
  setup.photons = ReadField(photons, "Photons",
                            [&] { return PositiveField(photons, "photon count", format, 0); });
  // The spin box holds 0 to 2147483647, so the cast cannot change the value.
  setup.seed = static_cast<std::uint32_t>(seed->value());
  setup.attenuationUnit = ReadField(attenuationUnit, "Photons, unit", [&] {
    return PositiveField(attenuationUnit, "attenuation unit", format, 0);
  });
  setup.subsets = subsets->value();
  // Cleared first, since the setup may come with a weight already in it; an empty field then
  // leaves none. The absence needs an optional because 0 is itself a weight that can be typed.
  setup.lambda.reset();
  if (!lambda->text().trimmed().isEmpty()) {
    setup.lambda = ReadField(lambda, "λ", [&] {
      const double value = static_cast<double>(ParseReal(lambda->text().toStdString(), format));
      // Negated so that NaN is refused along with negative numbers; infinity passes the first test
      // and is caught by the second.
      if (!(value >= 0) || !std::isfinite(value))
        throw std::invalid_argument("The TV weight λ must be 0 or more (it is " +
                                    lambda->text().trimmed().toStdString() + ")");
      return value;
    });
  }
  setup.format = format;
}

// Cancel is the only button that follows the run. UpdateEnabled takes no account of it, so the
// fields can still be edited while a run is going.
void TomographyControls::SetRunning(bool running) {
  cancel->setEnabled(running);
  // A value left by a run, such as 1000, lies outside this range, and Qt then resets the bar. The
  // step's text is not touched here.
  if (!running)
    progress->setRange(0, 1);
  UpdateEnabled();
}

void TomographyControls::ShowProgress(std::int64_t done, std::int64_t total, const QString& step) {
  // A QProgressBar counts in int; the fraction is what the user sees.
  constexpr int kSteps = 1000;
  progress->setRange(0, kSteps);
  // Multiplied before dividing, as done / total in integers would stay 0 until the end. Iteration
  // 37 of 100 gives 37 * 1000 / 100 = 370, which %p shows as 37. An unknown total of 0 gives an
  // empty bar instead of a division by zero.
  progress->setValue(total > 0 ? static_cast<int>(done * kSteps / total) : 0);
  // The bar's text is a format, whose only fields are %p, %v and %m: the steps have none.
  progress->setFormat(step.isEmpty() ? QStringLiteral("%p%") : step);
}

void TomographyControls::ShowErrors(double rmse_value, double max_error,
                                    const NumberFormat& format) {
  rmse->SetReadout(ShortReal(rmse_value, format), ShownReal(rmse_value, format));
  maxError->SetReadout(ShortReal(max_error, format), ShownReal(max_error, format));
}

void TomographyControls::ClearErrors() {
  rmse->ClearReadout();
  maxError->ClearReadout();
}

// Works everything out anew from the boxes and keeps no memory of the state before, so a second
// call changes nothing. A new condition for greying a field belongs here, together with a
// connection that calls this when its source changes.
void TomographyControls::UpdateEnabled() {
  const bool from_grid = Phantom() == PhantomChoice::kFromGrid;
  size->setEnabled(!from_grid);
  writePhantom->setEnabled(!from_grid);
  angleCount->setEnabled(countAngles->isChecked());
  // A field the method does not read is greyed, and not given to the run.
  const MethodEntry& m = EntryOf(ChosenMethod());
  filter->setEnabled(m.Uses(MethodOption::kFilter));
  interpolation->setEnabled(m.Uses(MethodOption::kInterpolation));
  iterations->setEnabled(m.Uses(MethodOption::kIterations));
  relaxation->setEnabled(m.Uses(MethodOption::kRelaxation));
  nonNegative->setEnabled(m.Uses(MethodOption::kNonNegative));
  subsets->setEnabled(m.Uses(MethodOption::kSubsets));
  lambda->setEnabled(m.Uses(MethodOption::kLambda));
  const bool fan = geometry->currentIndex() > 0;
  raysFrom->setEnabled(!fan);
  // Only the label changes, and angleCount keeps its number: 180 angles over a half turn are 1
  // degree apart, over a full turn 2 degrees.
  countAngles->setText(fan ? QStringLiteral("count over [0, 360)")
                           : QStringLiteral("count over [0, 180)"));
  sourceDistance->setEnabled(fan);
  detectorDistance->setEnabled(fan);
  // The spacing's meaning follows the geometry: a distance for parallel rays, a pitch on the flat
  // detector, degrees on the equiangular one. Only the hint is switched; a number already typed
  // stays as it is.
  spacing->setPlaceholderText(!fan ? QStringLiteral("L (one ray per cell)")
                              : geometry->currentIndex() == 1
                                  ? QStringLiteral("pitch: one cell at the centre")
                                  : QStringLiteral("degrees: one cell at the centre"));
  // A method that does not iterate has no residuals to plot, so the plot is hidden and gives its
  // room back to the layout.
  residualPlot->setVisible(m.iterates);
  // Greyed range fields keep their text, so going back to the fixed range finds the ends typed
  // earlier.
  const bool fixed = ChosenRangeMode() == RangeMode::kFixed;
  rangeLow->setEnabled(fixed);
  rangeHigh->setEnabled(fixed);
}

}  // namespace pelimor::ui
