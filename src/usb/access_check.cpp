/*
 * Works out, without sending any command, whether each present removable disk that may be a board
 * could be driven. It opens the disk's node read-write and closes it again, then decides whether
 * the kernel would pass a vendor command. It attaches one fix sentence to each failure, and
 * FormatAccessChecks turns the results into the report text. The fix is chosen from the open error
 * first, then from whether vendor commands pass.
 */
#include "usb/access_check.h"

#include <cerrno>
#include <memory>

#include "usb/drive_access.h"
#include "usb/errno_text.h"

namespace tarnbell {
namespace {

constexpr char kUdevRuleFix[] =
    "set your boards' USB ids in the udev rule 99-tarnbell.rules (copy it from "
    "/usr/lib/udev/rules.d/, or packaging/ of the sources, to /etc/udev/rules.d/), or add "
    "yourself to the group the rule names; then plug the board in again";
constexpr char kSgModuleFix[] =
    "load the sg module ('sudo modprobe sg', and 'echo sg | sudo tee "
    "/etc/modules-load.d/sg.conf' for every boot) so that the board gets a /dev/sgN node";

std::string FixFor(const DiskAccessCheck& check) {
  // A permission refusal: on an sg node only the udev rule is missing, while on a disk node the sg
  // module is needed as well.
  if (check.open_error == EACCES || check.open_error == EPERM) {
    // A disk node that opened would still refuse vendor commands: the sg node is the way.
    return check.generic_node ? kUdevRuleFix : std::string(kSgModuleFix) + "; then " + kUdevRuleFix;
  }
  // Any other errno, including the ENODEV set when Open reported none, gets the replug advice.
  if (check.open_error != 0) return "unplug the board and plug it in again";
  // Reached only for a disk node that opened while the process lacks CAP_SYS_RAWIO.
  if (!check.vendor_commands) return kSgModuleFix;
  return {};
}

}  // namespace

std::vector<DiskAccessCheck> CheckDiskAccess(DriveAccess& drives, bool may_send_raw_commands) {
  std::vector<DiskAccessCheck> checks;
  const uint32_t present = drives.PresentMask();
  // Bit i of the present mask is letter 'A' + i, for the 26 letters A to Z.
  for (int i = 0; i < 26; ++i) {
    const char letter = static_cast<char>('A' + i);
    if ((present & (1u << i)) == 0 || !drives.IsRemovable(letter)) continue;
    const DriveDescription description = drives.Describe(letter);
    DiskAccessCheck check;
    check.letter = letter;
    check.node = description.node;
    // rfind at position 0 is a prefix test: "/dev/sg2" gives true, "/dev/sde" false.
    check.generic_node = description.node.rfind("/dev/sg", 0) == 0;
    check.not_a_board = description.excluded;
    if (!check.not_a_board) {
      int error = 0;
      const std::unique_ptr<ScsiChannel> channel = drives.Open(letter, &error);
      // The channel closes when `channel` leaves scope. A failed open that reported no errno still
      // gets a nonzero error, so it never reads as opened.
      check.open_error = channel != nullptr ? 0 : (error != 0 ? error : ENODEV);
      // The kernel filters vendor opcodes on disk nodes only.
      check.vendor_commands = check.generic_node || may_send_raw_commands;
      check.fix = FixFor(check);
    }
    checks.push_back(std::move(check));
  }
  return checks;
}

std::string FormatAccessChecks(const std::vector<DiskAccessCheck>& checks) {
  std::string text = "permissions:\n";
  for (const DiskAccessCheck& check : checks) {
    text += "  ";
    text += check.letter;
    text += ":  " + (check.node.empty() ? std::string("-") : check.node);
    if (check.not_a_board) {
      text += "  not a board, not opened\n";
      continue;
    }
    text += check.open_error == 0
                ? "  read-write ok"
                : "  cannot open read-write (" + ErrnoText(check.open_error) + ")";
    text += check.vendor_commands ? "  vendor commands ok"
                                  : "  vendor commands refused without CAP_SYS_RAWIO";
    text += '\n';
    if (!check.fix.empty()) text += "      fix: " + check.fix + '\n';
  }
  // With no disk the header is still written, followed by this line.
  if (checks.empty()) text += "  no removable disk\n";
  return text;
}

}  // namespace tarnbell
