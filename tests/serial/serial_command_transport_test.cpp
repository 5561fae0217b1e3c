/*
 * Tests SerialCommandTransport against a simulated board served over a pseudo-terminal. Each test
 * builds a Bench, which ties the board to a PtyBoard face, routes the transport's receive hook
 * into a ReceiveLog and sets a short phase limit before opening the slave side; Start must succeed
 * before any exchange. Tests then issue raw command requests or higher-level calls and check four
 * things: the result code, that the delivery mode is unchanged afterwards, that no response bytes
 * leaked to the console hook, and that the board recorded no protocol violations.
 */
#include "serial/serial_command_transport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/byte_order.h"
#include "common/debug_channel.h"
#include "protocol/device_error.h"
#include "serial/receive_log.h"
#include "sim/pty_board.h"
#include "sim/sim_board.h"

namespace tarnbell {
namespace {

using testing::ReceiveLog;

// Kept short so the case where the board stays silent ends in kErReturnTimeout quickly instead of
// stalling the test.
constexpr uint32_t kPhaseLimitMs = 300;
constexpr uint32_t kAddress = 0x10000000;

// A simulated board on a pseudo-terminal and a transport opened on its slave side, with a short
// receive-phase limit.
struct Bench {
  // face is built from board, so board must be declared before face; the member order below makes
  // this hold.
  explicit Bench(FaultPlan faults = {}, SimBoardState state = SimBoardState::kBootRom)
      : board(MakeConfig(std::move(faults), state)), face(board) {}

  // Static so it can run inside the member initializer list. The opcode set here is the same one
  // Request writes into cdb[0], so the board answers these requests.
  static SimBoardConfig MakeConfig(FaultPlan faults, SimBoardState state) {
    SimBoardConfig config;
    config.opcode = kOpcodeSerial;
    config.initial_state = state;
    config.faults = std::move(faults);
    return config;
  }

  // Starts the board and opens the port in `mode`; false if either fails.
  bool Start(int mode) {
    // Hook, mode and limit are set before Open so the bytes arriving right after the open are
    // already handled under them.
    transport.SetReceiveHook(&ReceiveLog::Hook, &log);
    transport.SetDeliveryMode(mode);
    transport.SetPhaseLimitMs(kPhaseLimitMs);
    // The face is started first because its slave path is what the transport opens; Open reports
    // success as 1.
    return face.Start() && transport.Open(face.slave_path().c_str()) == 1;
  }

