/*
 * Turns a request's 14 header bytes into the 16-byte block sent on the wire, with a checksum in
 * the last two bytes. It also splits a received block back into its fields and gives each
 * sub-command a printable name. The parser checks a block by requiring the word-index sum of all
 * 16 bytes to be zero.
 */
#include "protocol/command_request.h"

#include <cstring>

#include "common/byte_order.h"
#include "common/word_checksum.h"

namespace tarnbell {

static_assert(sizeof(CommandRequest::cdb) == kCommandBlockSize - 2,
              "the request carries the block without its checksum");

void BuildCommandBlock(const CommandRequest& request, uint8_t block[kCommandBlockSize]) {
  std::memcpy(block, request.cdb, sizeof(request.cdb));
  // The checksum is computed over all 16 bytes, so its own two bytes are zeroed first; otherwise
  // leftover bytes in the caller's array would enter the sum.
  block[14] = 0;
  block[15] = 0;
  WriteLe16(block + 14, WordIndexChecksum(std::span<const uint8_t>(block, kCommandBlockSize)));
}

CommandBlockFields ParseCommandBlock(std::span<const uint8_t, kCommandBlockSize> block) {
  CommandBlockFields fields;
  fields.opcode = block[0];
  fields.sub_command = block[1];
  // Offsets 2, 6 and 10 each read 4 bytes ending by byte 13, inside the fixed 16-byte span.
  fields.address = *ReadLe32(block, 2);
  fields.length_field = *ReadLe32(block, 6);
  fields.reserved_zero = *ReadLe32(block, 10) == 0;
  // No checksum is recomputed here; the checksum bytes themselves are part of the sum.
  fields.checksum_ok = WordIndexSum(block) == 0;
  return fields;
}

const char* CommandName(uint8_t sub_command) {
  switch (sub_command) {
    case kCmdGetChipId:
      return "CMD_GET_CHIP_ID";
    case kCmdAttach:
      return "CMD_ATTACH";
    case kCmdLoadLoader:
      return "CMD_LOAD_LOADER";
    case kCmdRun:
      return "CMD_RUN";
    case kCmdWriteMemory:
      return "CMD_WRITE_MEMORY";
    case kCmdGetBufferAddr:
      return "CMD_GET_BUFFER_ADDR";
    case kCmdCheckImage:
      return "CMD_CHECK_IMAGE";
    case kCmdFlashWrite:
      return "CMD_FLASH_WRITE";
    default:
      return "CMD_UNKNOWN";
  }
}

}  // namespace tarnbell
