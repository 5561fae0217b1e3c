// The Linux drive backend for real, under umockdev: a fake /sys/block with a removable sde whose
// SG_IO requests a simulated board answers, a fixed sda and a loop device; no sdf.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <scsi/sg.h>
#include <sys/stat.h>
#include <umockdev.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "common/debug_channel.h"
#include "fixtures/file_override.h"
#include "fixtures/mock_sg_disk.h"
#include "fixtures/mock_testbed.h"
#include "protocol/device_error.h"
#include "runs/usb_fleet.h"
#include "sim/sim_board.h"
#include "usb/board_allowlist.h"
#include "usb/drive_access_linux.h"
#include "usb/msdc_mox_host.h"
#include "usb/permission_notice.h"

namespace tarnbell {
namespace {

// Besides the removable sde and the fixed sda: a loop device.
constexpr char kOtherBlockDevices[] =
    "P: /devices/virtual/block/loop0\n"
    "N: loop0\n"
    "E: DEVNAME=/dev/loop0\n"
    "E: SUBSYSTEM=block\n"
    "E: DEVTYPE=disk\n"
    "E: MAJOR=7\n"
    "E: MINOR=0\n"
    "A: removable=1\\n\n";

// Writes a sysfs attribute file under the testbed's root by hand.
void WriteAttribute(const std::string& path, const std::string& text) {
  std::ofstream file(path);
  file << text;
  ASSERT_TRUE(file.good()) << path;
}

class LinuxDrivesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testbed_.AddDevices(testing::kRemovableSdeRecord));
    ASSERT_TRUE(testbed_.AddDevices(testing::kFixedSdaRecord));
    ASSERT_TRUE(testbed_.AddDevices(kOtherBlockDevices));

    SimBoardConfig config;
    config.initial_state = SimBoardState::kWriteLoader;
    config.buffer_address = 0x20000000;
    config.recorded_data_limit = 0;
    disk_.board = std::make_shared<SimBoard>(config);
    handler_ = umockdev_ioctl_base_new();
    g_signal_connect(handler_, "handle-ioctl", G_CALLBACK(testing::HandleMockSgIoctl), &disk_);
    GError* error = nullptr;
    ASSERT_TRUE(umockdev_testbed_attach_ioctl(testbed_.get(), "/dev/sde", handler_, &error));

    ResetPermissionNoticeForTesting();
    SetPermissionNoticeHandler([this](const std::string& text) {
      std::lock_guard lock(notice_mutex_);
      notices_.push_back(text);
    });
    SetDebugSinkForTesting([this](std::string_view text) {
      std::lock_guard lock(notice_mutex_);
      debug_.emplace_back(text);
    });
  }

  void TearDown() override {
    SetDebugSinkForTesting({});
    SetPermissionNoticeHandler({});
    umockdev_testbed_detach_ioctl(testbed_.get(), "/dev/sde", nullptr);
    if (handler_ != nullptr) g_object_unref(handler_);
  }

  std::string NodePath() const { return testbed_.RootDir() + "/dev/sde"; }
  std::vector<std::string> notices() {
    std::lock_guard lock(notice_mutex_);
    return notices_;
  }
  std::vector<std::string> debug() {
    std::lock_guard lock(notice_mutex_);
    return debug_;
  }

  DriveAccess& drives_ = PlatformDriveAccess();
  testing::MockTestbed testbed_;
  UMockdevIoctlBase* handler_ = nullptr;
  testing::MockSgDisk disk_;
  std::mutex notice_mutex_;  // protects notices_ and debug_ (written from the caller's threads)
  std::vector<std::string> notices_;
  std::vector<std::string> debug_;
};

TEST_F(LinuxDrivesTest, LettersComeFromSysBlock) {
  EXPECT_EQ(drives_.PresentMask(), (1u << 0) | (1u << 4));  // sda and sde; loop0 is no letter
  EXPECT_TRUE(drives_.IsRemovable('E'));
  EXPECT_FALSE(drives_.IsRemovable('A'));
  EXPECT_FALSE(drives_.IsRemovable('F'));
}

TEST_F(LinuxDrivesTest, OnlyTheRemovableBoardOpens) {
  const struct {
    char letter;
    int code;
  } cases[] = {{'E', kErOk}, {'A', kErNotRemovable}, {'F', kErNotRemovable}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.letter);
    MsdcMoxHost host(drives_);
    EXPECT_EQ(host.OpenDrive(c.letter), c.code);
  }
  // Identification went through the real ioctl path to the board.
  const std::vector<SimCommandRecord> commands = disk_.board->Commands();
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_EQ(commands[0].sub_command, kCmdGetChipId);
  EXPECT_EQ(commands[1].sub_command, kCmdAttach);
  EXPECT_EQ(FindFirstDevice(drives_), 'E');
}

