// `tarnbell list` and the elevated start, in-process.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <cstdio>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cli/elevated_start.h"
#include "cli/list_command.h"
#include "usb/drive_access.h"
#include "usb/port_labels.h"

namespace tarnbell {
namespace {

// A fixed sda, a board on sde behind its generic node, a card reader on sdf the board list leaves
// out. Counts every open.
class DescribedDrives : public DriveAccess {
 public:
  // Bits 0, 4 and 5 stand for drives A, E and F.
  uint32_t PresentMask() override { return 1u << 0 | 1u << 4 | 1u << 5; }
  // A is the fixed disk; E (the board) and F (the card reader) are removable.
  bool IsRemovable(char letter) override { return letter == 'E' || letter == 'F'; }
  bool IsExcluded(char letter) override { return letter == 'F'; }
  // Every open fails with ENODEV and is counted, so tests can tell whether a command opened a
  // drive and which drives it opened.
  std::unique_ptr<ScsiChannel> Open(char /*letter*/, int* error) override {
    ++opens;
    *error = ENODEV;
    return nullptr;
  }
  // The fourth member is the USB port path that PortLabels maps; A has none and shows "-".
  DriveDescription Describe(char letter) override {
    switch (letter) {
      case 'A':
        return {"/dev/sda", "", false, ""};
      case 'E':
        return {"/dev/sg2", "1a2b:3c4d", false, "1-2.3"};
      default:
        return {"/dev/sdf", "0781:5567", true, "1-2.4"};
    }
  }
  int opens = 0;
};

TEST(ListCommand, ShowsEveryDiskWithItsNodeIdsAndPortAndOpensNone) {
  DescribedDrives drives;
  const std::vector<SerialPortInfo> ports = {{"ttyUSB0", "/dev/ttyUSB0", "CP2102 USB to UART"},
                                             {"ttyS0", "/dev/ttyS0", ""}};
  // Only port 1-2.3 has a label, so only E's row gets "(Bay 1)".
  const PortLabels labels(std::map<std::string, std::string, std::less<>>{{"1-2.3", "Bay 1"}});
  // Rows follow the drive letters. Missing ids and port show as "-", and the excluded F is listed
  // but marked "not a board".
  EXPECT_EQ(FormatListText(CollectDisks(drives, &labels), ports),
            "disks:\n"
            "  A:  /dev/sda  fixed  -  -\n"
            "  E:  /dev/sg2  removable  1a2b:3c4d  1-2.3 (Bay 1)\n"
            "  F:  /dev/sdf  removable  0781:5567  1-2.4  not a board\n"
            "serial ports:\n"
            "  /dev/ttyUSB0  CP2102 USB to UART\n"
            "  /dev/ttyS0\n");
  // An empty list of disks or ports is printed as "none" under its heading.
  EXPECT_EQ(FormatListText({}, {}), "disks:\n  none\nserial ports:\n  none\n");
  // Building and formatting the list never opened a drive.
  EXPECT_EQ(drives.opens, 0);
}

TEST(ListCommand, UnknownArgumentsGiveTheUsageLine) {
  DescribedDrives drives;
  ::testing::internal::CaptureStderr();
  // An unknown argument gives exit status 2, and the usage text begins standard error.
  EXPECT_EQ(RunListCommand({"--all"}, drives, stdout), 2);
  EXPECT_EQ(::testing::internal::GetCapturedStderr().find("usage: tarnbell"), 0u);
}

TEST(ListCommand, CheckPermissionsOpensOnlyTheBoardsAndFailsOnARefusal) {
  DescribedDrives drives;
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  // Status 1 because the one board opened (E) refused the read-write open.
  EXPECT_EQ(RunListCommand({"--check-permissions"}, drives, out), 1);
  EXPECT_EQ(drives.opens, 1);  // E only: not the fixed disk, not the card reader
  std::rewind(out);
  // Reads back at most 4096 bytes from the temporary file, and the string is shrunk to what was
  // actually read.
  std::string text(4096, '\0');
  text.resize(std::fread(text.data(), 1, text.size(), out));
  std::fclose(out);
  EXPECT_NE(text.find("permissions:\n  E:  /dev/sg2  cannot open read-write"), std::string::npos)
      << text;
  EXPECT_NE(text.find("  F:  /dev/sdf  not a board, not opened\n"), std::string::npos) << text;
}

TEST(ElevatedStart, CodeLoadingVariablesAreClearedAndOthersKept) {
  const struct {
    const char* name;
    bool cleared;
  } cases[] = {
      {"QT_PLUGIN_PATH", true},
      {"QT_QPA_PLATFORM_PLUGIN_PATH", true},
      {"QML2_IMPORT_PATH", true},
      {"QTWEBENGINE_RESOURCES_PATH", true},
      {"LD_LIBRARY_PATH", true},
      {"LD_PRELOAD", true},
      {"GCONV_PATH", true},
      {"GLIBC_TUNABLES", true},
      {"MALLOC_TRACE", true},
      {"GTK_MODULES", true},
      {"PATH", false},
      {"HOME", false},
      {"XDG_CONFIG_HOME", false},
      {"TARNBELL_DEBUG", false},
      {"LANG", false},
      {"XQT_THING", false},
  };
  // Keeps each variable's earlier value, or its absence, so the loop at the end can restore the
  // process environment for later tests.
  std::vector<std::optional<std::string>> saved;
  for (const auto& c : cases) {
    const char* value = getenv(c.name);
    saved.push_back(value != nullptr ? std::optional<std::string>(value) : std::nullopt);
    // Every variable is given a value first, so the clearing of a variable can be seen as getenv
    // returning null.
    setenv(c.name, "/tmp/someone-elses", 1);
  }
  const std::vector<std::string> cleared = ClearCodeLoadingEnvironment();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsCodeLoadingVariable(c.name), c.cleared);
    EXPECT_EQ(getenv(c.name) == nullptr, c.cleared);
    // The returned list names exactly the variables that were cleared. XQT_THING, whose name
    // merely contains QT_, is kept.
    EXPECT_EQ(std::find(cleared.begin(), cleared.end(), c.name) != cleared.end(), c.cleared);
  }
  for (size_t i = 0; i < saved.size(); ++i) {
    if (saved[i]) {
      setenv(cases[i].name, saved[i]->c_str(), 1);
    } else {
      unsetenv(cases[i].name);
    }
  }
}

}  // namespace
}  // namespace tarnbell
