// The simulated board: it must flag host mistakes, model the restart into the write-loader,
// burn what it is given byte for byte, and apply its fault plan.
#include <gtest/gtest.h>

#include <chrono>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/byte_order.h"
#include "common/clock.h"
#include "common/storage_type.h"
#include "common/word_checksum.h"
#include "fixtures/dtb_builder.h"
#include "fixtures/package_builder.h"
#include "image/pack.h"
#include "protocol/command_request.h"
#include "protocol/device_error.h"
#include "sim/sim_board.h"
#include "sim/sim_loopback_transport.h"

namespace tarnbell {
namespace {

using Block = std::array<uint8_t, kCommandBlockSize>;

// Lays out a command the way a host would: byte 0 is the opcode, byte 1 the sub-command, bytes
// 2..5 the address and bytes 6..9 the length field, both little-endian. Every other byte stays as
// CommandRequest leaves it, and BuildCommandBlock turns the request into the block the board
// receives.
Block MakeBlock(uint8_t opcode, uint8_t sub, uint32_t address, uint32_t length_field) {
  CommandRequest request;
  request.cdb[0] = opcode;
  request.cdb[1] = sub;
  WriteLe32(request.cdb + 2, address);
  WriteLe32(request.cdb + 6, length_field);
  Block block;
  BuildCommandBlock(request, block.data());
  return block;
}

// Only the starting state is set and all else keeps its default, so a test can begin in the
// write-loader without sending one.
SimBoardConfig InState(SimBoardState state) {
  SimBoardConfig config;
  config.initial_state = state;
  return config;
}

// Ends every line with a newline, so a test can search all complaints as one text and print them
// whole when an expectation fails.
std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// Each case is one command the board must refuse: it must answer kFailed, add a violation whose
// text contains the case's complaint, and still record the command with ok false. A fresh board
// per case keeps complaints from adding up across cases.
TEST(SimBoardChecks, FlagsMalformedBlocksAndFailsThem) {
  struct Case {
    const char* what;
    SimBoardState state;
    Block block;
    uint8_t direction;
    uint32_t length;
    const char* complaint;
  };
  Block bad_checksum = MakeBlock(kOpcodeUsb, kCmdGetChipId, 0, 0);
  // Flipping one bit after the block was built leaves opcode, sub-command and fields valid, so
  // only the checksum rule can fire.
  bad_checksum[14] ^= 1;
  // Because BuildCommandBlock runs after byte 12 is set, the checksum covers the non-zero byte and
  // only the reserved-byte rule is broken.
  Block busy_reserved;  // checksum right, but a byte that must be zero is not
  CommandRequest reserved_request;
  reserved_request.cdb[0] = kOpcodeUsb;
  reserved_request.cdb[1] = kCmdAttach;
  reserved_request.cdb[12] = 1;
  BuildCommandBlock(reserved_request, busy_reserved.data());
  const auto boot = SimBoardState::kBootRom;
  const auto loader = SimBoardState::kWriteLoader;
  // Worked limits: the chip id wants length field 0 and 4 bytes in. Write memory wants its length
  // field equal to the data length, for example 16 and not 32. Loader chunks start at 0xFE080000,
  // not 0xFE090000. 0x10001 is one byte past the 64 KiB data-phase limit.
  const Case cases[] = {
      {"bad checksum", boot, bad_checksum, kDirectionIn, 4, "checksum"},
      {"serial opcode on USB", boot, MakeBlock(kOpcodeSerial, kCmdGetChipId, 0, 0), kDirectionIn, 4,
       "opcode"},
      {"reserved bytes", boot, busy_reserved, kDirectionOut, 0, "bytes 10..13"},
      {"unknown sub-command", boot, MakeBlock(kOpcodeUsb, 0x03, 0, 0), kDirectionOut, 0, "unknown"},
      {"chip id length field 4", boot, MakeBlock(kOpcodeUsb, kCmdGetChipId, 0, 4), kDirectionIn, 4,
       "length field"},
      {"chip id asked as out", boot, MakeBlock(kOpcodeUsb, kCmdGetChipId, 0, 0), kDirectionOut, 4,
       "direction"},
      {"write memory asked as in", loader, MakeBlock(kOpcodeUsb, kCmdWriteMemory, 0x1000, 16),
       kDirectionIn, 16, "direction"},
      {"write memory length field differs", loader,
       MakeBlock(kOpcodeUsb, kCmdWriteMemory, 0x1000, 32), kDirectionOut, 16, "length field"},
      {"write memory in the boot ROM", boot, MakeBlock(kOpcodeUsb, kCmdWriteMemory, 0x1000, 16),
       kDirectionOut, 16, "boot ROM"},
      {"buffer address length field 0", loader, MakeBlock(kOpcodeUsb, kCmdGetBufferAddr, 0, 0),
       kDirectionIn, 4, "length field"},
      {"loader not at the load address", boot,
       MakeBlock(kOpcodeUsb, kCmdLoadLoader, 0xFE090000, 0x100), kDirectionOut, 0x100,
       "load address"},
      {"loader chunk shorter than the total", boot,
       MakeBlock(kOpcodeUsb, kCmdLoadLoader, 0xFE080000, 0x100), kDirectionOut, 0x80, "chunk"},
      {"loader while the write-loader runs", loader,
       MakeBlock(kOpcodeUsb, kCmdLoadLoader, 0xFE080000, 0x100), kDirectionOut, 0x100,
       "already running"},
      {"run with a data phase", loader, MakeBlock(kOpcodeUsb, kCmdRun, 0, 0), kDirectionIn, 4,
       "data phase"},
      {"data phase over 64 KiB", loader, MakeBlock(kOpcodeUsb, kCmdWriteMemory, 0, 0x10001),
       kDirectionOut, 0x10001, "exceeds"},
  };
  for (const Case& c : cases) {
    SimBoard board(InState(c.state));
    // A zero-filled buffer of exactly the case's length, and a null pointer when the case sends no
    // data.
    std::vector<uint8_t> data(c.length);
    SimCommandResult result =
        board.Execute(c.block, c.direction, c.length ? data.data() : nullptr, c.length);
    EXPECT_EQ(result.status, SimStatus::kFailed) << c.what;
    const std::string violations = Joined(board.Violations());
    EXPECT_NE(violations.find(c.complaint), std::string::npos) << c.what << ":\n" << violations;
    // A refused command is recorded all the same, so each fresh board holds exactly this one
    // entry.
    ASSERT_EQ(board.Commands().size(), 1u);
    EXPECT_FALSE(board.Commands()[0].ok);
  }
}

// A write-loader sent in chunks must name its total size in every chunk's length field, and each
// chunk must start where the last one ended. Here the first 0x10000 of 0x18000 bytes end at
// 0xFE090000.
TEST(SimBoardChecks, LaterLoaderChunksMustCarryTheTotalSizeAndFollowOn) {
  SimBoard board;
  std::vector<uint8_t> chunk = testing::PatternBytes(0x10000, 1);
  const Block first = MakeBlock(kOpcodeUsb, kCmdLoadLoader, 0xFE080000, 0x18000);
  // This first chunk is correct, which leaves 0x8000 bytes still owed at 0xFE090000.
  ASSERT_EQ(board.Execute(first, kDirectionOut, chunk.data(), 0x10000).status, SimStatus::kOk);
  // The second chunk with its own length in the length field, as a careless host would send.
  const Block own_length = MakeBlock(kOpcodeUsb, kCmdLoadLoader, 0xFE090000, 0x8000);
  EXPECT_EQ(board.Execute(own_length, kDirectionOut, chunk.data(), 0x8000).status,
            SimStatus::kFailed);
  // 0xFE0A0000 skips the 0x10000 bytes between the end of the first chunk and this address,
  // although the length field is right.
  const Block gap = MakeBlock(kOpcodeUsb, kCmdLoadLoader, 0xFE0A0000, 0x18000);
  EXPECT_EQ(board.Execute(gap, kDirectionOut, chunk.data(), 0x8000).status, SimStatus::kFailed);
  // Running a half-loaded write-loader is a host mistake too.
  EXPECT_EQ(board.Execute(MakeBlock(kOpcodeUsb, kCmdRun, 0, 0), kDirectionIn, nullptr, 0).status,
            SimStatus::kFailed);
  // Three complaints: the chunk with its own length, the gapped chunk and the Run. A rejected Run
  // starts no restart.
  EXPECT_EQ(board.Violations().size(), 3u) << Joined(board.Violations());
  EXPECT_EQ(board.restart_count(), 0u);
}

// The 64-bit count at byte 16 asks for 0x100 bytes to be burnt, but nothing was ever written to
// the buffer, so the board must refuse and burn nothing.
TEST(SimBoardChecks, FlashWriteMayNotBurnMoreThanWasWrittenToTheBuffer) {
  SimBoard board(InState(SimBoardState::kWriteLoader));
  SimLoopbackTransport transport(board);
  uint8_t params[32] = {};
  WriteLe32(params, 1);
  WriteLe32(params + 4, 1);
  WriteLe64(params + 16, 0x100);  // nothing was written at the buffer address
  uint8_t address[4] = {};
  // The buffer address is fetched first, as a host would, so the only rule this flash write breaks
  // is burning more than the buffer holds.
  board.Execute(MakeBlock(kOpcodeUsb, kCmdGetBufferAddr, 0, 4), kDirectionIn, address, 4);
  EXPECT_EQ(
      board.Execute(MakeBlock(kOpcodeUsb, kCmdFlashWrite, 0, 32), kDirectionOut, params, 32).status,
      SimStatus::kFailed);
  EXPECT_NE(Joined(board.Violations()).find("buffer address"), std::string::npos);
  EXPECT_TRUE(board.Burns().empty());
}

// After Run, the board leaves the boot ROM and is counted as restarted once. A handle opened
// before that is stale. With loader_late_attempts at 4, Open fails four times and the fifth
// attempt finds the write-loader. The write-loader then answers with the configured chip id, and
// the transport reports load address 0xF07C0000.
TEST(SimBoardRestart, RunAfterTheLoaderTakesTheBoardOffUntilTheWriteLoaderAnswers) {
  SimBoardConfig config;
  config.write_loader_chip_id = 0x6E130000;
  config.faults.loader_late_attempts = 4;
  SimBoard board(config);
  SimLoopbackTransport transport(board);
  ASSERT_EQ(transport.ConnectToDevice(), kErOk);
  std::vector<uint8_t> loader = testing::PatternBytes(0x100, 1);
  ASSERT_EQ(transport.SendWriteLoader(loader.data(), 0x100), kErOk);
  EXPECT_EQ(board.state(), SimBoardState::kRestarting);
  EXPECT_EQ(board.restart_count(), 1u);
  // The connection opened before the restart is stale.
  EXPECT_EQ(transport.ConnectToDevice(), kErDevIoctl);
  for (int attempt = 1; attempt <= 4; ++attempt) EXPECT_FALSE(transport.Open()) << attempt;
  EXPECT_TRUE(transport.Open());
  EXPECT_EQ(board.state(), SimBoardState::kWriteLoader);
  EXPECT_EQ(transport.ConnectToDevice(), kErOk);
  EXPECT_EQ(transport.load_address(), 0xF07C0000u);
  EXPECT_TRUE(board.Violations().empty()) << Joined(board.Violations());
}

// With loader_late_ms at 3000, the board stays off the line until its clock has run 3000 ms: at
// 2999 ms commands answer kOffline, and one more millisecond brings it back. The second half
// checks that loader_never_back keeps it away even after 600000 ms.
TEST(SimBoardRestart, LateOrMissingWriteLoaderByTheClock) {
  FakeClock clock;
  SimBoardConfig config;
  config.clock = &clock;
  config.faults.loader_late_ms = 3000;
  SimBoard board(config);
  SimLoopbackTransport transport(board);
  ASSERT_EQ(transport.ConnectToDevice(), kErOk);
  // An empty write-loader is turned down, and the board stays in the boot ROM, since the next send
  // succeeds straight after.
  ASSERT_EQ(transport.SendWriteLoader(nullptr, 0), kErScsiStatus);  // nothing to run
  std::vector<uint8_t> loader = testing::PatternBytes(0x20, 1);
  ASSERT_EQ(transport.SendWriteLoader(loader.data(), 0x20), kErOk);
  clock.Advance(2999);
  EXPECT_FALSE(board.IsOnline());
  uint8_t reply[4];
  EXPECT_EQ(
      board.Execute(MakeBlock(kOpcodeUsb, kCmdGetChipId, 0, 0), kDirectionIn, reply, 4).status,
      SimStatus::kOffline);
  clock.Advance(1);
  EXPECT_TRUE(board.IsOnline());

  // After the power cycle the board can be opened and connected again, and takes a new
  // write-loader.
  board.PowerCycle();
  FaultPlan never_back;
  never_back.loader_never_back = true;
  board.SetFaultPlan(never_back);
  ASSERT_TRUE(transport.Open());
  ASSERT_EQ(transport.ConnectToDevice(), kErOk);
  ASSERT_EQ(transport.SendWriteLoader(loader.data(), 0x20), kErOk);
  clock.Advance(600000);
  for (int attempt = 0; attempt < 10; ++attempt) EXPECT_FALSE(transport.Open());
}

// A package for a NOR board as the host hands it over: loader, device tree, uboot and kernel
// (partitions 0..3), with a fifth partition in the tree that the package leaves out.
std::vector<uint8_t> NorPackage(const std::vector<uint8_t>& loader,
                                const std::vector<uint8_t>& uboot,
                                const std::vector<uint8_t>& kernel) {
  // Each row gives name, label, offset and size. The rows do not overlap, and rootfs at 0x200000
  // has no part in the package.
  const std::vector<testing::SamplePartition> partitions = {
      {"loader", "loader", 0x0, 0x10000, ""},       {"fdt", "fdt", 0x10000, 0x10000, ""},
      {"uboot", "uboot", 0x40000, 0x80000, ""},     {"kernel", "kernel", 0x100000, 0x100000, ""},
      {"rootfs", "rootfs", 0x200000, 0x100000, ""},
  };
  const std::vector<uint8_t> tree = testing::BuildSampleTree(partitions, "/nor");
  // A part's index here becomes its package partition id: 0 loader, 1 tree, 2 uboot, 3 kernel.
  const std::vector<const std::vector<uint8_t>*> parts = {&loader, &tree, &uboot, &kernel};
  std::vector<PackEntry> entries;
  // An upper bound on the packed size, 0x80 plus 12 per part plus the part rounded up to 64 bytes:
  // the 0x1234-byte loader adds 12 + 0x1240. The vector is cut to the built length afterwards.
  size_t capacity = 0x80;
  for (uint32_t id = 0; id < parts.size(); ++id) {
    entries.push_back({id, parts[id]->data(), static_cast<uint32_t>(parts[id]->size())});
    capacity += 12 + (parts[id]->size() + 63) / 64 * 64;
  }
  std::vector<uint8_t> package(capacity);
  ByteRange built;
  // EXPECT rather than ASSERT, since gtest's ASSERT can only be used in functions that return
  // void.
  EXPECT_EQ(pack_build(entries.data(), static_cast<int>(entries.size()), package.data(),
                       static_cast<uint32_t>(package.size()), &built),
            kPackOk);
  package.resize(built.length);
  return package;
}

// The write-loader must unpack the package and burn each part at the offset the packed device tree
// gives it, on storage 2 here. None of the four burnt ranges touch: the loader ends at 0x1234,
// before the tree at 0x10000. So they stay four separate extents.
TEST(SimBoardImage, AcceptedPackageIsBurntByItsDeviceTree) {
  SimBoard board(InState(SimBoardState::kWriteLoader));
  SimLoopbackTransport transport(board);
  const std::vector<uint8_t> loader = testing::PatternBytes(0x1234, 5);
  const std::vector<uint8_t> uboot = testing::PatternBytes(0x10011, 9);
  const std::vector<uint8_t> kernel = testing::PatternBytes(0x41, 11);
  const std::vector<uint8_t> package = NorPackage(loader, uboot, kernel);

  ASSERT_EQ(transport.SendUboot(package.data(), static_cast<uint32_t>(package.size())), kErOk);
  EXPECT_EQ(board.ReadFlash(2, 0x0, loader.size()), loader);
  EXPECT_EQ(board.ReadFlash(2, 0x40000, uboot.size()), uboot);
  EXPECT_EQ(board.ReadFlash(2, 0x100000, kernel.size()), kernel);
  const std::vector<SimBurn> burns = board.Burns();
  ASSERT_EQ(burns.size(), 4u);
  EXPECT_EQ(burns[1].offset, 0x10000u);  // the device tree itself is partition 1
  EXPECT_EQ(burns[2].package_partition_id, 2u);
  EXPECT_EQ(board.FlashExtents(2).size(), 4u);  // rootfs, absent from the package, stays erased
  EXPECT_TRUE(board.FlashExtents(1).empty());   // a NOR board touches no NAND
  EXPECT_TRUE(board.Violations().empty()) << Joined(board.Violations());
}

// Each bad image must come back as kErInvalidUboot with nothing burnt. Turning down a bad image is
// the board's answer and not a host mistake, so no violation is recorded.
TEST(SimBoardImage, DamagedOrForeignImagesAreRejected) {
  const std::vector<uint8_t> good =
      NorPackage(testing::PatternBytes(0x40, 1), testing::PatternBytes(0x40, 1),
                 testing::PatternBytes(0x40, 1));
  std::vector<uint8_t> flipped = good;
  flipped[good.size() - 70] ^= 0x10;  // inside the data, so only the checksum can tell
  std::vector<uint8_t> not_v2 = good;
  not_v2[0] ^= 0xFF;
  std::vector<uint8_t> truncated(good.begin(), good.end() - 64);
  // A fresh board per image, so a burn or complaint from one image cannot hide another's.
  for (const auto* image : {&flipped, &not_v2, &truncated}) {
    SimBoard board(InState(SimBoardState::kWriteLoader));
    SimLoopbackTransport transport(board);
    EXPECT_EQ(transport.SendUboot(image->data(), static_cast<uint32_t>(image->size())),
              kErInvalidUboot);
    EXPECT_TRUE(board.Burns().empty());
    EXPECT_TRUE(board.Violations().empty());
  }
}

// A board that keeps no data must judge, burn and record a package exactly as the byte-exact
// board does, only without the bytes: both boards take the same image, the same way.
SimBoardConfig WithoutData() {
  // With keep_data false, the board keeps ranges and verdicts but no bytes: flash reads back as
  // 0xFF and buffer memory as 0x00, as the later tests check.
  SimBoardConfig config = InState(SimBoardState::kWriteLoader);
  config.keep_data = false;
  return config;
}

// One line per burn, as storage@offset+length/partition_size and the package id. A burn without an
// id prints 99, so two burn lists compare as text and a failure shows both in full.
std::string Described(const std::vector<SimBurn>& burns) {
  std::string text;
  for (const SimBurn& burn : burns) {
    text += std::to_string(burn.storage) + "@" + std::to_string(burn.offset) + "+" +
            std::to_string(burn.length) + "/" + std::to_string(burn.partition_size) + " id " +
            std::to_string(burn.package_partition_id.value_or(99)) + "\n";
  }
  return text;
}

TEST(SimBoardWithoutData, JudgesAndBurnsPackagesAsTheByteExactBoardDoes) {
  // The loader's size puts the device tree across the first 64 KiB chunk boundary.
  const std::vector<uint8_t> good =
      NorPackage(testing::PatternBytes(0xFE41, 5), testing::PatternBytes(0x10011, 9),
                 testing::PatternBytes(0x41, 1));
  // The index entry after the header belongs to partition 1, the tree: its first word is the
  // tree's offset in the package, and its second word the tree's length. The two asserts keep the
  // case honest: the tree must start below 0x10000 and end above it.
  const uint32_t tree_at = *ReadLe32(good, kPackV2HeaderSize + kPackIndexEntrySize);
  ASSERT_LT(tree_at, 0x10000u);
  ASSERT_GT(tree_at + *ReadLe32(good, kPackV2HeaderSize + kPackIndexEntrySize + 4), 0x10000u);

  std::vector<uint8_t> flipped = good;
  flipped[good.size() - 70] ^= 0x10;
  std::vector<uint8_t> bad_tree = good;  // a broken device tree under a mended checksum
  bad_tree[tree_at] ^= 0xFF;
  // The checksum field is zeroed before the new checksum is taken over the whole image, so the old
  // value does not count toward the new one. Only the tree check can then catch this image.
  WriteLe16(bad_tree.data() + kPackChecksumOffset, 0);
  WriteLe16(bad_tree.data() + kPackChecksumOffset, WordIndexChecksum(bad_tree));
  const std::vector<uint8_t> truncated(good.begin(), good.end() - 64);

  struct Case {
    const char* name;
    const std::vector<uint8_t>* image;
    bool damage_after_sending;  // a chunk rewritten with flipped bytes after the whole package
    int expected;
  };
  const Case cases[] = {
      {"good", &good, false, kErOk},
      {"flipped data byte", &flipped, false, kErInvalidUboot},
      {"broken tree", &bad_tree, false, kErInvalidUboot},
      {"truncated", &truncated, false, kErInvalidUboot},
      {"rewritten after sending", &good, true, kErInvalidUboot},
  };
  // Both boards get every case, and each must give the same answer and leave the same burns and
  // extents.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimBoard exact(InState(SimBoardState::kWriteLoader));
    SimBoard dataless(WithoutData());
    for (SimBoard* board : {&exact, &dataless}) {
      SimLoopbackTransport transport(*board);
      const uint32_t size = static_cast<uint32_t>(c.image->size());
      // The whole good package is written to the buffer, then the chunk at 0x100..0x1FF is
      // rewritten with byte 0x107 flipped. CheckImage must then report a non-zero word, even from
      // the board that keeps no bytes. The loop then skips SendUboot, so neither board burns
      // anything in this case.
      if (c.damage_after_sending) {
        uint8_t word[4] = {};
        board->Execute(MakeBlock(kOpcodeUsb, kCmdGetBufferAddr, 0, 4), kDirectionIn, word, 4);
        ASSERT_EQ(transport.WriteMemory(board->buffer_address(), c.image->data(), size), kErOk);
        std::vector<uint8_t> chunk(c.image->begin() + 0x100, c.image->begin() + 0x200);
        chunk[7] ^= 0x01;
        ASSERT_EQ(transport.WriteMemory(board->buffer_address() + 0x100, chunk.data(), 0x100),
                  kErOk);
        board->Execute(MakeBlock(kOpcodeUsb, kCmdCheckImage, 0, 4), kDirectionIn, word, 4);
        EXPECT_NE(*ReadLe32(word, 0), 0u);
        continue;
      }
      EXPECT_EQ(transport.SendUboot(c.image->data(), size), c.expected);
      EXPECT_TRUE(board->Violations().empty()) << Joined(board->Violations());
    }
    EXPECT_EQ(Described(dataless.Burns()), Described(exact.Burns()));
    EXPECT_EQ(dataless.FlashExtents(2), exact.FlashExtents(2));
    // The data-less board burnt the same ranges, yet reads back erased bytes.
    EXPECT_EQ(dataless.ReadFlash(2, 0, 16), std::vector<uint8_t>(16, 0xFF));  // keeps no bytes
  }
}

// On a data-less board, a 0x30001-byte eMMC write still shows up as one extent on storage 3, while
// flash reads 0xFF and buffer memory reads 0x00. The board still knows that 0x30001 bytes went
// into the buffer, so a later flash write asking for 0x40000 bytes must fail.
TEST(SimBoardWithoutData, FlashWriteRecordsTheRangeAndStillChecksTheBuffer) {
  SimBoard board(WithoutData());
  SimLoopbackTransport transport(board);
  const std::vector<uint8_t> image = testing::PatternBytes(0x30001, 7);
  ASSERT_EQ(transport.FlashWrite(0x1FFF0, image.data(), 0x30001, 0x100000, StorageType::kEmmc),
            kErOk);
  EXPECT_EQ(board.FlashExtents(3), (std::vector<SimExtent>{{0x1FFF0, 0x30001}}));
  EXPECT_EQ(board.ReadFlash(3, 0x1FFF0, 4), std::vector<uint8_t>(4, 0xFF));
  EXPECT_EQ(board.ReadMemory(board.buffer_address(), 4), std::vector<uint8_t>(4, 0x00));
  EXPECT_TRUE(board.Violations().empty()) << Joined(board.Violations());

  uint8_t params[32] = {};
  WriteLe32(params, 3);
  WriteLe32(params + 4, 1);
  WriteLe64(params + 16, 0x40000);  // more than the 0x30001 bytes written at the buffer address
  EXPECT_EQ(
      board.Execute(MakeBlock(kOpcodeUsb, kCmdFlashWrite, 0, 32), kDirectionOut, params, 32).status,
      SimStatus::kFailed);
  EXPECT_NE(Joined(board.Violations()).find("buffer address"), std::string::npos);
}

// The first write covers 0x1FFF0 up to 0x1FFF0 + 0x30001 = 0x4FFF1. The second write starts
// exactly at 0x4FFF1 and ends at 0x507F1, so the two become one extent of 0x30801 bytes.
TEST(SimBoardFlash, LargeFlashWriteReadsBackByteForByte) {
  SimBoard board(InState(SimBoardState::kWriteLoader));
  SimLoopbackTransport transport(board);
  const std::vector<uint8_t> first = testing::PatternBytes(0x30001, 7);
  const std::vector<uint8_t> second = testing::PatternBytes(0x800, 8);
  ASSERT_EQ(transport.FlashWrite(0x1FFF0, first.data(), 0x30001, 0x100000, StorageType::kEmmc),
            kErOk);
  ASSERT_EQ(transport.FlashWrite(0x4FFF1, second.data(), 0x800, 0x1000, StorageType::kEmmc), kErOk);
  EXPECT_EQ(board.ReadFlash(3, 0x1FFF0, first.size()), first);
  // Touching ranges merge; bytes around them read as erased.
  EXPECT_EQ(board.FlashExtents(3), (std::vector<SimExtent>{{0x1FFF0, 0x30001 + 0x800}}));
  EXPECT_EQ(board.ReadFlash(3, 0x1FFEF, 1), std::vector<uint8_t>{0xFF});
  EXPECT_EQ(board.ReadFlash(3, 0x507F1, 1), std::vector<uint8_t>{0xFF});
  EXPECT_EQ(board.ReadFlash(3, 0x4FFF1, second.size()), second);
  EXPECT_TRUE(board.Violations().empty()) << Joined(board.Violations());
}

// {kCmdWriteMemory, 2} hits the second write-memory command. Writing 0x20000 bytes takes two 64
// KiB chunks, and the second lands at 0x10010000. Silence and a non-zero status leave that chunk
// unwritten. A short response or a corrupt checksum arrive after the board has run the command, so
// its bytes are there. Each fault must come back as its own loopback code.
TEST(SimBoardFaults, TransportFaultsSayWhetherTheCommandRan) {
  struct Case {
    SimTransportFault fault;
    bool executed;
    int loopback_code;
  };
  const Case cases[] = {
      {SimTransportFault::kSilence, false, kErReturnTimeout},
      {SimTransportFault::kNonZeroStatus, false, kErScsiStatus},
      {SimTransportFault::kShortResponse, true, kErInvalidReturnSize},
      {SimTransportFault::kCorruptChecksum, true, kErReturnChecksum},
  };
  for (const Case& c : cases) {
    SimBoardConfig config = InState(SimBoardState::kWriteLoader);
    config.faults.transport_faults = {{{kCmdWriteMemory, 2}, c.fault, 5}};
    SimBoard board(config);
    SimLoopbackTransport transport(board);
    const std::vector<uint8_t> data = testing::PatternBytes(0x20000, 1);
    EXPECT_EQ(transport.WriteMemory(0x10000000, data.data(), 0x20000), c.loopback_code);
    const std::vector<uint8_t> second_chunk = board.ReadMemory(0x10010000, 0x10000);
    EXPECT_EQ(second_chunk == std::vector<uint8_t>(data.begin() + 0x10000, data.end()), c.executed)
        << static_cast<int>(c.fault);
  }
}

// Short data on the first chip-id request fails the first connect only. After the restart, the
// write-loader answers with the chip id from the fault plan, 0x12340000, and the transport turns
// it down as kErInvalidMoxDevice.
TEST(SimBoardFaults, ShortDataAndWrongChipIdPerState) {
  SimBoardConfig config;
  config.faults.transport_faults = {{{kCmdGetChipId, 1}, SimTransportFault::kShortData, 2}};
  config.faults.write_loader_chip_id = 0x12340000;
  SimBoard board(config);
  SimLoopbackTransport transport(board);
  EXPECT_EQ(transport.ConnectToDevice(), kErInvalidReturnSize);
  EXPECT_EQ(transport.ConnectToDevice(), kErOk);  // only the first occurrence was hit
  const std::vector<uint8_t> loader = testing::PatternBytes(0x10, 1);
  ASSERT_EQ(transport.SendWriteLoader(loader.data(), 0x10), kErOk);
  ASSERT_TRUE(transport.Open());
  EXPECT_EQ(transport.ConnectToDevice(), kErInvalidMoxDevice);
}

// For the write-loader, the data length expected follows the sub-command. Get-chip-id wants 4
// bytes. Attach and run want none. Write memory takes its length field. A loader chunk takes the
// smaller of the total and 64 KiB. Flash write takes 32 bytes. An unknown sub-command expects no
// data, even with a length field of 0x40.
TEST(SimBoard, ExpectedDataLengthFollowsTheSubCommand) {
  SimBoard board;
  struct Case {
    Block block;
    uint32_t expected;
  };
  const Case cases[] = {
      {MakeBlock(kOpcodeUsb, kCmdGetChipId, 0, 0), 4},
      {MakeBlock(kOpcodeUsb, kCmdAttach, 0, 0), 0},
      {MakeBlock(kOpcodeUsb, kCmdRun, 0, 0), 0},
      {MakeBlock(kOpcodeUsb, kCmdWriteMemory, 0x1000, 0x123), 0x123},
      {MakeBlock(kOpcodeUsb, kCmdLoadLoader, 0xFE080000, 0x18000), 0x10000},
      {MakeBlock(kOpcodeUsb, kCmdLoadLoader, 0xFE080000, 0x30), 0x30},
      {MakeBlock(kOpcodeUsb, kCmdFlashWrite, 0, 32), 32},
      {MakeBlock(kOpcodeUsb, 0x7F, 0, 0x40), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(board.ExpectedDataLength(c.block), c.expected);
  // After the first 0x10000 bytes of 0x18000 the next chunk is the remaining 0x8000.
  std::vector<uint8_t> chunk(0x10000);
  board.Execute(MakeBlock(kOpcodeUsb, kCmdLoadLoader, 0xFE080000, 0x18000), kDirectionOut,
                chunk.data(), 0x10000);
  EXPECT_EQ(board.ExpectedDataLength(MakeBlock(kOpcodeUsb, kCmdLoadLoader, 0xFE090000, 0x18000)),
            0x8000u);
}

// The writer burns four 0x40000-byte ranges on NAND at 0, 1, 2 and 3 MiB, while this thread keeps
// calling the board's readers. The ranges leave gaps between them, so four extents show that every
// burn arrived.
TEST(SimBoard, ServesSeveralThreadsAtOnce) {
  SimBoard board(InState(SimBoardState::kWriteLoader));
  std::atomic<bool> done{false};  // set by the writer when its last burn returned
  std::thread writer([&] {
    SimLoopbackTransport transport(board);
    const std::vector<uint8_t> data = testing::PatternBytes(0x40000, 1);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(transport.FlashWrite(static_cast<uint64_t>(i) << 20, data.data(), 0x40000, 1 << 20,
                                     StorageType::kNand),
                kErOk);
    }
    done = true;
  });
  // Readers are polled without pause until the writer's last burn has returned, so reads overlap
  // the writes for the whole run.
  while (!done) {
    board.Burns();
    board.Commands();
    board.ReadFlash(1, 0, 16);
    board.IsOnline();
  }
  writer.join();
  EXPECT_EQ(board.FlashExtents(1).size(), 4u);
}

TEST(SimBoardRateLimit, TakesDataNoFasterThanItsRate) {
  // 1 MB at 10 MB/s: 100 ms of real time, whatever the clock of the board says, less at most the
  // 20 ms a board kept waiting may make up (and some slack).
  SimBoardConfig config = WithoutData();
  // 10'000'000 bytes per second and 1'000'000 bytes give 100 ms. The 70 ms floor allows the 20 ms
  // of catching up plus 10 ms of slack.
  config.bytes_per_second = 10'000'000;
  SimBoard board(config);
  SimLoopbackTransport transport(board);
  const std::vector<uint8_t> data = testing::PatternBytes(1'000'000, 3);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(transport.WriteMemory(board.buffer_address(), data.data(),
                                  static_cast<uint32_t>(data.size())),
            kErOk);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(70));
}

}  // namespace
}  // namespace tarnbell