TEST_F(LinuxDrivesTest, DataPhasesArriveIntactInBothDirections) {
  MsdcMoxHost host(drives_);
  ASSERT_EQ(host.OpenDrive('E'), kErOk);
  EXPECT_EQ(host.load_address(), 0xFE080000u);  // the chip id came in
  std::vector<uint8_t> image(0x18000);
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7 + (i >> 9));

  // The buffer address comes in, the image goes out to it, and the board burns it.
  ASSERT_EQ(host.FlashWrite(0x400000, image.data(), static_cast<uint32_t>(image.size()), 0x100000,
                            StorageType::kEmmc),
            kErOk);
  EXPECT_EQ(disk_.board->ReadMemory(0x20000000, static_cast<uint32_t>(image.size())), image);
  EXPECT_EQ(disk_.board->ReadFlash(3, 0x400000, image.size()), image);
  EXPECT_TRUE(disk_.board->Violations().empty());

  std::lock_guard lock(disk_.mutex);
  for (const testing::SeenSgHeader& header : disk_.seen) {
    SCOPED_TRACE(header.sub_command);
    EXPECT_EQ(header.interface_id, 'S');
    EXPECT_EQ(header.cmd_len, 16u);
    EXPECT_GT(header.mx_sb_len, 0u);
    EXPECT_EQ(header.timeout, header.sub_command == kCmdFlashWrite ? 120000u : 15000u);
    const int expected = header.sub_command == kCmdAttach   ? SG_DXFER_NONE
                         : (header.sub_command & 0x80) != 0 ? SG_DXFER_FROM_DEV
                                                            : SG_DXFER_TO_DEV;
    EXPECT_EQ(header.dxfer_direction, expected);
  }
}

TEST_F(LinuxDrivesTest, CheckConditionIsAScsiStatusFailure) {
  FaultPlan plan;
  plan.failing_commands = {{kCmdAttach, 0}};
  disk_.board->SetFaultPlan(plan);
  MsdcMoxHost host(drives_);
  EXPECT_EQ(host.OpenDrive('E'), kErScsiStatus);
  EXPECT_EQ(disk_.board->Commands().size(), 2u);  // no retry
  EXPECT_TRUE(notices().empty());
}

TEST_F(LinuxDrivesTest, ReplyCutShortIsAFailedCommandNotAVerdict) {
  // The board rejects the image (verdict 1), but its answer breaks off: the missing bytes must
  // not read as the zeros of "accepted".
  const std::vector<uint8_t> image(0x100, 0x5A);
  for (uint32_t arrived : {0u, 3u}) {
    SCOPED_TRACE(arrived);
    MsdcMoxHost host(drives_);
    ASSERT_EQ(host.OpenDrive('E'), kErOk);
    FaultPlan plan;
    plan.transport_faults = {{{kCmdCheckImage, 0}, SimTransportFault::kShortData, arrived}};
    disk_.board->SetFaultPlan(plan);
    disk_.board->ClearRecord();
    EXPECT_EQ(host.SendUboot(image.data(), static_cast<uint32_t>(image.size())),
              kErShortReturnData);
    const std::vector<SimCommandRecord> commands = disk_.board->Commands();
    ASSERT_FALSE(commands.empty());
    EXPECT_EQ(commands.back().sub_command, kCmdCheckImage);  // no RUN, and no retry
    EXPECT_EQ(
        std::count_if(commands.begin(), commands.end(),
                      [](const SimCommandRecord& r) { return r.sub_command == kCmdCheckImage; }),
        1);
    disk_.board->SetFaultPlan({});
  }
  // A chip id cut short does not identify a board either.
  FaultPlan plan;
  plan.transport_faults = {{{kCmdGetChipId, 0}, SimTransportFault::kShortData, 2}};
  disk_.board->SetFaultPlan(plan);
  MsdcMoxHost host(drives_);
  EXPECT_EQ(host.OpenDrive('E'), kErShortReturnData);
}

