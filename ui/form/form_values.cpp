/*
 * Sets the cell count through the form's own field and button, then fills the grid cell by cell.
 */
#include "form/form_values.h"

#include "form/unit1.h"

namespace pelimor::ui {

void WriteValuesIntoForm(TForm1& form, std::int32_t n, const std::vector<QString>& texts) {
  form.LabeledEdit2->setText(QString::number(n));
  form.Button1Click();  // SET
  // n must not be negative and texts must hold n * n entries. With n = 2, texts[2] is row 1,
  // column 0 and goes to grid cell (1, 2).
  const auto count = static_cast<std::size_t>(n);
  for (std::size_t row = 0; row < count; ++row) {
    for (std::size_t column = 0; column < count; ++column) {
      form.StringGrid1->SetCell(static_cast<std::int32_t>(column + 1),
                                static_cast<std::int32_t>(row + 1), texts[row * count + column]);
    }
  }
}

}  // namespace pelimor::ui
