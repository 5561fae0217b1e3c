/*
 * Keeps the partition-write grid: a CListRes with six columns and 16 rows whose cell texts move to
 * and from the fixed-size fields of RawPartitionEntry rows. The constructor builds the columns and
 * rows and sets each cell's kind: a check box, a validated in-place edit, a drop-down, a free edit
 * or a plain "..." cell. ShowRows fills the cells from settings and CollectRows writes them back.
 * A click on a "..." cell reaches OnGridClick through listClick. Column widths are recomputed from
 * percentages at construction and on every resize.
 */
#include "ui/partition_grid.h"

#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QResizeEvent>
#include <QStyle>
#include <QTableView>
#include <cstdio>
#include <string>

#include "common/fixed_text.h"
#include "common/path_text.h"
#include "ui/dialogs.h"
#include "ui/qt_text.h"

namespace tarnbell {
namespace {

// Column indices used by the constructor, ShowRows, CollectRows and OnGridClick; the constructor
// inserts the columns in this order, so each index is also the column's position.
constexpr int kColumnNo = 0;
constexpr int kColumnOffset = 1;
constexpr int kColumnSize = 2;
constexpr int kColumnType = 3;
constexpr int kColumnPath = 4;
constexpr int kColumnBrowse = 5;

}  // namespace

// Example: width 600 with a 17 px scroll bar extent gives usable 581; the grid's percents
// {8,12,12,8,56} give 46, 69, 69, 46 and 325 (truncated), 555 in all, leaving 581 - 555 - 2 = 24
// for the "..." column.
void SetColumnPercents(QTableView& grid, std::initializer_list<int> percents) {
  const int usable = grid.width() - grid.style()->pixelMetric(QStyle::PM_ScrollBarExtent) - 2;
  int column = 0;
  int used = 0;
  for (int percent : percents) {
    const int width = usable * percent / 100;
    grid.setColumnWidth(column++, width);
    used += width;
  }
  // Only the one column right after the percentages gets the remainder; any further columns keep
  // their widths, and a remainder below 2 gives width 0.
  if (grid.model() != nullptr && column < grid.model()->columnCount())
    grid.setColumnWidth(column, std::max(usable - used - 2, 0));
}

CPartitionGrid::CPartitionGrid(Dialogs& dialogs, QWidget* owner)
    : CListRes(owner),
      dialogs_(dialogs),
      owner_(owner),
      types_({QStringLiteral("auto"), QStringLiteral("nand"), QStringLiteral("nor"),
              QStringLiteral("emmc")}) {
  // Offsets and sizes are "0x" and hex digits; typing anything else is refused on the spot (a
  // loaded document's text is still checked when a run starts).
  auto* hex = new QRegularExpressionValidator(
      QRegularExpression(QStringLiteral("0[xX][0-9A-Fa-f]{0,29}")), this);
  // The widths of 0 are placeholders; SetColumnPercents at the end of the constructor sets the
  // real ones.
  InsertColumn(kColumnNo, QStringLiteral("No"), 0);
  InsertColumn(kColumnOffset, QStringLiteral("Offset (0x)"), 0);
  InsertColumn(kColumnSize, QStringLiteral("Size (0x)"), 0);
  InsertColumn(kColumnType, QStringLiteral("Type"), 0);
  InsertColumn(kColumnPath, QStringLiteral("Path"), 0);
  InsertColumn(kColumnBrowse, QStringLiteral("..."), 0);
  for (int row = 0; row < kPartitionGridRows; ++row) {
    char number[8];
    std::snprintf(number, sizeof(number), "%02d", row);
    AddRow(row, QString::fromLatin1(number));
    // State 0 draws an unchecked box, so every row starts with a box; ShowRows sets the loaded
    // state.
    SetCellCheck(row, kColumnNo, 0);
    SetCellEditable(row, kColumnOffset, true);
    SetCellEditable(row, kColumnSize, true);
    // Both cells of every row share the one `hex` validator, which the grid owns as its parent.
    SetCellValidator(row, kColumnOffset, hex);
    SetCellValidator(row, kColumnSize, hex);
    // Four visible rows, initial choice 0 ("auto"), unsorted; the cell keeps its own copy of the
    // items in `types_`.
    SetCellDropDown(row, kColumnType, true, &types_, 4, 0, false);
    SetCellEditable(row, kColumnPath, true);
    // The "..." cell is neither editable nor a drop-down, so Tab passes over it, and a click on it
    // only selects it and emits listClick.
    SetCellText(row, kColumnBrowse, QStringLiteral("..."));
  }
  connect(this, &CXListCtrl::listClick, this, &CPartitionGrid::OnGridClick);
  SetColumnPercents(*this, {8, 12, 12, 8, 56});
}

// The base handler runs first so that width() already reports the new size.
void CPartitionGrid::resizeEvent(QResizeEvent* event) {
  CListRes::resizeEvent(event);
  SetColumnPercents(*this, {8, 12, 12, 8, 56});
}

// Only rows 0..15 of the settings are read. Any nonzero `en` checks the box.
void CPartitionGrid::ShowRows(const RawPartitionEntry (&rows)[kRawPartitionCount]) {
  for (int row = 0; row < kPartitionGridRows; ++row) {
    const RawPartitionEntry& entry = rows[row];
    SetCellCheck(row, kColumnNo, entry.en != 0 ? 1 : 0);
    SetCellText(row, kColumnOffset, FromBytes(FieldText(entry.offset)));
    SetCellText(row, kColumnSize, FromBytes(FieldText(entry.size)));
    // An empty stored type shows "auto", one of the drop-down items; since SetCellText drops the
    // pending initial choice, the drop-down then opens on the shown text.
    SetCellText(row, kColumnType,
                entry.type[0] != '\0' ? FromBytes(FieldText(entry.type)) : QStringLiteral("auto"));
    SetCellText(row, kColumnPath, FromBytes(FieldText(entry.source_file)));
  }
}

// Only check state 1 becomes `en` 1. The type is stored as shown, so a row showing "auto" stores
// "auto" even if it was empty when loaded.
void CPartitionGrid::CollectRows(RawPartitionEntry (&rows)[kRawPartitionCount]) const {
  for (int row = 0; row < kPartitionGridRows; ++row) {
    RawPartitionEntry& entry = rows[row];
    entry.en = GetCellCheck(row, kColumnNo) == 1 ? 1 : 0;
    StoreControlText(entry.offset, GetCellText(row, kColumnOffset));
    StoreControlText(entry.size, GetCellText(row, kColumnSize));
    StoreControlText(entry.type, GetCellText(row, kColumnType));
    StoreControlText(entry.source_file, GetCellText(row, kColumnPath));
  }
}

// Clicks outside the "..." column or on a row outside the grid do nothing.
void CPartitionGrid::OnGridClick(int row, int column) {
  if (row < 0 || row >= rowCount() || column != kColumnBrowse) return;
  // The path is cut to at most 259 bytes at a UTF-8 boundary before it seeds the dialog.
  char path[260] = {};
  StoreControlText(path, GetCellText(row, kColumnPath));
  // kRawImageFilter is in the "Name|patterns|...||" form; ConvertFileFilter turns it into the
  // dialog's filter string.
  const QString chosen = dialogs_.GetOpenFileName(owner_, QString(), FromBytes(path),
                                                  ConvertFileFilter(kRawImageFilter), QString());
  // A cancelled dialog returns an empty string and the row's path stays as it was.
  if (chosen.isEmpty()) return;
  SetCellText(row, kColumnPath, FromBytes(MakeCwdRelative(ToBytes(chosen))));
}

}  // namespace tarnbell
