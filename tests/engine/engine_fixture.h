#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fixtures/dtb_builder.h"
#include "settings/settings_record.h"

namespace tarnbell::testing {

// `size` bytes that differ from every other seed's.
std::vector<uint8_t> Pattern(size_t size, uint8_t seed);

// A version-2 package of (id, bytes) entries, in the given order.
std::vector<uint8_t> BuildPackage(
    const std::vector<std::pair<uint32_t, std::vector<uint8_t>>>& entries);

// The typical board's partitions in a package: id 1 is the device tree, every other id a few
// KiB of its own pattern.
struct SampleFirmware {
  std::vector<SamplePartition> partitions;
  std::vector<std::vector<uint8_t>> data;  // by partition id
  std::vector<uint8_t> package;
};
SampleFirmware MakeSampleFirmware();

// A new document's record for an all-in-one run: bin_path, usb.wrloader_path and every partition
// of `firmware` enabled with its label and source file.
std::unique_ptr<SettingsRecord> UpgradeRecord(const SampleFirmware& firmware,
                                              const std::string& bin_path,
                                              const std::string& loader_path);

void SetRawRow(RawPartitionEntry& row, const char* offset, const char* size, const char* type,
               const std::string& source_file);

// Collects the messages of a run (and the thread each came on). Thread-safe.
class MessageLog {
 public:
  static void Callback(void* user_data, const char* text);
  std::vector<std::string> Texts() const;
  std::string Joined() const;
  // The texts that came on `thread`, or on any other thread.
  std::vector<std::string> TextsFrom(std::thread::id thread) const;
  std::string JoinedNotFrom(std::thread::id thread) const;

 private:
  mutable std::mutex mutex_;  // protects texts_ and threads_
  std::vector<std::string> texts_;
  std::vector<std::thread::id> threads_;
};

}  // namespace tarnbell::testing
