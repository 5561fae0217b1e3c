// The row loop of the partition write, shared by USB and UART: each enabled row is streamed from
// its file and burnt with its own FlashWrite. Only the message prefix and the transport differ.
#include <optional>
#include <string>

#include "common/byte_source.h"
#include "common/fixed_text.h"
#include "engine/partition_rows.h"
#include "engine/upgrade_engine.h"
#include "protocol/command_transport.h"
#include "protocol/device_error.h"

namespace tarnbell {

int UpgradeEngine::WriteRows(const RawPartitionEntry (&rows)[kRawPartitionCount],
                             CommandTransport& transport, const char* prefix, int failed_code) {
  for (int i = 0; i < kRawPartitionCount; ++i) {
    const RawPartitionEntry& row = rows[i];
    if (row.en == 0) continue;
    const ParsedRow parsed = ParseRow(row);
    const std::string path(FieldText(row.source_file));
    StartStep(StepKind::kPartition, i, transport);
    Print("%swriting ofs:0x%llX, size:0x%llX, type:%s, from %s...\r\n", prefix,
          static_cast<unsigned long long>(parsed.offset),
          static_cast<unsigned long long>(parsed.size), StorageTypeName(parsed.type), path.c_str());
    // Streamed from the file: a board holds one staging buffer of it, whatever its size.
    std::optional<FileByteSource> image = OpenFileByteSource(path.c_str());
    if (!image) {
      Print("%scannot open file: %s\r\n", prefix, path.c_str());
      return kEngineBadPath;
    }
    ReportPayload(StepKind::kPartition, i, *image);
    const int er = transport.FlashWrite(parsed.offset, *image, parsed.size, parsed.type);
    if (er != kErOk) {
      NoteCommandFailure(transport);
      Print("%sFlashWrite er=%s\r\n", prefix, DeviceErrorName(er));
      return failed_code;
    }
  }
  return kEngineOk;
}

}  // namespace tarnbell
