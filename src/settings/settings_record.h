#pragma once

#include <cstdint>

namespace tarnbell {

// One entry of the INFO page's partition table, indexed by partition id 0..63.
struct FlashPartitionEntry {
  int32_t en;             // non-zero: the partition takes part
  char id[16];            // "id%d"; empty marks an entry that holds no partition
  char label[128];        // partition name from the package's device tree
  char source_file[260];  // file the package names as the partition's source
  char user_file[260];    // replacement chosen by the operator
};

// One row of a partition-write grid (USB or UART), rows 0..63.
struct RawPartitionEntry {
  int32_t en;             // non-zero: the row is written
  char offset[32];        // "0x" + hex digits, as typed
  char size[32];          // same form
  char type[16];          // "auto", "nand", "nor", "emmc"
  char source_file[260];  // image file to write
};

inline constexpr int kFlashPartitionCount = 64;
inline constexpr int kRawPartitionCount = 64;
inline constexpr char kSettingsJsonType[] = "tarnbell";
inline constexpr char kSettingsVersion[] = "19081212";

// Every setting of the program, in fixed-capacity fields (capacities count the terminator). A
// zeroed record is the empty state. Plain data: copied whole, never shared between threads
// while one of them writes.
struct SettingsRecord {
  char jsontype[64];
  char version[64];
  char bin_path[260];
  struct Uart {  // kept settings: read, held and written back, used by no page
    char serial_port[32];
    char tftp_server_ip[32];
    char mac_address[32];
    char subnet_mask[32];
    char fixed_ip[32];
    char gateway[32];
    char wrloader_path[260];
    int32_t upload_bin_to_tftp;
  } uart;
  struct Usb {
    char wrloader_path[260];
  } usb;
  FlashPartitionEntry flash_partition[kFlashPartitionCount];
  struct Boot {  // kept settings
    char uart_serial_port[32];
    char uart_loader[260];
    char uart_uboot[260];
    char usb_wrloader_path[260];
    char usb_uboot_path[260];
  } boot;
  struct UsbNp {
    char wrloader_path[260];
    RawPartitionEntry partition[kRawPartitionCount];
  } usbnp;
  struct UartNp {
    char wrloader_path[260];
    char serial_port[32];
    RawPartitionEntry partition[kRawPartitionCount];
  } uartnp;
};

// Zeroes the record and sets jsontype "tarnbell" and version "19081212": the state of a new
// document.
void ResetToNewDocument(SettingsRecord& record);

}  // namespace tarnbell
