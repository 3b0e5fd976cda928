// The 3D cell table: the voxels a picked ray meets, with slice, row, column, chord, value,
// value x chord and the running sum, one row per voxel in the volume's order.
#pragma once

#include <QAbstractTableModel>
#include <QWidget>

#include <vector>

#include "text/number_text.h"
#include "volume/volume_slices.h"

class QLabel;
class QTableView;

namespace pelimor::ui {

class VoxelTableModel final : public QAbstractTableModel {
 public:
  using QAbstractTableModel::QAbstractTableModel;

  void SetTerms(std::vector<VoxelTerm> terms, const NumberFormat& format);
  const std::vector<VoxelTerm>& Terms() const { return terms_; }

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  // Six digits on screen; the exact number in the tooltip and in a copy.
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 private:
  std::vector<VoxelTerm> terms_;
  NumberFormat format_;
};

class VoxelTable : public QWidget {
  Q_OBJECT

 public:
  explicit VoxelTable(QWidget* parent);

  void SetTerms(std::vector<VoxelTerm> terms, const NumberFormat& format, const QString& caption);
  VoxelTableModel* Model() const { return model_; }
  QTableView* View() const { return view_; }
  QString Caption() const;
  // The selected rows (all when none is) as tab-separated text with a header, exact numbers.
  QString RowsText() const;

 signals:
  // The voxel of the row last selected.
  void VoxelChosen(const VoxelIndex& voxel);

 private:
  VoxelTableModel* model_;
  QTableView* view_;
  QLabel* caption_;
};

}  // namespace pelimor::ui
