#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/diagnostics_sink.h"
#include "common/storage_type.h"
#include "image/pack.h"

namespace tarnbell {

// Storage types named by the device tree's storage root (also the flash-write parameter).

// Statuses of FlashLayout.
inline constexpr int kLayoutOk = 0;
inline constexpr int kLayoutCannotOpen = -2;        // file cannot be opened or read
inline constexpr int kLayoutNoDeviceTree = -3;      // a parse step ran without a device tree
inline constexpr int kLayoutNoStorageRoot = -4;     // no "/nand", "/nor", "/emmc" or mmc alias root
inline constexpr int kLayoutBadPartitionReg = -5;   // partition "reg" missing or under 16 bytes
inline constexpr int kLayoutNoPartitionName = -7;   // index child without "partition_name"
inline constexpr int kLayoutNoSourceFile = -8;      // index child without "source_file"
inline constexpr int kLayoutBadDeviceTree = -9;     // id 1 empty or not a valid device tree
inline constexpr int kLayoutNotPackage = -11;       // not an all-in-one package (or over 4 GiB)
inline constexpr int kLayoutNoTreePartition = -12;  // the package has no partition id 1
inline constexpr int kLayoutBadIndex = -13;         // get_partition index out of range
inline constexpr int kLayoutNoLabel = -14;          // partition "label" missing or empty
inline constexpr int kLayoutBadMemoryConfig = -15;  // memory-config child without 8-byte "reg"
inline constexpr int kLayoutIndexMismatch = -16;    // "id<n>" names a partition at another index
// A name, label, source file, alias path or composed path does not fit its field (64, 64, 256,
// 64, 256 bytes with the terminator). The open fails instead of cutting the text.
inline constexpr int kLayoutTextTooLong = -17;

// One flash partition of the package's device tree.
struct LayoutPartition {
  StorageType storage_type = StorageType::kAuto;
  char node_name[64] = {};  // "partition_loader"
  char label[64] = {};
  uint64_t offset = 0;
  uint64_t size = 0;
  int32_t index = 0;           // position in the list = partition id in the package
  char source_file[256] = {};  // from the package index; empty when not named
};

struct MemoryRegion {
  uint32_t address = 0;
  uint32_t size = 0;
};

// The "/mox_memory_cfg" regions; a region the tree does not name stays zero.
struct MemoryConfig {
  MemoryRegion dram;
  MemoryRegion fdt;
  MemoryRegion shmem;
  MemoryRegion loader;
  MemoryRegion linuxtmp;
  MemoryRegion uboot;
  MemoryRegion rtos;
};

// An opened all-in-one package: the whole package in memory (read once; lookups are views into
// it), a private copy of its device tree (partition id 1) and what that tree says about the
// flash. Owns both buffers. Movable, not copyable; const methods never change the object, so a
// loaded layout may be read by several threads at once. Opens share no state: the storage root
// is found in each package's own device tree. The package reader's diagnostic lines go to the
// sink given at construction (none: dropped); a lookup from several threads may call it from
// each of them. A moved layout takes its sink along (the emptied one reports nowhere).
class FlashLayout {
 public:
  FlashLayout();
  explicit FlashLayout(DiagnosticsSink diagnostics);
  ~FlashLayout();
  FlashLayout(FlashLayout&&) noexcept;
  FlashLayout& operator=(FlashLayout&&) noexcept;
  FlashLayout(const FlashLayout&) = delete;
  FlashLayout& operator=(const FlashLayout&) = delete;

  // Resets, reads the file whole and opens it as below. A file that cannot be opened gives
  // "cannot open file: <path>\n" to the diagnostics sink and kLayoutCannotOpen.
  [[nodiscard]] int open_all_in_one(const char* path);
  // Resets, then checks the package already in memory, keeps it and parses its device tree.
  // After a failure before parsing the object is empty; after a parse failure it stays loaded
  // with the partitions parsed so far.
  [[nodiscard]] int open_from_bytes(std::vector<uint8_t> package);

  int get_partition_count() const;
  [[nodiscard]] int get_partition(int i, LayoutPartition* out) const;
  // The bytes of partition id i inside the kept package; {nullptr, 0} when no package is
  // loaded, i is not a listed partition, or the package has no usable entry for it.
  ByteRange get_partition_data(int i) const;
  bool is_all_in_one() const;
  bool has_device_tree() const;

  const MemoryConfig& memory_config() const { return memory_; }
  // Where this layout's diagnostic lines go; whoever builds from the package reports there too.
  const DiagnosticsSink& diagnostics() const { return diagnostics_; }
  ByteRange device_tree() const;
  ByteRange package() const;

  // The parse steps of an open, in their order; each needs the device tree.
  [[nodiscard]] int parse_partitions();
  [[nodiscard]] int parse_pack_index();
  [[nodiscard]] int parse_memory_config();

 private:
  struct PackageBytes;

  void Reset();
  [[nodiscard]] int OpenPackage(std::unique_ptr<PackageBytes> package);

  DiagnosticsSink diagnostics_;
  std::vector<LayoutPartition> partitions_;
  std::vector<uint8_t> device_tree_;
  std::unique_ptr<PackageBytes> package_;
  bool all_in_one_ = false;
  MemoryConfig memory_;
};

}  // namespace tarnbell
