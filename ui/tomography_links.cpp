// The tomography window's links to the main window: a clicked cell is selected in the grid,
// a clicked sinogram pixel becomes a ray over the picture and in the cell table, and a
// phantom can be written into the grid.
#include <QtConcurrent/QtConcurrentRun>

#include <stdexcept>
#include <string>

#include "controls.h"
#include "number_text.h"
#include "tomography_window.h"
#include "unit1.h"

namespace pelimor::ui {

// Indices count from 0 in the code and from 1 in the text, so cell (0, 2) reads "row 1, column 3".
// The reconstruction gets a bounds check of its own, as it can be empty or differ in size from the
// values.
QString TomographyWindow::CellText(int row, int column) const {
  if (!inputs_.values.Contains(row, column))
    return QString();
  QString text = QStringLiteral("row %1, column %2: true %3")
                     .arg(row + 1)
                     .arg(column + 1)
                     .arg(Shown(inputs_.values.At(row, column)));
  if (reconstruction_.Contains(row, column))
    text += QStringLiteral(", reconstructed %1").arg(Shown(reconstruction_.At(row, column)));
  return text;
}

void TomographyWindow::ShowCell(int row, int column) {
  if (!inputs_.values.Contains(row, column))
    return;
  cellInfo->setText(CellText(row, column));
  StringGrid* grid = form_.StringGrid1;
  // The + 1 steps over the grid's header line, and the fixed lines then come off because the model
  // index does not count them. With one fixed row, row 4 of the values is model row 4.
  const int grid_row = row + 1 - grid->FixedRows();
  const int grid_column = column + 1 - grid->FixedCols();
  const QModelIndex at = grid->model()->index(grid_row, grid_column);
  // A grid that is now smaller than the run's values gives an invalid index; the text is still
  // shown and the selection stays where it was.
  if (at.isValid()) {
    grid->setCurrentIndex(at);
    grid->scrollTo(at);
  }
}

void TomographyWindow::ShowSinogramPoint(int angle, int ray) {
  if (!inputs_.sinogram.Contains(angle, ray) ||
      static_cast<std::size_t>(angle) >= inputs_.angles.size() ||
      static_cast<std::size_t>(ray) >= inputs_.offsets.size())
    return;
  const QString which =
      QStringLiteral("θ = %1 (angle %2 of %3), ray %4 of %5, s = %6")
          .arg(QString::fromStdString(inputs_.angles[static_cast<std::size_t>(angle)].text))
          .arg(angle + 1)
          .arg(inputs_.sinogram.rows)
          .arg(ray + 1)
          .arg(inputs_.sinogram.columns)
          .arg(Shown(inputs_.offsets[static_cast<std::size_t>(ray)]));
  // The two-argument arg() fills both places in one pass, so nothing inside which can be taken for
  // a place marker.
  cellInfo->setText(
      QStringLiteral("%1: sum %2").arg(which, Shown(inputs_.sinogram.At(angle, ray))));
  if (!inputs_.geometry)
    return;
  const RunGeometry& geometry = *inputs_.geometry;
  PickedRay picked{BeamRay(geometry, angle, ray), {},    geometry.beam.blockLength,
                   geometry.beam.cellCount,       which, Format()};
  picked.terms = RayTerms(geometry, picked.ray, picked.format);
  form_.Image1->SetRayOverlay(
      QLineF(picked.ray.p1.x, picked.ray.p1.y, picked.ray.p2.x, picked.ray.p2.y));
  emit RayPicked(picked);
}

void TomographyWindow::WritePhantomIntoGrid() {
  const PhantomChoice choice = controls->Phantom();
  if (choice == PhantomChoice::kFromGrid)
    return;
  struct Made {
    Plane plane;
    std::string error;
  };
  auto* watcher = new QFutureWatcher<Made>(this);
  // Connected before setFuture below, so that a quick finish is not missed. The worker's error
  // arrives as text and is thrown again here, inside Guarded, because an exception on the worker's
  // thread would not pass through it.
  connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
    watcher->deleteLater();
    controls->writePhantom->setEnabled(true);
    const Made made = watcher->result();
    Guarded([&] {
      if (!made.error.empty())
        throw std::runtime_error(made.error);
      WriteIntoGrid(made.plane);
    });
  });
  controls->writePhantom->setEnabled(false);
  // The maker, the choice and the size are copied on the window's thread, so the worker reads no
  // widget.
  watcher->setFuture(QtConcurrent::run([make = makePhantom, choice, n = controls->size->value()] {
    Made made;
    try {
      made.plane = make(choice, n);
    } catch (const std::exception& e) {
      made.error = MessageOf(e);
    }
    return made;
  }));
}

void TomographyWindow::WriteIntoGrid(const Plane& plane) {
  form_.LabeledEdit2->setText(QString::number(plane.rows));
  form_.Button1Click();
  const NumberFormat format = Format();
  for (int row = 0; row < plane.rows; ++row) {
    for (int column = 0; column < plane.columns; ++column) {
      // SetCell takes the column first; the + 1 steps over the header column and row.
      form_.StringGrid1->SetCell(column + 1, row + 1,
                                 QString::fromStdString(FormatReal(plane.At(row, column), format)));
    }
  }
  emit PhantomWritten();
}

}  // namespace pelimor::ui