TEST_F(LinuxDrivesTest, RefusedAccessGivesOneNoticeNamingTheFix) {
  {
    std::lock_guard lock(disk_.mutex);
    disk_.refuse_errno = EPERM;  // what the kernel says to vendor commands without CAP_SYS_RAWIO
  }
  MsdcMoxHost host(drives_);
  EXPECT_EQ(host.OpenDrive('E'), kErDevIoctl);
  std::vector<std::string> seen = debug();
  ASSERT_EQ(seen.size(), 4u);  // the disk node is used: said once, before the three attempts
  EXPECT_EQ(seen[0].find("no SCSI generic node for /dev/sde"), 0u) << seen[0];
  seen.erase(seen.begin());
  EXPECT_EQ(seen, std::vector<std::string>(3, "failed with errno 1: Operation not permitted\n"));
  ASSERT_EQ(notices().size(), 1u);
  EXPECT_NE(notices()[0].find("a vendor command to /dev/sde"), std::string::npos);
  EXPECT_NE(notices()[0].find("/etc/modules-load.d/"), std::string::npos);  // no sg node here
  EXPECT_NE(notices()[0].find("99-tarnbell.rules"), std::string::npos);
  EXPECT_EQ(notices()[0].find("setcap"), std::string::npos);

  // A node without read-write access for us: opening fails, and the notice is not repeated.
  ASSERT_EQ(chmod(NodePath().c_str(), 0), 0);
  int code = 0;
  testing::RunWithoutFileOverride([&] { code = host.OpenDrive('E'); });
  EXPECT_EQ(code, kErOpenDev);
  EXPECT_EQ(notices().size(), 1u);

  ResetPermissionNoticeForTesting();
  testing::RunWithoutFileOverride([&] { code = host.OpenDrive('E'); });
  EXPECT_EQ(code, kErOpenDev);
  ASSERT_EQ(notices().size(), 2u);
  EXPECT_NE(notices()[1].find("opening /dev/sde failed (Permission denied)"), std::string::npos);
  EXPECT_NE(notices()[1].find("tarnbell list"), std::string::npos);
}

// A second removable disk, sdf, on port 4 of a hub in port 1 of bus 2.
constexpr char kDiskBehindHubRecord[] =
    "P: /devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1.4/2-1.4:1.0/host7/target7:0:0/7:0:0:0/"
    "block/sdf\n"
    "N: sdf\n"
    "E: DEVNAME=/dev/sdf\n"
    "E: SUBSYSTEM=block\n"
    "E: DEVTYPE=disk\n"
    "E: MAJOR=8\n"
    "E: MINOR=80\n"
    "A: removable=1\\n\n";

TEST_F(LinuxDrivesTest, EachDiskReportsTheUsbPortItHangsOn) {
  ASSERT_TRUE(testbed_.AddDevices(kDiskBehindHubRecord));
  const std::string usb = testbed_.RootDir() + "/sys/devices/pci0000:00/0000:00:14.0";
  // Every USB device folder, root hubs and the hub included, carries busnum and devpath; the
  // nearest one above the disk names its socket.
  const struct {
    const char* folder;
    const char* devpath;
    const char* ids;
  } devices[] = {{"/usb1", "0", "1d6b:0002"},
                 {"/usb1/1-1", "1", "1a2b:3c4d"},
                 {"/usb2", "0", "1d6b:0002"},
                 {"/usb2/2-1", "1", "05e3:0610"},
                 {"/usb2/2-1/2-1.4", "1.4", "1a2b:3c4e"}};
  for (const auto& d : devices) {
    const std::string dir = usb + d.folder;
    WriteAttribute(dir + "/busnum", std::string(1, d.folder[4]) + "\n");
    WriteAttribute(dir + "/devpath", std::string(d.devpath) + "\n");
    WriteAttribute(dir + "/idVendor", std::string(d.ids, 4) + "\n");
    WriteAttribute(dir + "/idProduct", std::string(d.ids + 5) + "\n");
  }

  const struct {
    char letter;
    const char* port_path;
    const char* usb_ids;
  } cases[] = {{'E', "1-1", "1a2b:3c4d"}, {'F', "2-1.4", "1a2b:3c4e"}, {'A', "", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.letter);
    EXPECT_EQ(drives_.PortPath(c.letter), c.port_path);
    const DriveDescription description = drives_.Describe(c.letter);
    EXPECT_EQ(description.port_path, c.port_path);
    EXPECT_EQ(description.usb_ids, c.usb_ids);
  }
  EXPECT_EQ(drives_.PortPath('G'), "");  // no such disk
}

TEST_F(LinuxDrivesTest, WithoutAGenericNodeCommandsGoToTheDiskNodeAndThatIsSaidOnce) {
  for (int i = 0; i < 2; ++i) {
    MsdcMoxHost host(drives_);
    EXPECT_EQ(host.OpenDrive('E'), kErOk);
  }
  EXPECT_EQ(disk_.board->Commands().size(), 4u);
  const std::vector<std::string> seen = debug();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0],
            "no SCSI generic node for /dev/sde; commands go through /dev/sde, where vendor "
            "commands need CAP_SYS_RAWIO. Loading the SCSI generic driver ('sudo modprobe sg'; to "
            "load it at every boot, 'echo sg | sudo tee /etc/modules-load.d/sg.conf') gives each "
            "board a /dev/sgN node that needs no capability.\n");
  EXPECT_TRUE(notices().empty());  // nothing was refused
  EXPECT_EQ(drives_.Describe('E').node, "/dev/sde");
}

