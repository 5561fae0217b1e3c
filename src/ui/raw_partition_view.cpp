/*
 * Sets up a plain CListRes as a view of the partition-write rows: six fixed-width columns, then on
 * each call 16 rows rebuilt from rows 0..15 of the settings. No editors, validators or drop-downs
 * are attached, so the cells are only shown.
 */
#include "ui/raw_partition_view.h"

#include <cstdio>

#include "common/fixed_text.h"
#include "ui/list_res.h"
#include "ui/qt_text.h"

namespace tarnbell {

void SetUpRawPartitionGrid(CListRes& grid) {
  grid.InsertColumn(0, QStringLiteral("No"), 50);
  grid.InsertColumn(1, QStringLiteral("Offset (0x)"), 90);
  grid.InsertColumn(2, QStringLiteral("Size (0x)"), 90);
  grid.InsertColumn(3, QStringLiteral("Type"), 60);
  grid.InsertColumn(4, QStringLiteral("Path"), 300);
  grid.InsertColumn(5, QStringLiteral("..."), 30);
}

void ShowRawPartitionRows(CListRes& grid, const RawPartitionEntry (&rows)[kRawPartitionCount]) {
  // All rows are removed and added again on each call, so showing twice still gives 16 rows; an
  // open editor or drop-down closes without a value.
  grid.RemoveAllRows();
  for (int i = 0; i < 16; ++i) {
    const RawPartitionEntry& row = rows[i];
    char number[8];
    std::snprintf(number, sizeof(number), "%02d", i);
    grid.AddRow(i, QString::fromLatin1(number));
    grid.SetCellCheck(i, 0, row.en != 0 ? 1 : 0);
    grid.SetCellText(i, 1, FromBytes(FieldText(row.offset)));
    grid.SetCellText(i, 2, FromBytes(FieldText(row.size)));
    // An empty stored type is shown as "auto".
    grid.SetCellText(i, 3,
                     row.type[0] != '\0' ? FromBytes(FieldText(row.type)) : QStringLiteral("auto"));
    grid.SetCellText(i, 4, FromBytes(FieldText(row.source_file)));
    // The "..." cell only carries text; nothing here reacts to a click on it.
    grid.SetCellText(i, 5, QStringLiteral("..."));
  }
}

}  // namespace tarnbell
