// Writes the seed corpora under fuzz/corpus/ (one folder per target): a few small, valid inputs
// built with the test fixtures' builders, from which the fuzzers mutate. Run by hand when an
// input format changes: make_seed_corpus <repo>/fuzz/corpus
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include "fixtures/dtb_builder.h"
#include "fixtures/package_builder.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using namespace tarnbell::testing;

fs::path g_root;

void Write(const std::string& target, const std::string& name, const Bytes& bytes) {
  fs::create_directories(g_root / target);
  std::ofstream out(g_root / target / name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

void Write(const std::string& target, const std::string& name, const std::string& text) {
  Write(target, name, Bytes(text.begin(), text.end()));
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

void SettingsDocuments() {
  const std::string head = R"({"jsontype": "tarnbell", "version": "19081212")";
  Write("settings_document", "minimal.json", head + "}");
  Write("settings_document", "full.json", head + R"(, "bin_path": "/srv/fw/board.bin",
 "uart": {"serial_port": "COM3", "tftp_server_ip": "10.0.0.1", "mac_address": "00:11:22:33:44:55",
          "subnet_mask": "255.255.255.0", "fixed_ip": "10.0.0.9", "gateway": "10.0.0.254",
          "wrloader_path": "wr.bin", "upload_bin_to_tftp": 1},
 "usb": {"usb_wrloader_path": "wr.bin", "usb_uboot_path": "u-boot.bin"},
 "boot": {"uart_serial_port": "/dev/ttyUSB0", "uart_loader": "l.bin", "uart_uboot": "u.bin"},
 "flash_partition": {"id0": {"en": 1, "label": "loader", "user_file": "a\\tb"},
                     "id1": {"en": 0, "label": "kernel"}},
 "usbnp": {"type": 2, "partition": [{"offset": "0x0", "size": "0x100000", "source_file": "x.img"}]},
 "uartnp": {"type": 1, "partition": [{"offset": "0x200000", "size": "0x10", "source_file": ""}]}})");
  Write("settings_document", "wrong_type.json", head + R"(, "uart": {"upload_bin_to_tftp": "1"}})");
}

void Packages() {
  const std::vector<PackagePart> parts = {{1, PatternBytes(40, 1)}, {2, PatternBytes(70, 2)}};
  Write("pack", "v2.bin", BuildPackageV2(parts));
  Write("pack", "v1.bin", BuildPackageV1(parts));
  Write("pack", "v1_bcl.bin", BuildPackageV1(parts, BclImage(24)));
  Write("pack", "v1_chip.bin", BuildPackageV1(parts, ChipImage(0x80)));
  Write("pack", "sample.bin", BuildSamplePackage(TypicalPartitions(), 16));
}

void Layouts() {
  Write("flash_layout", "nand.bin", BuildSamplePackage(TypicalPartitions(), 8));
  Write("flash_layout", "emmc.bin", BuildSamplePackage(TypicalPartitions(), 8, "/emmc"));
  Write("flash_layout", "tree.dtb", BuildSampleTree({{"loader", "loader", 0, 0x40000, "l.bin"}}));
}

// The board's answers for one healthy session: identification, write-loader, U-Boot and a flash
// write, in each target's script format.
const Bytes kChipId = {0x00, 0x00, 0x31, 0x4A};
const Bytes kBufferAddress = {0x00, 0x00, 0x00, 0x40};
const Bytes kVerdictGood = {0, 0, 0, 0};

void UsbReplies() {
  // sizes, letter, removable, open; then per request: shape [, in-data count, bytes].
  const Bytes open = {0x05, 2, 0x01, 0x02};
  const Bytes ok = {0x00};
  const Bytes chip = Cat({{0x00, 4}, kChipId});
  const Bytes buffer = Cat({{0x00, 4}, kBufferAddress});
  const Bytes verdict = Cat({{0x00, 4}, kVerdictGood});
  const Bytes flash_args = {0, 0, 0x10, 0, 0, 0, 0x40, 0, 2};
  Write("usb_reply", "session.bin",
        Cat({open,
             chip,
             ok,
             {1},
             ok,
             ok,
             {2},
             buffer,
             ok,
             verdict,
             ok,
             {3},
             flash_args,
             buffer,
             ok,
             ok}));
  // U-Boot: an I/O error retried into an answer, then a short verdict; U-Boot again: a CHECK
  // CONDITION with sense.
  const Bytes sense = {0x70, 0, 0x05, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x24, 0, 0, 0, 0, 0};
  Write("usb_reply", "faults.bin",
        Cat({open,
             chip,
             ok,
             {2},
             {0x04, 0},
             buffer,
             ok,
             {0x00, 2, 0, 0},
             {2},
             {0x28, 0x02, 18},
             sense,
             {0}}));
  Write("usb_reply", "refused_open.bin", Bytes{0x00, 2, 0x01, 0x00, 13});
}

void SerialResponses() {
  // sizes and eight operations; then per command: shape (bit 3: data follows) [, count, bytes].
  const Bytes ops = {0x05, 0, 1, 2, 3, 0, 1, 2, 3};
  const Bytes ok = {0x00};
  const Bytes chip = Cat({{0x08, 4}, kChipId});
  const Bytes buffer = Cat({{0x08, 4}, kBufferAddress});
  const Bytes verdict = Cat({{0x08, 4}, kVerdictGood});
  const Bytes session = Cat({chip, ok, ok, ok, buffer, ok, verdict, ok, buffer, ok, ok});
  Write("serial_response", "session.bin", Cat({ops, session}));
  // A failing status, a bad checksum (raw block), silence.
  Write("serial_response", "faults.bin",
        Cat({ops,
             {0x04, 0x07},
             {0x02, 16, 0xC0, 0x81, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2},
             {0x03}}));
}

void ConsoleTexts() {
  // cut count, cut sizes (each + 1), then the text.
  const std::string boot =
      "\033[32mPASS: dram test\033[0m\r\n[ERR] nand ecc at block 12\r\n"
      "burn 10%\r20%\r\n\033[1mboard\033[0m 25\xC2\xB0"
      "C\r\n\033[34m[ROM] boot\033[0m\n[HOST] waiting\r\n=> ";
  Write("console_text", "boot.bin", std::string("\x03\x00\x04\x10", 4) + boot);
  Write("console_text", "whole.bin", std::string(1, '\0') + boot);
  // One line of 300 bytes repeated 15 times: longer than what may be held.
  Write("console_text", "long_line.bin",
        std::string("\x02\x07\x0F", 3) + "\033[31m" + std::string(295, 'x'));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
    return 2;
  }
  g_root = argv[1];
  SettingsDocuments();
  Packages();
  Layouts();
  UsbReplies();
  SerialResponses();
  ConsoleTexts();
  return 0;
}
