/*
 * Builds the JSON document for a SettingsRecord, the reverse of the reader. Each text field goes
 * through Text, which takes the field up to its terminator and escapes it so the string is valid
 * UTF-8 for dump; int fields are written as numbers. The fixed sections are always written, with
 * empty strings for empty fields. The partition tables are trimmed: raw rows go up to the last
 * filled row, flash entries up to the first entry without an id. Because nlohmann::json sorts
 * object keys, the dumped member order is alphabetical, not the order of the calls.
 */
#include <cstdio>
#include <string>

#include "common/fixed_text.h"
#include "settings/field_text_escape.h"
#include "settings/settings_json.h"

namespace tarnbell {
namespace {

using Json = nlohmann::json;

template <size_t N>
std::string Text(const char (&field)[N]) {
  return EscapeFieldText(FieldText(field));
}

bool RowIsFilled(const RawPartitionEntry& row) {
  // Only offset, size and file count as filled: a row with just `en` or `type` set is treated as
  // empty and can be dropped.
  return row.offset[0] != '\0' || row.size[0] != '\0' || row.source_file[0] != '\0';
}

// Rows 0 up to the last one with an offset, size or file; nothing when there is none.
void WriteRawPartitions(const RawPartitionEntry (&rows)[kRawPartitionCount], Json& section) {
  // Example: if rows 0 and 5 are filled, rows "00".."05" are written, including empty rows 1..4.
  // With no filled row, "partition" is left out, and the reader then keeps every row zero.
  int last = kRawPartitionCount - 1;
  while (last >= 0 && !RowIsFilled(rows[last])) --last;
  if (last < 0) return;
  Json& table = section["partition"] = Json::object();
  for (int i = 0; i <= last; ++i) {
    char key[8];
    std::snprintf(key, sizeof key, "%02d", i);
    table[key] = {{"en", rows[i].en},
                  {"offset", Text(rows[i].offset)},
                  {"size", Text(rows[i].size)},
                  {"type", Text(rows[i].type)},
                  {"source_file", Text(rows[i].source_file)}};
  }
}

// Entries 0, 1, 2 ... up to the first one without an id.
void WriteFlashPartitions(const FlashPartitionEntry (&entries)[kFlashPartitionCount],
                          Json& document) {
  // Entries after a gap are dropped: with ids in 0 and 1, an empty id in 2 and an id in 3, only
  // entries 0 and 1 are written.
  if (entries[0].id[0] == '\0') return;
  Json& table = document["flash_partition"] = Json::object();
  for (const FlashPartitionEntry& entry : entries) {
    if (entry.id[0] == '\0') break;
    // The member key is the escaped id text, not the array index. The reader places the entry by
    // the number in that key, so an entry stored at index 2 with id "id7" loads back at index 7.
    table[Text(entry.id)] = {{"en", entry.en},
                             {"label", Text(entry.label)},
                             {"source_file", Text(entry.source_file)},
                             {"user_file", Text(entry.user_file)}};
  }
}

}  // namespace

Json BuildSettingsJson(const SettingsRecord& r) {
  Json document = Json::object();
  document["jsontype"] = Text(r.jsontype);
  document["version"] = Text(r.version);
  document["bin_path"] = Text(r.bin_path);
  document["uart"] = {{"serial_port", Text(r.uart.serial_port)},
                      {"tftp_server_ip", Text(r.uart.tftp_server_ip)},
                      {"mac_address", Text(r.uart.mac_address)},
                      {"subnet_mask", Text(r.uart.subnet_mask)},
                      {"fixed_ip", Text(r.uart.fixed_ip)},
                      {"gateway", Text(r.uart.gateway)},
                      {"wrloader_path", Text(r.uart.wrloader_path)},
                      {"upload_bin_to_tftp", r.uart.upload_bin_to_tftp}};
  document["usb"] = {{"wrloader_path", Text(r.usb.wrloader_path)}};
  document["boot"] = {{"uart_serial_port", Text(r.boot.uart_serial_port)},
                      {"uart_loader", Text(r.boot.uart_loader)},
                      {"uart_uboot", Text(r.boot.uart_uboot)},
                      {"usb_wrloader_path", Text(r.boot.usb_wrloader_path)},
                      {"usb_uboot_path", Text(r.boot.usb_uboot_path)}};
  // The reference returned by the assignment lets WriteRawPartitions add "partition" to the
  // section that was just created.
  Json& usbnp = document["usbnp"] = {{"wrloader_path", Text(r.usbnp.wrloader_path)}};
  WriteRawPartitions(r.usbnp.partition, usbnp);
  Json& uartnp = document["uartnp"] = {{"wrloader_path", Text(r.uartnp.wrloader_path)},
                                       {"serial_port", Text(r.uartnp.serial_port)}};
  WriteRawPartitions(r.uartnp.partition, uartnp);
  // The flash table is written last; where it comes in the output is still decided by key order.
  WriteFlashPartitions(r.flash_partition, document);
  return document;
}

}  // namespace tarnbell
