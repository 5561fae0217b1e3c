// Settings documents come from operators' files: any bytes must either be refused with a code or
// give a record that saves and loads again unchanged.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "settings/field_text_escape.h"
#include "settings/settings_document.h"
#include "settings/settings_json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using tarnbell::SettingsRecord;
  const std::string bytes(reinterpret_cast<const char*>(data), size);

  if (tarnbell::UnescapeFieldText(tarnbell::EscapeFieldText(bytes)) != bytes) std::abort();

  nlohmann::json document;
  try {
    document = nlohmann::json::parse(bytes);
  } catch (const nlohmann::json::exception&) {
    return 0;
  }
  auto record = std::make_unique<SettingsRecord>();
  std::memset(record.get(), 0, sizeof *record);
  if (tarnbell::ReadSettingsJson(document, *record) != tarnbell::kSettingsOk) return 0;

  // Saved text parses and reads back into the same record.
  const std::string saved = tarnbell::BuildSettingsJson(*record).dump(4);
  auto again = std::make_unique<SettingsRecord>();
  std::memset(again.get(), 0, sizeof *again);
  if (tarnbell::ReadSettingsJson(nlohmann::json::parse(saved), *again) != tarnbell::kSettingsOk) {
    std::abort();
  }
  // Entries after a gap in flash_partition and rows after the last one with an offset, size or
  // file are not saved; compare what is.
  int first_gap = 0;
  while (first_gap < tarnbell::kFlashPartitionCount && record->flash_partition[first_gap].id[0]) {
    ++first_gap;
  }
  for (int k = first_gap; k < tarnbell::kFlashPartitionCount; ++k) {
    std::memset(&record->flash_partition[k], 0, sizeof record->flash_partition[k]);
  }
  for (tarnbell::RawPartitionEntry* rows : {record->usbnp.partition, record->uartnp.partition}) {
    int end = tarnbell::kRawPartitionCount;
    while (end > 0 && !rows[end - 1].offset[0] && !rows[end - 1].size[0] &&
           !rows[end - 1].source_file[0]) {
      --end;
    }
    for (int k = end; k < tarnbell::kRawPartitionCount; ++k)
      std::memset(&rows[k], 0, sizeof rows[k]);
  }
  if (std::memcmp(record.get(), again.get(), sizeof *record) != 0) std::abort();
  return 0;
}
