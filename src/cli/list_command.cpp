#include "cli/list_command.h"

#include "cli/command_line_mode.h"
#include "usb/access_check.h"
#include "usb/drive_access.h"
#include "usb/permission_notice.h"

namespace tarnbell {

std::vector<ListedDisk> CollectDisks(DriveAccess& drives) {
  std::vector<ListedDisk> disks;
  const uint32_t present = drives.PresentMask();
  for (int i = 0; i < 26; ++i) {
    if ((present & (1u << i)) == 0) continue;
    const char letter = static_cast<char>('A' + i);
    const DriveDescription description = drives.Describe(letter);
    ListedDisk disk;
    disk.letter = letter;
    disk.node = description.node;
    disk.removable = drives.IsRemovable(letter);
    disk.usb_ids = description.usb_ids;
    disk.not_a_board = disk.removable && description.excluded;
    disks.push_back(disk);
  }
  return disks;
}

std::string FormatListText(const std::vector<ListedDisk>& disks,
                           const std::vector<SerialPortInfo>& ports) {
  std::string text = "disks:\n";
  for (const ListedDisk& disk : disks) {
    text += "  ";
    text += disk.letter;
    text += ":  " + (disk.node.empty() ? std::string("-") : disk.node);
    text += disk.removable ? "  removable" : "  fixed";
    text += "  " + (disk.usb_ids.empty() ? std::string("-") : disk.usb_ids);
    if (disk.not_a_board) text += "  not a board";
    text += '\n';
  }
  if (disks.empty()) text += "  none\n";
  text += "serial ports:\n";
  for (const SerialPortInfo& port : ports) {
    text += "  " + port.path;
    if (!port.description.empty()) text += "  " + port.description;
    text += '\n';
  }
  if (ports.empty()) text += "  none\n";
  return text;
}

int RunListCommand(const std::vector<std::string>& args, DriveAccess& drives, std::FILE* out) {
  const bool check_permissions = args.size() == 1 && args[0] == "--check-permissions";
  if (!args.empty() && !check_permissions) {
    PrintUsage();
    return kExitUnrecognisedCommand;
  }
  std::string text = FormatListText(CollectDisks(drives), ListSerialPorts());
  int status = kExitOk;
  if (check_permissions) {
    // The check names each refusal and its fix itself; the backend's notice would repeat it.
    SetPermissionNoticeHandler([](const std::string&) {});
    const std::vector<DiskAccessCheck> checks = CheckDiskAccess(drives, HasRawIoCapability());
    SetPermissionNoticeHandler({});
    text += FormatAccessChecks(checks);
    for (const DiskAccessCheck& check : checks) {
      if (!check.ok()) status = kExitRunFailed;
    }
  }
  std::fwrite(text.data(), 1, text.size(), out);
  std::fflush(out);
  return status;
}

}  // namespace tarnbell
