// The program's outer window: the menu bar above TForm1, whose client area it leaves exactly
// as it is, and the views the menu opens.
#pragma once

#include <QMainWindow>

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

class QAction;
class QMenu;
class QMessageBox;

namespace pelimor::ui {

class CellTableWindow;
class PlotWindow;
class TForm1;
class TomographyWindow;
class VolumeWindow;

class MainWindow : public QMainWindow {
  Q_OBJECT

 public:
  explicit MainWindow(QWidget* parent = nullptr);
  ~MainWindow() override;

  // As tall as the form and the menu bar together, centred on its screen.
  void ShowCentred();

  TForm1* Form() const { return form_; }
  PlotWindow* Plot() const { return plot_; }
  // Follows the passes; any caller may show another ray's terms in it (SetTerms), and its
  // selection is highlighted on the form's picture.
  CellTableWindow* CellTable() const { return cell_table_; }

  // Where the file commands read and write; empty means cancelled. Qt's dialogs by default;
  // tests put fixed paths here.
  using AskPath =
      std::function<QString(QWidget* parent, const QString& caption, const QString& filter)>;
  AskPath askOpenPath;
  AskPath askSavePath;

  // The commands of the menu. Called directly they throw; from the menu a failure shows the
  // error box.
  void OpenValues();
  void SaveValues();
  void SaveLog();
  void SavePicture();
  void CopyCells();
  void PasteCells();
  void ShowPlot();
  void ShowCellTable();
  // Opens the tomography window, made on first use.
  void ShowTomography();
  TomographyWindow* Tomography() const { return tomography_; }
  // Opens the volume window, made on first use.
  void ShowVolume();
  VolumeWindow* Volume() const { return volume_; }

  // The menu's actions, for the tests and for shortcuts.
  QAction* openValuesAction;
  QAction* saveValuesAction;
  QAction* saveLogAction;
  QAction* savePictureAction;
  QAction* quitAction;
  QAction* copyAction;
  QAction* pasteAction;
  QAction* plotAction;
  QAction* cellTableAction;
  QAction* tomographyAction;
  QAction* volumeAction;
  QAction* aboutAction;
  QAction* shortcutsAction;

  // Help > Keyboard shortcuts, taken from the actions themselves.
  QString ShortcutsText() const;

 private:
  void BuildMenus();
  void ShowAbout();
  void ShowShortcuts();

  TForm1* form_;
  PlotWindow* plot_;
  CellTableWindow* cell_table_;
  TomographyWindow* tomography_ = nullptr;
  VolumeWindow* volume_ = nullptr;
  QMenu* view_menu_ = nullptr;
  QMessageBox* about_page_;
  QMessageBox* shortcuts_page_;
  // Counts the grid's changes, so that the plot can tell one scene's values from another's.
  std::uint64_t values_version_ = 0;
  // L and N of the last pass, which the picture shows.
  std::optional<std::pair<std::int32_t, std::int32_t>> pictured_;
};

// The text of Help > About: version and licence.
QString AboutText();

}  // namespace pelimor::ui
