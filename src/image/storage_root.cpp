#include "image/storage_root.h"

#include <libfdt.h>

#include <cstring>
#include <mutex>

#include "common/fixed_text.h"
#include "image/flash_layout.h"

namespace tarnbell {
namespace {

constexpr int kRootSlots = 3;
constexpr const char* kInitialRoots[kRootSlots] = {"/nand", "/nor", "/emmc"};
constexpr const char* kMmcAliases[] = {"mmc2", "mmc1", "mmc0"};

struct RootTable {
  std::mutex mutex;  // guards slots: every search reads them, an alias hit rewrites slot 2
  char slots[kRootSlots][64] = {};

  RootTable() { Reset(); }
  void Reset() {
    for (int i = 0; i < kRootSlots; ++i) StoreText(slots[i], kInitialRoots[i]);
  }
};

RootTable& Roots() {
  static RootTable table;
  return table;
}

bool PathResolves(const void* fdt, std::string_view base, std::string_view child, int* status) {
  std::string path;
  if (!ComposeTreePath(base, child, &path)) {
    *status = kLayoutTextTooLong;
    return false;
  }
  return fdt_path_offset(fdt, path.c_str()) >= 0;
}

// The alias's path (what fdt_get_alias gives), or an empty view when the alias is absent or
// unusable. Read with its length: a value that is not terminated inside its property, or does
// not start at the tree's root, is treated as absent, since libfdt would read past the property
// or resolve it as another alias, without end.
std::string_view AliasPath(const void* fdt, const char* alias) {
  int length = 0;
  const auto* value =
      static_cast<const char*>(fdt_getprop(fdt, fdt_path_offset(fdt, "/aliases"), alias, &length));
  if (value == nullptr || length <= 0) return {};
  const size_t text = strnlen(value, static_cast<size_t>(length));
  if (text == static_cast<size_t>(length) || value[0] != '/') return {};
  return {value, text};
}

}  // namespace

bool ComposeTreePath(std::string_view base, std::string_view suffix, std::string* path) {
  if (base.size() + suffix.size() >= kTreePathCapacity) return false;
  path->assign(base);
  path->append(suffix);
  return true;
}

int find_storage_root(const void* fdt, StorageRoot* root) {
  RootTable& table = Roots();
  std::lock_guard lock(table.mutex);
  int status = kLayoutOk;
  for (int i = 0; i < kRootSlots; ++i) {
    const std::string_view slot = FieldText(table.slots[i]);
    if (PathResolves(fdt, slot, "/partition_loader", &status)) {
      root->path.assign(slot);
      root->storage_type = kStorageNand + i;
      return kLayoutOk;
    }
    if (status != kLayoutOk) return status;
  }
  for (const char* alias : kMmcAliases) {
    const std::string_view path = AliasPath(fdt, alias);
    if (path.empty()) continue;
    const bool qualifies =
        PathResolves(fdt, path, "/partition_mbr", &status) ||
        (status == kLayoutOk && PathResolves(fdt, path, "/partition_loader", &status));
    if (status != kLayoutOk) return status;
    if (!qualifies) continue;
    if (!StoreText(table.slots[kRootSlots - 1], path)) return kLayoutTextTooLong;
    root->path.assign(path);
    root->storage_type = kStorageEmmc;
    return kLayoutOk;
  }
  root->path.clear();
  root->storage_type = kStorageNone;
  return kLayoutNoStorageRoot;
}

void ResetStorageRootsForTesting() {
  RootTable& table = Roots();
  std::lock_guard lock(table.mutex);
  table.Reset();
}

}  // namespace tarnbell
