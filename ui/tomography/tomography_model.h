// What the tomography window shows, apart from its widgets: the inputs and the reconstruction
// of the run shown (also while it is going), the last finished run, and the texts and ranges
// made from them.
#pragma once

#include <QLineF>
#include <QString>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "pass/cell_table.h"
#include "text/number_text.h"
#include "tomography/tomography_controls.h"
#include "tomography/tomography_job.h"
#include "tomography/tomography_run.h"
#include "views/colour_map.h"
#include "views/image_view.h"

namespace pelimor::ui {

// A ray of the sinogram that the user picked, in the main picture's pixels, with its met cells.
struct PickedRay {
  Ray ray;
  QLineF inCells;  // the same line over the images, in cells from the grid's top-left corner
  std::vector<Term> terms;
  std::int32_t blockLength = 0;
  std::int32_t cellCount = 0;
  QString caption;      // which ray: its angle, number and offset
  NumberFormat format;  // of the terms' texts
};

class TomographyModel {
 public:
  // What a snapshot of the run brought: new inputs (the last run's outcome, ray and errors no
  // longer belong), a newer reconstruction with its residuals.
  struct Taken {
    bool inputs = false;
    bool reconstruction = false;
    std::vector<double> residuals;
  };
  Taken Take(JobControl::Snapshot snapshot);
  // The run has finished: its outcome is shown from now on.
  void Finish(TomographyOutcome outcome);

  // The last finished run, while its inputs are shown.
  const TomographyOutcome* Outcome() const { return outcome_ ? &*outcome_ : nullptr; }
  const RunInputs& Inputs() const { return inputs_; }
  const Plane& Reconstruction() const { return reconstruction_; }
  // Reconstruction − values; empty while there is no reconstruction of the values' size.
  Plane Difference() const;

  // The ranges of the values' and the reconstruction's images.
  std::pair<ValueRange, ValueRange> Ranges(RangeMode mode, ValueRange fixed) const;
  // The sinogram's axes: rays across, angles down; nullopt before a run has shown any.
  std::optional<std::pair<ImageView::Axis, ImageView::Axis>> SinogramAxes() const;

  // Numbers in these texts have all the log's digits when exact, six otherwise.
  // Row and column counted from 1, as the grid counts them, with both values; empty outside.
  QString CellText(int row, int column, const NumberFormat& format, bool exact = true) const;
  // The angle, offset and sum of a sinogram pixel; empty outside.
  QString SinogramText(int angle, int ray, const NumberFormat& format, bool exact = true) const;
  // Which ray a sinogram pixel is, with its sum; empty outside.
  QString SinogramPointText(int angle, int ray, const NumberFormat& format,
                            bool exact = true) const;
  // The ray of a sinogram pixel with its cells, once the run has said where its rays go.
  std::optional<PickedRay> PickRay(int angle, int ray, const NumberFormat& format) const;
  // The finished run's size, and what it warns of.
  QString DoneText() const;

  // The scene (L, N) that the main picture shows, once a pass has drawn one.
  void PictureShows(std::int32_t block_length, std::int32_t cell_count) {
    shown_scene_ = std::pair(block_length, cell_count);
  }
  bool PictureShowsScene(std::int32_t block_length, std::int32_t cell_count) const {
    return shown_scene_ == std::pair(block_length, cell_count);
  }
  bool PictureShowsSceneOf(const PickedRay& picked) const {
    return PictureShowsScene(picked.blockLength, picked.cellCount);
  }

 private:
  QString WhichRay(int angle, int ray, const NumberFormat& format, bool exact) const;
  bool HasPoint(int angle, int ray) const;

  std::optional<TomographyOutcome> outcome_;
  RunInputs inputs_;
  Plane reconstruction_;
  std::optional<std::pair<std::int32_t, std::int32_t>> shown_scene_;
};

}  // namespace pelimor::ui
