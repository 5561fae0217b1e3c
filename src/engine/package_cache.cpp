#include "engine/package_cache.h"

#include "engine/result_codes.h"
#include "engine/upgrade_engine.h"

namespace tarnbell {

int PackageCache::Get(UpgradeEngine& engine, std::shared_ptr<const AssembledPackage>* package) {
  std::lock_guard lock(mutex_);
  // Taken before the files are read: a file changed during the assembly shows up as a change at
  // the next look, and the package is built again.
  std::string key = engine.PackageInputsKey();
  if (package_ != nullptr && key == key_) {
    *package = package_;
    return kEngineOk;
  }
  package_.reset();
  std::shared_ptr<const AssembledPackage> built;
  const int result = engine.AssemblePackage(&built, in_memory_limit_);
  if (result != kEngineOk) return result;
  key_ = std::move(key);
  package_ = built;
  ++assemblies_;
  *package = std::move(built);
  return kEngineOk;
}

uint32_t PackageCache::assemblies() const {
  std::lock_guard lock(mutex_);
  return assemblies_;
}

}  // namespace tarnbell
