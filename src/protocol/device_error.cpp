/*
 * Maps device error codes to their names through an array indexed by the negated code, filled once
 * on first use. Codes run from 0 down to kErBufferAddressWrap (-18), so the array has 19 slots.
 * Each code of the enum fills its own slot.
 */
#include "protocol/device_error.h"

#include <array>
#include <cstddef>

namespace tarnbell {
namespace {

// The table spans 0 down to this code; a code added below it would get ER_UNKNOWN until this bound
// moves.
constexpr int kLowestCode = kErBufferAddressWrap;

// Indexed by -code.
using NameTable = std::array<const char*, 1 - kLowestCode>;

NameTable BuildNameTable() {
  NameTable names{};
  names[-kErOk] = "ER_OK";
  names[-kErSys] = "ER_SYS";
  names[-kErDevIoctl] = "ER_DEV_IOCTL";
  names[-kErInvalidDev] = "ER_INVALID_DEV";
  names[-kErNotRemovable] = "ER_NOT_REMOVABLE";
  names[-kErOpenDev] = "ER_OPEN_DEV";
  names[-kErOpenTooLong] = "ER_OPEN_TOO_LONG";
  names[-kErNotOpen] = "ER_NOT_OPEN";
  names[-kErInvalidPacketParam] = "ER_IVALID_PACKET_PARAM";
  names[-kErInvalidMoxDevice] = "ER_IVALID_MOX_DEVICE";
  names[-kErInvalidReturnData] = "ER_INVALID_RETURN_DATA";
  names[-kErScsiStatus] = "ER_SCSI_STATUS";
  names[-kErInvalidReturnSize] = "ER_INVALID_RETURN_SIZE";
  names[-kErReturnChecksum] = "ER_RETURN_CHKSUM";
  names[-kErReturnTimeout] = "ER_RETURN_TIMEOUT";
  names[-kErInvalidUboot] = "ER_INVALID_UBOOT";
  names[-kErInvalidFdt] = "ER_INVALID_FDT";
  names[-kErShortReturnData] = "ER_SHORT_RETURN_DATA";
  names[-kErBufferAddressWrap] = "ER_BUFFER_ADDR_WRAP";
  return names;
}

}  // namespace

const char* DeviceErrorName(int code) {
  // Built on first use under the runtime's one-time initialisation; read-only afterwards, so
  // every worker thread may call this at once.
  static const NameTable names = BuildNameTable();
  // Positive codes and codes below -18 fall outside the array. Example: -5 reads slot 5,
  // "ER_OPEN_DEV".
  if (code > 0 || code < kLowestCode) return "ER_UNKNOWN";
  return names[static_cast<size_t>(-code)];
}

}  // namespace tarnbell
