// Makes the files of a demo run in one folder: a sample all-in-one package (a real device tree
// with a few NAND partitions and a package index), a write-loader, two raw images, a settings
// document that names them and a partition-write document without the package (which the window
// opens on its partition-write pages). Paths in the documents are written as given on the command
// line, so run it from the folder the program will run in:
//   tarnbell_demo_kit demo    ->   demo/all-in-one.bin, demo/settings.json,
//                                  demo/partition-write.ini, ...
#include <libfdt.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/fixed_text.h"
#include "image/pack.h"
#include "settings/settings_document.h"
#include "settings/settings_record.h"

namespace tarnbell {
namespace {

// One NAND partition of the sample package: device-tree label, the source file the package index
// names, and offset and size in bytes.
struct DemoPartition {
  const char* label;
  const char* source_file;
  uint64_t offset;
  uint64_t size;
};

// Partition id = position in this list; id 1 is the device tree itself.
const DemoPartition kPartitions[] = {
    {"loader", "loader.bin", 0x0, 0x40000},
    {"fdt", "board.dtb", 0x40000, 0x40000},
    {"uboot", "uboot.bin", 0x80000, 0x100000},
    {"kernel", "kernel.bin", 0x180000, 0x400000},
};

// Deterministic filler bytes. For example, with seed s, byte 0 is s, byte 1 is s+7, and byte 256
// wraps to s+1.
std::vector<uint8_t> Pattern(size_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
  return bytes;
}

bool BuildDeviceTree(std::vector<uint8_t>& tree) {
  tree.assign(16 * 1024, 0);
  void* fdt = tree.data();
  // Uses libfdt's sequential-write API. Error codes are ORed, so every call runs even after a
  // failure and only the total is tested at the end.
  int err = fdt_create(fdt, static_cast<int>(tree.size()));
  err |= fdt_finish_reservemap(fdt);
  err |= fdt_begin_node(fdt, "");
  err |= fdt_property_string(fdt, "model", "Tarnbell demo board");

  err |= fdt_begin_node(fdt, "mox_memory_cfg");
  // Memory regions, each written as a "reg" of two 32-bit big-endian cells (address, size).
  const struct {
    const char* name;
    uint32_t address, size;
  } regions[] = {{"dram", 0x00000000, 0x10000000},
                 {"fdt", 0x01000000, 0x00100000},
                 {"loader", 0x02000000, 0x00100000},
                 {"uboot", 0x03000000, 0x00400000}};
  for (const auto& region : regions) {
    err |= fdt_begin_node(fdt, region.name);
    const fdt32_t reg[2] = {cpu_to_fdt32(region.address), cpu_to_fdt32(region.size)};
    err |= fdt_property(fdt, "reg", reg, sizeof(reg));
    err |= fdt_end_node(fdt);
  }
  err |= fdt_end_node(fdt);

  err |= fdt_begin_node(fdt, "nand");
  for (const DemoPartition& partition : kPartitions) {
    const std::string node = std::string("partition_") + partition.label;
    err |= fdt_begin_node(fdt, node.c_str());
    err |= fdt_property_string(fdt, "label", partition.label);
    // NAND partitions use two 64-bit cells (offset, size) instead.
    const fdt64_t reg[2] = {cpu_to_fdt64(partition.offset), cpu_to_fdt64(partition.size)};
    err |= fdt_property(fdt, "reg", reg, sizeof(reg));
    err |= fdt_end_node(fdt);
  }
  // The index is nested inside "nand". Its node "idN" pairs partition N with its name and source
  // file, matching the ids the settings document uses.
  err |= fdt_begin_node(fdt, "ruvizuz");
  err |= fdt_begin_node(fdt, "index");
  for (size_t id = 0; id < std::size(kPartitions); ++id) {
    err |= fdt_begin_node(fdt, ("id" + std::to_string(id)).c_str());
    err |= fdt_property_string(fdt, "partition_name", kPartitions[id].label);
    err |= fdt_property_string(fdt, "source_file", kPartitions[id].source_file);
    err |= fdt_end_node(fdt);
  }
  err |= fdt_end_node(fdt);  // index
  err |= fdt_end_node(fdt);  // ruvizuz
  err |= fdt_end_node(fdt);  // nand
  err |= fdt_end_node(fdt);  // root
  err |= fdt_finish(fdt);
  if (err != 0) return false;
  // The tree was built in a 16 KiB buffer; it is cut to the size libfdt reports.
  tree.resize(fdt_totalsize(fdt));
  return true;
}

bool WriteFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // True when the stream shows no error after the write.
  return static_cast<bool>(out);
}

bool BuildPackage(const std::vector<uint8_t>& tree, std::vector<uint8_t>& package) {
  std::vector<std::vector<uint8_t>> data;
  for (size_t id = 0; id < std::size(kPartitions); ++id) {
    // Partition 1 carries the device tree itself. The others get patterns of 0x3000 + id*0x1000
    // bytes: 0x3000, 0x5000 and 0x6000 for ids 0, 2 and 3.
    data.push_back(id == 1 ? tree : Pattern(0x3000 + id * 0x1000, static_cast<uint8_t>(id)));
  }
  std::vector<PackEntry> entries;
  // The buffer is sized as the header plus one index entry per partition plus each payload rounded
  // up to kPackV2Alignment, then cut to built.length after pack_build.
  uint64_t capacity = kPackV2HeaderSize + kPackIndexEntrySize * data.size();
  for (size_t id = 0; id < data.size(); ++id) {
    entries.push_back(
        {static_cast<uint32_t>(id), data[id].data(), static_cast<uint32_t>(data[id].size())});
    capacity += (data[id].size() + kPackV2Alignment - 1) / kPackV2Alignment * kPackV2Alignment;
  }
  package.assign(capacity, 0);
  ByteRange built;
  if (pack_build(entries.data(), static_cast<int>(entries.size()), package.data(),
                 static_cast<uint32_t>(package.size()), &built) != kPackOk) {
    return false;
  }
  package.resize(built.length);
  return true;
}

void FillRawRow(RawPartitionEntry& row, const char* offset, const char* size, const char* type,
                const std::string& file) {
  row.en = 1;
  StoreTextCut(row.offset, offset);
  StoreTextCut(row.size, size);
  StoreTextCut(row.type, type);
  StoreTextCut(row.source_file, file);
}

// Creates the folder, builds and writes the package and three raw files, then saves two documents
// from one record.
int Run(const std::string& folder_text) {
  const std::filesystem::path folder(folder_text);
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) {
    std::fprintf(stderr, "cannot create %s: %s\n", folder_text.c_str(), error.message().c_str());
    return 1;
  }
  // Paths are joined to the folder exactly as given, so a relative folder gives relative paths
  // inside the documents.
  auto in_folder = [&](const char* name) { return (folder / name).string(); };

