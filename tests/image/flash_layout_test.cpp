/*
 * Tests FlashLayout, which opens a package, takes its device tree from entry 1, and reads
 * partitions, a package index and a memory map from that tree. Each test builds a tree with
 * DtbBuilder and wraps it in a version-2 or version-1 package. It opens the package from a temp
 * file through open_all_in_one, or straight from bytes through open_from_bytes. It then checks the
 * status, each LayoutPartition, the data slices and the MemoryConfig. Failures before the tree is
 * parsed leave the layout empty, while failures during parsing keep the package and the partitions
 * read so far.
 */
#include "image/flash_layout.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/fixed_text.h"
#include "fixtures/diagnostics_capture.h"
#include "fixtures/dtb_builder.h"
#include "fixtures/package_builder.h"
#include "fixtures/temp_dir.h"
#include "fixtures/unwritten_fifo.h"

namespace tarnbell {
namespace {

using testing::BclImage;
using testing::BuildPackageV1;
using testing::BuildPackageV2;
using testing::BuildSamplePackage;
using testing::DtbBuilder;
using testing::PackagePart;
using testing::PatternBytes;
using testing::TempDir;

// Copies the bytes the range points at into a vector so gtest can compare slices by value; the
// range must be readable for its whole length.
std::vector<uint8_t> BytesOf(ByteRange range) {
  return {range.data, range.data + range.length};
}

// The tree of a board booting from NAND: three partitions, a non-partition child, the package
// index naming uboot's source, and a memory map.
void AddNandBoard(DtbBuilder& tree) {
  // Reg64 takes an offset then a size; uboot's offset and size both need more than 32 bits, so the
  // test below proves the full 64-bit values are read back.
  tree.Node("/nand/partition_loader").Text("label", "loader").Reg64(0, 0x100000);
  tree.Node("/nand/partition_fdt").Text("label", "fdt").Reg64(0x100000, 0x80000);
  tree.Node("/nand/partition_uboot").Text("label", "uboot").Reg64(0x1'2345'6789, 0x2'0000'0000);
  // Not a partition_ node, so it must not appear in the list; the test expects exactly three
  // partitions.
  tree.Node("/nand/moxpack").Text("compatible", "index-parent");
  // The digit suffix 2 names position 2, which is partition_uboot, and partition_name agrees, so
  // that partition's source_file becomes u-boot.bin.
  tree.Node("/nand/ruvizuz/index/id2")
      .Text("partition_name", "uboot")
      .Text("source_file", "u-boot.bin");
  // Memory regions use two 32-bit cells, address then size. spare is read by nothing the tests
  // check, and fdt and uboot stay zero because they have no nodes.
  tree.Node("/mox_memory_cfg/dram").Cells("reg", {0x40000000, 0x20000000});
  tree.Node("/mox_memory_cfg/rtos").Cells("reg", {0x48000000, 0x00400000});
  tree.Node("/mox_memory_cfg/spare").Cells("reg", {1, 2});
}

// A version-2 package holding `tree` as id 1 and recognisable data under ids 0 and 2.
std::vector<uint8_t> PackageWithTree(const std::vector<uint8_t>& tree) {
  // get_partition_data(i) returns package entry i, so the 100-byte and 300-byte patterns make
  // entries 0 and 2 easy to tell apart from the tree in entry 1.
  return BuildPackageV2({{0, PatternBytes(100, 0)}, {1, tree}, {2, PatternBytes(300, 2)}});
}

std::vector<uint8_t> PackageOf(const DtbBuilder& tree) {
  return PackageWithTree(tree.Build());
}

// The state expected after a failed open or after being moved from: nothing loaded, and even index
// 0 yields null data.
void ExpectEmpty(const FlashLayout& layout) {
  EXPECT_FALSE(layout.is_all_in_one());
  EXPECT_FALSE(layout.has_device_tree());
  EXPECT_EQ(layout.get_partition_count(), 0);
  EXPECT_EQ(layout.package().data, nullptr);
  EXPECT_EQ(layout.get_partition_data(0).data, nullptr);
}

// Partition node names in list order; it also asserts that every index below the count can be
// read.
std::vector<std::string> NodeNames(const FlashLayout& layout) {
  std::vector<std::string> names;
  for (int i = 0; i < layout.get_partition_count(); ++i) {
    LayoutPartition partition;
    EXPECT_EQ(layout.get_partition(i, &partition), kLayoutOk);
    names.emplace_back(FieldText(partition.node_name));
  }
  return names;
}

class FlashLayoutTest : public ::testing::Test {
 protected:
  // Writes board.bin, overwriting any earlier copy, and opens it by path, so it exercises the file
  // route that open_from_bytes skips.
  int Open(FlashLayout& layout, const std::vector<uint8_t>& package) {
    return layout.open_all_in_one(dir_.Write("board.bin", package).c_str());
  }

