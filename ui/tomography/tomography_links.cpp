// The tomography window's links to the main window: a clicked cell is selected in the grid,
// a clicked sinogram pixel becomes a ray over the window's own images (and the main picture,
// when it shows the same scene) and in the cell table, and a phantom can be written into the
// grid.
#include <stdexcept>
#include <string>

#include "controls/controls.h"
#include "form/unit1.h"
#include "number_text.h"
#include "tomography/tomography_window.h"

namespace pelimor::ui {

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
  const int grid_row = row + 1 - grid->FixedRows();
  const int grid_column = column + 1 - grid->FixedCols();
  const QModelIndex at = grid->model()->index(grid_row, grid_column);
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
      QStringLiteral("θ = %1 (angle %2 of %3), ray %4 of %5, %6 = %7")
          .arg(QString::fromStdString(inputs_.angles[static_cast<std::size_t>(angle)].text))
          .arg(angle + 1)
          .arg(inputs_.sinogram.rows)
          .arg(ray + 1)
          .arg(inputs_.sinogram.columns)
          .arg(inputs_.offsetName, Shown(inputs_.offsets[static_cast<std::size_t>(ray)]));
  cellInfo->setText(
      QStringLiteral("%1: sum %2").arg(which, Shown(inputs_.sinogram.At(angle, ray))));
  if (!inputs_.geometry)
    return;
  const RunGeometry& geometry = *inputs_.geometry;
  PickedRay picked;
  picked.ray = BeamRay(geometry, angle, ray);
  picked.inCells = RayInCells(geometry, picked.ray);
  picked.format = Format();
  picked.terms = RayTerms(geometry, picked.ray, picked.format);
  picked.blockLength = geometry.beam.blockLength;
  picked.cellCount = geometry.beam.cellCount;
  picked.caption = which;
  for (ImageView* view : {valuesView, reconstructionView, differenceView})
    view->SetOverlay(picked.inCells);
  sinogramView->SetMarker(QPointF(ray + 0.5, angle + 0.5));
  // The picture is in the scene's pixels: over another scene the line would mean nothing.
  const bool same_scene =
      shown_scene_ == std::pair(picked.blockLength, picked.cellCount) && form_.Image1->Picture();
  form_.Image1->SetRayOverlay(same_scene ? std::optional(QLineF(picked.ray.p1.x, picked.ray.p1.y,
                                                                picked.ray.p2.x, picked.ray.p2.y))
                                         : std::nullopt);
  emit RayPicked(picked);
}

void TomographyWindow::WritePhantomIntoGrid() {
  const PhantomChoice choice = controls->Phantom();
  if (choice == PhantomChoice::kFromGrid)
    return;
  controls->writePhantom->setEnabled(false);
  // The texts are made with the values: at N = 1000 formatting them would hold the window up.
  phantoms_.Start<PhantomTexts>(
      [make = makePhantom, choice, n = controls->size->value(), format = Format()] {
        const Plane plane = make(choice, n);
        PhantomTexts made;
        made.cellCount = plane.rows;
        made.texts.reserve(plane.values.size());
        for (const double value : plane.values)
          made.texts.push_back(QString::fromStdString(FormatReal(value, format)));
        return made;
      },
      [this](JobEnd<PhantomTexts> end) {
        controls->writePhantom->setEnabled(true);
        Guarded([&] {
          if (!end.value)
            throw std::runtime_error(end.error);
          WriteIntoGrid(*end.value);
        });
      });
}

void TomographyWindow::WriteIntoGrid(const PhantomTexts& phantom) {
  form_.LabeledEdit2->setText(QString::number(phantom.cellCount));
  form_.Button1Click();
  const auto n = static_cast<std::size_t>(phantom.cellCount);
  for (std::size_t row = 0; row < n; ++row) {
    for (std::size_t column = 0; column < n; ++column) {
      form_.StringGrid1->SetCell(static_cast<std::int32_t>(column + 1),
                                 static_cast<std::int32_t>(row + 1),
                                 phantom.texts[row * n + column]);
    }
  }
  emit PhantomWritten();
}

}  // namespace pelimor::ui
