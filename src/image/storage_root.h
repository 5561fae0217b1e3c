#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/storage_type.h"

namespace tarnbell {

// Where a device tree keeps its flash partitions, and which flash that is.
struct StorageRoot {
  std::string path;
  StorageType storage_type = StorageType::kAuto;
};

// Longest path (with its terminator) composed from a root and a suffix.
inline constexpr size_t kTreePathCapacity = 256;

// base + suffix into *path; false when the result would not fit kTreePathCapacity.
bool ComposeTreePath(std::string_view base, std::string_view suffix, std::string* path);

// Finds the storage root of `fdt` (a checked device tree): the first of "/nand", "/nor", "/emmc"
// with a "partition_loader" child, else the node of alias "mmc2", "mmc1" or "mmc0" with a
// "partition_mbr" or "partition_loader" child. The result depends on `fdt` alone: an alias root
// found in one package is never tried for another. Returns kLayoutOk, kLayoutNoStorageRoot
// (storage type 0) or kLayoutTextTooLong (an alias path of 64 bytes or more). Safe to call from
// any thread.
int find_storage_root(const void* fdt, StorageRoot* root);

}  // namespace tarnbell
