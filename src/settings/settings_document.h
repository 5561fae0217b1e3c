#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "settings/settings_record.h"

namespace tarnbell {

// Result codes of SettingsDocument. -2 to -7 are the codes callers show to the operator
// ("parse json failed, er =%d"); -8 and below are refusals this implementation adds.
inline constexpr int kSettingsOk = 0;
inline constexpr int kSettingsCannotOpen = -2;          // file cannot be opened or read
inline constexpr int kSettingsBadJson = -4;             // not JSON, or "jsontype"/"version" missing
inline constexpr int kSettingsBadJsonType = -5;         // "jsontype" is not "tarnbell"
inline constexpr int kSettingsBadVersion = -6;          // "version" is not "19081212"
inline constexpr int kSettingsBadPartitionIndex = -7;   // "flash_partition" key outside 0..63
inline constexpr int kSettingsValueTooLong = -8;        // value does not fit its field
inline constexpr int kSettingsWrongJsonType = -9;       // member has the wrong JSON type
inline constexpr int kSettingsShortPartitionKey = -10;  // "flash_partition" key under 3 chars
inline constexpr int kSettingsCannotWrite = -11;        // file cannot be written completely
// A "flash_partition" key that is not "id" followed by decimal digits, or a second key naming
// the same partition ("id1" and "id01").
inline constexpr int kSettingsBadPartitionKey = -12;

// A settings document is a few kilobytes; a file beyond this is refused rather than read on.
inline constexpr size_t kMaxSettingsFileBytes = 16u << 20;
// How long a load waits for the next bytes from a pipe or FIFO (a writer that starts late, a
// generator that takes its time) before it gives up on it.
inline constexpr int kSettingsIdleLimitMs = 30000;

// Converts between a settings file (JSON) and a SettingsRecord. Each user constructs its own
// document for one load or one save; it is neither copied nor shared between threads.
//
// Text fields hold bytes, not necessarily UTF-8: bytes that are not valid UTF-8 are written as
// ESC (U+001B) plus two hex digits, and so is ESC itself; loading reverses it.
class SettingsDocument {
 public:
  SettingsDocument();
  ~SettingsDocument();
  SettingsDocument(const SettingsDocument&) = delete;
  SettingsDocument& operator=(const SettingsDocument&) = delete;

  // Reads, parses and validates the file. The record is cleared first; on kSettingsOk it holds
  // the file's settings. Diagnostics (open failures, parser messages, the key of a refused
  // member) go to standard error. Any readable file but a directory loads: a regular file, a
  // pipe ("-i /dev/stdin", "-i <(...)"), a FIFO. More than kMaxSettingsFileBytes, or a FIFO that
  // stays silent for kSettingsIdleLimitMs, is kSettingsCannotOpen with its own line.
  [[nodiscard]] int Load(const std::string& path);
  // Copies the whole record out; always kSettingsOk.
  int GetRecord(SettingsRecord& destination) const;
  // Checks "jsontype" and "version" of `source` and copies it in; kSettingsOk,
  // kSettingsBadJsonType or kSettingsBadVersion (the held record is then unchanged).
  [[nodiscard]] int SetRecord(const SettingsRecord& source);
  // Writes the held record as a settings file, atomically: the previous file stays intact
  // unless the new one has been written completely. kSettingsOk or kSettingsCannotWrite.
  [[nodiscard]] int Save(const std::string& path) const;

 private:
  struct Parsed;  // the JSON value of the last Load
  std::unique_ptr<Parsed> parsed_;
  std::unique_ptr<SettingsRecord> record_;  // ~90 KB: kept off the caller's stack
};

}  // namespace tarnbell
