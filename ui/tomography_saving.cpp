// The tomography window's File menu: each image, the sinogram, the reconstruction and the
// system matrix, each written whole or not at all.
#include <QBuffer>
#include <QFutureWatcher>
#include <QImage>
#include <QSaveFile>
#include <QtConcurrent/QtConcurrentRun>

#include <stdexcept>
#include <string>
#include <vector>

#include "controls.h"
#include "file_saving.h"
#include "number_text.h"
#include "sinogram_file.h"
#include "tomography_window.h"
#include "values_file.h"

namespace pelimor::ui {

namespace {

// Encodes into memory first, so that a picture that cannot be encoded fails before a file is
// touched.
QByteArray PngBytes(const QImage& image) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  if (!image.save(&buffer, "PNG"))
    throw std::runtime_error("The image could not be encoded as PNG");
  return bytes;
}

// Builds the exception without throwing it, so that the throw stays visible at the call.
// "sinogram" gives: There is no sinogram yet: it comes with "Run".
std::runtime_error Missing(const QString& what) {
  return std::runtime_error("There is no " + what.toStdString() + " yet: it comes with \"Run\"");
}

// Empty when path now holds the whole matrix; else why not, and the old file is untouched.
QString WriteMatrixFile(const QString& path, const SystemMatrix& matrix,
                        const std::string& comment) {
  // QSaveFile writes to a temporary file and replaces the target only in commit(); leaving this
  // function without a commit drops the temporary one.
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly))
    return QStringLiteral("Cannot save %1: %2").arg(path, file.errorString());
  bool written = true;
  WriteMatrixMarket(matrix, comment, [&](std::string_view piece) {
    const auto size = static_cast<qint64>(piece.size());
    // A short write counts as a failure. Once written is false it stays so, and the && skips the
    // write for the remaining pieces, although WriteMatrixMarket still goes through them.
    written = written && file.write(piece.data(), size) == size;
  });
  // The order matters: after a failed write commit() is not even called, so a partial matrix
  // cannot replace the old file.
  if (!written || !file.commit())
    return QStringLiteral("Cannot save %1: %2").arg(path, file.errorString());
  return QString();
}

}  // namespace

void TomographyWindow::SaveImage(const ImageView* view) {
  // Checked before the dialog, so nobody picks a path for a picture that does not exist. An empty
  // path from the dialog means it was cancelled, and nothing is written.
  if (view->Picture().isNull())
    throw Missing(view->Title().toLower() + " image");
  const QString path =
      askSavePath(this, QStringLiteral("Save the %1 image").arg(view->Title().toLower()),
                  QStringLiteral("PNG images (*.png)"));
  if (!path.isEmpty())
    SaveWholeFile(path, PngBytes(view->Picture()));
}

void TomographyWindow::SaveReconstructionValues() {
  // Refused during a run even when values are there, since they are not yet the finished ones.
  if (reconstruction_.Empty() || Running())
    throw Missing(QStringLiteral("finished reconstruction"));
  const QString path = askSavePath(this, QStringLiteral("Save the reconstruction as values"),
                                   QStringLiteral("Values files (*.tsv *.txt);;All files (*)"));
  if (path.isEmpty())
    return;
  const NumberFormat& format = Format();
  std::vector<std::vector<std::string>> rows(static_cast<std::size_t>(reconstruction_.rows));
  for (int row = 0; row < reconstruction_.rows; ++row) {
    for (int column = 0; column < reconstruction_.columns; ++column)
      rows[static_cast<std::size_t>(row)].push_back(
          FormatReal(reconstruction_.At(row, column), format));
  }
  SaveWholeFile(path, QByteArray::fromStdString(FormatValueRows(rows)));
}

void TomographyWindow::SaveSinogramCsv() {
  if (!inputs_.geometry)
    throw Missing(QStringLiteral("sinogram"));
  const std::shared_ptr<const RunGeometry> geometry = inputs_.geometry;
  const QString path = askSavePath(this, QStringLiteral("Save the sinogram as CSV"),
                                   QStringLiteral("CSV files (*.csv);;All files (*)"));
  if (!path.isEmpty())
    SaveWholeFile(path, QByteArray::fromStdString(FormatSinogramCsv(geometry->sinogram)));
}

void TomographyWindow::SaveMatrix() {
  if (!outcome_ || Running())
    throw Missing(QStringLiteral("finished run's matrix"));
  // A pointer of its own keeps the geometry alive for the worker, which goes on reading it after
  // this method has returned.
  const std::shared_ptr<const RunGeometry> geometry = outcome_->inputs.geometry;
  // A direct method did not need the matrix; one that would not fit is refused before the
  // dialog, and the build happens with the writing.
  if (!outcome_->matrix)
    CheckSystemMatrixFits(geometry->beam, AvailableMemoryBytes());
  const QString path = askSavePath(this, QStringLiteral("Save the system matrix"),
                                   QStringLiteral("Matrix Market files (*.mtx);;All files (*)"));
  if (path.isEmpty())
    return;
  const BeamGeometry& beam = geometry->beam;
  // Written into the file to say how its numbering folds two indices into one. With 5 rays to an
  // angle, angle 2 and ray 3 give 2 * 5 + 3 = 13 by this formula.
  const std::string comment = "rows: angle * " + std::to_string(beam.rayCount) +
                              " + ray; columns: row * " + std::to_string(beam.cellCount) +
                              " + column; entries: chords";
  auto* watcher = new QFutureWatcher<QString>(this);
  // Back on the window's thread with the worker's result, where an empty text means success. The
  // status and MatrixSaved go out before the error box, so listeners need not wait for it to be
  // closed.
  connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, path] {
    watcher->deleteLater();
    const QString error = watcher->result();
    status->setText(error.isEmpty() ? QStringLiteral("Saved %1").arg(path) : error);
    emit MatrixSaved(path, error);
    if (!error.isEmpty())
      ShowErrorBox(error);
  });
  status->setText(QStringLiteral("Saving the matrix to %1…").arg(path));
  // The worker gets copies of all it needs and touches no widget. A matrix that the run already
  // has is written as it is; otherwise it is built here, away from the window's thread. Errors
  // from building and from writing both come back as text.
  watcher->setFuture(QtConcurrent::run([matrix = outcome_->matrix, geometry, path, comment] {
    try {
      if (matrix)
        return WriteMatrixFile(path, *matrix, comment);
      return WriteMatrixFile(path, BuildSystemMatrix(geometry->beam), comment);
    } catch (const std::exception& e) {
      return QString::fromStdString(MessageOf(e));
    }
  }));
}

}  // namespace pelimor::ui