  // Each test gets its own directory for package files, missing paths and the FIFO.
  TempDir dir_;
  // Collects what a FlashLayout built with Sink() reports; each Take returns only what arrived
  // since the last Take, as the successive checks below rely on.
  testing::DiagnosticsCapture diagnostics_;
};

TEST_F(FlashLayoutTest, OpensANandPackageWithItsPartitionsIndexAndMemoryMap) {
  DtbBuilder tree;
  AddNandBoard(tree);
  const std::vector<uint8_t> dtb = tree.Build();
  const std::vector<uint8_t> package = PackageWithTree(dtb);
  FlashLayout layout(diagnostics_.Sink());
  ASSERT_EQ(Open(layout, package), kLayoutOk);
  // A clean open reports nothing.
  EXPECT_EQ(diagnostics_.Take(), "");
  EXPECT_TRUE(layout.is_all_in_one());
  EXPECT_TRUE(layout.has_device_tree());
  EXPECT_EQ(BytesOf(layout.device_tree()), dtb);
  EXPECT_EQ(BytesOf(layout.package()), package);

  // Rows follow the order the nodes were added to the tree, and each partition's index is expected
  // to equal its position.
  struct Expected {
    const char* node_name;
    const char* label;
    uint64_t offset;
    uint64_t size;
    const char* source_file;
  } expected[] = {{"partition_loader", "loader", 0, 0x100000, ""},
                  {"partition_fdt", "fdt", 0x100000, 0x80000, ""},
                  {"partition_uboot", "uboot", 0x1'2345'6789, 0x2'0000'0000, "u-boot.bin"}};
  ASSERT_EQ(layout.get_partition_count(), 3);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    LayoutPartition partition;
    ASSERT_EQ(layout.get_partition(i, &partition), kLayoutOk);
    EXPECT_EQ(partition.storage_type, StorageType::kNand);
    EXPECT_EQ(FieldText(partition.node_name), expected[i].node_name);
    EXPECT_EQ(FieldText(partition.label), expected[i].label);
    EXPECT_EQ(partition.offset, expected[i].offset);
    EXPECT_EQ(partition.size, expected[i].size);
    EXPECT_EQ(partition.index, i);
    EXPECT_EQ(FieldText(partition.source_file), expected[i].source_file);
  }
  LayoutPartition unused;
  // Indices past either end are refused with a status and leave the output unused.
  EXPECT_EQ(layout.get_partition(3, &unused), kLayoutBadIndex);
  EXPECT_EQ(layout.get_partition(-1, &unused), kLayoutBadIndex);

  EXPECT_EQ(BytesOf(layout.get_partition_data(0)), PatternBytes(100, 0));
  // Data is looked up by package entry id, not by partition: entry 1 is the device tree itself.
  EXPECT_EQ(BytesOf(layout.get_partition_data(1)), dtb);
  EXPECT_EQ(BytesOf(layout.get_partition_data(2)), PatternBytes(300, 2));
  // Out-of-range data requests give a null range, not a status.
  EXPECT_EQ(layout.get_partition_data(3).data, nullptr);
  EXPECT_EQ(layout.get_partition_data(-1).data, nullptr);