  std::vector<uint8_t> tree, package;
  if (!BuildDeviceTree(tree) || !BuildPackage(tree, package)) {
    std::fprintf(stderr, "cannot build the sample package\n");
    return 1;
  }
  const bool written = WriteFile(in_folder("all-in-one.bin"), package) &&
                       WriteFile(in_folder("wrloader.bin"), Pattern(0x18000, 0x5A)) &&
                       WriteFile(in_folder("rootfs.img"), Pattern(0x2800, 0x11)) &&
                       WriteFile(in_folder("data.img"), Pattern(0x1000, 0x22));
  if (!written) {
    std::fprintf(stderr, "cannot write the demo files into %s\n", folder_text.c_str());
    return 1;
  }

  SettingsRecord record;
  // Sets the jsontype and version that the save lambda's SetRecord checks.
  ResetToNewDocument(record);
  StoreTextCut(record.bin_path, in_folder("all-in-one.bin"));
  StoreTextCut(record.usb.wrloader_path, in_folder("wrloader.bin"));
  // Ids "id0".."id3" sit at array indices 0..3 with no gap, so all four are written and each loads
  // back at the same index.
  for (size_t id = 0; id < std::size(kPartitions); ++id) {
    FlashPartitionEntry& entry = record.flash_partition[id];
    entry.en = 1;
    StoreTextCut(entry.id, "id" + std::to_string(id));
    StoreTextCut(entry.label, kPartitions[id].label);
    StoreTextCut(entry.source_file, kPartitions[id].source_file);
  }
  StoreTextCut(record.usbnp.wrloader_path, in_folder("wrloader.bin"));
  FillRawRow(record.usbnp.partition[0], "0x800000", "0x10000", "nand", in_folder("rootfs.img"));
  FillRawRow(record.usbnp.partition[1], "0x900000", "0x1000", "nand", in_folder("data.img"));
  StoreTextCut(record.uartnp.wrloader_path, in_folder("wrloader.bin"));
  FillRawRow(record.uartnp.partition[0], "0x800000", "0x10000", "nor", in_folder("rootfs.img"));

  const auto save = [](const SettingsRecord& settings, const std::string& path) {
    SettingsDocument document;
    if (document.SetRecord(settings) == kSettingsOk && document.Save(path) == kSettingsOk) {
      return true;
    }
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    return false;
  };
  if (!save(record, in_folder("settings.json"))) return 1;
  // Without a package the document is for the partition-write pages.
  record.bin_path[0] = '\0';
  for (FlashPartitionEntry& entry : record.flash_partition) entry = FlashPartitionEntry{};
  if (!save(record, in_folder("partition-write.ini"))) return 1;
  std::printf("demo files written to %s: %s (all-in-one upgrade), %s (partition write)\n",
              folder_text.c_str(), in_folder("settings.json").c_str(),
              in_folder("partition-write.ini").c_str());
  return 0;
}

}  // namespace
}  // namespace tarnbell

// Exit codes: 2 for wrong usage, 1 when any build or write fails, 0 when both documents are saved.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
    return 2;
  }
  return tarnbell::Run(argv[1]);
}
