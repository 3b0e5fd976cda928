#include "views/figure_saving.h"

#include <QBuffer>
#include <QPainter>
#include <QPdfWriter>
#include <QSvgGenerator>

#include <stdexcept>
#include <vector>

#include "controls/file_saving.h"
#include "files/tiff_file.h"
#include "views/svg_text.h"

namespace pelimor::ui {
namespace {

// The figure's size in a file: that of the figures on screen, never less than a readable one.
constexpr QSize kLeastFigure{900, 760};

void RenderPanels(QPainter& painter, const QRectF& target,
                  const std::array<const ImageView*, 4>& panels, bool crisp) {
  const double w = target.width() / 2;
  const double h = target.height() / 2;
  for (int i = 0; i < 4; ++i) {
    panels[std::size_t(i)]->Render(
        painter, QRectF(target.left() + (i % 2) * w, target.top() + (i / 2) * h, w, h), crisp);
  }
}

}  // namespace

bool EndsWith(const QString& path, std::initializer_list<const char*> suffixes) {
  for (const char* suffix : suffixes) {
    if (path.endsWith(QLatin1String(suffix), Qt::CaseInsensitive))
      return true;
  }
  return false;
}

QByteArray PngBytes(const QImage& image) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  if (!image.save(&buffer, "PNG"))
    throw std::runtime_error("The image could not be encoded as PNG");
  return bytes;
}

QString FigureFormatOf(const QString& path) {
  return EndsWith(path, {".svg"})   ? QStringLiteral("svg")
         : EndsWith(path, {".pdf"}) ? QStringLiteral("pdf")
                                    : QStringLiteral("png");
}

QByteArray FigureFileBytes(const QString& format, const std::array<const ImageView*, 4>& panels,
                           const QFont& font, const QString& title) {
  const QSize size = panels[0]->size().expandedTo(QSize(1, 1)) * 2;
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
    svg.setTitle(title);
    QPainter painter(&svg);
    painter.setFont(font);
    painter.fillRect(whole, Qt::white);
    RenderPanels(painter, whole, panels, true);
    painter.end();
    return JoinTextRuns(bytes);
  }
  if (format == QLatin1String("pdf")) {
    QPdfWriter pdf(&buffer);
    pdf.setResolution(72);  // a point per pixel of the figure
    pdf.setPageSize(QPageSize(QSizeF(figure), QPageSize::Point));
    pdf.setPageMargins(QMarginsF(0, 0, 0, 0));
    pdf.setTitle(title);
    QPainter painter(&pdf);
    // Qt's PDF writer stores images as JPEG unless told otherwise: the cells would blur.
    painter.setRenderHint(QPainter::LosslessImageRendering);
    painter.setFont(font);
    RenderPanels(painter, whole, panels, true);
    painter.end();
    return bytes;
  }
  // Twice the pixels of the figure, so that its text stays sharp when zoomed.
  QImage image(figure * 2, QImage::Format_RGB32);
  image.setDevicePixelRatio(2);
  image.fill(Qt::white);
  QPainter painter(&image);
  painter.setFont(font);
  RenderPanels(painter, whole, panels, false);
  painter.end();
  return PngBytes(image);
}

bool WriteImageFile(const QString& path, const QImage& picture, const Plane& plane) {
  if (!EndsWith(path, {".tif", ".tiff"})) {
    SaveWholeFile(path, PngBytes(picture));
    return true;
  }
  if (plane.Empty())
    return false;
  // The values themselves, rounded to float as the format holds them.
  const std::vector<float> values(plane.values.begin(), plane.values.end());
  SaveWholeFile(
      path, QByteArray::fromStdString(files::EncodeFloatTiff(values, plane.columns, plane.rows)));
  return true;
}

}  // namespace pelimor::ui
