/*
 * Gathers the present disks and serial ports and prints them for the list verb, either as text or
 * as a single JSON line, optionally followed by an access check of each board. CollectDisks reads
 * each disk's description from the drive access object and looks up port names in the labels. The
 * two formatters only turn that data into text. RunListCommand validates its arguments, picks a
 * formatter and sets the exit status from the checks.
 */
#include "cli/list_command.h"

#include "cli/command_line_mode.h"
#include "cli/json_text.h"
#include "usb/access_check.h"
#include "usb/drive_access.h"
#include "usb/permission_notice.h"
#include "usb/port_labels.h"

namespace tarnbell {

std::vector<ListedDisk> CollectDisks(DriveAccess& drives, const PortLabels* labels) {
  const PortLabels& names = labels != nullptr ? *labels : MachinePortLabels();
  std::vector<ListedDisk> disks;
  const uint32_t present = drives.PresentMask();
  // Bit i of the present mask stands for letter 'A' + i, so a mask of 0x5 lists A and C; bits
  // above 25 are never read.
  for (int i = 0; i < 26; ++i) {
    if ((present & (1u << i)) == 0) continue;
    const char letter = static_cast<char>('A' + i);
    const DriveDescription description = drives.Describe(letter);
    ListedDisk disk;
    disk.letter = letter;
    disk.node = description.node;
    disk.removable = drives.IsRemovable(letter);
    disk.usb_ids = description.usb_ids;
    // Only a removable disk can be marked as not a board; an excluded fixed disk is shown without
    // the mark.
    disk.not_a_board = disk.removable && description.excluded;
    disk.port_path = description.port_path;
    disk.port_label = names.Label(disk.port_path);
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
    text += "  " + (disk.port_path.empty() ? std::string("-") : disk.port_path);
    // A label is printed only next to a port path, as in "1-2.3 (Bay 1)".
    if (!disk.port_path.empty() && !disk.port_label.empty()) text += " (" + disk.port_label + ")";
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

std::string FormatListJson(const std::vector<ListedDisk>& disks,
                           const std::vector<SerialPortInfo>& ports) {
  const auto text_or_null = [](const std::string& text) {
    // Empty texts become JSON null rather than an empty string.
    return text.empty() ? std::string("null") : JsonString(text);
  };
  std::string json = "{\"disks\":[";
  for (size_t i = 0; i < disks.size(); ++i) {
    const ListedDisk& disk = disks[i];
    if (i > 0) json += ',';
    // Members are written in a fixed order; board is true only for a removable disk that the board
    // list keeps.
    json += "{\"letter\":\"" + std::string(1, disk.letter) +
            "\",\"node\":" + text_or_null(disk.node) +
            ",\"port_path\":null,\"removable\":" + (disk.removable ? "true" : "false") +
            ",\"usb_ids\":" + text_or_null(disk.usb_ids) +
            ",\"board\":" + (disk.removable && !disk.not_a_board ? "true" : "false") + "}";
  }
  json += "],\"serial_ports\":[";
  for (size_t i = 0; i < ports.size(); ++i) {
    if (i > 0) json += ',';
    json += "{\"path\":" + JsonString(ports[i].path) +
            ",\"description\":" + text_or_null(ports[i].description) + "}";
  }
  return json + "]}\n";
}

int RunListCommand(const std::vector<std::string>& args, DriveAccess& drives, std::FILE* out) {
  // Exactly one argument is recognised, so "--json --check-permissions" together is refused with
  // the usage line and status 2.
  const bool json = args.size() == 1 && args[0] == "--json";
  const bool check_permissions = args.size() == 1 && args[0] == "--check-permissions";
  if (!args.empty() && !json && !check_permissions) {
    PrintUsage();
    return kExitUnrecognisedCommand;
  }
  const std::vector<ListedDisk> disks = CollectDisks(drives);
  const std::vector<SerialPortInfo> ports = ListSerialPorts();
  std::string text = json ? FormatListJson(disks, ports) : FormatListText(disks, ports);
  int status = kExitOk;
  if (check_permissions) {
    // The check names each refusal and its fix itself; the backend's notice would repeat it.
    SetPermissionNoticeHandler([](const std::string&) {});
    const std::vector<DiskAccessCheck> checks = CheckDiskAccess(drives, HasRawIoCapability());
    SetPermissionNoticeHandler({});
    text += FormatAccessChecks(checks);
    // A single refused check makes the status 1, even when every other check succeeds.
    for (const DiskAccessCheck& check : checks) {
      if (!check.ok()) status = kExitRunFailed;
    }
  }
  // The whole report is built first and then written in one call, so the checks' text always
  // follows the listing.
  std::fwrite(text.data(), 1, text.size(), out);
  std::fflush(out);
  return status;
}

}  // namespace tarnbell