  SimBoard board;
  PtyBoard face;
  ReceiveLog log;
  SerialCommandTransport transport;
};

// Lays out the command block as opcode, sub-command, a little-endian 32-bit address in bytes 2 to
// 5 and a little-endian 32-bit length field in bytes 6 to 9. The length field is what the block
// announces, while `length` is the buffer size, so the two can be set apart.
CommandRequest Request(uint8_t sub_command, uint8_t direction, uint32_t address,
                       uint32_t length_field, uint8_t* data, uint32_t length) {
  CommandRequest request;
  request.direction = direction;
  request.data = data;
  request.length = length;
  request.cdb[0] = kOpcodeSerial;
  request.cdb[1] = sub_command;
  WriteLe32(request.cdb + 2, address);
  WriteLe32(request.cdb + 6, length_field);
  return request;
}

// Plan with a single transport fault for this sub-command; `value` parameterises it, e.g. 10 for a
// 10-byte response, 2 for data that stops after 2 bytes, or status 1.
FaultPlan Fault(uint8_t sub_command, SimTransportFault fault, uint32_t value = 0) {
  FaultPlan plan;
  plan.transport_faults.push_back({{sub_command, 0}, fault, value});
  return plan;
}

// The board rejects this sub-command outright; the cases expect kErScsiStatus for it.
FaultPlan Failing(uint8_t sub_command) {
  FaultPlan plan;
  plan.failing_commands.push_back({sub_command, 0});
  return plan;
}

// Each case runs in both delivery modes on a fresh Bench, so the outcome must not depend on the
// mode. The table also fixes the order of checks: a non-zero status wins over a bad checksum, and
// for a read the checksum is judged only after the data was copied into the buffer.
TEST(SerialCommandTransport, ExchangeOutcomesMatchWhatTheBoardAnswered) {
  struct Case {
    const char* name;
    uint8_t sub_command;  // kCmdGetChipId reads 4 bytes, kCmdAttach has no data phase
    FaultPlan faults;
    bool wrong_checksum_on_failure;
    int expected;
    bool chip_id_read;  // the reading command's data reached the buffer
  };
  const Case cases[] = {
      {"read succeeds", kCmdGetChipId, {}, false, kErOk, true},
      {"no data phase succeeds", kCmdAttach, {}, false, kErOk, false},
      {"silent board", kCmdGetChipId, Fault(kCmdGetChipId, SimTransportFault::kSilence), false,
       kErReturnTimeout, false},
      {"10-byte response", kCmdAttach, Fault(kCmdAttach, SimTransportFault::kShortResponse, 10),
       false, kErInvalidReturnSize, false},
      {"status 1 outranks a bad checksum", kCmdGetChipId,
       Fault(kCmdGetChipId, SimTransportFault::kNonZeroStatus, 1), true, kErScsiStatus, false},
      {"failed command", kCmdAttach, Failing(kCmdAttach), false, kErScsiStatus, false},
      {"status 0 with a bad checksum", kCmdAttach,
       Fault(kCmdAttach, SimTransportFault::kCorruptChecksum), false, kErReturnChecksum, false},
      {"bad checksum of a read is found after its data", kCmdGetChipId,
       Fault(kCmdGetChipId, SimTransportFault::kCorruptChecksum), false, kErReturnChecksum, true},
      {"read data stops short", kCmdGetChipId,
       Fault(kCmdGetChipId, SimTransportFault::kShortData, 2), false, kErInvalidReturnSize, false},
  };
  for (const Case& c : cases) {
    for (int mode : {SerialPort::kModeDeliver, SerialPort::kModeCommand}) {
      SCOPED_TRACE(std::string(c.name) + ", delivery mode " + std::to_string(mode));
      Bench bench(c.faults);
      bench.face.SetWrongChecksumOnFailure(c.wrong_checksum_on_failure);
      ASSERT_TRUE(bench.Start(mode));
      // Zeroed so the chip-id comparison is true only if the exchange actually wrote the board's
      // boot-ROM chip id into it.
      uint8_t reply[4] = {};
      const bool reads = c.sub_command == kCmdGetChipId;
      CommandRequest request = Request(c.sub_command, reads ? kDirectionIn : kDirectionOut, 0, 0,
                                       reads ? reply : nullptr, reads ? 4 : 0);

      EXPECT_EQ(bench.transport.xTransmitToDevice(request), c.expected);
      EXPECT_EQ(bench.transport.DeliveryMode(), mode);
      EXPECT_EQ(ReadLe32(reply, 0) == SimBoardConfig{}.boot_rom_chip_id, c.chip_id_read);
      // Even in deliver mode the response bytes are consumed by the exchange and must not reach
      // the console hook.
      EXPECT_EQ(bench.log.Total(), 0u) << "a response reached the console hook";
      EXPECT_TRUE(bench.board.Violations().empty());
    }
  }
}

// One byte over kDefaultSizeBulkWrite is refused before anything is sent; exactly
// kDefaultSizeBulkWrite then goes through and lands in board memory.
TEST(SerialCommandTransport, LargestDataPhaseIsSentAndALargerOneNeverLeaves) {
  Bench bench({}, SimBoardState::kWriteLoader);
  ASSERT_TRUE(bench.Start(SerialPort::kModeDeliver));
  std::string debug;
  SetDebugSinkForTesting([&](std::string_view text) { debug.append(text); });

  std::vector<uint8_t> data(kDefaultSizeBulkWrite + 1);
  // The bytes cycle through 0 to 252, so any shift other than a multiple of 253 changes the memory
  // compared below.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i % 253);
  CommandRequest too_long =
      Request(kCmdWriteMemory, kDirectionOut, kAddress, kDefaultSizeBulkWrite + 1, data.data(),
              kDefaultSizeBulkWrite + 1);
  EXPECT_EQ(bench.transport.xTransmitToDevice(too_long), kErInvalidPacketParam);
  // Reset before comparing so nothing logged later is appended to the captured text.
  SetDebugSinkForTesting({});
  // Compared exactly, including the trailing CR LF.
  EXPECT_EQ(debug,
            "xTransmitToDevice(): [MsdcMoxHost] xTransmitToDevice: DataTransferLength exceed "
            "DEFAULT_SIZE_BLUK_WRITE\r\n");
  EXPECT_EQ(bench.transport.DeliveryMode(), SerialPort::kModeDeliver);

  EXPECT_EQ(bench.transport.WriteMemory(kAddress, data.data(), kDefaultSizeBulkWrite), kErOk);
  // The refused request put nothing on the line: the board saw exactly one block and its data.
  EXPECT_EQ(bench.face.BytesReceived(), kCommandBlockSize + kDefaultSizeBulkWrite);
  // The written memory matches the data without its extra final byte, the one that was only part
  // of the refused request.
  EXPECT_EQ(bench.board.ReadMemory(kAddress, kDefaultSizeBulkWrite),
            std::vector<uint8_t>(data.begin(), data.end() - 1));
  EXPECT_TRUE(bench.board.Violations().empty());
}

// Without an open port the request gets kErNotOpen; once open, a data phase of 4 bytes with no
// buffer is refused as a bad parameter and leaves the mode alone.
TEST(SerialCommandTransport, RefusesRequestsItCannotCarry) {
  SerialCommandTransport transport;
  CommandRequest attach = Request(kCmdAttach, kDirectionOut, 0, 0, nullptr, 0);
  EXPECT_EQ(transport.xTransmitToDevice(attach), kErNotOpen);

  Bench bench;
  ASSERT_TRUE(bench.Start(SerialPort::kModeDeliver));
  // A data phase without a buffer would read or write through a null pointer.
  CommandRequest no_buffer = Request(kCmdGetChipId, kDirectionIn, 0, 0, nullptr, 4);
  EXPECT_EQ(bench.transport.xTransmitToDevice(no_buffer), kErInvalidPacketParam);
  EXPECT_EQ(bench.transport.DeliveryMode(), SerialPort::kModeDeliver);
}

// A coloured banner printed after the port opened but before ConnectToDevice must not be taken for
// a response. In deliver mode the test first waits for the banner to reach the hook, so it has
// really arrived before the connect; identification still succeeds and the load address matches
// the board's.
TEST(SerialCommandTransport, BootBannerBeforeIdentificationIsDroppedNotTakenForAResponse) {
  const std::string banner = "\033[32mBoot ROM 100% ready\033[0m\r\n";
  for (int mode : {SerialPort::kModeCommand, SerialPort::kModeDeliver}) {
    SCOPED_TRACE("delivery mode " + std::to_string(mode));
    Bench bench;
    ASSERT_TRUE(bench.Start(mode));
    ASSERT_TRUE(bench.face.PrintConsole(banner));
    if (mode == SerialPort::kModeDeliver) {
      ASSERT_TRUE(bench.log.WaitForBytes(banner.size()));
      EXPECT_EQ(bench.log.Text(), banner);
    }
    EXPECT_EQ(bench.transport.ConnectToDevice(), kErOk);
    EXPECT_EQ(bench.transport.load_address(), bench.board.load_address());
    EXPECT_EQ(bench.transport.DeliveryMode(), mode);
  }
}

// The steps of Bench::Start are done by hand so the board is running before the port opens. The
// chatter in the plan is printed both before Open, where the open's purge drops it, and after RUN,
// so the log must hold exactly one copy of it.
TEST(SerialCommandTransport, WriteLoaderBannerAfterRunReachesTheHookAndReconnectWorks) {
  FaultPlan plan;
  plan.console_chatter = "\033[31mDDR init 50%\033[0m\r\n";
  Bench bench(plan);
  ASSERT_TRUE(bench.face.Start());
  bench.transport.SetReceiveHook(&ReceiveLog::Hook, &bench.log);
  bench.transport.SetDeliveryMode(SerialPort::kModeDeliver);
  bench.transport.SetPhaseLimitMs(kPhaseLimitMs);
  // The banner printed before the port opened is dropped by the open's purge.
  ASSERT_EQ(bench.transport.Open(bench.face.slave_path().c_str()), 1);
  ASSERT_EQ(bench.transport.ConnectToDevice(), kErOk);

  const std::vector<uint8_t> loader(100000, 0xA5);  // two chunks
  ASSERT_EQ(bench.transport.SendWriteLoader(loader.data(), loader.size()), kErOk);
  // Printed right behind the RUN response: it must reach the console, not the exchange.
  ASSERT_TRUE(bench.log.WaitForBytes(plan.console_chatter.size()));
  EXPECT_EQ(bench.log.Text(), plan.console_chatter);
  EXPECT_EQ(bench.board.ReadMemory(bench.board.load_address(), 100000), loader);

  // Reconnecting after the loader runs still succeeds, and the board stays in kWriteLoader.
  EXPECT_EQ(bench.transport.ConnectToDevice(), kErOk);
  EXPECT_EQ(bench.board.state(), SimBoardState::kWriteLoader);
  EXPECT_TRUE(bench.board.Violations().empty());
}

}  // namespace
}  // namespace tarnbell
