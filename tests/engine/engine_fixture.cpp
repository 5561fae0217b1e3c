/*
 * Builds the test firmware for the engine tests: byte patterns, a version-2 package made by
 * pack_build from (id, bytes) entries, a sample with the typical partitions where id 1 holds a
 * device tree, and a settings record that enables each partition. MessageLog gathers callback
 * messages under one mutex and stores each text's thread id at the same index, so texts can be
 * split by the thread they arrived on.
 */
#include "engine_fixture.h"

#include "common/fixed_text.h"
#include "image/pack.h"

namespace tarnbell::testing {

std::vector<uint8_t> Pattern(size_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  // Adding seed * 31 separates seeds and i >> 8 keeps bytes 256 apart from repeating: for seed 1,
  // byte 0 is 31 and byte 256 is (31 + 256 + 1) mod 256 = 32.
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed * 31 + i + (i >> 8));
  return bytes;
}

std::vector<uint8_t> BuildPackage(
    const std::vector<std::pair<uint32_t, std::vector<uint8_t>>>& entries) {
  std::vector<PackEntry> pack_entries;
  // An upper bound: the header, one index entry per package entry, and each entry's bytes rounded
  // up to a multiple of kPackV2Alignment.
  size_t capacity = kPackV2HeaderSize + kPackIndexEntrySize * entries.size();
  for (const auto& [id, bytes] : entries) {
    // PackEntry points into the vectors held by `entries`, so they must outlive the pack_build
    // call.
    pack_entries.push_back({id, bytes.data(), static_cast<uint32_t>(bytes.size())});
    capacity += (bytes.size() + kPackV2Alignment - 1) / kPackV2Alignment * kPackV2Alignment;
  }
  std::vector<uint8_t> package(capacity);
  ByteRange built;
  if (pack_build(pack_entries.data(), static_cast<int>(pack_entries.size()), package.data(),
                 static_cast<uint32_t>(package.size()), &built) != kPackOk) {
    // A failed build yields an empty package.
    return {};
  }
  package.resize(built.length);
  return package;
}

SampleFirmware MakeSampleFirmware() {
  SampleFirmware firmware;
  firmware.partitions = TypicalPartitions();
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> entries;
  for (size_t id = 0; id < firmware.partitions.size(); ++id) {
    // Id 1 gets a device tree built from the partition list; every other id gets 0x1000 + id *
    // 0x340 bytes, e.g. id 2 gets 0x1680 = 5760 bytes.
    firmware.data.push_back(id == 1 ? BuildSampleTree(firmware.partitions)
                                    : Pattern(0x1000 + id * 0x340, static_cast<uint8_t>(id)));
    // The package entry takes its own copy of the bytes just stored in firmware.data.
    entries.emplace_back(static_cast<uint32_t>(id), firmware.data.back());
  }
  firmware.package = BuildPackage(entries);
  return firmware;
}

std::unique_ptr<SettingsRecord> UpgradeRecord(const SampleFirmware& firmware,
                                              const std::string& bin_path,
                                              const std::string& loader_path) {
  auto record = std::make_unique<SettingsRecord>();
  // Starts from a new document's defaults before filling in the run's fields.
  ResetToNewDocument(*record);
  // Paths longer than their field are cut rather than refused.
  StoreTextCut(record->bin_path, bin_path);
  StoreTextCut(record->usb.wrloader_path, loader_path);
  for (size_t id = 0; id < firmware.partitions.size(); ++id) {
    // Rows are indexed by partition id, so the record needs at least as many flash_partition rows
    // as the firmware has partitions.
    FlashPartitionEntry& entry = record->flash_partition[id];
    entry.en = 1;
    // Ids are "id0", "id1" and so on, in partition order.
    StoreTextCut(entry.id, "id" + std::to_string(id));
    StoreTextCut(entry.label, firmware.partitions[id].label);
    StoreTextCut(entry.source_file, firmware.partitions[id].source_file);
  }
  return record;
}

void SetRawRow(RawPartitionEntry& row, const char* offset, const char* size, const char* type,
               const std::string& source_file) {
  // Enables the row and fills each text field, cut to fit.
  row.en = 1;
  StoreTextCut(row.offset, offset);
  StoreTextCut(row.size, size);
  StoreTextCut(row.type, type);
  StoreTextCut(row.source_file, source_file);
}

void MessageLog::Callback(void* user_data, const char* text) {
  // `user_data` must be the MessageLog that was registered with this callback.
  auto* log = static_cast<MessageLog*>(user_data);
  std::lock_guard lock(log->mutex_);
  log->texts_.emplace_back(text);
  // The thread id is appended under the same lock as the text, so index i of both vectors always
  // describes one message.
  log->threads_.push_back(std::this_thread::get_id());
}

std::vector<std::string> MessageLog::Texts() const {
  std::lock_guard lock(mutex_);
  // Returns a copy, so callers can read it while messages keep arriving.
  return texts_;
}

std::string MessageLog::Joined() const {
  std::lock_guard lock(mutex_);
  std::string joined;
  for (const std::string& text : texts_) joined += text;
  return joined;
}

std::vector<std::string> MessageLog::TextsFrom(std::thread::id thread) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> texts;
  for (size_t i = 0; i < texts_.size(); ++i) {
    // Relies on texts_ and threads_ having equal length, which Callback keeps.
    if (threads_[i] == thread) texts.push_back(texts_[i]);
  }
  return texts;
}

std::string MessageLog::JoinedNotFrom(std::thread::id thread) const {
  std::lock_guard lock(mutex_);
  std::string joined;
  for (size_t i = 0; i < texts_.size(); ++i) {
    // Joins every text in arrival order except those from `thread`.
    if (threads_[i] != thread) joined += texts_[i];
  }
  return joined;
}

}  // namespace tarnbell::testing
