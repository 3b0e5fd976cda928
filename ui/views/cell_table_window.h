// The table of one ray's met cells: row, column, entry, exit, chord, text, value x chord and
// running sum, one row per cell in visiting order. It follows the main window's passes, and
// any other caller can show the terms of any ray in it.
#pragma once

#include <QAbstractTableModel>
#include <QRect>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "pass/projection.h"
#include "text/number_text.h"

class QLabel;
class QTableView;

namespace pelimor::ui {

// A pass's terms are shared with the pass rather than copied at every pass of a sweep.
using SharedTerms = std::shared_ptr<const std::vector<Term>>;

// A model over the terms themselves: a row's texts are made only when a view asks for them,
// so a table of thousands of cells opens at once.
class CellTableModel final : public QAbstractTableModel {
 public:
  using QAbstractTableModel::QAbstractTableModel;

  void SetTerms(SharedTerms terms, const NumberFormat& format);
  const std::vector<Term>& Terms() const { return *terms_; }
  const NumberFormat& Format() const { return format_; }

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 private:
  SharedTerms terms_ = std::make_shared<const std::vector<Term>>();
  NumberFormat format_;
};

// The scene a table's cells belong to, which places them in the picture.
struct CellScene {
  std::int32_t blockLength;
  std::int32_t cellCount;
};

class CellTableWindow : public QWidget {
  Q_OBJECT

 public:
  // A sweep replaces the table at every pass; it is shown at most this often.
  static constexpr int kBatchMs = 100;

  explicit CellTableWindow(QWidget* parent = nullptr);

  // Shows the terms of any ray through the scene; caption says whose they are. Shown within
  // kBatchMs while the window is open, otherwise when it opens.
  void SetTerms(std::vector<Term> terms, const CellScene& scene, const NumberFormat& format,
                const QString& caption);
  void SetTerms(SharedTerms terms, const CellScene& scene, const NumberFormat& format,
                const QString& caption);
  void Clear();
  // Shows the latest terms now, instead of at the end of the batch.
  void Flush();

  CellTableModel* Model() const { return model_; }
  QTableView* View() const { return view_; }
  QString Caption() const;

  // The selected rows (all rows when none is selected) as tab-separated text with a header,
  // numbers as the table shows them.
  QString RowsText() const;
  void CopyRows() const;
  // The whole table as CSV, written where askSavePath says. Throws files::FileError.
  void ExportCsv();
  std::function<QString(QWidget* parent, const QString& caption, const QString& filter)>
      askSavePath;

 signals:
  // The picture areas of the selected rows' cells, clipped to the picture; empty when
  // nothing is selected.
  void CellsSelected(const std::vector<QRect>& cells);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  struct Pending {
    SharedTerms terms;
    CellScene scene;
    NumberFormat format;
    QString caption;
  };
  void ReportSelection();

  CellTableModel* model_;
  QTableView* view_;
  QLabel* caption_;
  QTimer batch_;
  std::optional<Pending> pending_;
  CellScene scene_{0, 0};
};

}  // namespace pelimor::ui
