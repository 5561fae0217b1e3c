// The command operations against the simulated board: message sequences field by field.
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <vector>

#include "common/storage_type.h"
#include "fixtures/package_builder.h"
#include "protocol/chip_table.h"
#include "protocol/command_request.h"
#include "protocol/command_transport.h"
#include "protocol/device_error.h"
#include "sim/sim_board.h"
#include "sim/sim_loopback_transport.h"

namespace tarnbell {
namespace {

// Also checks, for every request, what the operations promise the transports: reply buffers
// arrive zeroed, and out data is the caller's buffer itself.
class CheckingTransport : public SimLoopbackTransport {
 public:
  using SimLoopbackTransport::SimLoopbackTransport;

  // Bounds of the caller's buffer; while caller_begin is null, the out-data check below is off.
  const uint8_t* caller_begin = nullptr;
  const uint8_t* caller_end = nullptr;
  // One entry per broken promise; the zeroing check adds one for each non-zero byte.
  std::vector<std::string> problems;

  // Runs the checks, then fills each reply buffer with 0xA5 before forwarding, so an operation
  // that relies on reply bytes the board did not write would read 0xA5.
  int xTransmitToDevice(CommandRequest& request) override {
    if (request.direction == kDirectionIn && request.data) {
      for (uint32_t i = 0; i < request.length; ++i) {
        if (request.data[i] != 0) problems.push_back("reply buffer not zeroed");
      }
    }
    // The flash-write parameter block is built by the operation itself, so it is the one out phase
    // exempt from pointing into the caller's buffer.
    if (caller_begin && request.cdb[1] != kCmdFlashWrite && request.direction == kDirectionOut &&
        request.data && (request.data < caller_begin || request.data >= caller_end)) {
      problems.push_back("out data is not the caller's buffer");
    }
    if (request.length == 0 && request.data) problems.push_back("buffer without data phase");
    if (request.direction == kDirectionIn && request.data) {
      std::memset(request.data, 0xA5, request.length);  // stale bytes a real driver might leave
    }
    return SimLoopbackTransport::xTransmitToDevice(request);
  }
};

// A recorded command cut down to the fields the tests compare; the defaulted == allows whole
// sequences to be compared at once.
struct Sent {
  uint8_t sub;
  uint32_t address;
  uint32_t length_field;
  uint8_t direction;
  uint32_t data_length;
  bool operator==(const Sent&) const = default;
};

// Lets gtest print mismatching commands by name, with the numeric fields in hex.
std::ostream& operator<<(std::ostream& out, const Sent& s) {
  return out << CommandName(s.sub) << " addr=0x" << std::hex << s.address << " lenfield=0x"
             << s.length_field << " dir=" << int{s.direction} << " data=0x" << s.data_length;
}

// The board records every command it receives, in the order received.
std::vector<Sent> SentBy(const SimBoard& board) {
  std::vector<Sent> sent;
  for (const SimCommandRecord& r : board.Commands()) {
    sent.push_back({r.sub_command, r.address, r.length_field, r.direction, r.data_length});
  }
  return sent;
}

// Starts the board with the write-loader already running, so memory and flash operations can be
// tested without connecting and loading first.
SimBoardConfig LoaderRunning() {
  SimBoardConfig config;
  config.initial_state = SimBoardState::kWriteLoader;
  return config;
}

// Uses the same word-plus-index sum as the package checksum. With the other bytes zero, the first
// case sums 0x81E0 plus indexes 0 to 7 (28) to 0x81FC, so the stored checksum is 0x10000 - 0x81FC
// = 0x7E04.
TEST(CommandBlock, ChecksumMakesTheWordIndexSumZero) {
  struct Case {
    uint8_t opcode;
    uint8_t sub;
    uint16_t checksum;
  };
  for (const Case& c :
       {Case{0xE0, 0x81, 0x7E04}, Case{0xC0, 0x81, 0x7E24}, Case{0xE0, 0x01, 0xFE04}}) {
    CommandRequest request;
    request.cdb[0] = c.opcode;
    request.cdb[1] = c.sub;
    uint8_t block[kCommandBlockSize];
    // The 0xCC pre-fill shows whether BuildCommandBlock writes every byte the checksum covers.
    std::memset(block, 0xCC, sizeof(block));
    BuildCommandBlock(request, block);
    EXPECT_EQ(block[14], c.checksum & 0xFF) << std::hex << int{c.opcode} << " " << int{c.sub};
    EXPECT_EQ(block[15], c.checksum >> 8) << std::hex << int{c.opcode} << " " << int{c.sub};
    EXPECT_EQ(block[1], c.sub);
    EXPECT_TRUE(ParseCommandBlock(std::span<const uint8_t, 16>(block)).checksum_ok);
  }
}

TEST(DeviceErrorName, NamesEveryCodeAndNeverReturnsNull) {
  const char* expected[] = {"ER_OK",
                            "ER_SYS",
                            "ER_DEV_IOCTL",
                            "ER_INVALID_DEV",
                            "ER_NOT_REMOVABLE",
                            "ER_OPEN_DEV",
                            "ER_OPEN_TOO_LONG",
                            "ER_NOT_OPEN",
                            "ER_IVALID_PACKET_PARAM",
                            "ER_IVALID_MOX_DEVICE",
                            "ER_INVALID_RETURN_DATA",
                            "ER_SCSI_STATUS",
                            "ER_INVALID_RETURN_SIZE",
                            "ER_RETURN_CHKSUM",
                            "ER_RETURN_TIMEOUT",
                            "ER_INVALID_UBOOT",
                            "ER_INVALID_FDT",
                            "ER_SHORT_RETURN_DATA",
                            "ER_BUFFER_ADDR_WRAP"};
  // Codes 0 down to -18 index the table by their negation.
  for (int code = 0; code >= -18; --code) EXPECT_STREQ(DeviceErrorName(code), expected[-code]);
  // INT32_MIN is included because its negation does not fit in an int.
  for (int code : {1, -19, -1000, INT32_MIN, INT32_MAX}) {
    ASSERT_NE(DeviceErrorName(code), nullptr);
    EXPECT_STREQ(DeviceErrorName(code), "ER_UNKNOWN");
  }
}

TEST(ConnectToDevice, AcceptsEveryChipOfTheTableAndTakesItsLoadAddress) {
  for (const ChipTableRow& row : kChipTable) {
    SimBoardConfig config;
    config.boot_rom_chip_id = row.chip_id;
    SimBoard board(config);
    CheckingTransport transport(board);
    ASSERT_EQ(transport.ConnectToDevice(), kErOk) << std::hex << row.chip_id;
    EXPECT_EQ(transport.load_address(), row.load_address);
    EXPECT_EQ(transport.purge_count(), 1);
    // A successful connect sends only the chip-id query, with 4 bytes in, followed by an attach
    // that has no data phase.
    EXPECT_EQ(SentBy(board), (std::vector<Sent>{{kCmdGetChipId, 0, 0, kDirectionIn, 4},
                                                {kCmdAttach, 0, 0, kDirectionOut, 0}}));
    EXPECT_TRUE(transport.problems.empty());
    EXPECT_TRUE(board.Violations().empty());
  }
}

TEST(ConnectToDevice, RefusesUnknownChipsWithoutAttaching) {
  for (uint32_t chip_id : {0x4A310001u, 0u, 0x12340000u}) {
    SimBoardConfig config;
    config.faults.boot_rom_chip_id = chip_id;
    SimBoard board(config);
    SimLoopbackTransport transport(board);
    // An unknown chip id ends the connect right after the query: no attach is sent and the load
    // address stays 0.
    EXPECT_EQ(transport.ConnectToDevice(), kErInvalidMoxDevice) << std::hex << chip_id;
    EXPECT_EQ(SentBy(board), (std::vector<Sent>{{kCmdGetChipId, 0, 0, kDirectionIn, 4}}));
    EXPECT_EQ(transport.load_address(), 0u);
  }
}

TEST(ConnectToDevice, FailedIdentificationKeepsTheEarlierLoadAddress) {
  SimBoard board;
  SimLoopbackTransport transport(board);
  ASSERT_EQ(transport.ConnectToDevice(), kErOk);
  FaultPlan failing;
  failing.failing_commands = {{kCmdGetChipId, 0}};
  board.SetFaultPlan(failing);
  EXPECT_EQ(transport.ConnectToDevice(), kErScsiStatus);
  FaultPlan foreign;
  foreign.boot_rom_chip_id = 0x12340000;
  board.SetFaultPlan(foreign);
  EXPECT_EQ(transport.ConnectToDevice(), kErInvalidMoxDevice);
  // The load address taken by the first successful connect survives both a failed query and a
  // foreign chip id.
  EXPECT_EQ(transport.load_address(), 0xFE080000u);
  // Only the first identification was followed by an attach.
  int attaches = 0;
  for (const Sent& s : SentBy(board)) attaches += s.sub == kCmdAttach;
  EXPECT_EQ(attaches, 1);
}

TEST(WriteMemory, SplitsIntoChunksOfAtMost64KiB) {
  struct Case {
    uint32_t size;
    std::vector<Sent> sent;
  };
  const uint32_t a = 0x10000000;
  // Chunks carry at most 0x10000 bytes, each with its own address and a length field equal to its
  // size; size 0 sends nothing.
  const Case cases[] = {
      {0, {}},
      {1, {{kCmdWriteMemory, a, 1, kDirectionOut, 1}}},
      {0x10000, {{kCmdWriteMemory, a, 0x10000, kDirectionOut, 0x10000}}},
      {0x10001,
       {{kCmdWriteMemory, a, 0x10000, kDirectionOut, 0x10000},
        {kCmdWriteMemory, a + 0x10000, 1, kDirectionOut, 1}}},
  };
  for (const Case& c : cases) {
    SimBoard board(LoaderRunning());
    CheckingTransport transport(board);
    std::vector<uint8_t> data = testing::PatternBytes(c.size, 1);
    transport.caller_begin = data.data();
    transport.caller_end = data.data() + data.size();
    EXPECT_EQ(transport.WriteMemory(a, data.data(), c.size), kErOk);
    EXPECT_EQ(SentBy(board), c.sent) << "size 0x" << std::hex << c.size;
    EXPECT_EQ(board.ReadMemory(a, c.size), data);
    EXPECT_TRUE(transport.problems.empty());
    EXPECT_TRUE(board.Violations().empty());
  }
}

TEST(WriteMemory, StopsAtTheFirstFailingChunk) {
  SimBoardConfig config = LoaderRunning();
  config.faults.failing_commands = {{kCmdWriteMemory, 2}};
  SimBoard board(config);
  SimLoopbackTransport transport(board);
  std::vector<uint8_t> data = testing::PatternBytes(0x30000, 1);
  // 0x30000 bytes call for three chunks, but the record holds only two, so no chunk follows the
  // failing one.
  EXPECT_EQ(transport.WriteMemory(0x10000000, data.data(), 0x30000), kErScsiStatus);
  EXPECT_EQ(board.Commands().size(), 2u);
}

TEST(SendWriteLoader, SendsEveryChunkWithTheTotalSizeThenRuns) {
  SimBoard board;
  CheckingTransport transport(board);
  ASSERT_EQ(transport.ConnectToDevice(), kErOk);
  // Drops the connect commands so that only the loader's commands are compared.
  board.ClearRecord();
  std::vector<uint8_t> loader = testing::PatternBytes(0x18000, 3);
  transport.caller_begin = loader.data();
  transport.caller_end = loader.data() + loader.size();

  EXPECT_EQ(transport.SendWriteLoader(loader.data(), 0x18000), kErOk);
  // Each chunk goes to the load address plus its offset, and every chunk's length field carries
  // the 0x18000 total rather than the chunk size.
  EXPECT_EQ(SentBy(board),
            (std::vector<Sent>{{kCmdLoadLoader, 0xFE080000, 0x18000, kDirectionOut, 0x10000},
                               {kCmdLoadLoader, 0xFE090000, 0x18000, kDirectionOut, 0x8000},
                               {kCmdRun, 0, 0, kDirectionIn, 0}}));
  EXPECT_EQ(board.ReadMemory(0xFE080000, 0x18000), loader);
  EXPECT_EQ(board.restart_count(), 1u);
  EXPECT_TRUE(transport.problems.empty());
  EXPECT_TRUE(board.Violations().empty());
}

TEST(SendWriteLoader, EmptyLoaderSendsOnlyRun) {
  SimBoard board;
  SimLoopbackTransport transport(board);
  ASSERT_EQ(transport.ConnectToDevice(), kErOk);
  board.ClearRecord();
  static_cast<void>(transport.SendWriteLoader(nullptr, 0));  // only what it sends matters here
  EXPECT_EQ(SentBy(board), (std::vector<Sent>{{kCmdRun, 0, 0, kDirectionIn, 0}}));
  EXPECT_TRUE(board.Violations().empty());
}

TEST(SendWriteLoader, FailingChunkSendsNoRun) {
  SimBoardConfig config;
  config.faults.failing_commands = {{kCmdLoadLoader, 2}};
  SimBoard board(config);
  SimLoopbackTransport transport(board);
  ASSERT_EQ(transport.ConnectToDevice(), kErOk);
  std::vector<uint8_t> loader = testing::PatternBytes(0x30000, 1);
  // The second chunk fails, so Run is never sent and the board never restarts.
  EXPECT_EQ(transport.SendWriteLoader(loader.data(), 0x30000), kErScsiStatus);
  for (const Sent& s : SentBy(board)) EXPECT_NE(s.sub, kCmdRun);
  EXPECT_EQ(board.restart_count(), 0u);
}

TEST(SendUboot, RejectedImageReturnsInvalidUbootWithoutRun) {
  SimBoardConfig config = LoaderRunning();
  config.faults.reject_image = true;
  SimBoard board(config);
  SimLoopbackTransport transport(board);
  std::vector<uint8_t> image = testing::PatternBytes(0x100, 1);
  EXPECT_EQ(transport.SendUboot(image.data(), 0x100), kErInvalidUboot);
  // The image goes to the address the board reports, then is checked; a rejected check sends no
  // Run.
  EXPECT_EQ(SentBy(board),
            (std::vector<Sent>{{kCmdGetBufferAddr, 0, 4, kDirectionIn, 4},
                               {kCmdWriteMemory, 0x10000000, 0x100, kDirectionOut, 0x100},
                               {kCmdCheckImage, 0, 4, kDirectionIn, 4}}));
  EXPECT_TRUE(board.Violations().empty());
}

TEST(FlashWrite, ThreeByteNorExampleSendsTheExactParameterBlock) {
  SimBoard board(LoaderRunning());
  CheckingTransport transport(board);
  const uint8_t file[3] = {'a', 'b', 'c'};
  transport.caller_begin = file;
  transport.caller_end = file + 3;
  // The caller bounds are set so that the check at 360 confirms WriteMemory sent the file bytes
  // straight from the caller's buffer.
  EXPECT_EQ(transport.FlashWrite(0x200000, file, 3, 0x100000, StorageType::kNor), kErOk);

  const std::vector<SimCommandRecord> commands = board.Commands();
  ASSERT_EQ(SentBy(board), (std::vector<Sent>{{kCmdGetBufferAddr, 0, 4, kDirectionIn, 4},
                                              {kCmdWriteMemory, 0x10000000, 3, kDirectionOut, 3},
                                              {kCmdFlashWrite, 0, 32, kDirectionOut, 32}}));
  const std::vector<uint8_t> expected = {
      0x02, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,  // nor, 1
      0x00, 0x00, 0x20, 0x00, 0x00, 0x00, 0x00, 0x00,  // offset 0x200000
      0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 3 bytes
      0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00,  // partition size 0x100000
  };
  EXPECT_EQ(commands[2].data, expected);
  EXPECT_EQ(commands[1].data, std::vector<uint8_t>(file, file + 3));
  // NOR data lands in flash 2 and NAND data in flash 1, as the NAND test below reads it back.
  EXPECT_EQ(board.ReadFlash(2, 0x200000, 3), std::vector<uint8_t>(file, file + 3));
  // Only the three file bytes are written, not the whole 0x100000 partition.
  EXPECT_EQ(board.FlashExtents(2), (std::vector<SimExtent>{{0x200000, 3}}));
  EXPECT_TRUE(transport.problems.empty());
  EXPECT_TRUE(board.Violations().empty());
}

TEST(FlashWrite, LongTimeoutOnlyWhileTheBurnIsInFlight) {
  for (bool failing : {false, true}) {
    SimBoardConfig config = LoaderRunning();
    if (failing) config.faults.failing_commands = {{kCmdFlashWrite, 0}};
    SimBoard board(config);
    SimLoopbackTransport usb_like(board, /*long_flash_write_timeout=*/true);
    const uint8_t data[2] = {1, 2};
    EXPECT_EQ(usb_like.FlashWrite(0, data, 2, 0x1000, StorageType::kNand),
              failing ? kErScsiStatus : kErOk);
    // Of the three commands (address query, write, burn), only the burn gets 120 s, and the
    // timeout returns to 15 s even when the burn fails.
    EXPECT_EQ(usb_like.timeouts(), (std::vector<uint32_t>{15, 15, 120}));
    EXPECT_EQ(usb_like.timeout_seconds(), 15u);
  }
  SimBoard board(LoaderRunning());
  SimLoopbackTransport serial_like(board, /*long_flash_write_timeout=*/false);
  const uint8_t data[2] = {1, 2};
  EXPECT_EQ(serial_like.FlashWrite(0, data, 2, 0x1000, StorageType::kNand), kErOk);
  EXPECT_EQ(serial_like.timeouts(), (std::vector<uint32_t>{15, 15, 15}));
}

TEST(BufferAddress, DataThatWouldRunPast4GiBIsRefusedBeforeAnyOfItIsSent) {
  const std::vector<uint8_t> data = testing::PatternBytes(0x30000, 1);
  const Sent asked = {kCmdGetBufferAddr, 0, 4, kDirectionIn, 4};
  // 0xFFFF0000 + 0x10001 = 0x100000001, past 4 GiB, so both operations stop after the address
  // query.
  for (uint32_t size : {0x10001u, 0x30000u}) {
    SCOPED_TRACE(size);
    SimBoardConfig config = LoaderRunning();
    config.faults.buffer_address_answer = 0xFFFF0000;
    SimBoard board(config);
    SimLoopbackTransport transport(board);
    EXPECT_EQ(transport.FlashWrite(0, data.data(), size, 0x100000, StorageType::kNand),
              kErBufferAddressWrap);
    EXPECT_EQ(transport.SendUboot(data.data(), size), kErBufferAddressWrap);
    EXPECT_EQ(SentBy(board), (std::vector<Sent>{asked, asked}));
  }
  // Data that ends exactly at 4 GiB wraps nothing.
  SimBoardConfig config = LoaderRunning();
  // 0xFFFF0000 + 0x10000 ends exactly at 0x100000000.
  config.buffer_address = 0xFFFF0000;
  SimBoard board(config);
  SimLoopbackTransport transport(board);
  EXPECT_EQ(transport.FlashWrite(0, data.data(), 0x10000, 0x100000, StorageType::kNand), kErOk);
  EXPECT_EQ(board.ReadFlash(1, 0, 0x10000),
            std::vector<uint8_t>(data.begin(), data.begin() + 0x10000));
  EXPECT_TRUE(board.Violations().empty());
}

// A data phase of 0x10001 bytes is one byte over the 64 KiB limit, and is refused in both
// directions before the board sees anything.
TEST(Transport, RefusesOverlongDataPhaseBeforeSendingAnything) {
  for (uint8_t direction : {kDirectionOut, kDirectionIn}) {
    SimBoard board(LoaderRunning());
    SimLoopbackTransport transport(board);
    std::vector<uint8_t> data(0x10001);
    CommandRequest request;
    request.direction = direction;
    request.data = data.data();
    request.length = 0x10001;
    request.cdb[0] = kOpcodeUsb;
    request.cdb[1] = direction == kDirectionOut ? kCmdWriteMemory : kCmdGetBufferAddr;
    EXPECT_EQ(transport.xTransmitToDevice(request), kErInvalidPacketParam);
    EXPECT_TRUE(board.Commands().empty());
  }
}

}  // namespace
}  // namespace tarnbell
