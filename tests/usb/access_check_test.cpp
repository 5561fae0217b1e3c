// The permission check's verdicts over drives whose opens fail as a test says.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "usb/access_check.h"
#include "usb/drive_access.h"

namespace tarnbell {
namespace {

// A fixed sda, a board on sde (open fails with `open_error`), a card reader on sdf the board
// list leaves out; counts the opens of each letter.
class RefusingDrives : public DriveAccess {
 public:
  uint32_t PresentMask() override { return 1u << 0 | 1u << 4 | 1u << 5; }
  bool IsRemovable(char letter) override { return letter != 'A'; }
  std::unique_ptr<ScsiChannel> Open(char letter, int* error) override {
    ++opens[letter - 'A'];
    *error = open_error;
    return nullptr;
  }
  DriveDescription Describe(char letter) override {
    if (letter == 'F') return {"/dev/sdf", "0781:5567", true, ""};
    return {node, "1a2b:3c4d", false, ""};
  }
  int open_error = EACCES;
  std::string node = "/dev/sg2";
  int opens[26] = {};
};

TEST(AccessCheck, EachRefusalNamesItsFix) {
  const struct {
    const char* node;
    int error;
    const char* fix_names;
    const char* fix_leaves_out;
  } cases[] = {
      {"/dev/sg2", EACCES, "udev rule", "sg module"},   {"/dev/sg2", EPERM, "group", "sg module"},
      {"/dev/sde", EPERM, "load the sg module", "CAP"}, {"/dev/sde", EACCES, "udev rule", "CAP"},
      {"/dev/sg2", ENOENT, "plug it in again", "udev"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.node) + " errno " + std::to_string(c.error));
    RefusingDrives drives;
    drives.node = c.node;
    drives.open_error = c.error;
    const std::vector<DiskAccessCheck> checks = CheckDiskAccess(drives, true);
    ASSERT_EQ(checks.size(), 2u);  // the fixed disk is not checked
    EXPECT_EQ(checks[0].letter, 'E');
    EXPECT_FALSE(checks[0].ok());
    EXPECT_NE(checks[0].fix.find(c.fix_names), std::string::npos) << checks[0].fix;
    EXPECT_EQ(checks[0].fix.find(c.fix_leaves_out), std::string::npos) << checks[0].fix;
    // Not a board: never opened, nothing to fix.
    EXPECT_EQ(checks[1].letter, 'F');
    EXPECT_TRUE(checks[1].ok());
    EXPECT_EQ(drives.opens['F' - 'A'], 0);
    EXPECT_EQ(drives.opens[0], 0);
  }
}

TEST(AccessCheck, TextShowsEveryDiskAndAFixLineUnderEachFailure) {
  RefusingDrives drives;
  EXPECT_EQ(FormatAccessChecks(CheckDiskAccess(drives, true)),
            "permissions:\n"
            "  E:  /dev/sg2  cannot open read-write (Permission denied)  vendor commands ok\n"
            "      fix: set your boards' USB ids in the udev rule 99-tarnbell.rules (copy it from "
            "/usr/lib/udev/rules.d/, or packaging/ of the sources, to /etc/udev/rules.d/), or "
            "add yourself to the group the rule names; then plug the board in again\n"
            "  F:  /dev/sdf  not a board, not opened\n");
  EXPECT_EQ(FormatAccessChecks({}), "permissions:\n  no removable disk\n");
}

}  // namespace
}  // namespace tarnbell
