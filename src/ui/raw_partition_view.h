#pragma once

#include "settings/settings_record.h"

namespace tarnbell {

class CListRes;

// Sets up the partition-write grid's six columns and shows rows 0..15 of `rows`. (The full grid
// with its cell editors belongs to the partition-write pages; this keeps the rows visible.)
void SetUpRawPartitionGrid(CListRes& grid);
void ShowRawPartitionRows(CListRes& grid, const RawPartitionEntry (&rows)[kRawPartitionCount]);

}  // namespace tarnbell
