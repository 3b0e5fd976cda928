/*
 * Holds the inputs and the image on show and turns them into texts, value ranges and picked rays.
 * Snapshots replace these two piece by piece while a run is going, and the finished outcome then
 * replaces both, so the const readers need not know which stage they are in. Readers of a sinogram
 * pixel check its indices with HasPoint before they touch the lists. Nothing here locks, so all
 * calls belong on one thread.
 */
#include "tomography/tomography_model.h"

#include <algorithm>

#include "views/shown_number.h"

namespace pelimor::ui {

namespace {

QString Number(double value, const NumberFormat& format, bool exact) {
  return exact ? ShownReal(value, format) : ShortReal(value, format);
}

ValueRange Union(ValueRange a, ValueRange b) {
  return {std::min(a.low, b.low), std::max(a.high, b.high)};
}

}  // namespace

TomographyModel::Taken TomographyModel::Take(JobControl::Snapshot snapshot) {
  Taken taken;
  // Inputs go first because they clear the old image: a snapshot that brings both parts then keeps
  // its reconstruction, while the reverse order would wipe the one just stored.
  if (snapshot.inputs) {
    inputs_ = std::move(*snapshot.inputs);
    reconstruction_ = {};
    outcome_.reset();
    taken.inputs = true;
  }
  if (snapshot.reconstruction) {
    reconstruction_ = std::move(*snapshot.reconstruction);
    taken.reconstruction = true;
    taken.residuals = std::move(snapshot.residuals);
  }
  return taken;
}

// Copies the inputs and the image out of the stored outcome, so the readers go on using the same
// two members as during the run.
void TomographyModel::Finish(TomographyOutcome outcome) {
  outcome_ = std::move(outcome);
  inputs_ = outcome_->inputs;
  reconstruction_ = outcome_->reconstruction;
}

Plane TomographyModel::Difference() const {
  const Plane& a = reconstruction_;
  const Plane& b = inputs_.values;
  // Equal value counts keep the index into b within bounds in the loop below.
  if (a.Empty() || a.values.size() != b.values.size())
    return {};
  Plane d{a.rows, a.columns, std::vector<double>(a.values.size())};
  for (std::size_t i = 0; i < a.values.size(); ++i)
    d.values[i] = a.values[i] - b.values[i];
  return d;
}

std::pair<ValueRange, ValueRange> TomographyModel::Ranges(RangeMode mode, ValueRange fixed) const {
  // By default each image over its own range: a backprojection's values are of another
  // magnitude than the cells', and one scale would leave the smaller image black.
  ValueRange values_range = RangeOf(inputs_.values);
  ValueRange reconstruction_range = RangeOf(reconstruction_);
  switch (mode) {
    case RangeMode::kEach:
      break;
    case RangeMode::kShared:
      // With values over 0 to 1 and a reconstruction over -0.2 to 1.1, both images get -0.2 to
      // 1.1. Without a reconstruction the values keep their own range.
      if (!reconstruction_.Empty())
        values_range = reconstruction_range = Union(values_range, reconstruction_range);
      break;
    case RangeMode::kFixed:
      values_range = reconstruction_range = fixed;
      break;
  }
  return {values_range, reconstruction_range};
}

std::optional<std::pair<ImageView::Axis, ImageView::Axis>> TomographyModel::SinogramAxes() const {
  if (inputs_.angles.empty() || inputs_.offsets.empty())
    return std::nullopt;
  // The first two angles set the step for the whole axis: 0 and 1.5 give 1.5. A single angle has
  // no difference to take, so it gets 1, and a difference of 0 is also replaced by 1 below.
  const double angle_step =
      inputs_.angles.size() > 1 ? inputs_.angles[1].degrees - inputs_.angles[0].degrees : 1;
  const double ray_step = inputs_.offsets.size() > 1 ? inputs_.offsets[1] - inputs_.offsets[0] : 1;
  return std::pair(
      ImageView::Axis{QStringLiteral("%1 (%2)").arg(inputs_.offsetName, inputs_.offsetUnit),
                      inputs_.offsets[0], ray_step},
      ImageView::Axis{QStringLiteral("θ (degrees)"), inputs_.angles[0].degrees,
                      angle_step != 0 ? angle_step : 1});
}

QString TomographyModel::CellText(int row, int column, const NumberFormat& format,
                                  bool exact) const {
  if (!inputs_.values.Contains(row, column))
    return QString();
  QString text = QStringLiteral("row %1, column %2: true %3")
                     .arg(row + 1)
                     .arg(column + 1)
                     .arg(Number(inputs_.values.At(row, column), format, exact));
  if (reconstruction_.Contains(row, column))
    text += QStringLiteral(", reconstructed %1")
                .arg(Number(reconstruction_.At(row, column), format, exact));
  return text;
}

// The sinogram, the angles and the offsets are separate containers, so an index has to fit each
// one it is used on. A negative index cast to size_t becomes huge and fails the comparison too.
bool TomographyModel::HasPoint(int angle, int ray) const {
  return inputs_.sinogram.Contains(angle, ray) &&
         static_cast<std::size_t>(angle) < inputs_.angles.size() &&
         static_cast<std::size_t>(ray) < inputs_.offsets.size();
}

QString TomographyModel::SinogramText(int angle, int ray, const NumberFormat& format,
                                      bool exact) const {
  if (!HasPoint(angle, ray))
    return QString();
  // Passing the strings in one call fills the markers in a single pass, so a percent sign and
  // digit inside an argument are not taken for a marker.
  return QStringLiteral("θ = %1°, %2 = %3 %4: ray sum %5")
      .arg(QString::fromStdString(inputs_.angles[static_cast<std::size_t>(angle)].text),
           inputs_.offsetName,
           Number(inputs_.offsets[static_cast<std::size_t>(ray)], format, exact),
           inputs_.offsetUnit, Number(inputs_.sinogram.At(angle, ray), format, exact));
}

// Indexes the angles and offsets without a check, so a caller must have had HasPoint return true
// first. Indices 0 and 4 of a 180 by 91 sinogram read "angle 1 of 180" and "ray 5 of 91".
QString TomographyModel::WhichRay(int angle, int ray, const NumberFormat& format,
                                  bool exact) const {
  return QStringLiteral("θ = %1 (angle %2 of %3), ray %4 of %5, %6 = %7")
      .arg(QString::fromStdString(inputs_.angles[static_cast<std::size_t>(angle)].text))
      .arg(angle + 1)
      .arg(inputs_.sinogram.rows)
      .arg(ray + 1)
      .arg(inputs_.sinogram.columns)
      .arg(inputs_.offsetName,
           Number(inputs_.offsets[static_cast<std::size_t>(ray)], format, exact));
}

QString TomographyModel::SinogramPointText(int angle, int ray, const NumberFormat& format,
                                           bool exact) const {
  if (!HasPoint(angle, ray))
    return QString();
  return QStringLiteral("%1: sum %2")
      .arg(WhichRay(angle, ray, format, exact),
           Number(inputs_.sinogram.At(angle, ray), format, exact));
}

std::optional<PickedRay> TomographyModel::PickRay(int angle, int ray,
                                                  const NumberFormat& format) const {
  // The geometry pointer is null until a run has delivered its inputs, and without it a pixel
  // cannot be traced back to a ray.
  if (!HasPoint(angle, ray) || !inputs_.geometry)
    return std::nullopt;
  const RunGeometry& geometry = *inputs_.geometry;
  PickedRay picked;
  picked.ray = BeamRay(geometry, angle, ray);
  picked.inCells = RayInCells(geometry, picked.ray);
  picked.format = format;
  picked.terms = RayTerms(geometry, picked.ray, picked.format);
  picked.blockLength = geometry.beam.blockLength;
  picked.cellCount = geometry.beam.cellCount;
  picked.caption = WhichRay(angle, ray, format, true);
  return picked;
}

QString TomographyModel::DoneText() const {
  QString text = QStringLiteral("Done: N = %1, %2 angles × %3 rays")
                     .arg(inputs_.values.rows)
                     .arg(inputs_.sinogram.rows)
                     .arg(inputs_.sinogram.columns);
  // What the run took follows a semicolon as part of the same sentence, while each warning starts
  // a new one after a full stop. Empty texts add no separator.
  if (!inputs_.taken.isEmpty())
    text += QStringLiteral("; ") + inputs_.taken;
  for (const QString& warning : {inputs_.saturation, inputs_.warning}) {
    if (!warning.isEmpty())
      text += QStringLiteral(". ") + warning;
  }
  return text;
}

}  // namespace pelimor::ui
