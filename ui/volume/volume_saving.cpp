// The volume window's saves: each slice or the projection view as PNG or float TIFF, and the
// four panels as a figure in PNG, SVG or PDF, each written whole or not at all.
#include <stdexcept>
#include <vector>

#include "controls/file_saving.h"
#include "views/figure_saving.h"
#include "volume/volume_window.h"

namespace pelimor::ui {

namespace {

// Returns the error for the caller to throw, so that the throw stays visible where the control
// flow ends.
std::runtime_error Missing(const QString& what) {
  return std::runtime_error("There is no " + what.toStdString() +
                            " yet: it comes with \"Run\" or a file opened");
}

}  // namespace

// Cuts the values behind a panel out of the data again, so a float file gets the numbers
// themselves and not the colours of the picture. An empty plane means there is nothing to cut
// from.
Plane VolumeWindow::PlaneOf(const ImageView* view) const {
  if (view == projectionView) {
    if (!projections_)
      return {};
    const VolumeGeometry& g = projections_->geometry;
    const std::size_t per_view = static_cast<std::size_t>(g.RaysPerView());
    // Views lie one after another, so view 3 starts at 3 x RaysPerView() values.
    const auto first =
        projections_->values.begin() +
        static_cast<std::ptrdiff_t>(per_view * static_cast<std::size_t>(viewSlider->value()));
    return {g.detectorRows, g.detectorColumns,
            std::vector<double>(first, first + static_cast<std::ptrdiff_t>(per_view))};
  }
  const VolumeData* shown = Shown();
  if (shown == nullptr)
    return {};
  if (view == axialView)
    return SliceOf(*shown, SliceAxis::kAxial, cross_[0]);
  if (view == coronalView)
    return SliceOf(*shown, SliceAxis::kCoronal, cross_[1]);
  return SliceOf(*shown, SliceAxis::kSagittal, cross_[2]);
}

void VolumeWindow::SaveImage(const ImageView* view) {
  const QString what = view->Title().toLower();
  // Refused before the dialog, so nobody picks a name for an image that does not exist.
  if (view->Picture().isNull())
    throw Missing(what + " image");
  // The index that tells this image from its neighbours goes into the suggested name: the axial
  // slice 32 gives "axial-32.png".
  const int at = view == axialView      ? cross_[0]
                 : view == coronalView  ? cross_[1]
                 : view == sagittalView ? cross_[2]
                                        : viewSlider->value();
  const QString path =
      askSavePath(this, QStringLiteral("Save the %1 image").arg(what),
                  QStringLiteral("PNG images (*.png);;32-bit float TIFF images (*.tif *.tiff)"),
                  QStringLiteral("%1-%2.png").arg(what).arg(at));
  if (path.isEmpty())
    return;
  if (!WriteImageFile(path, view->Picture(), PlaneOf(view)))
    throw Missing(what + " image");
}

QByteArray VolumeWindow::FigureBytes(const QString& format) const {
  return FigureFileBytes(format, {axialView, coronalView, sagittalView, projectionView}, font(),
                         windowTitle());
}

void VolumeWindow::SaveFigure() {
  // The axial panel answers for all three slices, since ShowSlices fills them together.
  if (axialView->Picture().isNull())
    throw Missing(QStringLiteral("figure"));
  const QString path =
      askSavePath(this, QStringLiteral("Save the figure"),
                  QStringLiteral("PNG images (*.png);;SVG drawings (*.svg);;PDF documents (*.pdf)"),
                  QStringLiteral("volume.png"));
  if (path.isEmpty())
    return;
  // The bytes are complete before the file is touched, in the format that the chosen name asks
  // for.
  SaveWholeFile(path, FigureBytes(FigureFormatOf(path)));
}

}  // namespace pelimor::ui
