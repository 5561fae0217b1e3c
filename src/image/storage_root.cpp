#include "image/storage_root.h"

#include <libfdt.h>

#include <cstring>

#include "image/flash_layout.h"

namespace tarnbell {
namespace {

// The fixed roots, in search order, with their storage types.
struct FixedRoot {
  const char* path;
  StorageType storage_type;
};
constexpr FixedRoot kFixedRoots[] = {
    {"/nand", StorageType::kNand}, {"/nor", StorageType::kNor}, {"/emmc", StorageType::kEmmc}};
constexpr const char* kMmcAliases[] = {"mmc2", "mmc1", "mmc0"};
// Longest alias path taken as a root, with its terminator; a longer one fails the open.
constexpr size_t kAliasPathCapacity = 64;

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
  int status = kLayoutOk;
  for (const FixedRoot& fixed : kFixedRoots) {
    if (PathResolves(fdt, fixed.path, "/partition_loader", &status)) {
      root->path.assign(fixed.path);
      root->storage_type = fixed.storage_type;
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
    if (path.size() >= kAliasPathCapacity) return kLayoutTextTooLong;
    root->path.assign(path);
    root->storage_type = StorageType::kEmmc;
    return kLayoutOk;
  }
  root->path.clear();
  root->storage_type = StorageType::kAuto;
  return kLayoutNoStorageRoot;
}

}  // namespace tarnbell
