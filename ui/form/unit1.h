// The program's one window: the value grid, the scene fields, the picture, the log and the
// angle sweep. All working state lives in the controls.
#pragma once

#include <QCheckBox>
#include <QPushButton>
#include <QWidget>

#include <functional>
#include <memory>

#include "controls/image.h"
#include "controls/labeled_edit.h"
#include "controls/memo.h"
#include "controls/string_grid.h"
#include "controls/timer.h"
#include "pass/projection.h"
#include "text/number_text.h"

namespace pelimor::ui {

class TForm1 : public QWidget {
  Q_OBJECT

 public:
  // "SET" refuses larger cell counts; the grid stays smooth up to this size.
  static constexpr std::int32_t kMaxCellCount = StringGrid::kMaxCount - 1;

  // Creates the controls and runs FormCreate; a failure there leaves the constructor.
  explicit TForm1(QWidget* parent = nullptr);

  // Shows the window centred on its screen.
  void ShowCentred();

  // Handlers. Those connected to a signal are entered through Guarded; called directly they
  // throw, so a caller's later steps do not run.
  void FormCreate();
  void Button1Click();  // SET
  void Button2Click();  // COMPUTE NOW!
  void Button3Click();  // START TIM
  void Button4Click();  // STOP TIM
  void Button5Click();  // dddF
  void Button6Click();  // SETZ
  void Timer1Timer();
  // The pass's reaction to a cell with too many crossings; its box holds ticks back.
  void ChordOverflowed();

  // The pass "COMPUTE NOW!" runs. Tests put in its place one that reports chord overflows,
  // which no scene of usable size produces.
  using Pass = std::function<ProjectionResult(const ProjectionRequest&, const ValueSource&,
                                              DrawingSurface&, const ChordOverflow&)>;
  Pass ProjectionPass = ComputeProjection;

  // How the window reads and writes numbers; views that show numbers or write texts into the
  // grid use it too.
  const NumberFormat& Format() const { return format_; }

  // The controls, in tab order.
  StringGrid* StringGrid1;
  LabeledEdit* LabeledEdit1;  // block length L
  LabeledEdit* LabeledEdit2;  // cell count N
  QPushButton* Button1;
  LabeledEdit* LabeledEdit3;  // sweep start
  LabeledEdit* LabeledEdit4;  // sweep step
  LabeledEdit* LabeledEdit5;  // sweep end
  Memo* Memo1;
  QPushButton* Button2;
  Edit* Edit1;  // current angle
  QPushButton* Button3;
  QCheckBox* CheckBox1;
  QPushButton* Button4;
  QPushButton* Button5;
  QPushButton* Button6;
  Image* Image1;
  Timer* Timer1;

 signals:
  // A pass's line has just been added to Memo1; the views follow the log through these.
  void PassLogged(const pelimor::ProjectionRequest& request,
                  const std::shared_ptr<const pelimor::ProjectionResult>& result);
  // "START TIM" has just cleared Memo1.
  void LogCleared();

 protected:
  bool event(QEvent* event) override;

 private:
  std::int32_t CellCountForGrid() const;

  // The user's decimal separator, read again whenever the locale changes.
  NumberFormat format_;
};

}  // namespace pelimor::ui
