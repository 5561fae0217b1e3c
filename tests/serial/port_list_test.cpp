#include "serial/port_list.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "fixtures/temp_dir.h"

namespace tarnbell {
namespace {

namespace fs = std::filesystem;

void WriteAttribute(const fs::path& file, const std::string& value) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << value << "\n";
}

// /sys/class/tty/<name> links into /sys/devices, and <name>/device links to the hardware.
void AddTty(const fs::path& sys, const std::string& name, const std::string& device_dir) {
  fs::path tty = sys / "devices" / "virtual-or-real" / name;
  fs::create_directories(tty);
  fs::create_directories(sys / "class" / "tty");
  fs::create_directory_symlink(tty, sys / "class" / "tty" / name);
  if (!device_dir.empty()) {
    fs::create_directories(sys / device_dir);
    fs::create_directory_symlink(sys / device_dir, tty / "device");
  }
}

TEST(ListSerialPorts, ListsPortsWithHardwareBehindThemSortedWithUsbProductText) {
  testing::TempDir temp;
  const fs::path sys = temp.path();
  // A USB adapter: ttyUSB0's device is the adapter port under the interface under the device.
  WriteAttribute(sys / "devices/usb1/1-1/product", "USB-Serial Bridge");
  AddTty(sys, "ttyUSB0", "devices/usb1/1-1/1-1:1.0/ttyUSB0");
  // A modem-class board: ttyACM0's device is the interface.
  WriteAttribute(sys / "devices/usb1/1-2/product", "Board CDC");
  AddTty(sys, "ttyACM0", "devices/usb1/1-2/1-2:1.0");
  // Two 8250 slots, only one with a UART behind it.
  AddTty(sys, "ttyS0", "devices/platform/serial8250");
  WriteAttribute(sys / "class/tty/ttyS0/type", "4");
  AddTty(sys, "ttyS1", "devices/platform/serial8250");
  WriteAttribute(sys / "class/tty/ttyS1/type", "0");
  // Not serial ports: a virtual console and a USB name without a device.
  AddTty(sys, "tty0", "");
  AddTty(sys, "ttyUSB9", "");

  const std::vector<SerialPortInfo> ports = ListSerialPorts(sys.string());
  ASSERT_EQ(ports.size(), 3u);
  EXPECT_EQ(ports[0].name, "ttyACM0");
  EXPECT_EQ(ports[0].path, "/dev/ttyACM0");
  EXPECT_EQ(ports[0].description, "Board CDC");
  EXPECT_EQ(ports[1].name, "ttyS0");
  EXPECT_EQ(ports[1].description, "");
  EXPECT_EQ(ports[2].name, "ttyUSB0");
  EXPECT_EQ(ports[2].description, "USB-Serial Bridge");
}

TEST(ListSerialPorts, MachineWithoutTtyClassHasNoPorts) {
  testing::TempDir temp;
  EXPECT_TRUE(ListSerialPorts(temp.path().string()).empty());
}

}  // namespace
}  // namespace tarnbell