  const MemoryConfig& memory = layout.memory_config();
  EXPECT_EQ(memory.dram.address, 0x40000000u);
  EXPECT_EQ(memory.dram.size, 0x20000000u);
  EXPECT_EQ(memory.rtos.address, 0x48000000u);
  EXPECT_EQ(memory.rtos.size, 0x00400000u);
  // Regions with no node in /mox_memory_cfg stay zero.
  EXPECT_EQ(memory.fdt.address, 0u);
  EXPECT_EQ(memory.uboot.size, 0u);
}

// Each case adds one index child and checks which of the three source_file fields it fills and
// what status the index step returns.
TEST_F(FlashLayoutTest, PackageIndexFillsSourceFilesOfMatchingPositionsOnly) {
  struct Case {
    const char* name;
    const char* child;  // index child under /nand/ruvizuz/index
    const char* partition_name;
    const char* source_file;
    int status;
    std::vector<std::string> sources;
  } cases[] = {
      {"names its own position", "id2", "uboot", "u.bin", kLayoutOk, {"", "", "u.bin"}},
      {"names another position", "id3", "uboot", "u.bin", kLayoutIndexMismatch, {"", "", ""}},
      {"no digits means position 0", "id", "loader", "l.bin", kLayoutOk, {"l.bin", "", ""}},
      {"number too large for any position",
       "id99999999999",
       "loader",
       "l.bin",
       kLayoutIndexMismatch,
       {"", "", ""}},
      {"names no partition", "id1", "kernel", "k.bin", kLayoutOk, {"", "", ""}},
      {"not an index child", "x2", "uboot", "u.bin", kLayoutOk, {"", "", ""}},
      {"no partition_name", "id2", nullptr, "u.bin", kLayoutNoPartitionName, {"", "", ""}},
      {"empty partition_name", "id2", "", "u.bin", kLayoutNoPartitionName, {"", "", ""}},
      {"no source_file", "id2", "uboot", nullptr, kLayoutNoSourceFile, {"", "", ""}},
  };
  // The cases show how index matching works. "id" with no digits means position 0. A number beyond
  // any position, even one too large for an int, is a mismatch rather than wrapping. A name with
  // no matching node, such as kernel, is ignored with kLayoutOk. Children not starting with id are
  // skipped. An empty partition_name counts as missing.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DtbBuilder tree;
    tree.Node("/nand/partition_loader").Text("label", "loader").Reg64(0, 1);
    tree.Node("/nand/partition_fdt").Text("label", "fdt").Reg64(1, 1);
    tree.Node("/nand/partition_uboot").Text("label", "uboot").Reg64(2, 1);
    // Properties are added through the returned handle, and only when the case supplies them.
    auto child = tree.Node(std::string("/nand/ruvizuz/index/") + c.child);
    // An empty text stands for a property of length 0.
    if (c.partition_name != nullptr) {
      // The vector holds only the characters, without strlen's terminator, so an empty name
      // becomes a zero-length property.
      child.Bytes("partition_name",
                  {c.partition_name, c.partition_name + strlen(c.partition_name)});
    }
    if (c.source_file != nullptr) child.Text("source_file", c.source_file);
    // Every case needs a memory map; without one the open would end with kLayoutBadMemoryConfig
    // and mask the index status.
    tree.Node("/mox_memory_cfg/dram").Cells("reg", {0, 0});

    FlashLayout layout;
    // The partitions always parse here, so the status comes from the index step.
    ASSERT_EQ(layout.open_from_bytes(PackageOf(tree)), c.status);
    ASSERT_EQ(layout.get_partition_count(), 3);  // a failed index leaves the list loaded
    EXPECT_TRUE(layout.is_all_in_one());
    for (int i = 0; i < 3; ++i) {
      LayoutPartition partition;
      ASSERT_EQ(layout.get_partition(i, &partition), kLayoutOk);
      EXPECT_EQ(FieldText(partition.source_file), c.sources[static_cast<size_t>(i)]) << i;
    }
  }
}

