// Writing a whole file from the window, so that a failure loses nothing.
#pragma once

#include <QByteArray>
#include <QString>

namespace pelimor::ui {

// Replaces path with bytes only once they are all written; an earlier file stays untouched
// when anything fails. Throws std::runtime_error with the system's reason.
void SaveWholeFile(const QString& path, const QByteArray& bytes);

}  // namespace pelimor::ui
