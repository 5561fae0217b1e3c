#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "protocol/command_failure.h"

namespace tarnbell {

// One partition image a partition write sent.
struct RecordedImage {
  uint64_t offset = 0;
  uint64_t size = 0;  // the row's partition size
  std::string type;   // "auto", "nand", "nor", "emmc"
  std::string path;   // as given
  std::string sha256;
};

// What is written down about one board's finished run: one JSON object on one line of the
// records file. Texts hold whatever bytes they came with (paths need not be UTF-8).
struct RunRecord {
  std::string time;       // ISO 8601 UTC, end of the run
  std::string started;    // ISO 8601 UTC
  std::string procedure;  // "upgrade", "usb-write", "uart-write"
  std::string slot;       // drive letter, or the serial port
  std::string port_path;  // USB port path where known, else ""
  std::string chip_id;    // "0x4A310000" as read at connect, "" if none
  std::string package;    // the all-in-one package's path as given ("" for partition writes)
  std::string package_sha256;
  std::string loader_sha256;
  std::vector<RecordedImage> images;  // partition writes
  uint64_t bytes = 0;                 // payload sent
  double seconds = 0;
  bool ok = false;
  int code = 0;        // the run's result code
  std::string error;   // the error text, "" on success
  std::string detail;  // the failing command (errno name, SCSI status/sense, step), "" on success
  std::string host;
  std::string version;
};

// The record as one line of JSON ending in "\n". Bytes of a text that are not UTF-8 are escaped
// as the settings file escapes them, so the line is always valid JSON.
std::string RunRecordLine(const RunRecord& record);

// "2026-12-12T20:01:32Z".
std::string Iso8601Utc(std::chrono::system_clock::time_point time);
// "0x4A310000".
std::string ChipIdText(uint32_t chip_id);
// "step package; CMD_LOAD_LOADER ER_SCSI_STATUS; errno EIO; SCSI status 0x02, sense 70 00 05 ...":
// the parts that are known; "" when nothing failed and no step is named.
std::string FailureDetail(const CommandFailure& failure, const std::string& step);

// Where records go: TARNBELL_RECORDS=off none (nullopt), TARNBELL_RECORDS=FILE that file, else
// $XDG_STATE_HOME/tarnbell/runs.jsonl, else ~/.local/state/tarnbell/runs.jsonl (nullopt when
// not even HOME is set). Arguments are the variables' values, null when unset or empty.
std::optional<std::string> RunRecordsPath(const char* records, const char* xdg_state_home,
                                          const char* home);
// The same from this process's environment.
std::optional<std::string> RunRecordsPathFromEnvironment();

// The program's version and this machine's name, for the records.
std::string ProgramVersion();
std::string HostName();

// Appends records to one JSON-lines file: each line goes out with one write() to the file
// opened with O_APPEND (its folder made first), so lines of boards running at once, or of two
// programs, never interleave. A record that cannot be written is dropped; the first such failure
// is reported through `report` (from whichever thread appended), later ones are not. Any thread.
class RunRecordWriter {
 public:
  using ReportFn = std::function<void(const std::string& message)>;
  RunRecordWriter(std::string path, ReportFn report);

  // Whether the line was written whole.
  bool Append(const RunRecord& record);
  const std::string& path() const { return path_; }

 private:
  void ReportOnce(const std::string& message);

  const std::string path_;
  const ReportFn report_;
  std::atomic<bool> reported_{false};  // the first failure has been reported
};

}  // namespace tarnbell
