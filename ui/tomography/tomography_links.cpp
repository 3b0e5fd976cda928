// The tomography window's links to the main window: a clicked cell is selected in the grid,
// a clicked sinogram pixel becomes a ray over the window's own images (and the main picture,
// when it shows the same scene) and in the cell table, and a phantom can be written into the
// grid.
#include <QDockWidget>

#include <algorithm>
#include <stdexcept>
#include <string>

#include "controls/controls.h"
#include "form/form_values.h"
#include "form/unit1.h"
#include "text/number_text.h"
#include "tomography/tomography_window.h"
#include "views/cell_table_window.h"

namespace pelimor::ui {

void TomographyWindow::ShowCell(int row, int column) {
  if (!model_.Inputs().values.Contains(row, column))
    return;
  cellInfo->SetReadout(model_.CellText(row, column, Format(), false),
                       model_.CellText(row, column, Format()));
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
  const QString text = model_.SinogramPointText(angle, ray, Format());
  if (text.isEmpty())
    return;
  cellInfo->SetReadout(model_.SinogramPointText(angle, ray, Format(), false), text);
  const std::optional<PickedRay> picked = model_.PickRay(angle, ray, Format());
  if (!picked)
    return;
  for (ImageView* view : {valuesView, reconstructionView, differenceView})
    view->SetOverlay(picked->inCells);
  sinogramView->SetMarker(QPointF(ray + 0.5, angle + 0.5));
  // The picture is in the scene's pixels: over another scene the line would mean nothing.
  const bool same_scene = model_.PictureShowsSceneOf(*picked) && form_.Image1->Picture();
  form_.Image1->SetRayOverlay(same_scene ? std::optional(QLineF(picked->ray.p1.x, picked->ray.p1.y,
                                                                picked->ray.p2.x, picked->ray.p2.y))
                                         : std::nullopt);
  picked_scene_ = std::pair(picked->blockLength, picked->cellCount);
  cellTable->SetTerms(picked->terms, {picked->blockLength, picked->cellCount}, picked->format,
                      picked->caption);
  if (!cellDock->isVisible()) {
    cellDock->show();
    // A few rows: the figure keeps most of the height.
    resizeDocks({cellDock}, {std::max(160, height() / 4)}, Qt::Vertical);
  }
  cellTable->Flush();
  emit RayPicked(*picked);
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
  WriteValuesIntoForm(form_, phantom.cellCount, phantom.texts);
  emit PhantomWritten();
}

}  // namespace pelimor::ui
