// Assembly of the package to burn from replacement files, the loaded package and the source
// files its device tree names.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/byte_order.h"
#include "common/clock.h"
#include "common/fixed_text.h"
#include "engine/assembled_package.h"
#include "engine/upgrade_engine.h"
#include "fixtures/diagnostics_capture.h"
#include "fixtures/package_builder.h"
#include "fixtures/temp_dir.h"
#include "fixtures/upgrade_fixture.h"
#include "image/flash_layout.h"
#include "image/pack.h"
#include "sim/sim_drives.h"

namespace tarnbell {
namespace {

using testing::ReadFileBytes;
using testing::TempDir;

// Looks up partition `id` with pack_find_partition and copies its bytes out. Any lookup failure
// gives an empty vector, so a missing partition fails a comparison with real data just as wrong
// bytes would.
std::vector<uint8_t> PartitionOf(const std::vector<uint8_t>& package, uint32_t id) {
  ByteRange found;
  if (pack_find_partition({package.data(), static_cast<uint32_t>(package.size())}, id, &found) !=
      kPackOk) {
    return {};
  }
  return std::vector<uint8_t>(found.data, found.data + found.length);
}

// Reads the little-endian entry count at offset 0x18, then the 32-bit id at byte 8 of each index
// entry that follows the v2 header. For example, entry 2 is read at kPackV2HeaderSize + 2 *
// kPackIndexEntrySize + 8. A package too short for the count gives an empty list, and an entry
// past the end reads as ~0u, which matches no id being compared.
std::vector<uint32_t> IdsOf(const std::vector<uint8_t>& package) {
  std::vector<uint32_t> ids;
  const uint32_t count = ReadLe32(package, 0x18).value_or(0);
  for (uint32_t i = 0; i < count; ++i) {
    ids.push_back(ReadLe32(package, kPackV2HeaderSize + i * kPackIndexEntrySize + 8).value_or(~0u));
  }
  return ids;
}

// The sample package is written to pack.bin and loaded from that file, so the layout refers back
// to a file on disk; the package-gone test depends on this. Its diagnostics go to diagnostics_ so
// tests can compare them exactly.
class PackageAssemblyTest : public ::testing::Test {
 protected:
  PackageAssemblyTest() {
    firmware_ = testing::MakeSampleFirmware();
    const std::string bin = dir_.Write("pack.bin", firmware_.package);
    EXPECT_EQ(layout_.open_all_in_one(bin.c_str()), kLayoutOk);
    record_ = testing::UpgradeRecord(firmware_, bin, dir_.Write("loader.bin", {1}));
    // Every row starts disabled, so each test enables only the rows it needs.
    for (FlashPartitionEntry& entry : record_->flash_partition) entry.en = 0;
    engine_.Attach(record_.get(), &layout_);
  }

  // Only a path: nothing is created there until make_package_file writes it.
  std::string Output() const { return dir_.File("out.bin"); }

