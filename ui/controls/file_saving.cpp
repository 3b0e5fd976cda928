/*
 * Turns Qt's path and byte array into the std strings that files::WriteFile takes.
 */
#include "controls/file_saving.h"

#include <QFile>

#include "files/file_output.h"

namespace pelimor::ui {

void SaveWholeFile(const QString& path, const QByteArray& bytes) {
  files::WriteFile(QFile::encodeName(path).toStdString(), bytes.toStdString());
}

}  // namespace pelimor::ui
