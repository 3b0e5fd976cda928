/*
 * Writes through QSaveFile, which puts its temporary file in place of the target only on commit,
 * and turns a failed step into an exception.
 */
#include "file_saving.h"

#include <QSaveFile>

#include <stdexcept>

namespace pelimor::ui {

void SaveWholeFile(const QString& path, const QByteArray& bytes) {
  QSaveFile file(path);
  // A short write counts as a failure too, and commit is then not reached.
  const bool saved =
      file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
  if (!saved) {
    throw std::runtime_error("Cannot save " + path.toStdString() + ": " +
                             file.errorString().toStdString());
  }
}

}  // namespace pelimor::ui
