/*
 * Shows the record's flash partition table in a four-column grid and writes the operator's choices
 * back. ShowSettings rebuilds the rows and remembers the package path. CollectSettings copies the
 * check, label and file cells of those rows into the record. A click in column 3 runs Browse,
 * whose chooser starts next to the package when the cell names no existing file. Column widths are
 * recomputed from the grid's usable width on every resize.
 */
#include "ui/dlg_info.h"

#include <QFileInfo>
#include <QLabel>
#include <QVBoxLayout>
#include <cstdio>

#include "common/fixed_text.h"
#include "common/path_text.h"
#include "settings/settings_record.h"
#include "ui/dialogs.h"
#include "ui/list_res.h"
#include "ui/qt_text.h"

namespace tarnbell {
namespace {

// The folder part of a path, with its last component removed: "a/b/c" gives
// "a/b", "/c" gives "/", a bare name gives "".
std::string RemoveFileSpec(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return std::string();
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

CDlgInfo::CDlgInfo(PageHost& host, QWidget* parent) : Page(host, parent) {
  auto* caption = new QLabel(
      QStringLiteral(
          "Flash partition on device tree:  (offset and size modification must be on device tree)"),
      this);
  grid_ = new CListRes(this);
  grid_->InsertColumn(0, QStringLiteral("ID"), 0);
  grid_->InsertColumn(1, QStringLiteral("Label"), 0);
  grid_->InsertColumn(2, QStringLiteral("Source File"), 0);
  grid_->InsertColumn(3, QStringLiteral("..."), 0);
  connect(grid_, &CXListCtrl::listClick, this, &CDlgInfo::Browse);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(caption);
  layout->addWidget(grid_, 1);
  SizeColumns();
}

// Columns 0 to 2 get 8, 16 and 70 percent and column 3 gets the rest less 2 pixels: with 500
// usable pixels that is 40, 80 and 350, leaving 28 for the "..." column.
void CDlgInfo::SizeColumns() {
  const int usable = grid_->UsableWidth();
  int used = 0;
  const int percent[3] = {8, 16, 70};
  for (int column = 0; column < 3; ++column) {
    const int width = usable * percent[column] / 100;
    grid_->setColumnWidth(column, width);
    used += width;
  }
  grid_->setColumnWidth(3, usable - used - 2);
}

void CDlgInfo::resizeEvent(QResizeEvent* event) {
  Page::resizeEvent(event);
  SizeColumns();
}

void CDlgInfo::ShowSettings(const SettingsRecord& settings) {
  package_path_ = std::string(FieldText(settings.bin_path));
  // Painting is held off while the rows are rebuilt and turned back on at the end.
  grid_->setUpdatesEnabled(false);
  grid_->RemoveAllRows();
  row_count_ = 0;
  for (int i = 0; i < kFlashPartitionCount; ++i) {
    const FlashPartitionEntry& entry = settings.flash_partition[i];
    if (entry.label[0] == '\0') break;  // the first entry without a label ends the table
    char number[8];
    // The ID cell is the index with two digits, so row 3 shows "03".
    std::snprintf(number, sizeof(number), "%02d", i);
    grid_->AddRow(i, QString::fromLatin1(number));
    grid_->SetCellCheck(i, 0, 0);
    grid_->SetCellCheck(i, 0, entry.en != 0 ? 1 : 0);
    grid_->SetCellText(i, 1, FromBytes(FieldText(entry.label)));
    grid_->SetCellEditable(i, 2, true);
    // The file cell shows the operator's replacement when there is one, otherwise the partition's
    // own source file.
    grid_->SetCellText(i, 2,
                       FromBytes(entry.user_file[0] != '\0' ? FieldText(entry.user_file)
                                                            : FieldText(entry.source_file)));
    grid_->SetCellText(i, 3, QStringLiteral("..."));
    ++row_count_;
  }
  grid_->setUpdatesEnabled(true);
}

void CDlgInfo::CollectSettings(SettingsRecord& settings) {
  // Only the rows ShowSettings built are read back, so record entries past the first unlabelled
  // one are left alone.
  for (int i = 0; i < row_count_ && i < kFlashPartitionCount; ++i) {
    FlashPartitionEntry& entry = settings.flash_partition[i];
    entry.en = grid_->GetCellCheck(i, 0) == 1 ? 1 : 0;
    // Unchanged cells keep their bytes exactly, whatever their encoding.
    const QString label = grid_->GetCellText(i, 1);
    if (label != FromBytes(FieldText(entry.label))) StoreTextCut(entry.label, ToBytes(label));
    const QString file = grid_->GetCellText(i, 2);
    if (file == FromBytes(FieldText(entry.source_file))) {
      entry.user_file[0] = '\0';  // showing its own source file is no replacement
    } else if (file != FromBytes(FieldText(entry.user_file))) {
      StoreTextCut(entry.user_file, ToBytes(file));
      // Cutting the text to the field's size can make it equal to the source file, which then also
      // counts as no replacement.
      if (FieldText(entry.user_file) == FieldText(entry.source_file)) entry.user_file[0] = '\0';
    }
  }
}

std::string CDlgInfo::BrowseInitialName(const std::string& cell_text) const {
  if (!cell_text.empty() && QFileInfo::exists(FromBytes(cell_text))) return cell_text;
  if (package_path_.empty()) return std::string();
  // Two levels are stripped from the package path: "fw/pkg/a.bin" gives "fw/", "/x/a.bin" gives
  // "/" and "pkg/a.bin" gives an empty name.
  const std::string folder = RemoveFileSpec(RemoveFileSpec(package_path_));
  if (folder.empty()) return std::string();  // fewer than two folders: the current one
  return folder == "/" ? folder : folder + "/";
}

void CDlgInfo::Browse(int row, int column) {
  if (row < 0 || row >= grid_->rowCount() || column != 3) return;
  std::string text = ToBytes(grid_->GetCellText(row, 2));
  // The cell text is cut to 259 bytes before it is used as the chooser's initial name.
  if (text.size() > 259) text.resize(259);
  const QString chosen =
      host_.GetDialogs().GetOpenFileName(this, QString(), FromBytes(BrowseInitialName(text)),
                                         ConvertFileFilter(kImageFilter), QString());
  if (chosen.isEmpty()) return;
  grid_->SetCellText(row, 2, FromBytes(MakeCwdRelative(ToBytes(chosen))));
}

}  // namespace tarnbell