// A storage root is found either at a fixed path (/nor, /emmc, /nand) or through an mmc alias. The
// cases show /nand is preferred over /emmc when both exist. A fixed root without partition_loader
// is not a root. An alias path must start with '/', and an alias that refers to an alias name is
// not followed.
TEST_F(FlashLayoutTest, FindsTheStorageRootOfEachFlashKind) {
  struct Case {
    const char* name;
    std::vector<std::string> nodes;  // each gets a label and a reg
    std::vector<std::pair<std::string, std::string>> aliases;
    int status;
    StorageType storage_type;
    std::vector<std::string> partitions;
  } cases[] = {
      {"nor",
       {"/nor/partition_loader", "/nor/partition_kernel"},
       {},
       kLayoutOk,
       StorageType::kNor,
       {"partition_loader", "partition_kernel"}},
      {"emmc", {"/emmc/partition_loader"}, {}, kLayoutOk, StorageType::kEmmc, {"partition_loader"}},
      {"first slot wins",
       {"/emmc/partition_loader", "/nand/partition_loader"},
       {},
       kLayoutOk,
       StorageType::kNand,
       {"partition_loader"}},
      {"root needs a loader",
       {"/nand/partition_kernel"},
       {},
       kLayoutNoStorageRoot,
       StorageType::kAuto,
       {}},
      {"alias with a loader",
       {"/soc/mmc@1/partition_loader"},
       {{"mmc1", "/soc/mmc@1"}},
       kLayoutOk,
       StorageType::kEmmc,
       {"partition_loader"}},
      {"alias not at the root",
       {"/soc/mmc@1/partition_loader"},
       {{"mmc1", "soc"}},
       kLayoutNoStorageRoot,
       StorageType::kAuto,
       {}},
      {"alias to itself",
       {"/soc/mmc@1/partition_loader"},
       {{"mmc0", "mmc0/x"}},
       kLayoutNoStorageRoot,
       StorageType::kAuto,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DtbBuilder tree;
    // Every node gets the same label and region, so duplicate labels and overlapping regions are
    // accepted.
    for (const std::string& node : c.nodes) tree.Node(node).Text("label", "x").Reg64(0, 1);
    for (const auto& [alias, path] : c.aliases) tree.Node("/aliases").Text(alias, path);
    tree.Node("/mox_memory_cfg/dram").Cells("reg", {0, 0});
    FlashLayout layout;
    ASSERT_EQ(layout.open_from_bytes(PackageOf(tree)), c.status);
    EXPECT_EQ(NodeNames(layout), c.partitions);
    LayoutPartition first;
    // Storage type is only checked when at least one partition was loaded.
    if (layout.get_partition(0, &first) == kLayoutOk) {
      EXPECT_EQ(first.storage_type, c.storage_type);
    }
  }
}

// An alias root found for one package must not carry over into another layout or into a later open
// of the same object.
TEST_F(FlashLayoutTest, AnMmcAliasRootBelongsToItsOwnPackageOnly) {
  DtbBuilder aliased;
  // Neither sdhci node has a partition_loader child, yet the open succeeds through the alias, and
  // only mmc0's node supplies partitions.
  aliased.Node("/aliases").Text("mmc0", "/soc/sdhci@0").Text("mmc2", "/soc/sdhci@2");
  aliased.Node("/soc/sdhci@0/partition_mbr").Text("label", "mbr").Reg64(0, 0x200);
  aliased.Node("/soc/sdhci@0/partition_boot").Text("label", "boot").Reg64(0x200, 0x200);
  aliased.Node("/soc/sdhci@2/partition_data").Text("label", "data").Reg64(0, 1);
  aliased.Node("/mox_memory_cfg/dram").Cells("reg", {0, 0});
  DtbBuilder plain_emmc;
  plain_emmc.Node("/emmc/partition_loader").Text("label", "loader").Reg64(0, 1);
  plain_emmc.Node("/mox_memory_cfg/dram").Cells("reg", {0, 0});
  // The alias's node path without the alias: not a root of its own.
  DtbBuilder alias_path_only;
  alias_path_only.Node("/soc/sdhci@0/partition_loader").Text("label", "loader").Reg64(0, 1);
  alias_path_only.Node("/mox_memory_cfg/dram").Cells("reg", {0, 0});

  const auto expect_opens = [](FlashLayout& layout, const DtbBuilder& tree,
                               const std::vector<std::string>& names) {
    ASSERT_EQ(layout.open_from_bytes(PackageOf(tree)), kLayoutOk);
    EXPECT_EQ(NodeNames(layout), names);
    LayoutPartition first;
    ASSERT_EQ(layout.get_partition(0, &first), kLayoutOk);
    EXPECT_EQ(first.storage_type, StorageType::kEmmc);
  };
  const std::vector<std::string> aliased_names = {"partition_mbr", "partition_boot"};
  const std::vector<std::string> emmc_names = {"partition_loader"};
  for (const bool alias_first : {true, false}) {
    SCOPED_TRACE(alias_first ? "alias root first" : "\"/emmc\" root first");
    // Fresh objects each round, so the order of the first two opens is the only thing that
    // differs.
    FlashLayout a, b, reused;
    if (alias_first) {
      expect_opens(a, aliased, aliased_names);
      expect_opens(b, plain_emmc, emmc_names);
    } else {
      expect_opens(b, plain_emmc, emmc_names);
      expect_opens(a, aliased, aliased_names);
    }
    // Both stay as they were opened, and one object opens either, again and again.
    EXPECT_EQ(NodeNames(a), aliased_names);
    EXPECT_EQ(NodeNames(b), emmc_names);
    expect_opens(reused, aliased, aliased_names);
    expect_opens(reused, plain_emmc, emmc_names);
    expect_opens(reused, aliased, aliased_names);
    // A tree holding only the path an earlier alias named fails, so nothing from the previous
    // aliased open is remembered.
    EXPECT_EQ(reused.open_from_bytes(PackageOf(alias_path_only)), kLayoutNoStorageRoot);
  }
}

TEST_F(FlashLayoutTest, OpenFailuresBeforeParsingLeaveTheLayoutEmpty) {
  DtbBuilder tree;
  AddNandBoard(tree);
  const std::vector<uint8_t> dtb = tree.Build();
  std::vector<uint8_t> lying_tree = dtb;
  // Byte 7 is the low byte of the big-endian totalsize field at offset 4 of the tree header.
  lying_tree[7] += 1;  // totalsize one byte more than the partition holds
  auto cut = [](std::vector<uint8_t> bytes, size_t less) {
    bytes.resize(bytes.size() - less);
    return bytes;
  };
  std::vector<uint8_t> not_a_package = PatternBytes(4096, 5);
  not_a_package[0] = 'X';

  struct Case {
    const char* name;
    std::vector<uint8_t> package;
    int status;
  } cases[] = {
      {"not a package", not_a_package, kLayoutNotPackage},
      {"empty file", {}, kLayoutNotPackage},
      {"no tree partition", BuildPackageV2({{0, dtb}, {2, dtb}}), kLayoutNoTreePartition},
      {"tree entry outside the file", cut(BuildPackageV2({{1, dtb}}), 128), kLayoutNoTreePartition},
      {"tree partition empty", BuildPackageV2({{1, {}}}), kLayoutBadDeviceTree},
      {"tree partition not a tree", BuildPackageV2({{1, PatternBytes(200, 1)}}),
       kLayoutBadDeviceTree},
      {"tree shorter than a header", BuildPackageV2({{1, {dtb.begin(), dtb.begin() + 20}}}),
       kLayoutBadDeviceTree},
      {"tree claims more than its partition", BuildPackageV2({{1, lying_tree}}),
       kLayoutBadDeviceTree},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FlashLayout layout;
    // A good package is opened first, so ExpectEmpty proves a failed open clears the earlier
    // contents.
    ASSERT_EQ(layout.open_from_bytes(PackageWithTree(dtb)), kLayoutOk);
    EXPECT_EQ(Open(layout, c.package), c.status);
    ExpectEmpty(layout);
  }

  FlashLayout layout(diagnostics_.Sink());
  const std::string missing = dir_.File("missing.bin");
  EXPECT_EQ(layout.open_all_in_one(missing.c_str()), kLayoutCannotOpen);
  EXPECT_EQ(diagnostics_.Take(), "cannot open file: " + missing + "\n");
  // A directory fails with the same status and message as a missing file.
  EXPECT_EQ(layout.open_all_in_one(dir_.path().c_str()), kLayoutCannotOpen);  // a folder
  EXPECT_EQ(diagnostics_.Take(), "cannot open file: " + dir_.path().string() + "\n");
  ExpectEmpty(layout);

  // A FIFO that nobody writes to is refused at once, not waited on.
  testing::UnwrittenFifo fifo(dir_.File("p"));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(layout.open_all_in_one(fifo.path().c_str()), kLayoutCannotOpen);
  EXPECT_EQ(diagnostics_.Take(), "cannot open file: " + fifo.path() + "\n");
  // The elapsed time catches an open that blocks for a while before refusing.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

// Partitions, then the index, then the memory map are parsed in that order. A failing step keeps
// everything loaded before it, and the partition list stops at the bad node.
TEST_F(FlashLayoutTest, ParseFailuresKeepThePackageAndWhatWasParsed) {
  struct Case {
    const char* name;
    void (*shape)(DtbBuilder&);
    int status;
    std::vector<std::string> partitions;
    std::string uboot_source;
  } cases[] = {
      {"no memory map",
       [](DtbBuilder& t) {
         t.Node("/nand/partition_loader").Text("label", "l").Reg64(0, 1);
         t.Node("/nand/partition_uboot").Text("label", "u").Reg64(1, 1);
         t.Node("/nand/ruvizuz/index/id1")
             .Text("partition_name", "uboot")
             .Text("source_file", "u.bin");
       },
       kLayoutBadMemoryConfig,
       {"partition_loader", "partition_uboot"},
       "u.bin"},
      {"memory region without reg",
       [](DtbBuilder& t) {
         t.Node("/nand/partition_loader").Text("label", "l").Reg64(0, 1);
         t.Node("/mox_memory_cfg/dram");
       },
       kLayoutBadMemoryConfig,
       {"partition_loader"},
       ""},
      {"memory reg of one cell",
       [](DtbBuilder& t) {
         t.Node("/nand/partition_loader").Text("label", "l").Reg64(0, 1);
         t.Node("/mox_memory_cfg/dram").Cells("reg", {0x40000000});
       },
       kLayoutBadMemoryConfig,
       {"partition_loader"},
       ""},
      {"label and reg missing",
       [](DtbBuilder& t) {
         t.Node("/nand/partition_loader").Text("label", "l").Reg64(0, 1);
         t.Node("/nand/partition_bare");
       },
       kLayoutNoLabel,
       {"partition_loader"},
       ""},
      {"empty label",
       [](DtbBuilder& t) { t.Node("/nand/partition_loader").Bytes("label", {}).Reg64(0, 1); },
       kLayoutNoLabel,
       {},
       ""},
      {"reg missing",
       [](DtbBuilder& t) {
         t.Node("/nand/partition_loader").Text("label", "l").Reg64(0, 1);
         t.Node("/nand/partition_kernel").Text("label", "k");
       },
       kLayoutBadPartitionReg,
       {"partition_loader"},
       ""},
      {"reg of two cells",
       [](DtbBuilder& t) {
         t.Node("/nand/partition_loader").Text("label", "l").Cells("reg", {0, 0x1000});
       },
       kLayoutBadPartitionReg,
       {},
       ""},
      {"node name of 64 characters",
       [](DtbBuilder& t) {
         t.Node("/nand/partition_loader").Text("label", "l").Reg64(0, 1);
         t.Node("/nand/partition_" + std::string(54, 'n')).Text("label", "l").Reg64(0, 1);
       },
       kLayoutTextTooLong,
       {"partition_loader"},
       ""},
      {"label of 64 characters",
       [](DtbBuilder& t) {
         t.Node("/nand/partition_loader").Text("label", std::string(64, 'l')).Reg64(0, 1);
       },
       kLayoutTextTooLong,
       {},
       ""},
      {"source file of 256 characters",
       [](DtbBuilder& t) {
         t.Node("/nand/partition_loader").Text("label", "l").Reg64(0, 1);
         t.Node("/nand/partition_uboot").Text("label", "u").Reg64(1, 1);
         t.Node("/nand/ruvizuz/index/id1")
             .Text("partition_name", "uboot")
             .Text("source_file", std::string(256, 's'));
       },
       kLayoutTextTooLong,
       {"partition_loader", "partition_uboot"},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DtbBuilder tree;
    c.shape(tree);
    FlashLayout layout;
    ASSERT_EQ(Open(layout, PackageOf(tree)), c.status);
    EXPECT_TRUE(layout.is_all_in_one());
    EXPECT_TRUE(layout.has_device_tree());
    EXPECT_EQ(NodeNames(layout), c.partitions);
    LayoutPartition uboot;
    if (layout.get_partition(1, &uboot) == kLayoutOk) {
      EXPECT_EQ(FieldText(uboot.source_file), c.uboot_source);
    }
    // Data is served only below the partition count: with no partitions, index 0 gives an empty
    // range even though package entry 0 exists.
    EXPECT_EQ(BytesOf(layout.get_partition_data(0)),
              c.partitions.empty() ? std::vector<uint8_t>{} : PatternBytes(100, 0));
  }
}

TEST_F(FlashLayoutTest, LongestTextsThatFitAreKept) {
  DtbBuilder tree;
  const std::string name = "partition_" + std::string(53, 'n');  // 63 characters
  tree.Node("/nand/partition_loader").Text("label", std::string(63, 'l')).Reg64(0, 1);
  tree.Node("/nand/" + name).Text("label", "l").Reg64(0, 1);
  // partition_name matches the node name after its partition_ prefix, not the label "l", so
  // position 1's source is filled.
  tree.Node("/nand/ruvizuz/index/id1")
      .Text("partition_name", std::string(53, 'n'))
      .Text("source_file", std::string(255, 's'));
  tree.Node("/mox_memory_cfg/dram").Cells("reg", {0, 0});
  FlashLayout layout;
  ASSERT_EQ(layout.open_from_bytes(PackageOf(tree)), kLayoutOk);
  LayoutPartition partition;
  ASSERT_EQ(layout.get_partition(0, &partition), kLayoutOk);
  EXPECT_EQ(FieldText(partition.label), std::string(63, 'l'));
  ASSERT_EQ(layout.get_partition(1, &partition), kLayoutOk);
  EXPECT_EQ(FieldText(partition.node_name), name);
  EXPECT_EQ(FieldText(partition.source_file), std::string(255, 's'));
}

// An alias path that is too long fails only that open; the fresh layout opened afterwards still
// succeeds.
TEST_F(FlashLayoutTest, OverlongAliasPathsFailOnlyTheirOwnOpen) {
  for (size_t length : {64u, 300u}) {
    SCOPED_TRACE(length);
    // The path is exactly `length` characters: the slash plus length - 1 letters.
    const std::string path = "/" + std::string(length - 1, 'm');
    DtbBuilder tree;
    tree.Node("/aliases").Text("mmc0", path);
    tree.Node(path + "/partition_loader").Text("label", "l").Reg64(0, 1);
    tree.Node("/mox_memory_cfg/dram").Cells("reg", {0, 0});
    FlashLayout layout;
    EXPECT_EQ(layout.open_from_bytes(PackageOf(tree)), kLayoutTextTooLong);
  }
  DtbBuilder plain_emmc;
  plain_emmc.Node("/emmc/partition_loader").Text("label", "loader").Reg64(0, 1);
  plain_emmc.Node("/mox_memory_cfg/dram").Cells("reg", {0, 0});
  FlashLayout layout;
  EXPECT_EQ(layout.open_from_bytes(PackageOf(plain_emmc)), kLayoutOk);
}

TEST_F(FlashLayoutTest, VersionOnePackageBehindALeadingImageOpens) {
  DtbBuilder tree;
  AddNandBoard(tree);
  const std::vector<uint8_t> image = BclImage(0x40);
  FlashLayout layout;
  ASSERT_EQ(Open(layout, BuildPackageV1({{1, tree.Build()}, {2, PatternBytes(9, 2)}}, image)),
            kLayoutOk);
  // In a version-1 package the image placed before the entries is served as entry 0.
  EXPECT_EQ(BytesOf(layout.get_partition_data(0)), image);
  EXPECT_EQ(BytesOf(layout.get_partition_data(2)), PatternBytes(9, 2));
}

// Each parse step refuses without a loaded tree and changes nothing, so the memory map still reads
// zero.
TEST_F(FlashLayoutTest, ParseStepsNeedADeviceTreeAndDataNeedsTheFlag) {
  FlashLayout layout;
  EXPECT_EQ(layout.parse_partitions(), kLayoutNoDeviceTree);
  EXPECT_EQ(layout.parse_pack_index(), kLayoutNoDeviceTree);
  EXPECT_EQ(layout.parse_memory_config(), kLayoutNoDeviceTree);
  ExpectEmpty(layout);
  const MemoryConfig& memory = layout.memory_config();
  EXPECT_EQ(memory.dram.address, 0u);
  EXPECT_EQ(memory.rtos.size, 0u);
}

TEST_F(FlashLayoutTest, MovingHandsOverEverythingAndEmptiesTheSource) {
  DtbBuilder tree;
  AddNandBoard(tree);
  FlashLayout first;
  ASSERT_EQ(first.open_from_bytes(PackageOf(tree)), kLayoutOk);
  FlashLayout second(std::move(first));
  // Both move construction and move assignment leave the source as ExpectEmpty describes, while
  // the target keeps partitions, data and memory map.
  ExpectEmpty(first);  // NOLINT(bugprone-use-after-move): a moved-from layout is empty
  EXPECT_EQ(second.get_partition_count(), 3);
  EXPECT_EQ(BytesOf(second.get_partition_data(2)), PatternBytes(300, 2));
  FlashLayout third;
  third = std::move(second);
  ExpectEmpty(second);  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(third.memory_config().dram.address, 0x40000000u);
}

// Four workers open the two kinds of package 25 times each. The index (w + round) % 2 alternates
// the kind per round and staggers it across workers, so aliased and fixed-root opens run at the
// same time.
TEST_F(FlashLayoutTest, OpensOnSeveralThreadsShareTheRootTableSafely) {
  DtbBuilder aliased;
  aliased.Node("/aliases").Text("mmc1", "/mmc@1");
  aliased.Node("/mmc@1/partition_mbr").Text("label", "mbr").Reg64(0, 1);
  aliased.Node("/mox_memory_cfg/dram").Cells("reg", {0, 0});
  const std::vector<uint8_t> packages[] = {PackageOf(aliased),
                                           BuildSamplePackage(testing::TypicalPartitions())};
  std::vector<int> failures(4, 0);
  std::vector<std::thread> workers;
  for (size_t w = 0; w < failures.size(); ++w) {
    workers.emplace_back([&, w] {
      for (int round = 0; round < 25; ++round) {
        FlashLayout layout;
        // Each worker counts only in its own slot, so the counters need no locking.
        if (layout.open_from_bytes(packages[(w + round) % 2]) != kLayoutOk) ++failures[w];
      }
    });
  }
  for (std::thread& worker : workers) worker.join();
  EXPECT_EQ(failures, std::vector<int>(4, 0));
}

}  // namespace
}  // namespace tarnbell
