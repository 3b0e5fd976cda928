// Writing a whole file from the window, so that a failure loses nothing.
#pragma once

#include <QByteArray>
#include <QString>

namespace pelimor::ui {

// files::WriteFile for a path as the dialogs give it: an earlier file is replaced only by a
// complete new one, devices and FIFOs are written directly. Throws files::FileError (a
// std::runtime_error) with the system's reason.
void SaveWholeFile(const QString& path, const QByteArray& bytes);

}  // namespace pelimor::ui
