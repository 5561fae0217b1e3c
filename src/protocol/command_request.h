#pragma once

#include <cstdint>
#include <span>

namespace tarnbell {

// Largest data phase of one command (the protocol calls it DEFAULT_SIZE_BLUK_WRITE).
inline constexpr uint32_t kDefaultSizeBulkWrite = 0x10000;

inline constexpr uint8_t kDirectionOut = 0;  // data phase host -> device
inline constexpr uint8_t kDirectionIn = 1;   // data phase device -> host

inline constexpr uint8_t kOpcodeUsb = 0xE0;
inline constexpr uint8_t kOpcodeSerial = 0xC0;

inline constexpr uint8_t kCmdGetChipId = 0x81;
inline constexpr uint8_t kCmdAttach = 0x01;
inline constexpr uint8_t kCmdLoadLoader = 0x02;
inline constexpr uint8_t kCmdRun = 0x82;
inline constexpr uint8_t kCmdWriteMemory = 0x04;
inline constexpr uint8_t kCmdGetBufferAddr = 0x85;
inline constexpr uint8_t kCmdCheckImage = 0x87;
inline constexpr uint8_t kCmdFlashWrite = 0x05;

inline constexpr int kCommandBlockSize = 16;

// The unit a transport carries: a command block's bytes 0..13 and an optional data phase in
// one direction. The transport adds the checksum in bytes 14..15. `data` is the caller's buffer,
// used in place (never copied); null when length is 0.
struct CommandRequest {
  uint8_t direction = kDirectionOut;
  uint8_t* data = nullptr;
  uint32_t length = 0;
  uint8_t cdb[14] = {};
};

// The 16-byte block on the wire: cdb[0..13], then the word-index checksum (low byte first).
// Both transports use it.
void BuildCommandBlock(const CommandRequest& request, uint8_t block[kCommandBlockSize]);

// The fields of a received command block (the device side reads them this way).
struct CommandBlockFields {
  uint8_t opcode = 0;
  uint8_t sub_command = 0;
  uint32_t address = 0;
  uint32_t length_field = 0;
  bool reserved_zero = true;  // bytes 10..13 are all zero
  bool checksum_ok = false;   // the word-index sum of all 16 bytes is 0
};
CommandBlockFields ParseCommandBlock(std::span<const uint8_t, kCommandBlockSize> block);

// "CMD_GET_CHIP_ID", ... for the sub-commands above; "CMD_UNKNOWN" for any other value.
const char* CommandName(uint8_t sub_command);

}  // namespace tarnbell
