/*
 * Gives each device error code one line of operator advice, found either by the code or by the
 * name DeviceErrorName writes for it. Both lookups scan the same table in row order. The name
 * lookup compares against DeviceErrorName's output rather than spellings kept here, so a name is
 * matched exactly as it is printed, "ER_IVALID_PACKET_PARAM" included.
 */
#include "protocol/device_error_hint.h"

#include <array>

#include "protocol/device_error.h"

namespace tarnbell {
namespace {

struct HintRow {
  int code;
  const char* hint;
};

// The one table of hints: what the operator checks or does next for each code.
constexpr std::array<HintRow, 19> kHints{{
    {kErOk, "no error"},
    {kErSys, "the system refused an operation — check free memory and the program's permissions"},
    {kErDevIoctl, "the board stopped answering USB commands — check the cable and reset the board"},
    {kErInvalidDev, "no board at this drive — plug the board in and reset it into its boot ROM"},
    {kErNotRemovable, "this drive is a fixed disk, not a board — choose the board's drive"},
    {kErOpenDev,
     "the board's drive could not be opened — check the device permissions (udev rule) or run "
     "as root"},
    {kErOpenTooLong, "the board's drive took too long to open — replug the board"},
    {kErNotOpen, "the board's drive is not open — replug the board and try again"},
    {kErInvalidPacketParam, "the program built a bad command — report this with the debug log"},
    {kErInvalidMoxDevice,
     "the board's chip is not one this program knows — check the board and the program version"},
    {kErInvalidReturnData, "the board answered with unexpected data — reset the board and retry"},
    {kErScsiStatus, "the board rejected the command — is it in its boot ROM?"},
    {kErInvalidReturnSize, "the board's answer has the wrong size — reset the board and retry"},
    {kErReturnChecksum,
     "the board's answer arrived damaged — check the cable (and the baud rate over serial)"},
    {kErReturnTimeout,
     "the board did not answer in time — is it powered, connected and in its boot ROM?"},
    {kErInvalidUboot,
     "the board refused the package — check that it is an all-in-one package for this board"},
    {kErInvalidFdt, "the package's device tree is invalid — rebuild the package"},
    {kErShortReturnData, "the board's answer was cut short — check the cable and retry"},
    {kErBufferAddressWrap, "the image does not fit the board's memory — use a smaller image"},
}};

constexpr const char* kUnknownHint = "an unknown device error — report this with the debug log";

}  // namespace

const char* DeviceErrorHint(int code) {
  // A linear search in row order. A code with no row, such as any positive one or one below -18,
  // gets the general line.
  for (const HintRow& row : kHints) {
    if (row.code == code) return row.hint;
  }
  return kUnknownHint;
}

const char* DeviceErrorHintForName(std::string_view name) {
  for (const HintRow& row : kHints) {
    // Example: "ER_RETURN_TIMEOUT" is the name of kErReturnTimeout, so its row's hint is returned.
    if (name == DeviceErrorName(row.code)) return row.hint;
  }
  // Any positive code gets the fallback name, so the general hint is matched without repeating
  // that spelling here.
  if (name == DeviceErrorName(1)) return kUnknownHint;  // "ER_UNKNOWN"
  // Any other string, the empty one included, gets null.
  return nullptr;
}

}  // namespace tarnbell