TEST_F(LinuxDrivesTest, WithAGenericNodeCommandsGoThereAndNeverToTheDiskNode) {
  ASSERT_TRUE(testbed_.AddDevices(testing::kGenericNodeSg2Record));
  // The disk's "device" link to its SCSI device, as the kernel makes it.
  const std::string disk_dir = testbed_.RootDir() + testing::kRemovableSdeSysPath;
  ASSERT_EQ(::symlink("../..", (disk_dir + "/device").c_str()), 0);
  testing::MockSgDisk generic;
  SimBoardConfig config;
  config.initial_state = SimBoardState::kWriteLoader;
  generic.board = std::make_shared<SimBoard>(config);
  UMockdevIoctlBase* handler = umockdev_ioctl_base_new();
  g_signal_connect(handler, "handle-ioctl", G_CALLBACK(testing::HandleMockSgIoctl), &generic);
  GError* error = nullptr;
  ASSERT_TRUE(umockdev_testbed_attach_ioctl(testbed_.get(), "/dev/sg2", handler, &error));

  MsdcMoxHost host(drives_);
  EXPECT_EQ(host.OpenDrive('E'), kErOk);
  host.Close();
  EXPECT_EQ(FindFirstDevice(drives_), 'E');
  EXPECT_EQ(generic.board->Commands().size(), 4u);
  EXPECT_TRUE(disk_.board->Commands().empty());
  EXPECT_TRUE(debug().empty());  // no word about the disk node
  EXPECT_EQ(drives_.Describe('E').node, "/dev/sg2");
  // Presence and the removable flag still come from the disk.
  EXPECT_EQ(drives_.PresentMask(), (1u << 0) | (1u << 4));
  EXPECT_TRUE(drives_.IsRemovable('E'));

  umockdev_testbed_detach_ioctl(testbed_.get(), "/dev/sg2", nullptr);
  g_object_unref(handler);
}

TEST_F(LinuxDrivesTest, BoardListKeepsVendorCommandsFromOtherDisks) {
  // The USB device above sde is a card reader, 0781:5567.
  const std::string usb_dir = testbed_.RootDir() + "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-1";
  WriteAttribute(usb_dir + "/idVendor", "0781\n");
  WriteAttribute(usb_dir + "/idProduct", "5567\n");

  std::unique_ptr<DriveAccess> listed = MakeLinuxDriveAccess(BoardAllowlist({"1234:5678"}));
  EXPECT_TRUE(listed->IsExcluded('E'));
  EXPECT_FALSE(listed->IsExcluded('A'));  // fixed disks are never opened anyway
  const DriveDescription card_reader = listed->Describe('E');
  EXPECT_EQ(card_reader.usb_ids, "0781:5567");
  EXPECT_TRUE(card_reader.excluded);
  {
    MsdcMoxHost host(*listed);
    EXPECT_NE(host.OpenDrive('E'), kErOk);
  }
  EXPECT_EQ(FindFirstDevice(*listed), 0);

  // The USB page's probe leaves the row Waiting (a fixed disk is "not supported").
  UsbFleet::Options options;
  options.environment.drives = listed.get();
  UsbFleet slots(options);
  for (int i = 0; i < 2; ++i) {
    slots.ProbeTick(nullptr);
    slots.WaitForProbe();
  }
  slots.ProbeTick(nullptr);
  EXPECT_EQ(slots.state('E' - 'A'), kSlotWaiting);
  EXPECT_EQ(slots.state(0), kSlotNotSupported);
  slots.WaitForProbe();

  {
    std::lock_guard lock(disk_.mutex);
    EXPECT_TRUE(disk_.seen.empty());  // not one request reached the disk
  }
  EXPECT_TRUE(disk_.board->Commands().empty());

  // Listed, the same disk is a board.
  std::unique_ptr<DriveAccess> allowed =
      MakeLinuxDriveAccess(BoardAllowlist({"1234:5678", "0781:5567"}));
  EXPECT_EQ(FindFirstDevice(*allowed), 'E');
  EXPECT_EQ(disk_.board->Commands().size(), 2u);
}

}  // namespace
}  // namespace tarnbell
