// Asking where a file goes, as every save of the program asks it.
#pragma once

#include <QString>

#include <functional>

class QWidget;

namespace pelimor::ui {

// Where a save goes; empty means cancelled. name is the proposed file name. Windows keep one
// of these so that tests can put a fixed path in place of the dialog.
using AskSaveFile = std::function<QString(QWidget* parent, const QString& caption,
                                          const QString& filters, const QString& name)>;

// Qt's dialog: it opens in the folder of the last save or open (kept in the settings) with
// name proposed, and a name without the chosen filter's suffix gets it.
QString AskSavePathInDialog(QWidget* parent, const QString& caption, const QString& filters,
                            const QString& name);

// path with the first suffix of the chosen filter when it ends in none of the suffixes that
// the dialog's filters (";;" between them) name; a name that ends in one of another filter
// keeps it, and is saved in that filter's format:
//   WithFilterSuffix("plot", "PNG images (*.png)") -> "plot.png"
//   WithFilterSuffix("a.TIF", "TIFF (*.tif *.tiff)") -> "a.TIF"
//   WithFilterSuffix("f.svg", "PNG (*.png)", "PNG (*.png);;SVG (*.svg)") -> "f.svg"
//   WithFilterSuffix("notes", "All files (*)") -> "notes"
QString WithFilterSuffix(const QString& path, const QString& filter,
                         const QString& filters = QString());

// The folder the dialogs open in, and remembering a new one.
QString LastFolder();
void RememberFolder(const QString& path_in_it);

}  // namespace pelimor::ui
