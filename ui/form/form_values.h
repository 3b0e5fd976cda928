// Values put into the main window as a user would put them there.
#pragma once

#include <QString>

#include <cstdint>
#include <vector>

namespace pelimor::ui {

class TForm1;

// N into the cell count, "SET", then the N x N texts (row-major) into the grid's cells from
// (1, 1) on, so that the next pass reads them.
void WriteValuesIntoForm(TForm1& form, std::int32_t n, const std::vector<QString>& texts);

}  // namespace pelimor::ui