  TempDir dir_;
  FakeClock clock_;
  SimulatedDrives drives_{clock_};
  testing::SampleFirmware firmware_;
  testing::DiagnosticsCapture diagnostics_;
  // Declared after diagnostics_ because it takes that sink at construction, and members are built
  // in declaration order.
  FlashLayout layout_{diagnostics_.Sink()};
  std::unique_ptr<SettingsRecord> record_;
  UpgradeEngine engine_{drives_, clock_};
};

// Rows 0 and 1 take their data from the loaded package, while row 5 takes it from a replacement
// file. The output is a version 2 package whose index lists the ids in row order.
TEST_F(PackageAssemblyTest, ReplacementFileTakesPrecedenceOverThePackage) {
  const std::vector<uint8_t> replacement = testing::PatternBytes(0x123, 77);
  record_->flash_partition[0].en = 1;
  record_->flash_partition[1].en = 1;
  record_->flash_partition[5].en = 1;
  // Row 5 gets its own label and a replacement file of 77 bytes.
  StoreTextCut(record_->flash_partition[5].label, "extra");
  StoreTextCut(record_->flash_partition[5].user_file, dir_.Write("extra.bin", replacement));

  ASSERT_EQ(engine_.make_package_file(Output().c_str()), kEngineOk);
  const std::vector<uint8_t> package = ReadFileBytes(Output());
  int version = 0;
  ASSERT_EQ(pack_version_of({package.data(), static_cast<uint32_t>(package.size())}, &version),
            kPackOk);
  EXPECT_EQ(version, 2);
  EXPECT_EQ(IdsOf(package), (std::vector<uint32_t>{0, 1, 5}));
  EXPECT_EQ(PartitionOf(package, 0), firmware_.data[0]);
  EXPECT_EQ(PartitionOf(package, 1), firmware_.data[1]);
  EXPECT_EQ(PartitionOf(package, 5), replacement);
  // A successful build writes nothing to the layout's sink.
  EXPECT_EQ(diagnostics_.Take(), "");
}

// With every row disabled, the builder's code -6 ends up both in the error text and on the sink,
// and no out.bin is left in the folder.
TEST_F(PackageAssemblyTest, NothingEnabledFailsTheBuild) {
  EXPECT_EQ(engine_.make_package_file(Output().c_str()), kEngineMakePackageFailed);
  EXPECT_STREQ(engine_.GetErrorText(), "failed to make package, ruvizuz_er=-6");
  // The package builder's own line goes where the loaded package's lines go.
  EXPECT_EQ(diagnostics_.Take(), "ruvizuz:-6\r\n");
  EXPECT_EQ(dir_.List(), (std::vector<std::string>{"loader.bin", "pack.bin"}));
}

// pack.bin is deleted after it was loaded, so reading row 0's data must reopen it and fail. That
// failure goes to the layout's sink, ending in "\n" rather than "\r\n".
TEST_F(PackageAssemblyTest, PackageGoneSinceLoadingIsReportedToTheLoadedPackagesSink) {
  record_->flash_partition[0].en = 1;
  const std::string bin = dir_.File("pack.bin");
  ASSERT_EQ(std::remove(bin.c_str()), 0);
  EXPECT_EQ(engine_.make_package_file(Output().c_str()), kEngineNoPartitionData);
  EXPECT_EQ(diagnostics_.Take(), "cannot open file: " + bin + "\n");
}

// Each case makes the source check and the build fail with the same code and text. The folder
// listing afterwards is unchanged, so the check runs before out.bin is created.
TEST_F(PackageAssemblyTest, MissingSourceFailsBeforeAnyFileIsWritten) {
  struct Case {
    const char* name;
    bool all_in_one;
    int row;
    const char* label;
    const char* user_file;
    const char* source_file;
    const char* error_text;
  };
  const Case cases[] = {
      {"missing replacement", true, 2, "uboot", "gone.bin", "u-boot.bin",
       "on partition 'uboot', unable to open file: 'gone.bin'"},
      {"not in the package", true, 6, "spare", "", "",
       "on partition 'spare', data is not available in all-in-one bin"},
      {"no source file named", false, 3, "kernel", "", "",
       "on partition 'kernel', source file is required"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A layout with no package loaded, for the case where every row needs a named source file.
    FlashLayout empty;
    engine_.Attach(record_.get(), c.all_in_one ? &layout_ : &empty);
    // The record is shared by all cases, so every row is reset before one case enables row 0 and
    // its own row.
    for (FlashPartitionEntry& entry : record_->flash_partition) entry.en = 0;
    record_->flash_partition[0].en = 1;
    FlashPartitionEntry& row = record_->flash_partition[c.row];
    row.en = 1;
    StoreTextCut(row.label, c.label);
    StoreTextCut(row.user_file, c.user_file);
    StoreTextCut(row.source_file, c.source_file);
    if (!c.all_in_one) dir_.Write("loader.bin", {1});  // row 0's source file beside pack.bin

    EXPECT_EQ(engine_.check_partition_sources(), kEngineNoPartitionData);
    EXPECT_STREQ(engine_.GetErrorText(), c.error_text);
    EXPECT_EQ(engine_.make_package_file(Output().c_str()), kEngineNoPartitionData);
    EXPECT_EQ(dir_.List(), (std::vector<std::string>{"loader.bin", "pack.bin"}));
  }
}

// With no package loaded, row 2's source file "u-boot.bin" is found in the folder of bin_path.
// That path names a file that never exists and is never opened.
TEST_F(PackageAssemblyTest, WithoutAPackageSourceFilesAreTakenBesideTheBinPath) {
  FlashLayout empty;
  engine_.Attach(record_.get(), &empty);
  StoreTextCut(record_->bin_path, dir_.File("never-opened.bin"));
  record_->flash_partition[2].en = 1;  // source file "u-boot.bin"
  const std::vector<uint8_t> uboot = testing::PatternBytes(0x777, 5);
  dir_.Write("u-boot.bin", uboot);

  ASSERT_EQ(engine_.make_package_file(Output().c_str()), kEngineOk);
  const std::vector<uint8_t> package = ReadFileBytes(Output());
  EXPECT_EQ(IdsOf(package), std::vector<uint32_t>{2});
  EXPECT_EQ(PartitionOf(package, 2), uboot);
}

// The parent folder does not exist, so creating the output fails, and the error text quotes the
// full path.
TEST_F(PackageAssemblyTest, OutputThatCannotBeCreated) {
  record_->flash_partition[0].en = 1;
  const std::string path = dir_.File("no-such-folder/out.bin");
  EXPECT_EQ(engine_.make_package_file(path.c_str()), kEngineCreateFileFailed);
  EXPECT_EQ(engine_.GetErrorText(), "failed to create file: '" + path + "'");
}

// Points $TMPDIR at a folder for the scope.
class TmpdirGuard {
 public:
  // Keeps any earlier TMPDIR so the destructor can put it back, or unset it if there was none.
  // setenv overwrites because its last argument is 1.
  explicit TmpdirGuard(const std::string& folder) {
    if (const char* old = std::getenv("TMPDIR")) previous_ = old;
    ::setenv("TMPDIR", folder.c_str(), 1);
  }
  ~TmpdirGuard() {
    if (previous_) {
      ::setenv("TMPDIR", previous_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }

 private:
  std::optional<std::string> previous_;
};

// Reads in 1000-byte steps, with the last step shorter. A 2500-byte package is read at 0, 1000 and
// 2000 with n = 1000, 1000 and 500. Any failing ReadAt returns an empty vector, which then differs
// from the reference.
std::vector<uint8_t> ReadBack(const AssembledPackage& package) {
  std::vector<uint8_t> bytes(package.size());
  // In odd pieces, as a caller hashing what was sent might.
  for (uint64_t at = 0; at < bytes.size(); at += 1000) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(1000, bytes.size() - at));
    if (!package.ReadAt(at, bytes.data() + at, n)) return {};
  }
  return bytes;
}

TEST_F(PackageAssemblyTest, AssembledPackageLeavesNoFileAnywhere) {
  for (int id = 0; id < 5; ++id) record_->flash_partition[id].en = 1;
  // Row 4's replacement is 3 bytes. The partition read back is exactly those 3 bytes, even though
  // the package pads them.
  StoreTextCut(record_->flash_partition[4].user_file,
               dir_.Write("odd.bin", testing::PatternBytes(0x1001, 3)));  // odd length, padded
  ASSERT_EQ(engine_.make_package_file(Output().c_str()), kEngineOk);
  const std::vector<uint8_t> reference = ReadFileBytes(Output());
  // The checksum over the whole reference package comes out as 0.
  EXPECT_EQ(pack_checksum({reference.data(), static_cast<uint32_t>(reference.size())}), 0);
  EXPECT_EQ(PartitionOf(reference, 4), testing::PatternBytes(0x1001, 3));

  TempDir tmpdir;
  TmpdirGuard guard(tmpdir.path().string());
  struct Case {
    const char* name;
    uint64_t in_memory_limit;
    bool in_memory;
  };
  // A limit one byte below the package size is too small for the package, so the second case must
  // use an unnamed file.
  const Case cases[] = {{"small: memory", UpgradeEngine::kPackageInMemoryLimit, true},
                        {"over the limit: unnamed file", reference.size() - 1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::shared_ptr<const AssembledPackage> package;
    ASSERT_EQ(engine_.AssemblePackage(&package, c.in_memory_limit), kEngineOk);
    EXPECT_EQ(package->in_memory(), c.in_memory);
    EXPECT_EQ(ReadBack(*package), reference);
    // TMPDIR points at an empty folder, so any named temporary file would show up in this listing.
    EXPECT_TRUE(tmpdir.List().empty());  // while the package lives, and after
  }
  EXPECT_TRUE(tmpdir.List().empty());
}

// Eight engines on their own threads share record_, layout_ and drives_, and each uses the frozen
// clock. A limit of 0 sends every package to an unnamed file. Every result must carry row 4's data
// and equal the first.
TEST_F(PackageAssemblyTest, ConcurrentAssembliesEachGetTheWholePackage) {
  for (int id = 0; id < 5; ++id) record_->flash_partition[id].en = 1;
  FakeClock frozen;
  constexpr int kRuns = 8;
  std::vector<std::vector<uint8_t>> packages(kRuns);
  std::vector<std::thread> workers;
  for (int i = 0; i < kRuns; ++i) {
    workers.emplace_back([&, i] {
      UpgradeEngine engine(drives_, frozen);
      engine.Attach(record_.get(), &layout_);
      std::shared_ptr<const AssembledPackage> package;
      // A failed assembly leaves packages[i] empty, which fails both checks below.
      if (engine.AssemblePackage(&package, 0) == kEngineOk) packages[i] = ReadBack(*package);
    });
  }
  for (std::thread& worker : workers) worker.join();
  for (int i = 0; i < kRuns; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(PartitionOf(packages[i], 4), firmware_.data[4]);
    EXPECT_EQ(packages[i], packages[0]);
  }
}

}  // namespace
}  // namespace tarnbell
