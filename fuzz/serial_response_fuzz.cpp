// The board's side of a serial line comes from the fuzz input: a scripted board on the master of
// a pseudo-terminal answers each command block it receives with a well-formed response, one with
// fuzzed fields, raw bytes or silence, and any number of data bytes (short, exact or more than
// asked). Identification, the write-loader, U-Boot and a flash write run over the real port code:
// none touches memory outside its buffers, a failed command is noted with its error, and the
// port's delivery mode is back as it was.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <thread>
#include <vector>

#include "engine/console_lines.h"
#include "fuzz_input.h"
#include "protocol/command_request.h"
#include "protocol/device_error.h"
#include "serial/pty_pair.h"
#include "serial/serial_command_transport.h"
#include "transport_checks.h"

namespace {

using tarnbell::fuzz::FuzzInput;

// Short enough for hundreds of runs a second; a scripted answer is written before the port waits.
constexpr uint32_t kPhaseLimitMs = 5;
constexpr size_t kOpsBytes = 9;  // the payload sizes and up to eight operations

// One port on one pseudo-terminal for the whole run; each input only talks over it.
struct Line {
  tarnbell::testing::PtyPair pty;
  tarnbell::SerialCommandTransport transport;
  tarnbell::ConsoleLines console;  // what the reader hands over between commands

  static void Hook(void* context, const uint8_t* bytes, int count) {
    if (count < 1 || count > tarnbell::SerialPort::kReaderBlockSize) std::abort();
    static_cast<Line*>(context)->console.Add(
        std::string_view(reinterpret_cast<const char*>(bytes), static_cast<size_t>(count)));
  }

  Line() {
    transport.SetReceiveHook(&Line::Hook, this);
    transport.SetPhaseLimitMs(kPhaseLimitMs);
    transport.SetWriteStallLimitMs(200);
    if (!pty.ok() || transport.Open(pty.path().c_str()) != 1) std::abort();
    transport.SetDeliveryMode(tarnbell::SerialPort::kModeDeliver);
  }
};

// Reads command blocks off the master and answers each from the input until told to stop.
class ScriptedBoard {
 public:
  ScriptedBoard(tarnbell::testing::PtyPair& pty, FuzzInput input)
      : pty_(pty), input_(input), thread_([this] { Run(); }) {}
  ~ScriptedBoard() {
    stop_ = true;
    thread_.join();
  }
  // The script has run out: the next command would go unanswered.
  bool exhausted() const { return exhausted_; }

 private:
  void Run() {
    std::vector<uint8_t> received;
    while (!stop_) {
      const std::vector<uint8_t> more = pty_.Receive(tarnbell::kCommandBlockSize, 1);
      received.insert(received.end(), more.begin(), more.end());
      // A whole, valid block answers; anything else (the tail of an earlier exchange) is skipped.
      while (received.size() >= tarnbell::kCommandBlockSize) {
        const auto fields =
            tarnbell::ParseCommandBlock(std::span<const uint8_t, tarnbell::kCommandBlockSize>(
                received.data(), tarnbell::kCommandBlockSize));
        if (!fields.checksum_ok || fields.opcode != tarnbell::kOpcodeSerial) {
          received.erase(received.begin());
          continue;
        }
        received.erase(received.begin(), received.begin() + tarnbell::kCommandBlockSize);
        TakeDataPhase(fields, received);
        Answer();
      }
    }
  }

  // The data the host sends after an out block (its length is the block's length field here).
  void TakeDataPhase(const tarnbell::CommandBlockFields& fields, std::vector<uint8_t>& received) {
    const bool out = fields.sub_command == tarnbell::kCmdLoadLoader ||
                     fields.sub_command == tarnbell::kCmdWriteMemory ||
                     fields.sub_command == tarnbell::kCmdFlashWrite;
    if (!out) return;
    size_t wanted = fields.length_field;
    while (received.size() < wanted && !stop_) {
      const std::vector<uint8_t> more = pty_.Receive(wanted - received.size(), 1);
      received.insert(received.end(), more.begin(), more.end());
    }
    received.erase(received.begin(), received.begin() + std::min(wanted, received.size()));
  }

  void Answer() {
    if (input_.empty()) {
      exhausted_ = true;
      return;
    }
    const uint8_t shape = input_.Byte();
    std::vector<uint8_t> reply;
    tarnbell::CommandRequest response;  // its block, checksum and all, is a valid response
    switch (shape & 3) {
      case 0:  // well formed, with a status
        response.cdb[tarnbell::SerialCommandTransport::kResponseStatusOffset] =
            shape & 4 ? input_.Byte() : 0;
        break;
      case 1: {  // well formed around fuzzed fields
        const auto fields = input_.Bytes(sizeof response.cdb);
        std::copy(fields.begin(), fields.end(), response.cdb);
        break;
      }
      case 2: {  // raw bytes, the checksum included
        const auto raw = input_.Bytes(input_.Byte() % 40);
        reply.assign(raw.begin(), raw.end());
        break;
      }
      default:  // silence
        break;
    }
    if ((shape & 3) < 2) {
      reply.resize(tarnbell::kCommandBlockSize);
      tarnbell::BuildCommandBlock(response, reply.data());
    }
    if (shape & 8) {  // a data phase of any length
      const auto data = input_.Bytes(input_.Byte() % 9);
      reply.insert(reply.end(), data.begin(), data.end());
    }
    if (!reply.empty()) pty_.Send(reply);
  }

  tarnbell::testing::PtyPair& pty_;
  FuzzInput input_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> exhausted_{false};
  std::thread thread_;  // last: starts once the rest is ready
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The port's debug lines would drown the fuzzer's own output.
  if (std::freopen("/dev/null", "w", stdout) == nullptr) return 0;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Line line;
  tarnbell::SerialCommandTransport& transport = line.transport;
  transport.PurgeReceive();
  line.pty.Receive(1 << 16, 0);  // what an earlier input's commands left unread

  FuzzInput ops(data, std::min(size, kOpsBytes));
  const uint8_t sizes = ops.Byte();
  std::vector<uint8_t> loader((sizes & 3) * 50, 0x5A);
  std::vector<uint8_t> image((sizes >> 2 & 3) * 100, 0xA5);

  ScriptedBoard board(
      line.pty, FuzzInput(data + std::min(size, kOpsBytes), size - std::min(size, kOpsBytes)));
  while (!ops.empty() && !board.exhausted()) {
    int result = 0;
    switch (ops.Byte() % 4) {
      case 0:
        result = transport.ConnectToDevice();
        tarnbell::fuzz::RequireKnownLoadAddress(result, transport);
        break;
      case 1:
        result = transport.SendWriteLoader(loader.data(), static_cast<uint32_t>(loader.size()));
        break;
      case 2:
        result = transport.SendUboot(image.data(), static_cast<uint32_t>(image.size()));
        break;
      default:
        result = transport.FlashWrite(0x100000, image.data(), static_cast<uint32_t>(image.size()),
                                      0x400000, tarnbell::StorageType::kNor);
        break;
    }
    if (transport.DeliveryMode() != tarnbell::SerialPort::kModeDeliver) std::abort();
    tarnbell::fuzz::RequireFailureNoted(result, transport);
  }
  return 0;
}
