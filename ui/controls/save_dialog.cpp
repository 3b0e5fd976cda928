/*
 * Asks for a save path with Qt's dialog, completes the name from the chosen filter and stores its
 * folder in the settings for the next dialog. Suffixes reads the suffixes out of the filter text
 * and serves both the dialog's default suffix and WithFilterSuffix, which checks the accepted path
 * once more. A cancelled dialog leaves the stored folder as it was.
 */
#include "controls/save_dialog.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>

namespace pelimor::ui {

namespace {

const QString kFolderKey = QStringLiteral("dialogs/folder");

QSettings Settings() {
  return QSettings(QStringLiteral("Pelimor"), QStringLiteral("Pelimor"));
}

// "*.png" and "*.tiff" of "Images (*.png *.tiff)", without the "*".
QStringList Suffixes(const QString& filter) {
  // A bare "*" has no dot after it and yields nothing, so "All files (*)" gives an empty list.
  QStringList suffixes;
  static const QRegularExpression pattern(QStringLiteral(R"(\*(\.[^\s)*]+))"));
  for (const QRegularExpressionMatch& match : pattern.globalMatch(filter))
    suffixes.append(match.captured(1));
  return suffixes;
}

}  // namespace

QString WithFilterSuffix(const QString& path, const QString& filter, const QString& filters) {
  const QStringList suffixes = Suffixes(filter);
  if (path.isEmpty() || suffixes.isEmpty())
    return path;
  for (const QString& suffix : suffixes + Suffixes(filters)) {
    if (path.endsWith(suffix, Qt::CaseInsensitive))
      return path;
  }
  // An unknown ending is not taken for a suffix: "run.v2" under a "*.png" filter becomes
  // "run.v2.png".
  return path + suffixes.first();
}

QString LastFolder() {
  const QString folder = Settings().value(kFolderKey).toString();
  // The stored folder may have been deleted or unmounted since.
  return !folder.isEmpty() && QFileInfo(folder).isDir() ? folder : QDir::currentPath();
}

void RememberFolder(const QString& path_in_it) {
  Settings().setValue(kFolderKey, QFileInfo(path_in_it).absolutePath());
}

QString AskSavePathInDialog(QWidget* parent, const QString& caption, const QString& filters,
                            const QString& name) {
  QFileDialog dialog(parent, caption, LastFolder(), filters);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  if (!name.isEmpty())
    dialog.selectFile(name);
  // The dialog adds the suffix itself to a typed name, and follows a change of filter.
  const auto follow = [&dialog](const QString& filter) {
    const QStringList suffixes = Suffixes(filter);
    // Qt takes the default suffix without its dot.
    dialog.setDefaultSuffix(suffixes.isEmpty() ? QString() : suffixes.first().mid(1));
  };
  // filterSelected reports only later choices, so the filter selected at the start is applied by
  // hand.
  follow(dialog.selectedNameFilter());
  QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog, follow);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
    return QString();
  const QString path =
      WithFilterSuffix(dialog.selectedFiles().first(), dialog.selectedNameFilter(), filters);
  RememberFolder(path);
  return path;
}

}  // namespace pelimor::ui
