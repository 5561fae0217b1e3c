/*
 * Loads an all-in-one package, either a file read whole or a caller's vector, and keeps it in a
 * heap-held PackageBytes. It copies partition id 1 into a vector of its own to serve as the device
 * tree. OpenPackage checks the package form and that tree, then runs parse_partitions,
 * parse_pack_index and parse_memory_config in that order. The index step attaches source files to
 * the records the first step made, matching them by node name and checking each "id<n>" number
 * against the record's list position. get_partition_data goes back to the kept package with that
 * list position as the package id. Every open starts with Reset, and a move leaves its source
 * reset and without a sink.
 */
#include "image/flash_layout.h"

#include <libfdt.h>

#include <cstring>
#include <limits>
#include <span>
#include <string_view>
#include <utility>

#include "common/byte_order.h"
#include "common/fixed_text.h"
#include "common/whole_file.h"
#include "image/storage_root.h"

namespace tarnbell {

// The kept package: either a vector handed over by the caller or the file read whole.
struct FlashLayout::PackageBytes {
  // Owns the bytes when the caller handed over a vector; empty otherwise.
  std::vector<uint8_t> handed_over;
  // Owns the bytes when the package was read from a file.
  FileImage read;
  // Points into whichever of the two members holds the bytes. The struct sits behind a unique_ptr
  // and is never moved itself, so this pointer stays valid for the layout's lifetime.
  const uint8_t* data = nullptr;
  uint32_t size = 0;
};

namespace {

// Child nodes of the storage root whose names start with this are partitions; the index also
// rebuilds node names with it.
constexpr std::string_view kPartitionPrefix = "partition_";
constexpr std::string_view kIndexPrefix = "id";
// Package id of the partition that holds the device tree.
constexpr uint32_t kDeviceTreeId = 1;

// Compares only the prefix's length, so any longer name matches. A null name, as fdt_get_name
// gives on failure, never matches.
bool StartsWith(const char* text, std::string_view prefix) {
  return text != nullptr && std::strncmp(text, prefix.data(), prefix.size()) == 0;
}

// A string property's text, bounded by the property's length. False when the property is missing
// or has length 0.
bool StringProperty(const void* fdt, int node, const char* name, std::string_view* text) {
  int length = 0;
  const auto* value = static_cast<const char*>(fdt_getprop(fdt, node, name, &length));
  // The length checks come before any byte is read, so a missing property never reaches strnlen.
  if (value == nullptr || length <= 0) return false;
  *text = std::string_view(value, strnlen(value, static_cast<size_t>(length)));
  return true;
}

// A "reg" property of at least `needed` bytes.
std::span<const uint8_t> RegProperty(const void* fdt, int node, int needed) {
  int length = 0;
  const void* value = fdt_getprop(fdt, node, "reg", &length);
  // `needed` covers every fixed read the caller makes afterwards: 16 for two 64-bit cells, 8 for
  // two 32-bit cells. Any bytes beyond it are ignored.
  if (value == nullptr || length < needed) return {};
  return {static_cast<const uint8_t*>(value), static_cast<size_t>(length)};
}

// Visits the children of `parent` in tree order until `visit` returns non-zero. A missing parent
// (an error offset) visits the tree's root node alone, as libfdt's subnode walk does.
template <typename Visit>
int ForEachChild(const void* fdt, int parent, Visit visit) {
  if (parent < 0) return visit(0);
  // The walk ends when libfdt returns a negative offset, which it does both after the last child
  // and on error.
  for (int node = fdt_first_subnode(fdt, parent); node >= 0; node = fdt_next_subnode(fdt, node)) {
    if (const int status = visit(node); status != kLayoutOk) return status;
  }
  return kLayoutOk;
}

// The number formed by the decimal digits after "id" (0 when there are none); -1 when it is too
// large to be any partition's index.
int64_t IndexNumber(const char* name) {
  int64_t number = 0;
  // Reads only the leading digits: "id12" gives 12, "id" gives 0 and "id3x" gives 3.
  for (const char* p = name + kIndexPrefix.size(); *p >= '0' && *p <= '9'; ++p) {
    number = number * 10 + (*p - '0');
    // The check runs after each digit, so the value never exceeds int32 max before the next step;
    // that keeps number * 10 + 9 far inside int64. The -1 it returns never equals a record's
    // index.
    if (number > std::numeric_limits<int32_t>::max()) return -1;
  }
  return number;
}

MemoryRegion* RegionNamed(MemoryConfig& memory, std::string_view name) {
  // Names must match exactly; any other child name gives nullptr, and the caller skips it.
  const std::pair<std::string_view, MemoryRegion*> regions[] = {
      {"dram", &memory.dram},     {"fdt", &memory.fdt},           {"shmem", &memory.shmem},
      {"loader", &memory.loader}, {"linuxtmp", &memory.linuxtmp}, {"uboot", &memory.uboot},
      {"rtos", &memory.rtos}};
  for (const auto& [region_name, region] : regions) {
    if (region_name == name) return region;
  }
  return nullptr;
}

// A device tree is taken only when its header is sound and it claims no more bytes than the
// range holds, so no later libfdt call can read past the copy. libfdt wants the tree 8-byte
// aligned, which a partition inside the package need not be: the check runs on the copy.
bool AcceptableDeviceTree(const std::vector<uint8_t>& tree) {
  // fdt_check_header reads header fields, so a range shorter than the header is refused before
  // that call.
  if (tree.size() < sizeof(fdt_header)) return false;
  if (fdt_check_header(tree.data()) != 0) return false;
  if (fdt_totalsize(tree.data()) > tree.size()) return false;
  // The whole structure block too: a hostile tree whose nodes do not nest properly sends libfdt's
  // path lookups round in circles.
  return fdt_check_full(tree.data(), tree.size()) == 0;
}

}  // namespace

FlashLayout::FlashLayout() = default;
// The sink is passed to every package-reader call and is also used for this class's own open
// messages.
FlashLayout::FlashLayout(DiagnosticsSink diagnostics) : diagnostics_(std::move(diagnostics)) {}
FlashLayout::~FlashLayout() = default;

FlashLayout::FlashLayout(FlashLayout&& other) noexcept
    : diagnostics_(std::move(other.diagnostics_)),
      partitions_(std::move(other.partitions_)),
      device_tree_(std::move(other.device_tree_)),
      package_(std::move(other.package_)),
      all_in_one_(other.all_in_one_),
      memory_(other.memory_) {
  // Without this, the moved-from object would still report to the sink; Reset then leaves it
  // empty.
  other.diagnostics_ = nullptr;
  other.Reset();
}

FlashLayout& FlashLayout::operator=(FlashLayout&& other) noexcept {
  // A self-move would otherwise end in other.Reset() and wipe this object.
  if (this != &other) {
    diagnostics_ = std::move(other.diagnostics_);
    partitions_ = std::move(other.partitions_);
    device_tree_ = std::move(other.device_tree_);
    package_ = std::move(other.package_);
    all_in_one_ = other.all_in_one_;
    memory_ = other.memory_;
    other.diagnostics_ = nullptr;
    other.Reset();
  }
  return *this;
}

// Leaves diagnostics_ alone, so a reopened layout keeps reporting to the same sink.
void FlashLayout::Reset() {
  device_tree_ = {};
  package_.reset();
  all_in_one_ = false;
  partitions_ = {};
  memory_ = {};
}

int FlashLayout::open_all_in_one(const char* path) {
  // Runs first, so a failed open never leaves parts of an earlier package behind.
  Reset();
  auto package = std::make_unique<PackageBytes>();
  switch (ReadWholeFile(path, package->read)) {
    case ReadFileStatus::kOk:
      break;
    case ReadFileStatus::kTooLarge:
      return kLayoutNotPackage;  // sizes and offsets of a package are 32-bit
    case ReadFileStatus::kCannotRead:
      if (diagnostics_) diagnostics_(std::string("cannot open file: ") + path + "\n");
      return kLayoutCannotOpen;
  }
  package->data = package->read.data();
  package->size = package->read.size();
  return OpenPackage(std::move(package));
}

int FlashLayout::open_from_bytes(std::vector<uint8_t> bytes) {
  Reset();
  // Refused before anything is copied, because package sizes and offsets are 32-bit.
  if (bytes.size() > std::numeric_limits<uint32_t>::max()) return kLayoutNotPackage;
  auto package = std::make_unique<PackageBytes>();
  package->handed_over = std::move(bytes);
  package->data = package->handed_over.data();
  package->size = static_cast<uint32_t>(package->handed_over.size());
  return OpenPackage(std::move(package));
}

int FlashLayout::OpenPackage(std::unique_ptr<PackageBytes> package) {
  // The view points into the heap-held PackageBytes, so it stays valid while `package` is moved
  // into package_ below.
  const ByteRange bytes{package->data, package->size};
  int version = 0;
  if (pack_version_of(bytes, &version, diagnostics_) != kPackOk) return kLayoutNotPackage;
  ByteRange tree;
  if (pack_find_partition(bytes, kDeviceTreeId, &tree, diagnostics_) != kPackOk)
    return kLayoutNoTreePartition;
  // From here on libfdt reads only this copy, never the bytes inside the package.
  device_tree_.assign(tree.data, tree.data + tree.length);
  if (!AcceptableDeviceTree(device_tree_)) {
    // Cleared so that has_device_tree reports false after a rejected tree.
    device_tree_ = {};
    return kLayoutBadDeviceTree;
  }
  // Set only after the tree is accepted. Any failure before this leaves the object empty; a parse
  // failure after it leaves the package loaded.
  all_in_one_ = true;
  package_ = std::move(package);

  // The order matters: parse_pack_index fills in records that parse_partitions has just created.
  if (const int status = parse_partitions(); status != kLayoutOk) return status;
  if (const int status = parse_pack_index(); status != kLayoutOk) return status;
  return parse_memory_config();
}

int FlashLayout::parse_partitions() {
  // Cleared first so that a second call does not append duplicate records.
  partitions_.clear();
  if (!has_device_tree()) return kLayoutNoDeviceTree;
  const void* fdt = device_tree_.data();
  StorageRoot root;
  if (const int status = find_storage_root(fdt, &root); status != kLayoutOk) return status;

  return ForEachChild(fdt, fdt_path_offset(fdt, root.path.c_str()), [&](int node) {
    const char* name = fdt_get_name(fdt, node, nullptr);
    // Children that are not partitions are skipped without error.
    if (!StartsWith(name, kPartitionPrefix)) return kLayoutOk;
    std::string_view label;
    if (!StringProperty(fdt, node, "label", &label)) return kLayoutNoLabel;
    // 16 bytes: a big-endian 64-bit offset followed by a 64-bit size, read at 0 and 8 below.
    const auto reg = RegProperty(fdt, node, 16);
    if (reg.empty()) return kLayoutBadPartitionReg;

    LayoutPartition& record = partitions_.emplace_back();
    if (!StoreText(record.node_name, name) || !StoreText(record.label, label)) {
      // Removes the half-filled record, so the list only ever holds complete entries.
      partitions_.pop_back();
      return kLayoutTextTooLong;
    }
    record.storage_type = root.storage_type;
    record.offset = *ReadBe64(reg, 0);
    record.size = *ReadBe64(reg, 8);
    // The record's position in the list, e.g. 2 for the third partition node; get_partition_data
    // uses this same number as the package id.
    record.index = static_cast<int32_t>(partitions_.size() - 1);
    return kLayoutOk;
  });
}

int FlashLayout::parse_pack_index() {
  if (!has_device_tree()) return kLayoutNoDeviceTree;
  const void* fdt = device_tree_.data();
  StorageRoot root;
  if (const int status = find_storage_root(fdt, &root); status != kLayoutOk) return status;
  std::string index_path;
  // Builds the path of the index node under the storage root; a path too long for its field ends
  // the parse.
  if (!ComposeTreePath(root.path, "/ruvizuz/index", &index_path)) return kLayoutTextTooLong;

  return ForEachChild(fdt, fdt_path_offset(fdt, index_path.c_str()), [&](int node) {
    const char* name = fdt_get_name(fdt, node, nullptr);
    // Children whose names do not start with "id" are skipped.
    if (!StartsWith(name, kIndexPrefix)) return kLayoutOk;
    std::string_view partition_name;
    if (!StringProperty(fdt, node, "partition_name", &partition_name)) {
      return kLayoutNoPartitionName;
    }
    std::string_view source_file;
    if (!StringProperty(fdt, node, "source_file", &source_file)) return kLayoutNoSourceFile;

    // A partition_name of "loader" becomes "partition_loader", the form stored in
    // record.node_name.
    const std::string node_name = std::string(kPartitionPrefix) + std::string(partition_name);
    // Only the first record with that node name is considered. A node named "id2" passes when that
    // record sits at position 2 and fails with kLayoutIndexMismatch when it sits at position 3.
    for (LayoutPartition& record : partitions_) {
      if (FieldText(record.node_name) != node_name) continue;
      if (IndexNumber(name) != record.index) return kLayoutIndexMismatch;
      return StoreText(record.source_file, source_file) ? kLayoutOk : kLayoutTextTooLong;
    }
    return kLayoutOk;  // names no partition node
  });
}

int FlashLayout::parse_memory_config() {
  if (!has_device_tree()) return kLayoutNoDeviceTree;
  const void* fdt = device_tree_.data();
  return ForEachChild(fdt, fdt_path_offset(fdt, "/mox_memory_cfg"), [&](int node) {
    // The reg check comes before the name lookup, so every child needs an 8-byte reg, even one
    // whose name matches no region.
    const auto reg = RegProperty(fdt, node, 8);
    if (reg.empty()) return kLayoutBadMemoryConfig;
    const char* name = fdt_get_name(fdt, node, nullptr);
    // A null name becomes "", which matches no region.
    if (MemoryRegion* region = RegionNamed(memory_, name == nullptr ? "" : name)) {
      // Two big-endian 32-bit cells, address then size. A later child with the same name
      // overwrites an earlier one.
      region->address = *ReadBe32(reg, 0);
      region->size = *ReadBe32(reg, 4);
    }
    return kLayoutOk;
  });
}

int FlashLayout::get_partition_count() const {
  return static_cast<int>(partitions_.size());
}

int FlashLayout::get_partition(int i, LayoutPartition* out) const {
  if (i < 0 || i >= get_partition_count()) return kLayoutBadIndex;
  *out = partitions_[static_cast<size_t>(i)];
  return kLayoutOk;
}

ByteRange FlashLayout::get_partition_data(int i) const {
  // Without a kept package there is nothing to look into; the index is checked against the parsed
  // list.
  if (!all_in_one_ || package_ == nullptr || i < 0 || i >= get_partition_count()) return {};
  ByteRange data;
  // The list position i is passed unchanged as the package id.
  if (pack_find_partition({package_->data, package_->size}, static_cast<uint32_t>(i), &data,
                          diagnostics_) != kPackOk) {
    return {};
  }
  return data;
}

bool FlashLayout::is_all_in_one() const {
  return all_in_one_;
}

bool FlashLayout::has_device_tree() const {
  // An empty vector means there is no tree: Reset and a rejected tree both leave it empty.
  return !device_tree_.empty();
}

ByteRange FlashLayout::device_tree() const {
  return {device_tree_.data(), static_cast<uint32_t>(device_tree_.size())};
}

ByteRange FlashLayout::package() const {
  if (package_ == nullptr) return {};
  return {package_->data, package_->size};
}

}  // namespace tarnbell
