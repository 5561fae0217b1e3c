// The permission check against the Linux backend under umockdev: a removable sde, with or
// without its generic node sg2, whose node opens or is refused.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "fixtures/file_override.h"
#include "fixtures/mock_testbed.h"
#include "usb/access_check.h"
#include "usb/drive_access_linux.h"
#include "usb/permission_notice.h"

namespace tarnbell {
namespace {

class AccessCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testbed_.AddDevices(testing::kRemovableSdeRecord));
    SetPermissionNoticeHandler([](const std::string&) {});
  }
  void TearDown() override {
    SetPermissionNoticeHandler({});
    ResetPermissionNoticeForTesting();
  }

  // Gives sde its generic node, as the sg driver does.
  void AddGenericNode() {
    ASSERT_TRUE(testbed_.AddDevices(testing::kGenericNodeSg2Record));
    const std::string disk_dir = testbed_.RootDir() + testing::kRemovableSdeSysPath;
    ASSERT_EQ(::symlink("../..", (disk_dir + "/device").c_str()), 0);
  }

  // The check as an operator without the power to override file permissions runs it.
  std::vector<DiskAccessCheck> Check(bool may_send_raw_commands) {
    std::vector<DiskAccessCheck> checks;
    testing::RunWithoutFileOverride(
        [&] { checks = CheckDiskAccess(*drives_, may_send_raw_commands); });
    return checks;
  }

  void Refuse(const char* node) { ASSERT_EQ(::chmod((testbed_.RootDir() + node).c_str(), 0), 0); }

  testing::MockTestbed testbed_;
  std::unique_ptr<DriveAccess> drives_ = MakeLinuxDriveAccess(BoardAllowlist());
};

TEST_F(AccessCheckTest, GenericNodeThatOpensNeedsNothing) {
  AddGenericNode();
  const std::vector<DiskAccessCheck> checks = Check(false);
  ASSERT_EQ(checks.size(), 1u);
  EXPECT_EQ(checks[0].letter, 'E');
  EXPECT_EQ(checks[0].node, "/dev/sg2");
  EXPECT_EQ(checks[0].open_error, 0);
  EXPECT_TRUE(checks[0].vendor_commands);
  EXPECT_TRUE(checks[0].ok());
  EXPECT_EQ(FormatAccessChecks(checks),
            "permissions:\n  E:  /dev/sg2  read-write ok  vendor commands ok\n");
}

TEST_F(AccessCheckTest, RefusedGenericNodeNamesTheUdevRuleAndGroup) {
  AddGenericNode();
  Refuse("/dev/sg2");
  const std::vector<DiskAccessCheck> checks = Check(true);
  ASSERT_EQ(checks.size(), 1u);
  EXPECT_EQ(checks[0].open_error, EACCES);
  EXPECT_FALSE(checks[0].ok());
  EXPECT_NE(checks[0].fix.find("udev rule 99-tarnbell.rules"), std::string::npos);
  EXPECT_NE(checks[0].fix.find("group"), std::string::npos);
  EXPECT_EQ(checks[0].fix.find("modprobe sg"), std::string::npos);  // the node is there
  EXPECT_NE(FormatAccessChecks(checks).find("cannot open read-write (Permission denied)"),
            std::string::npos);
}

TEST_F(AccessCheckTest, DiskNodeNeedsTheSgModuleUnlessTheCapabilityIsHeld) {
  // Opens, but the kernel filters vendor commands on a disk node.
  std::vector<DiskAccessCheck> checks = Check(false);
  ASSERT_EQ(checks.size(), 1u);
  EXPECT_EQ(checks[0].node, "/dev/sde");
  EXPECT_EQ(checks[0].open_error, 0);
  EXPECT_FALSE(checks[0].vendor_commands);
  EXPECT_NE(checks[0].fix.find("load the sg module"), std::string::npos);
  EXPECT_TRUE(Check(true)[0].ok());

  // Refused as well: the sg module first, then the rule for its node.
  Refuse("/dev/sde");
  checks = Check(true);
  EXPECT_EQ(checks[0].open_error, EACCES);
  EXPECT_NE(checks[0].fix.find("load the sg module"), std::string::npos);
  EXPECT_NE(checks[0].fix.find("udev rule"), std::string::npos);
}

}  // namespace
}  // namespace tarnbell
