// Arbitrary bytes opened as a package, as the device tree of an otherwise valid package, and as
// a recipe for a well-formed tree of the nodes and properties the layout looks for: every open
// ends with a status and a consistent layout.
#include <libfdt.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <vector>

#include "common/byte_order.h"
#include "image/flash_layout.h"
#include "image/pack.h"

namespace {

void Exercise(std::vector<uint8_t> bytes) {
  tarnbell::FlashLayout layout;
  const int status = layout.open_from_bytes(std::move(bytes));
  if (status > 0) std::abort();
  if (layout.is_all_in_one() != layout.has_device_tree()) std::abort();
  const int count = layout.get_partition_count();
  for (int i = 0; i <= count; ++i) {
    tarnbell::LayoutPartition partition;
    if ((layout.get_partition(i, &partition) == tarnbell::kLayoutOk) != (i < count)) std::abort();
    const tarnbell::ByteRange data = layout.get_partition_data(i);
    if (data.data != nullptr) {
      const tarnbell::ByteRange package = layout.package();
      if (data.data < package.data || data.data + data.length > package.data + package.length) {
        std::abort();
      }
    }
  }
}

// A one-partition version-2 package whose id 1 is `data`.
std::vector<uint8_t> InPackage(const uint8_t* data, size_t size) {
  std::vector<uint8_t> package(0x80 + 12 + (size + 63) / 64 * 64, 0);
  std::copy(tarnbell::kPackV2Magic, tarnbell::kPackV2Magic + 16, package.begin());
  tarnbell::WriteLe32(&package[0x18], 1);
  tarnbell::WriteLe32(&package[0x80], 0x8C);
  tarnbell::WriteLe32(&package[0x84], static_cast<uint32_t>(size));
  tarnbell::WriteLe32(&package[0x88], 1);
  if (size != 0) std::copy(data, data + size, package.begin() + 0x8C);
  return package;
}

// A tree written with libfdt from the input: each byte picks a step (open a node with a known
// name, close one, add a known property with bytes from the input).
std::vector<uint8_t> TreeFromRecipe(const uint8_t* data, size_t size) {
  static const char* const kNodes[] = {"nand",
                                       "nor",
                                       "emmc",
                                       "partition_loader",
                                       "partition_mbr",
                                       "partition_uboot",
                                       "moxpack",
                                       "ruvizuz",
                                       "index",
                                       "id0",
                                       "id1",
                                       "id2",
                                       "id",
                                       "mox_memory_cfg",
                                       "dram",
                                       "rtos",
                                       "aliases",
                                       "soc",
                                       "mmc@0"};
  static const char* const kProperties[] = {"label", "reg", "partition_name", "source_file", "mmc0",
                                            "mmc1",  "mmc2"};
  std::vector<uint8_t> tree(64 * 1024);
  void* fdt = tree.data();
  fdt_create(fdt, static_cast<int>(tree.size()));
  fdt_finish_reservemap(fdt);
  fdt_begin_node(fdt, "");
  int depth = 1;
  for (size_t at = 0; at < size;) {
    const uint8_t step = data[at++];
    if (step % 3 == 0) {
      if (fdt_begin_node(fdt, kNodes[step / 3 % std::size(kNodes)]) == 0) ++depth;
    } else if (step % 3 == 1) {
      if (depth > 1 && fdt_end_node(fdt) == 0) --depth;
    } else {
      size_t length = 0;
      if (at < size) {
        const size_t wanted = data[at++] % 40;
        length = std::min(wanted, size - at);
      }
      fdt_property(fdt, kProperties[step / 3 % std::size(kProperties)], data + at,
                   static_cast<int>(length));
      at += length;
    }
  }
  while (depth-- > 0) fdt_end_node(fdt);
  if (fdt_finish(fdt) != 0) return {};
  tree.resize(fdt_totalsize(fdt));
  return tree;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (16u << 20)) return 0;
  Exercise(std::vector<uint8_t>(data, data + size));
  // The same bytes as partition id 1, so mutations reach the tree checks directly.
  Exercise(InPackage(data, size));
  const std::vector<uint8_t> tree = TreeFromRecipe(data, size);
  Exercise(InPackage(tree.data(), tree.size()));
  return 0;
}
