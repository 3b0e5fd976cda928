// The tomography window's File menu: each image, the sinogram, the reconstruction and the
// system matrix, each written whole or not at all.
#include <QBuffer>
#include <QImage>

#include <stdexcept>
#include <string>
#include <vector>

#include "file_saving.h"
#include "number_text.h"
#include "tomography_window.h"
#include "values_file.h"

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

std::runtime_error Missing(const QString& what) {
  return std::runtime_error("There is no " + what.toStdString() + " yet: it comes with \"Run\"");
}

}  // namespace

void TomographyWindow::SaveImage(const ImageView* view) {
  if (view->Picture().isNull())
    throw Missing(view->Title().toLower() + " image");
  const QString path =
      askSavePath(this, QStringLiteral("Save the %1 image").arg(view->Title().toLower()),
                  QStringLiteral("PNG images (*.png)"));
  if (!path.isEmpty())
    SaveWholeFile(path, PngBytes(view->Picture()));
}

void TomographyWindow::SaveReconstructionValues() {
  if (reconstruction_.Empty() || Running())
    throw Missing(QStringLiteral("finished reconstruction"));
  const QString path = askSavePath(this, QStringLiteral("Save the reconstruction as values"),
                                   QStringLiteral("Values files (*.tsv *.txt);;All files (*)"));
  if (path.isEmpty())
    return;
  const NumberFormat format{DecimalSeparatorFromLocale()};
  std::vector<std::vector<std::string>> rows(static_cast<std::size_t>(reconstruction_.rows));
  for (int row = 0; row < reconstruction_.rows; ++row) {
    for (int column = 0; column < reconstruction_.columns; ++column)
      rows[static_cast<std::size_t>(row)].push_back(
          FormatReal(reconstruction_.At(row, column), format));
  }
  SaveWholeFile(path, QByteArray::fromStdString(FormatValueRows(rows)));
}

}  // namespace pelimor::ui
