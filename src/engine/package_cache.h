#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "engine/assembled_package.h"

namespace tarnbell {

class UpgradeEngine;

// The assembled package of a page's runs: the first board that needs it assembles it, every
// other board of the run (and of later runs, and boards started later) shares it for as long as
// its inputs stay the same: the same bin path and enabled rows, every file read with the same
// path, size and modification time. Otherwise the next board assembles it again. A failed
// assembly is not kept: each board that finds none assembles (and reports) itself. Any thread.
class PackageCache {
 public:
  explicit PackageCache(uint64_t in_memory_limit = AssembledPackage::kInMemoryLimit)
      : in_memory_limit_(in_memory_limit) {}
  PackageCache(const PackageCache&) = delete;
  PackageCache& operator=(const PackageCache&) = delete;

  // The package for `engine`'s attached settings and package, assembled by `engine` when none
  // fits (its error text then tells why it failed). Blocks while another board assembles.
  int Get(UpgradeEngine& engine, std::shared_ptr<const AssembledPackage>* package);

  // How many assemblies succeeded so far.
  uint32_t assemblies() const;

 private:
  const uint64_t in_memory_limit_;
  mutable std::mutex mutex_;  // protects key_, package_ and assemblies_; held while assembling
  std::string key_;
  std::shared_ptr<const AssembledPackage> package_;
  uint32_t assemblies_ = 0;
};

}  // namespace tarnbell
