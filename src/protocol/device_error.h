#pragma once

namespace tarnbell {

// Device error codes of the vendor command protocol, shared by both transports. 0 is success.
// Procedures never return these; they print their names and return an engine result code.
enum DeviceError : int {
  kErOk = 0,
  kErSys = -1,
  kErDevIoctl = -2,
  kErInvalidDev = -3,
  kErNotRemovable = -4,
  kErOpenDev = -5,
  kErOpenTooLong = -6,
  kErNotOpen = -7,
  kErInvalidPacketParam = -8,
  kErInvalidMoxDevice = -9,
  kErInvalidReturnData = -10,
  kErScsiStatus = -11,
  kErInvalidReturnSize = -12,
  kErReturnChecksum = -13,
  kErReturnTimeout = -14,
  kErInvalidUboot = -15,
  kErInvalidFdt = -16,
  // Codes of this port, after the table above.
  kErShortReturnData = -17,    // an in data phase brought fewer bytes than the reply needs
  kErBufferAddressWrap = -18,  // the data would run past 4 GiB from the board's buffer address
};

// "ER_OK", "ER_DEV_IOCTL", ... for the codes above. Any other code gets a name of its own
// ("ER_UNKNOWN"), never a null pointer.
const char* DeviceErrorName(int code);

}  // namespace tarnbell
