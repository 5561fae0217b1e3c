// The board's side of the protocol rules: every field of every block the host sends is checked
// against what the sub-command and the board's state allow.
#include <cstdarg>
#include <cstdio>

#include "common/storage_type.h"
#include "protocol/flash_write_params.h"
#include "sim/sim_board.h"
#include "sim/sim_text.h"

namespace tarnbell {
namespace {

// Size of the single word that GET_CHIP_ID, GET_BUFFER_ADDR and CHECK_IMAGE move in their data
// phase.
constexpr uint32_t kReplyWordSize = 4;

// CheckBlock stops at the first sub-command missing from this list, because none of the
// per-sub-command rules below apply to it.
bool IsKnownCommand(uint8_t sub) {
  switch (sub) {
    case kCmdGetChipId:
    case kCmdAttach:
    case kCmdLoadLoader:
    case kCmdRun:
    case kCmdWriteMemory:
    case kCmdGetBufferAddr:
    case kCmdCheckImage:
    case kCmdFlashWrite:
      return true;
    default:
      return false;
  }
}

// What a sub-command fixes about its block: the address field (when fixed), the length field
// (when fixed) and the data-phase length (when fixed).
struct FixedFields {
  std::optional<uint32_t> address;
  std::optional<uint32_t> length_field;
  std::optional<uint32_t> data_length;
};

// LOAD_LOADER and WRITE_MEMORY give no fixed fields, because their address and lengths change from
// chunk to chunk; CheckBlock checks them in their own branches instead. Unknown sub-commands fix
// nothing either.
FixedFields FixedFieldsOf(uint8_t sub) {
  switch (sub) {
    case kCmdGetChipId:
      return {0, 0, kReplyWordSize};  // the length field stays 0 although 4 bytes come back
    case kCmdAttach:
    case kCmdRun:
      return {0, 0, 0};
    case kCmdGetBufferAddr:
    case kCmdCheckImage:
      return {0, kReplyWordSize, kReplyWordSize};
    case kCmdFlashWrite:
      return {0, kFlashWriteParamsSize, kFlashWriteParamsSize};
    default:
      return {};
  }
}

// The boot ROM refuses these four. GET_CHIP_ID, ATTACH and RUN pass in any state, and LOAD_LOADER
// has its own check for the boot ROM.
bool NeedsWriteLoader(uint8_t sub) {
  return sub == kCmdWriteMemory || sub == kCmdGetBufferAddr || sub == kCmdCheckImage ||
         sub == kCmdFlashWrite;
}

}  // namespace

// Text longer than the 256-byte buffer is cut short by vsnprintf, so a violation message is
// truncated rather than lost.
std::string SimFormat(const char* format, ...) {
  char text[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  return text;
}

// Returns true only when this block added no violation. A block can collect several violations
// because most checks report and go on; only an unknown sub-command and an oversized data phase
// stop early.
bool SimBoard::CheckBlock(const CommandBlockFields& fields, uint8_t direction, const uint8_t* data,
                          uint32_t length) {
  const uint8_t sub = fields.sub_command;
  // Success is judged by comparing counts, so each check below only has to report and never has to
  // track a flag.
  const size_t violations_before = violations_.size();
  if (!fields.checksum_ok) Violation(sub, "block checksum does not sum to 0");
  if (fields.opcode != config_.opcode) {
    Violation(sub, SimFormat("opcode 0x%02X, expected 0x%02X", fields.opcode, config_.opcode));
  }
  if (!fields.reserved_zero) Violation(sub, "bytes 10..13 are not zero");
  if (!IsKnownCommand(sub)) {
    Violation(sub, SimFormat("unknown sub-command 0x%02X", sub));
    return false;
  }
  // An oversized data phase is refused before the buffer, direction and per-command checks, which
  // would only pile more messages onto it.
  if (length > kDefaultSizeBulkWrite) {
    Violation(sub, SimFormat("data phase of 0x%X bytes exceeds 0x10000", length));
    return false;
  }
  if (length > 0 && !data) Violation(sub, "data phase without a buffer");
  if (length == 0 && data) Violation(sub, "buffer without a data phase");
  // A block without a data phase carries no direction on every wire (SG_IO says "none").
  const uint8_t expected_direction = (sub & 0x80) ? kDirectionIn : kDirectionOut;
  if (length > 0 && direction != expected_direction) {
    Violation(sub, SimFormat("direction %u, expected %u", direction, expected_direction));
  }
  if (NeedsWriteLoader(sub) && state_ != SimBoardState::kWriteLoader) {
    Violation(sub, "the boot ROM does not take this command before the write-loader runs");
  }
  // A board that is restarting also fails this check, because its state is not kBootRom.
  if (sub == kCmdLoadLoader && state_ != SimBoardState::kBootRom) {
    Violation(sub, "the write-loader is already running");
  }

  const FixedFields fixed = FixedFieldsOf(sub);
  if (fixed.address && fields.address != *fixed.address) {
    Violation(sub, SimFormat("address field 0x%X, expected 0x%X", fields.address, *fixed.address));
  }
  if (fixed.length_field && fields.length_field != *fixed.length_field) {
    Violation(sub, SimFormat("length field 0x%X, expected 0x%X", fields.length_field,
                             *fixed.length_field));
  }
  if (fixed.data_length && length != *fixed.data_length) {
    Violation(sub, SimFormat("data phase of %u bytes, expected %u", length, *fixed.data_length));
  }

  if (sub == kCmdWriteMemory) {
    if (length == 0) Violation(sub, "empty chunk");
    if (fields.length_field != length) {
      Violation(sub,
                SimFormat("length field 0x%X, chunk of 0x%X bytes", fields.length_field, length));
    }
    // The end is computed in 64 bits so that it cannot wrap. For example, address 0xFFFFFF00 plus
    // 0x200 bytes gives 0x100000100, which exceeds 2^32, instead of wrapping to 0x100.
    if (uint64_t{fields.address} + length > uint64_t{1} << 32) {
      Violation(sub, SimFormat("chunk at 0x%X runs past the end of memory", fields.address));
    }
  } else if (sub == kCmdLoadLoader) {
    // A chunk at the load address always counts as a start. Any other chunk is reported as a wrong
    // first chunk while no total has been recorded; once a total exists, it must continue exactly
    // where the previous chunks ended and repeat the total. For example, with a total of 0x3000
    // and 0x1000 bytes received, the next chunk must sit at load_address + 0x1000.
    const bool starts = fields.address == load_address_;
    if (!starts && !loader_total_) {
      Violation(sub, SimFormat("first chunk at 0x%X, expected the load address 0x%X",
                               fields.address, load_address_));
    } else if (!starts) {
      const uint32_t expected_address = load_address_ + loader_received_;
      if (fields.address != expected_address) {
        Violation(sub,
                  SimFormat("address field 0x%X, expected 0x%X", fields.address, expected_address));
      }
      if (fields.length_field != *loader_total_) {
        Violation(sub, SimFormat("length field 0x%X, expected the total size 0x%X",
                                 fields.length_field, *loader_total_));
      }
    }
    const uint32_t expected_chunk = ExpectedLoaderChunk(fields.address, fields.length_field);
    // A zero-length chunk is always reported, even if ExpectedLoaderChunk were to return 0.
    if (length == 0 || length != expected_chunk) {
      Violation(sub, SimFormat("chunk of 0x%X bytes, expected 0x%X", length, expected_chunk));
    }
  } else if (sub == kCmdRun && runnable_ == Runnable::kNothing && loader_total_ &&
             loader_received_ < *loader_total_) {
    Violation(sub, SimFormat("write-loader incomplete: 0x%X of 0x%X bytes", loader_received_,
                             *loader_total_));
  } else if (sub == kCmdFlashWrite && length == kFlashWriteParamsSize && data) {
    CheckFlashWriteParams(data);
  }
  return violations_.size() == violations_before;
}

void SimBoard::CheckFlashWriteParams(const uint8_t* data) {
  const std::optional<FlashWriteParams> params =
      DecodeFlashWriteParams({data, kFlashWriteParamsSize});
  if (params->storage_type >= kStorageTypeCount) {
    Violation(kCmdFlashWrite, SimFormat("storage type %u", params->storage_type));
  }
  if (params->constant != 1) {
    Violation(kCmdFlashWrite, SimFormat("second word %u, expected 1", params->constant));
  }
  // The 64-bit length must fit in 32 bits and must not exceed buffer_fill_, the contiguous bytes
  // written at the buffer address. For example, with 0x8000 bytes written, a burn of 0x9000 is
  // reported.
  if (params->data_length >> 32 != 0) {
    Violation(kCmdFlashWrite, "data length has a non-zero upper half");
  } else if (params->data_length > buffer_fill_) {
    Violation(kCmdFlashWrite,
              SimFormat("burns 0x%llX bytes, only 0x%X were written at the buffer address",
                        static_cast<unsigned long long>(params->data_length), buffer_fill_));
  }
}

}  // namespace tarnbell
