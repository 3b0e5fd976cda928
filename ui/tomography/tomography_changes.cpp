// The tomography window's stale mark: a figure made before a field changed says which field,
// in its titles, until a run with the new fields shows its inputs.
#include <QAbstractItemModel>

#include "form/unit1.h"
#include "tomography/tomography_window.h"

namespace pelimor::ui {

namespace {

// "stale: N, phantom changed"; empty when nothing changed.
QString StaleNote(const QStringList& changed) {
  // Also guards named.back() below, which needs a list that is not empty.
  if (changed.isEmpty())
    return QString();
  constexpr int kNamed = 3;
  // Up to three names are spelled out. With N, phantom, data and seed changed the note reads
  // "stale: N, phantom, data and more changed"; with exactly three there is no "and more".
  QStringList named = changed.mid(0, kNamed);
  if (changed.size() > kNamed)
    named.back() += QStringLiteral(" and more");
  return QStringLiteral("stale: %1 changed").arg(named.join(QStringLiteral(", ")));
}

// Keeps the order of first change, and lets a field edited key by key count once. The angle choice
// and the angle count share the name "angles", so they too give one entry.
void AddOnce(QStringList& list, const QString& what) {
  if (!list.contains(what))
    list.push_back(what);
}

}  // namespace

void TomographyWindow::WatchForChanges() {
  TomographyControls* c = controls;
  // inputs is true for a field whose change makes all the images stale, and false for one that
  // affects the reconstruction and the difference only.
  const auto watch = [this](auto* widget, auto signal, const QString& what, bool inputs) {
    connect(widget, signal, this, [this, what, inputs] { Changed(what, inputs); });
  };
  // The phantom's own N counts only for a phantom, the main window's N and values only for the
  // grid's, its sweep fields only for the sweep's angles.
  connect(c->size, &QSpinBox::valueChanged, this, [this] {
    if (controls->Phantom() != PhantomChoice::kFromGrid)
      Changed(QStringLiteral("N"), true);
  });
  watch(c->phantom, &QComboBox::currentIndexChanged, QStringLiteral("phantom"), true);
  watch(c->data, &QComboBox::currentIndexChanged, QStringLiteral("data"), true);
  watch(c->photons, &QLineEdit::textEdited, QStringLiteral("photons"), true);
  watch(c->attenuationUnit, &QLineEdit::textEdited, QStringLiteral("unit"), true);
  watch(c->seed, &QSpinBox::valueChanged, QStringLiteral("seed"), true);
  watch(c->sweepAngles, &QRadioButton::toggled, QStringLiteral("angles"), true);
  watch(c->angleCount, &QSpinBox::valueChanged, QStringLiteral("angles"), true);
  watch(c->rays, &QSpinBox::valueChanged, QStringLiteral("rays K"), true);
  watch(c->spacing, &QLineEdit::textEdited, QStringLiteral("spacing"), true);
  watch(c->raysFrom, &QComboBox::currentIndexChanged, QStringLiteral("rays from"), true);
  watch(c->geometry, &QComboBox::currentIndexChanged, QStringLiteral("geometry"), true);
  watch(c->sourceDistance, &QLineEdit::textEdited, QStringLiteral("fan D"), true);
  watch(c->detectorDistance, &QLineEdit::textEdited, QStringLiteral("fan E"), true);
  watch(c->method, &QComboBox::currentIndexChanged, QStringLiteral("method"), false);
  watch(c->filter, &QComboBox::currentIndexChanged, QStringLiteral("filter"), false);
  watch(c->interpolation, &QComboBox::currentIndexChanged, QStringLiteral("interpolation"), false);
  watch(c->iterations, &QSpinBox::valueChanged, QStringLiteral("iterations"), false);
  // textEdited comes from the user's typing, not from setText. The controls rewrite this field
  // themselves when the method changes, and that is already noted as "method".
  watch(c->relaxation, &QLineEdit::textEdited, QStringLiteral("relaxation"), false);
  // toggled also comes when a new method moves the box, so one switch of method can note both.
  watch(c->nonNegative, &QCheckBox::toggled, QStringLiteral("non-negative"), false);
  watch(c->subsets, &QSpinBox::valueChanged, QStringLiteral("subsets"), false);
  watch(c->lambda, &QLineEdit::textEdited, QStringLiteral("λ"), false);

  // textChanged, unlike textEdited, also reports text set by the program, so the main window's
  // fields count however they came to change.
  connect(form_.LabeledEdit1, &QLineEdit::textChanged, this,
          [this] { Changed(QStringLiteral("L"), true); });
  // The phantom box is tested when the signal arrives, not when it is connected, so the
  // connections can stay in place while the choice changes.
  const auto from_grid = [this](const QString& what) {
    return [this, what] {
      if (controls->Phantom() == PhantomChoice::kFromGrid)
        Changed(what, true);
    };
  };
  connect(form_.LabeledEdit2, &QLineEdit::textChanged, this, from_grid(QStringLiteral("N")));
  QAbstractItemModel* grid = form_.StringGrid1->model();
  connect(grid, &QAbstractItemModel::dataChanged, this, from_grid(QStringLiteral("the values")));
  // A reset replaces the model's contents without dataChanged, so it needs its own connection.
  connect(grid, &QAbstractItemModel::modelReset, this, from_grid(QStringLiteral("the values")));
  for (QLineEdit* sweep :
       {static_cast<QLineEdit*>(form_.LabeledEdit3), static_cast<QLineEdit*>(form_.LabeledEdit4),
        static_cast<QLineEdit*>(form_.LabeledEdit5)}) {
    connect(sweep, &QLineEdit::textChanged, this, [this] {
      if (controls->sweepAngles->isChecked())
        Changed(QStringLiteral("the sweep"), true);
    });
  }
}

void TomographyWindow::Changed(const QString& what, bool inputs) {
  // Recorded before the early return: since_run_ collects changes even while no figure exists,
  // shown_ only those made after one does.
  AddOnce(inputs ? since_run_.inputs : since_run_.reconstruction, what);
  // Before any figure there is nothing to mark.
  if (model_.Inputs().values.Empty())
    return;
  AddOnce(inputs ? shown_.inputs : shown_.reconstruction, what);
  ShowStaleness();
}

void TomographyWindow::ShowStaleness() {
  const QString inputs = StaleNote(shown_.inputs);
  valuesView->SetNote(inputs);
  // A saturated sinogram says so over itself, where a flat image would puzzle.
  const QString saturation = model_.Inputs().saturation.section(u':', 0, 0);
  // saturation is the text before the first colon. When either part is empty the plain sum is the
  // other part alone; the semicolon is put only between two.
  sinogramView->SetNote(inputs.isEmpty() || saturation.isEmpty()
                            ? inputs + saturation
                            : inputs + QStringLiteral("; ") + saturation);
  // Changed inputs make the reconstruction stale as well. They come first in the joined list, so
  // they are named before the method's fields when there is room for three only.
  const QString reconstruction = StaleNote(shown_.inputs + shown_.reconstruction);
  reconstructionView->SetNote(reconstruction);
  differenceView->SetNote(reconstruction);
}

}  // namespace pelimor::ui
