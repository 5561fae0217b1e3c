/*
 * Validates a parsed settings document and copies it into a zeroed SettingsRecord.
 * ReadSettingsJson runs ReadTopLevel, then each optional section through ReadSection, which finds
 * the object member and calls the section reader only when it is present. Each step runs only
 * while the result is still kSettingsOk, so the first refusal is returned and the fields of later
 * sections stay zero. Inside an object, a MemberReader chains Text and Number calls over one
 * shared result. Absent members leave their fields untouched. Text is unescaped before it is
 * stored. The partition tables are keyed "idN" for flash_partition and "00".."63" for the raw
 * grids.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "common/fixed_text.h"
#include "settings/field_text_escape.h"
#include "settings/settings_document.h"
#include "settings/settings_json.h"

namespace tarnbell {
namespace {

using Json = nlohmann::json;

// Both refusal helpers print the dotted key path and return their code, so a caller can store or
// return the result in one step.
int RefuseWrongType(const std::string& key_path) {
  std::fprintf(stderr, "settings member \"%s\" has the wrong JSON type\n", key_path.c_str());
  return kSettingsWrongJsonType;
}

int RefuseTooLong(const std::string& key_path) {
  std::fprintf(stderr, "settings value \"%s\" does not fit its field\n", key_path.c_str());
  return kSettingsValueTooLong;
}

// nlohmann's find returns end() for a value that is not an object, so this gives null there as
// well as for a missing key.
const Json* Member(const Json& object, const char* key) {
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// Copies members of one JSON object into record fields, in the order of the calls, and stops
// at the first refusal: later calls do nothing and result() keeps the first failure.
class MemberReader {
 public:
  // The prefix is only used for diagnostics: with "uart." a bad gateway is reported as
  // "uart.gateway".
  MemberReader(const Json& object, std::string prefix)
      : object_(object), prefix_(std::move(prefix)) {}

  // A string member, when present, into a text field.
  template <size_t N>
  MemberReader& Text(const char* key, char (&field)[N]) {
    // Find returns null once an earlier call has failed, which turns every later call in the chain
    // into a no-op.
    const Json* value = Find(key);
    if (!value) return *this;
    if (!value->is_string()) {
      result_ = RefuseWrongType(prefix_ + key);
    } else if (!StoreText(field, UnescapeFieldText(value->get_ref<const std::string&>()))) {
      result_ = RefuseTooLong(prefix_ + key);
    }
    return *this;
  }

  // A number or boolean member, when present, into an int32 field: a fraction is cut toward
  // zero, a value outside int32 is refused.
  MemberReader& Number(const char* key, int32_t& field) {
    const Json* value = Find(key);
    if (!value) return *this;
    constexpr int64_t kMin = std::numeric_limits<int32_t>::min();
    constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
    int64_t n = 0;
    // Worked values: true gives 1, 2.9 gives 2, -2.9 gives -2, and 3000000000 gives kMax+1 and is
    // refused. On a refusal the field keeps its previous value.
    if (value->is_boolean()) {
      n = value->get<bool>() ? 1 : 0;
    } else if (value->is_number_unsigned()) {
      // Above kMax the value is saturated first, because get<int64_t> of a value past the int64
      // range would not give the number; at or below kMax it fits int64 as it is.
      n = value->get<uint64_t>() > static_cast<uint64_t>(kMax) ? kMax + 1 : value->get<int64_t>();
    } else if (value->is_number_integer()) {
      n = value->get<int64_t>();
    } else if (value->is_number_float()) {
      const double d = std::trunc(value->get<double>());
      // A NaN or an infinity fails both comparisons and becomes kMax+1, so it is refused rather
      // than converted.
      n = d >= static_cast<double>(kMin) && d <= static_cast<double>(kMax) ? static_cast<int64_t>(d)
                                                                           : kMax + 1;
    } else {
      result_ = RefuseWrongType(prefix_ + key);
      return *this;
    }
    // An out-of-range number is reported with kSettingsValueTooLong, the same code as a text that
    // is too long.
    if (n < kMin || n > kMax) {
      result_ = RefuseTooLong(prefix_ + key);
    } else {
      field = static_cast<int32_t>(n);
    }
    return *this;
  }

  int result() const { return result_; }

 private:
  const Json* Find(const char* key) const {
    return result_ == kSettingsOk ? Member(object_, key) : nullptr;
  }

  const Json& object_;
  const std::string prefix_;
  // Holds the first refusal only, since Find stops every call after it.
  int result_ = kSettingsOk;
};

// Looks up an object member; `found` is null when it is absent.
int FindObject(const Json& parent, const std::string& prefix, const char* key, const Json*& found) {
  // An absent member is kSettingsOk with `found` null, so callers must test both the code and the
  // pointer.
  found = Member(parent, key);
  if (found && !found->is_object()) return RefuseWrongType(prefix + key);
  return kSettingsOk;
}

// The partition number of a "flash_partition" key: "id" followed by one or more decimal digits;
// nullopt for any other key. Large values saturate, so they stay out of range.
std::optional<int64_t> PartitionNumber(std::string_view key) {
  // "id" alone is rejected here, and so is "Id5" or "x12".
  if (key.size() < 3 || key.substr(0, 2) != "id") return std::nullopt;
  int64_t n = 0;
  for (const char c : key.substr(2)) {
    if (c < '0' || c > '9') return std::nullopt;
    // Saturating at 2^40 keeps a long run of digits from overflowing int64 while keeping the value
    // out of range. Leading zeros are allowed, so "id01" and "id1" both give 1.
    n = std::min<int64_t>(n * 10 + (c - '0'), int64_t{1} << 40);
  }
  return n;
}

int ReadTopLevel(const Json& document, SettingsRecord& record) {
  // Missing jsontype or version gives kSettingsBadJson; a present but wrong or non-string value
  // gives the specific type or version code.
  if (!document.is_object()) return kSettingsBadJson;
  const Json* jsontype = Member(document, "jsontype");
  if (!jsontype) return kSettingsBadJson;
  if (!jsontype->is_string() || jsontype->get_ref<const std::string&>() != kSettingsJsonType) {
    return kSettingsBadJsonType;
  }
  // The constants are stored rather than the parsed strings, which are equal to them here. If the
  // version check then fails, the record keeps jsontype set.
  StoreText(record.jsontype, kSettingsJsonType);
  const Json* version = Member(document, "version");
  if (!version) return kSettingsBadJson;
  if (!version->is_string() || version->get_ref<const std::string&>() != kSettingsVersion) {
    return kSettingsBadVersion;
  }
  StoreText(record.version, kSettingsVersion);
  // bin_path is optional; the empty prefix reports it as "bin_path".
  return MemberReader(document, "").Text("bin_path", record.bin_path).result();
}

int ReadUart(const Json& uart, SettingsRecord::Uart& f) {
  // The order of the calls decides only which refusal is reported when several members are bad.
  return MemberReader(uart, "uart.")
      .Text("serial_port", f.serial_port)
      .Text("tftp_server_ip", f.tftp_server_ip)
      .Text("mac_address", f.mac_address)
      .Text("subnet_mask", f.subnet_mask)
      .Text("fixed_ip", f.fixed_ip)
      .Text("gateway", f.gateway)
      .Text("wrloader_path", f.wrloader_path)
      .Number("upload_bin_to_tftp", f.upload_bin_to_tftp)
      .result();
}

int ReadBoot(const Json& boot, SettingsRecord::Boot& f) {
  return MemberReader(boot, "boot.")
      .Text("uart_serial_port", f.uart_serial_port)
      .Text("uart_loader", f.uart_loader)
      .Text("uart_uboot", f.uart_uboot)
      .Text("usb_wrloader_path", f.usb_wrloader_path)
      .Text("usb_uboot_path", f.usb_uboot_path)
      .result();
}

int ReadFlashPartitions(const Json& table, FlashPartitionEntry (&entries)[kFlashPartitionCount]) {
  // Marks which partition numbers have already appeared, so two keys naming one partition are
  // refused.
  bool seen[kFlashPartitionCount] = {};
  // nlohmann::json keeps object keys sorted, so the walk goes in key order: "id01" comes before
  // "id1", and the second of the two is the one refused.
  for (auto it = table.begin(); it != table.end(); ++it) {
    // The key is unescaped for parsing and storing, while the diagnostic path uses the key as it
    // appears in the file.
    const std::string key = UnescapeFieldText(it.key());
    const std::string path = "flash_partition." + it.key();
    // Shorter keys get their own code, -10, before the form check. Examples: "id" gives -10, "ix5"
    // gives -12, "id64" gives -7.
    if (key.size() < 3) {
      std::fprintf(stderr, "settings key \"%s\" is too short for a partition id\n", path.c_str());
      return kSettingsShortPartitionKey;
    }
    const std::optional<int64_t> n = PartitionNumber(key);
    if (!n) {
      std::fprintf(stderr, "settings key \"%s\" is not \"id\" followed by decimal digits\n",
                   path.c_str());
      return kSettingsBadPartitionKey;
    }
    // Saturated numbers land here as well, so "id99999999999999999999" is
    // kSettingsBadPartitionIndex.
    if (*n >= kFlashPartitionCount) {
      std::fprintf(stderr, "settings key \"%s\" names no partition 0..63\n", path.c_str());
      return kSettingsBadPartitionIndex;
    }
    const auto index = static_cast<size_t>(*n);
    if (seen[index]) {
      std::fprintf(stderr, "settings key \"%s\" names partition %d a second time\n", path.c_str(),
                   static_cast<int>(*n));
      return kSettingsBadPartitionKey;
    }
    // The number is marked as seen before the value's type is checked; a refusal ends the walk
    // either way.
    seen[index] = true;
    if (!it.value().is_object()) return RefuseWrongType(path);
    // The slot is chosen by the number in the key, not by the key's position in the file.
    FlashPartitionEntry& entry = entries[index];
    // The key is stored as written, so "id01" stays "id01". A key past 15 bytes, such as
    // "id0000000000000063", passes the index check but is refused here as too long.
    if (!StoreText(entry.id, key)) return RefuseTooLong(path);
    const int r = MemberReader(it.value(), path + ".")
                      .Number("en", entry.en)
                      .Text("label", entry.label)
                      .Text("source_file", entry.source_file)
                      .Text("user_file", entry.user_file)
                      .result();
    if (r != kSettingsOk) return r;
  }
  return kSettingsOk;
}

// "partition" of "usbnp" or "uartnp": rows keyed "00".."63"; other keys are ignored.
int ReadRawPartitions(const Json& section, const std::string& prefix,
                      RawPartitionEntry (&rows)[kRawPartitionCount]) {
  const Json* table = nullptr;
  // Returns kSettingsOk when "partition" is absent, and a type refusal when it is present but not
  // an object.
  if (int r = FindObject(section, prefix, "partition", table); r != kSettingsOk || !table) {
    return r;
  }
  // Only the keys "00".."63" are looked up, so a key such as "7", "007" or "x" is silently
  // ignored.
  for (int i = 0; i < kRawPartitionCount; ++i) {
    char key[8];
    // %02d pads to two digits, so row 7 is looked up as "07".
    std::snprintf(key, sizeof key, "%02d", i);
    const std::string p = prefix + "partition.";
    const Json* row = nullptr;
    // A row that is present but not an object is refused; an absent row leaves its zeroed entry as
    // it is.
    if (int r = FindObject(*table, p, key, row); r != kSettingsOk) return r;
    if (!row) continue;
    const int r = MemberReader(*row, p + key + ".")
                      .Number("en", rows[i].en)
                      .Text("offset", rows[i].offset)
                      .Text("size", rows[i].size)
                      .Text("type", rows[i].type)
                      .Text("source_file", rows[i].source_file)
                      .result();
    if (r != kSettingsOk) return r;
  }
  return kSettingsOk;
}

// Runs `read` on the object member `key` when it is present.
template <typename ReadFn>
int ReadSection(const Json& document, const char* key, ReadFn read) {
  const Json* section = nullptr;
  // An absent section returns kSettingsOk without calling `read`, so its fields stay zero.
  if (int r = FindObject(document, "", key, section); r != kSettingsOk || !section) return r;
  return read(*section);
}

}  // namespace

// Each lambda binds a sub-struct of `record`, so a section reader writes only its own part of the
// record.
int ReadSettingsJson(const Json& document, SettingsRecord& record) {
  int r = ReadTopLevel(document, record);
  if (r == kSettingsOk) {
    r = ReadSection(document, "uart", [&](const Json& s) { return ReadUart(s, record.uart); });
  }
  if (r == kSettingsOk) {
    r = ReadSection(document, "usb", [&](const Json& s) {
      return MemberReader(s, "usb.").Text("wrloader_path", record.usb.wrloader_path).result();
    });
  }
  if (r == kSettingsOk) {
    r = ReadSection(document, "flash_partition",
                    [&](const Json& s) { return ReadFlashPartitions(s, record.flash_partition); });
  }
  if (r == kSettingsOk) {
    r = ReadSection(document, "boot", [&](const Json& s) { return ReadBoot(s, record.boot); });
  }
  if (r == kSettingsOk) {
    // The loader path is read before the partition table, and a refusal there skips the table.
    r = ReadSection(document, "usbnp", [&](const Json& s) {
      const int rr =
          MemberReader(s, "usbnp.").Text("wrloader_path", record.usbnp.wrloader_path).result();
      return rr != kSettingsOk ? rr : ReadRawPartitions(s, "usbnp.", record.usbnp.partition);
    });
  }
  if (r == kSettingsOk) {
    r = ReadSection(document, "uartnp", [&](const Json& s) {
      const int rr = MemberReader(s, "uartnp.")
                         .Text("wrloader_path", record.uartnp.wrloader_path)
                         .Text("serial_port", record.uartnp.serial_port)
                         .result();
      return rr != kSettingsOk ? rr : ReadRawPartitions(s, "uartnp.", record.uartnp.partition);
    });
  }
  return r;
}

}  // namespace tarnbell
