#pragma once

#include <QString>
#include <QTableView>
#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

#include "common/fixed_text.h"
#include "common/utf8_cut.h"
#include "settings/settings_record.h"
#include "ui/list_res.h"
#include "ui/qt_text.h"

namespace tarnbell {

class Dialogs;

// The file filter of a row's "..." cell.
inline constexpr char kRawImageFilter[] =
    "Binary / Image File|*.bin;*.img;*.raw|All Files (*.*)|*.*||";
inline constexpr int kPartitionGridRows = 16;

// A control's text into a settings field, cut to the field's capacity without splitting a UTF-8
// character.
template <size_t N>
void StoreControlText(char (&field)[N], const QString& text) {
  const std::string bytes = ToBytes(text);
  StoreTextCut(field, std::string_view(bytes.data(), Utf8CutLength(bytes, N - 1)));
}

// Sets the widths of a grid's columns as percentages of its usable width; the last column, which
// has no percentage, takes the rest less 2.
void SetColumnPercents(QTableView& grid, std::initializer_list<int> percents);

// The 16-row grid of the partition-write pages: "No" with a check box, "Offset (0x)" and
// "Size (0x)" edited in place, "Type" chosen from "auto", "nand", "nor", "emmc", "Path" edited
// in place, and "..." which browses for the row's file. Rows 0..15 stand for the settings rows
// "00".."15"; later rows exist only in the settings document. Window thread only.
class CPartitionGrid : public CListRes {
  Q_OBJECT

 public:
  // `dialogs` (the file dialog) and `owner` (its parent) must outlive the grid.
  CPartitionGrid(Dialogs& dialogs, QWidget* owner);

  // Rows 0..15 from the settings rows; an empty stored type shows "auto".
  void ShowRows(const RawPartitionEntry (&rows)[kRawPartitionCount]);
  // Rows 0..15 back into the settings rows, each text cut to its field; rows 16..63 untouched.
  void CollectRows(RawPartitionEntry (&rows)[kRawPartitionCount]) const;

  // A click on a row's "..." cell: the file dialog seeded with the row's path; a chosen file
  // is made cwd-relative and becomes the row's path. Clicks on other cells open nothing.
  void OnGridClick(int row, int column);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  Dialogs& dialogs_;
  QWidget* owner_;
  QStringList types_;  // the Type drop-down's items
};

}  // namespace tarnbell
