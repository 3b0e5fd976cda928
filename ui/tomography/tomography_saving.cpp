// The tomography window's File menu: the figure, each image, the sinogram, the reconstruction
// and the system matrix, each written whole or not at all.
#include <QSaveFile>

#include <stdexcept>
#include <string>
#include <vector>

#include "controls/controls.h"
#include "controls/file_saving.h"
#include "pass/values_file.h"
#include "text/number_text.h"
#include "tomography/files/sinogram_file.h"
#include "tomography/projection/matrix_comment.h"
#include "tomography/tomography_window.h"
#include "views/figure_saving.h"

namespace pelimor::ui {

namespace {

// Builds the exception but leaves the throw to the caller; Missing("sinogram") reads: There is no
// sinogram yet: it comes with "Run".
std::runtime_error Missing(const QString& what) {
  return std::runtime_error("There is no " + what.toStdString() + " yet: it comes with \"Run\"");
}

// Empty when path now holds the whole matrix; else why not, and the old file is untouched.
QString WriteMatrixFile(const QString& path, const SystemMatrix& matrix,
                        const std::string& comment) {
  // QSaveFile writes to a temporary file and replaces the target only in commit(), so each return
  // before that leaves the old file as it was.
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly))
    return QStringLiteral("Cannot save %1: %2").arg(path, file.errorString());
  bool written = true;
  // The callback returns nothing, so it cannot stop the writer. After a failed or short write,
  // written stays false and the && skips file.write for the remaining pieces.
  WriteMatrixMarket(matrix, comment, [&](std::string_view piece) {
    const auto size = static_cast<qint64>(piece.size());
    written = written && file.write(piece.data(), size) == size;
  });
  // The || keeps commit() from running after a failed piece; the uncommitted temporary file is
  // then dropped with the QSaveFile.
  if (!written || !file.commit())
    return QStringLiteral("Cannot save %1: %2").arg(path, file.errorString());
  return QString();
}

}  // namespace

// A view that is none of the first three counts as the difference, both in the name chosen here
// and in PlaneOf(), so a fifth view would need a case in each.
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
  // Picture and plane are read after the dialog, so the file holds what the window has at that
  // moment, not at the menu click.
  if (!WriteImageFile(path, view->Picture(), PlaneOf(view)))
    throw Missing(view->Title().toLower() + " image");
}

QByteArray TomographyWindow::FigureBytes(const QString& format) const {
  return FigureFileBytes(format, {valuesView, sinogramView, reconstructionView, differenceView},
                         font(), windowTitle());
}

void TomographyWindow::SaveFigure() {
  // Only the values are asked for, so a figure can be saved before there is a reconstruction or a
  // difference.
  if (valuesView->Picture().isNull())
    throw Missing(QStringLiteral("figure"));
  const QString path =
      askSavePath(this, QStringLiteral("Save the figure"),
                  QStringLiteral("PNG images (*.png);;SVG drawings (*.svg);;PDF documents (*.pdf)"),
                  QStringLiteral("tomography.png"));
  if (path.isEmpty())
    return;
  // The format follows from the path alone, not from the filter picked in the dialog.
  SaveWholeFile(path, FigureBytes(FigureFormatOf(path)));
}

void TomographyWindow::SaveReconstructionValues() {
  const Plane& reconstruction = model_.Reconstruction();
  // An iterative method's unfinished images reach the model too, so a reconstruction that is not
  // empty may still be changing; hence the test of Running().
  if (reconstruction.Empty() || Running())
    throw Missing(QStringLiteral("finished reconstruction"));
  const QString path = askSavePath(this, QStringLiteral("Save the reconstruction as values"),
                                   QStringLiteral("Values files (*.tsv *.txt);;All files (*)"),
                                   QStringLiteral("reconstruction.tsv"));
  if (path.isEmpty())
    return;
  const NumberFormat& format = Format();
  // One inner vector per image row: 2 rows of 3 columns give two vectors of three texts.
  std::vector<std::vector<std::string>> rows(static_cast<std::size_t>(reconstruction.rows));
  for (int row = 0; row < reconstruction.rows; ++row) {
    for (int column = 0; column < reconstruction.columns; ++column)
      rows[static_cast<std::size_t>(row)].push_back(
          FormatReal(reconstruction.At(row, column), format));
  }
  SaveWholeFile(path, QByteArray::fromStdString(FormatValueRows(rows)));
}

void TomographyWindow::SaveSinogramCsv() {
  // The shared pointer keeps this geometry alive through the dialog even if the model takes new
  // inputs. There is no test of Running(): the sinogram can be saved while the iterations go on.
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
  // The job captures no this, only copies and shared pointers, so it can go on working when the
  // model moves to another run. Only the end handler touches the window.
  saves_.Start<QString>(
      [matrix = outcome->matrix, geometry, path, comment] {
        // Finished() drops the matrix before the model gets the outcome, so an outcome that came
        // that way takes the second branch and builds it here, on the job's side.
        if (matrix)
          return WriteMatrixFile(path, *matrix, comment);
        return WriteMatrixFile(path, BuildSystemMatrix(geometry->beam), comment);
      },
      [this, path](JobEnd<QString> end) {
        // A failed write comes back as the job's value, a failure that left no value as end.error.
        // Both become one text, and an empty one means saved.
        const QString error = end.value ? *end.value : QString::fromStdString(end.error);
        status->setText(error.isEmpty() ? QStringLiteral("Saved %1").arg(path) : error);
        emit MatrixSaved(path, error);
        if (!error.isEmpty())
          ShowErrorBox(error);
      });
}

}  // namespace pelimor::ui
