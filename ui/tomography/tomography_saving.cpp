// The tomography window's File menu: the figure, each image, the sinogram, the reconstruction
// and the system matrix, each written whole or not at all.
#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>
#include <QSvgGenerator>

#include <stdexcept>
#include <string>
#include <vector>

#include "controls/controls.h"
#include "controls/file_saving.h"
#include "files/tiff_file.h"
#include "pass/values_file.h"
#include "text/number_text.h"
#include "tomography/files/sinogram_file.h"
#include "tomography/projection/matrix_comment.h"
#include "tomography/tomography_window.h"
#include "views/svg_text.h"

namespace pelimor::ui {

namespace {

QByteArray PngBytes(const QImage& image) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  if (!image.save(&buffer, "PNG"))
    throw std::runtime_error("The image could not be encoded as PNG");
  return bytes;
}

// The figure's size in a file: that of the figures on screen, never less than a readable one.
constexpr QSize kLeastFigure{900, 760};

bool EndsWith(const QString& path, std::initializer_list<const char*> suffixes) {
  for (const char* suffix : suffixes) {
    if (path.endsWith(QLatin1String(suffix), Qt::CaseInsensitive))
      return true;
  }
  return false;
}

std::runtime_error Missing(const QString& what) {
  return std::runtime_error("There is no " + what.toStdString() + " yet: it comes with \"Run\"");
}

// Empty when path now holds the whole matrix; else why not, and the old file is untouched.
QString WriteMatrixFile(const QString& path, const SystemMatrix& matrix,
                        const std::string& comment) {
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly))
    return QStringLiteral("Cannot save %1: %2").arg(path, file.errorString());
  bool written = true;
  WriteMatrixMarket(matrix, comment, [&](std::string_view piece) {
    const auto size = static_cast<qint64>(piece.size());
    written = written && file.write(piece.data(), size) == size;
  });
  if (!written || !file.commit())
    return QStringLiteral("Cannot save %1: %2").arg(path, file.errorString());
  return QString();
}

}  // namespace

void TomographyWindow::SaveImage(const ImageView* view) {
  if (view->Picture().isNull())
    throw Missing(view->Title().toLower() + " image");
  const QString name = view == valuesView           ? QStringLiteral("values")
                       : view == sinogramView       ? QStringLiteral("sinogram")
                       : view == reconstructionView ? QStringLiteral("reconstruction")
                                                    : QStringLiteral("difference");
  const QString path =
      askSavePath(this, QStringLiteral("Save the %1 image").arg(view->Title().toLower()),
                  QStringLiteral("PNG images (*.png);;32-bit float TIFF images (*.tif *.tiff)"),
                  name + QStringLiteral(".png"));
  if (path.isEmpty())
    return;
  if (!EndsWith(path, {".tif", ".tiff"})) {
    SaveWholeFile(path, PngBytes(view->Picture()));
    return;
  }
  const Plane plane = PlaneOf(view);
  if (plane.Empty())
    throw Missing(view->Title().toLower() + " image");
  // The values themselves, rounded to float as the format holds them.
  const std::vector<float> values(plane.values.begin(), plane.values.end());
  SaveWholeFile(
      path, QByteArray::fromStdString(files::EncodeFloatTiff(values, plane.columns, plane.rows)));
}

void TomographyWindow::RenderFigure(QPainter& painter, const QRectF& target, bool crisp) const {
  const double w = target.width() / 2;
  const double h = target.height() / 2;
  const ImageView* views[] = {valuesView, sinogramView, reconstructionView, differenceView};
  for (int i = 0; i < 4; ++i) {
    views[i]->Render(painter, QRectF(target.left() + (i % 2) * w, target.top() + (i / 2) * h, w, h),
                     crisp);
  }
}

QByteArray TomographyWindow::FigureBytes(const QString& format) const {
  const QSize size = valuesView->size().expandedTo(QSize(1, 1)) * 2;
  const QSize figure = size.expandedTo(kLeastFigure);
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
    pdf.setResolution(72);  // a point per pixel of the figure
    pdf.setPageSize(QPageSize(QSizeF(figure), QPageSize::Point));
    pdf.setPageMargins(QMarginsF(0, 0, 0, 0));
    pdf.setTitle(windowTitle());
    QPainter painter(&pdf);
    // Qt's PDF writer stores images as JPEG unless told otherwise: the cells would blur.
    painter.setRenderHint(QPainter::LosslessImageRendering);
    painter.setFont(font());
    RenderFigure(painter, whole, true);
    painter.end();
    return bytes;
  }
  // Twice the pixels of the figure, so that its text stays sharp when zoomed.
  QImage image(figure * 2, QImage::Format_RGB32);
  image.setDevicePixelRatio(2);
  image.fill(Qt::white);
  QPainter painter(&image);
  painter.setFont(font());
  RenderFigure(painter, whole, false);
  painter.end();
  return PngBytes(image);
}

