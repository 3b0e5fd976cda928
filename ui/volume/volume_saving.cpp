// The volume window's saves: each slice or the projection view as PNG or float TIFF, and the
// four panels as a figure in PNG, SVG or PDF, each written whole or not at all.
#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>
#include <QSvgGenerator>

#include <stdexcept>
#include <vector>

#include "controls/file_saving.h"
#include "files/tiff_file.h"
#include "views/svg_text.h"
#include "volume/volume_window.h"

namespace pelimor::ui {

namespace {

constexpr QSize kLeastFigure{900, 760};

QByteArray PngBytes(const QImage& image) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  if (!image.save(&buffer, "PNG"))
    throw std::runtime_error("The image could not be encoded as PNG");
  return bytes;
}

bool EndsWith(const QString& path, std::initializer_list<const char*> suffixes) {
  for (const char* suffix : suffixes) {
    if (path.endsWith(QLatin1String(suffix), Qt::CaseInsensitive))
      return true;
  }
  return false;
}

std::runtime_error Missing(const QString& what) {
  return std::runtime_error("There is no " + what.toStdString() +
                            " yet: it comes with \"Run\" or a file opened");
}

}  // namespace

Plane VolumeWindow::PlaneOf(const ImageView* view) const {
  if (view == projectionView) {
    if (!projections_)
      return {};
    const VolumeGeometry& g = projections_->geometry;
    const std::size_t per_view = static_cast<std::size_t>(g.RaysPerView());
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
  if (view->Picture().isNull())
    throw Missing(what + " image");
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
  if (!EndsWith(path, {".tif", ".tiff"})) {
    SaveWholeFile(path, PngBytes(view->Picture()));
    return;
  }
  const Plane plane = PlaneOf(view);
  if (plane.Empty())
    throw Missing(what + " image");
  // The values themselves, rounded to float as the format holds them.
  const std::vector<float> values(plane.values.begin(), plane.values.end());
  SaveWholeFile(
      path, QByteArray::fromStdString(files::EncodeFloatTiff(values, plane.columns, plane.rows)));
}

void VolumeWindow::RenderFigure(QPainter& painter, const QRectF& target, bool crisp) const {
  const double w = target.width() / 2;
  const double h = target.height() / 2;
  const ImageView* panels[] = {axialView, coronalView, sagittalView, projectionView};
  for (int i = 0; i < 4; ++i) {
    panels[i]->Render(painter,
                      QRectF(target.left() + (i % 2) * w, target.top() + (i / 2) * h, w, h), crisp);
  }
}

QByteArray VolumeWindow::FigureBytes(const QString& format) const {
  const QSize figure = (axialView->size().expandedTo(QSize(1, 1)) * 2).expandedTo(kLeastFigure);
  const QRectF whole(QPointF(0, 0), QSizeF(figure));
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  if (format == QLatin1String("svg")) {
    QSvgGenerator svg;
    svg.setOutputDevice(&buffer);
    svg.setSize(figure);
    svg.setViewBox(whole);
    svg.setTitle(windowTitle());
    QPainter painter(&svg);
    painter.setFont(font());
    painter.fillRect(whole, Qt::white);
    RenderFigure(painter, whole, true);
    painter.end();
    return JoinTextRuns(bytes);
  }
  if (format == QLatin1String("pdf")) {
    QPdfWriter pdf(&buffer);
    pdf.setResolution(72);
    pdf.setPageSize(QPageSize(QSizeF(figure), QPageSize::Point));
    pdf.setPageMargins(QMarginsF(0, 0, 0, 0));
    pdf.setTitle(windowTitle());
    QPainter painter(&pdf);
    // Lossless, or the voxels would blur into JPEG's blocks.
    painter.setRenderHint(QPainter::LosslessImageRendering);
    painter.setFont(font());
    RenderFigure(painter, whole, true);
    painter.end();
    return bytes;
  }
  QImage image(figure * 2, QImage::Format_RGB32);
  image.setDevicePixelRatio(2);
  image.fill(Qt::white);
  QPainter painter(&image);
  painter.setFont(font());
  RenderFigure(painter, whole, false);
  painter.end();
  return PngBytes(image);
}

void VolumeWindow::SaveFigure() {
  if (axialView->Picture().isNull())
    throw Missing(QStringLiteral("figure"));
  const QString path =
      askSavePath(this, QStringLiteral("Save the figure"),
                  QStringLiteral("PNG images (*.png);;SVG drawings (*.svg);;PDF documents (*.pdf)"),
                  QStringLiteral("volume.png"));
  if (path.isEmpty())
    return;
  const QString format = EndsWith(path, {".svg"})   ? QStringLiteral("svg")
                         : EndsWith(path, {".pdf"}) ? QStringLiteral("pdf")
                                                    : QStringLiteral("png");
  SaveWholeFile(path, FigureBytes(format));
}

}  // namespace pelimor::ui
