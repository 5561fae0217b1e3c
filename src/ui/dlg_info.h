#pragma once

#include <string>

#include "ui/page.h"

namespace tarnbell {

class CListRes;

// "INFO": the package's partition table as the record holds it. Per partition the operator
// decides whether it takes part (check box) and which file replaces its data (column 2, typed
// in place or chosen with "..." in column 3).
class CDlgInfo : public Page {
  Q_OBJECT

 public:
  explicit CDlgInfo(PageHost& host, QWidget* parent = nullptr);

  // Shows flash_partition entries up to the first one without a label.
  void ShowSettings(const SettingsRecord& settings) override;
  // Stores en, label and user_file of the shown rows; a row that shows its own source file
  // stores an empty user_file. id and source_file are never changed.
  void CollectSettings(SettingsRecord& settings) override;

  // The grid's click: column 3 of a row opens the file chooser for column 2.
  void Browse(int row, int column);
  // The chooser's initial name for `cell_text` (see Browse).
  std::string BrowseInitialName(const std::string& cell_text) const;

  CListRes* Grid() const { return grid_; }
  int RowCount() const { return row_count_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void SizeColumns();

  CListRes* grid_ = nullptr;
  int row_count_ = 0;
  std::string package_path_;
};

}  // namespace tarnbell