void TomographyWindow::SaveFigure() {
  if (valuesView->Picture().isNull())
    throw Missing(QStringLiteral("figure"));
  const QString path =
      askSavePath(this, QStringLiteral("Save the figure"),
                  QStringLiteral("PNG images (*.png);;SVG drawings (*.svg);;PDF documents (*.pdf)"),
                  QStringLiteral("tomography.png"));
  if (path.isEmpty())
    return;
  const QString format = EndsWith(path, {".svg"})   ? QStringLiteral("svg")
                         : EndsWith(path, {".pdf"}) ? QStringLiteral("pdf")
                                                    : QStringLiteral("png");
  SaveWholeFile(path, FigureBytes(format));
}

void TomographyWindow::SaveReconstructionValues() {
  const Plane& reconstruction = model_.Reconstruction();
  if (reconstruction.Empty() || Running())
    throw Missing(QStringLiteral("finished reconstruction"));
  const QString path = askSavePath(this, QStringLiteral("Save the reconstruction as values"),
                                   QStringLiteral("Values files (*.tsv *.txt);;All files (*)"),
                                   QStringLiteral("reconstruction.tsv"));
  if (path.isEmpty())
    return;
  const NumberFormat& format = Format();
  std::vector<std::vector<std::string>> rows(static_cast<std::size_t>(reconstruction.rows));
  for (int row = 0; row < reconstruction.rows; ++row) {
    for (int column = 0; column < reconstruction.columns; ++column)
      rows[static_cast<std::size_t>(row)].push_back(
          FormatReal(reconstruction.At(row, column), format));
  }
  SaveWholeFile(path, QByteArray::fromStdString(FormatValueRows(rows)));
}

void TomographyWindow::SaveSinogramCsv() {
  const std::shared_ptr<const RunGeometry> geometry = model_.Inputs().geometry;
  if (!geometry)
    throw Missing(QStringLiteral("sinogram"));
  const QString path = askSavePath(this, QStringLiteral("Save the sinogram as CSV"),
                                   QStringLiteral("CSV files (*.csv);;All files (*)"),
                                   QStringLiteral("sinogram.csv"));
  if (!path.isEmpty())
    SaveWholeFile(path, QByteArray::fromStdString(FormatSinogramCsv(geometry->sinogram)));
}

void TomographyWindow::SaveMatrix() {
  const TomographyOutcome* outcome = model_.Outcome();
  if (outcome == nullptr || Running())
    throw Missing(QStringLiteral("finished run's matrix"));
  const std::shared_ptr<const RunGeometry> geometry = outcome->inputs.geometry;
  // A direct method did not need the matrix; one that would not fit is refused before the
  // dialog, and the build happens with the writing.
  if (!outcome->matrix)
    CheckSystemMatrixFits(geometry->beam, AvailableMemoryBytes());
  const QString path = askSavePath(this, QStringLiteral("Save the system matrix"),
                                   QStringLiteral("Matrix Market files (*.mtx);;All files (*)"),
                                   QStringLiteral("matrix.mtx"));
  if (path.isEmpty())
    return;
  const std::string comment = MatrixMarketComment(geometry->beam);
  status->setText(QStringLiteral("Saving the matrix to %1…").arg(path));
  saves_.Start<QString>(
      [matrix = outcome->matrix, geometry, path, comment] {
        if (matrix)
          return WriteMatrixFile(path, *matrix, comment);
        return WriteMatrixFile(path, BuildSystemMatrix(geometry->beam), comment);
      },
      [this, path](JobEnd<QString> end) {
        const QString error = end.value ? *end.value : QString::fromStdString(end.error);
        status->setText(error.isEmpty() ? QStringLiteral("Saved %1").arg(path) : error);
        emit MatrixSaved(path, error);
        if (!error.isEmpty())
          ShowErrorBox(error);
      });
}

}  // namespace pelimor::ui
