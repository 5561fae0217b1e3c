// Drive removals through a real udev monitor, fed by umockdev's fake uevents.
#include "ui/drive_watcher.h"

#include <gtest/gtest.h>
#include <umockdev.h>

#include <QApplication>
#include <QSignalSpy>

#include "fixtures/mock_testbed.h"

namespace tarnbell {
namespace {

// A remove of a whole disk named sd plus one lowercase letter, with or without /dev/, gives that
// letter in upper case. Every other action, name or null gives 0.
TEST(RemovedDriveLetterTest, OnlyRemovedWholeDisksGiveALetter) {
  const struct {
    const char* action;
    const char* devname;
    char letter;
  } cases[] = {
      {"remove", "sda", 'A'}, {"remove", "sde", 'E'}, {"remove", "/dev/sdz", 'Z'},
      {"add", "sde", 0},      {"change", "sde", 0},   {"remove", "sde1", 0},
      {"remove", "sdaa", 0},  {"remove", "loop0", 0}, {"remove", "sr0", 0},
      {"remove", "sdE", 0},   {nullptr, "sde", 0},    {"remove", nullptr, 0},
  };
  for (const auto& c : cases) {
    // The message prints null itself, since streaming a null char pointer is undefined.
    EXPECT_EQ(RemovedDriveLetter(c.action, c.devname), c.letter)
        << (c.action ? c.action : "null") << " " << (c.devname ? c.devname : "null");
  }
}

// Besides sde: its partition sde1 and a second removable disk sdg.
constexpr char kMoreDisks[] =
    "P: /devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.0/host6/target6:0:0/6:0:0:0/block/sde/"
    "sde1\n"
    "N: sde1\n"
    "E: DEVNAME=/dev/sde1\n"
    "E: SUBSYSTEM=block\n"
    "E: DEVTYPE=partition\n"
    "E: MAJOR=8\n"
    "E: MINOR=65\n"
    "\n"
    "P: /devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/host7/target7:0:0/7:0:0:0/block/sdg\n"
    "N: sdg\n"
    "E: DEVNAME=/dev/sdg\n"
    "E: SUBSYSTEM=block\n"
    "E: DEVTYPE=disk\n"
    "E: MAJOR=8\n"
    "E: MINOR=96\n"
    "A: removable=1\\n\n";

constexpr const char* kSde = testing::kRemovableSdeSysPath;
constexpr char kSdg[] =
    "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/host7/target7:0:0/7:0:0:0/block/sdg";

TEST(DriveRemovalWatcherTest, ReportsRemovedDisksByLetter) {
  testing::MockTestbed testbed;
  ASSERT_TRUE(testbed.AddDevices(testing::kRemovableSdeRecord));
  ASSERT_TRUE(testbed.AddDevices(kMoreDisks));

  DriveRemovalWatcher watcher;
  ASSERT_TRUE(watcher.IsWatching());
  QSignalSpy removed(&watcher, &DriveRemovalWatcher::driveRemoved);

  // sde1 is a child of sde's sysfs path; its removal is a partition's and must give no signal.
  const std::string sde1 = std::string(kSde) + "/sde1";
  umockdev_testbed_uevent(testbed.get(), sde1.c_str(), "remove");  // a partition: not a drive
  umockdev_testbed_uevent(testbed.get(), kSde, "change");
  umockdev_testbed_uevent(testbed.get(), kSde, "remove");
  umockdev_testbed_uevent(testbed.get(), kSdg, "remove");
  // Waits until two signals arrive or a ten-second wait times out; the exact count check after it
  // also catches a third signal that arrived meanwhile.
  while (removed.count() < 2 && removed.wait(10000)) {
  }
  ASSERT_EQ(removed.count(), 2);
  // The change event and the partition are skipped, so the signals carry E and then G, in the
  // order of the events.
  EXPECT_EQ(removed.at(0).at(0).value<char>(), 'E');
  EXPECT_EQ(removed.at(1).at(0).value<char>(), 'G');
}

}  // namespace
}  // namespace tarnbell

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // QApplication is made after InitGoogleTest has taken its own flags out of argv, and it exists
  // before any test runs.
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
