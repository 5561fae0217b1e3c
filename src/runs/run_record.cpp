/*
 * Builds and stores run records. RunRecordLine turns a RunRecord into one compact JSON line, and
 * the helpers format its times, chip ID and failure detail. RunRecordsPath picks the file from
 * TARNBELL_RECORDS, then XDG_STATE_HOME, then HOME, and can turn recording off. RunRecordWriter
 * keeps no file open between records: each Append makes the folders, opens the file, writes once
 * and closes it, so its only state is the path, the report callback and the reported-once flag.
 */
#include "runs/run_record.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <nlohmann/json.hpp>

#include "common/unique_fd.h"
#include "protocol/command_request.h"
#include "protocol/device_error.h"
#include "settings/field_text_escape.h"
#include "usb/errno_text.h"

#ifndef TARNBELL_VERSION
#define TARNBELL_VERSION "unknown"
#endif

namespace tarnbell {
namespace {

constexpr char kRecordsOff[] = "off";
constexpr char kRecordsFile[] = "/tarnbell/runs.jsonl";

// Makes every missing folder of `path`'s parent; errors show up when the file is opened.
void MakeParentFolders(const std::string& path) {
  // The search starts at index 1 so a leading '/' never yields an empty prefix: for
  // "/a/b/runs.jsonl" it makes "/a" and then "/a/b". Results of mkdir are ignored, so folders that
  // already exist cost nothing.
  for (size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    ::mkdir(path.substr(0, slash).c_str(), 0755);
  }
}

// At least two upper-case hex digits.
std::string Hex2(unsigned value) {
  char text[16];
  std::snprintf(text, sizeof text, "%02X", value);
  return text;
}

}  // namespace

std::string RunRecordLine(const RunRecord& record) {
  nlohmann::ordered_json images = nlohmann::ordered_json::array();
  for (const RecordedImage& image : record.images) {
    images.push_back({{"offset", image.offset},
                      {"size", image.size},
                      {"type", EscapeFieldText(image.type)},
                      {"path", EscapeFieldText(image.path)},
                      {"sha256", image.sha256}});
  }
  const nlohmann::ordered_json line = {
      {"time", record.time},
      {"started", record.started},
      {"procedure", record.procedure},
      {"slot", EscapeFieldText(record.slot)},
      {"port_path", EscapeFieldText(record.port_path)},
      {"chip_id", record.chip_id},
      {"package", EscapeFieldText(record.package)},
      {"package_sha256", record.package_sha256},
      {"loader_sha256", record.loader_sha256},
      {"images", images},
      {"bytes", record.bytes},
      {"seconds", record.seconds},
      {"ok", record.ok},
      {"code", record.code},
      {"error", EscapeFieldText(record.error)},
      {"detail", EscapeFieldText(record.detail)},
      {"host", EscapeFieldText(record.host)},
      {"version", EscapeFieldText(record.version)},
  };
  // Every text went through the escape, so dump() cannot meet invalid UTF-8; replace it anyway
  // rather than throw.
  return line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

std::string Iso8601Utc(std::chrono::system_clock::time_point time) {
  // to_time_t drops any fraction of a second, and gmtime_r fills this call's own tm. The
  // 20-character result fits the 32-byte buffer.
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm utc{};
  ::gmtime_r(&seconds, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

std::string ChipIdText(uint32_t chip_id) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", chip_id);
  return text;
}

std::string FailureDetail(const CommandFailure& failure, const std::string& step) {
  std::string detail;
  // Joins the known parts with "; ". For example, with step "package" and only os_error set to
  // EIO, the result is "step package; errno EIO (" plus ErrnoText's words and ")".
  auto add = [&detail](const std::string& part) {
    if (!detail.empty()) detail += "; ";
    detail += part;
  };
  if (!step.empty()) add("step " + step);
  if (failure.device_error != 0) {
    std::string command = failure.sub_command != 0
                              ? std::string(CommandName(failure.sub_command)) + " "
                              : std::string();
    add(command + DeviceErrorName(failure.device_error));
  }
  if (failure.os_error != 0) {
    // strerrorname_np gives null for a number it has no name for, and then the number itself is
    // printed.
    const char* name = ::strerrorname_np(failure.os_error);
    add(std::string("errno ") + (name != nullptr ? name : std::to_string(failure.os_error)) + " (" +
        ErrnoText(failure.os_error) + ")");
  }
  // A sense buffer alone is enough to show this part. Status 2 with sense bytes 0x70 0x00 prints
  // "SCSI status 0x02, sense 70 00".
  if (failure.scsi_status != 0 || !failure.sense.empty()) {
    std::string scsi = "SCSI status 0x" + Hex2(failure.scsi_status);
    if (!failure.sense.empty()) {
      scsi += ", sense";
      for (uint8_t byte : failure.sense) scsi += " " + Hex2(byte);
    }
    add(scsi);
  }
  if (failure.host_status != 0 || failure.driver_status != 0) {
    add("host status 0x" + Hex2(failure.host_status) + ", driver status 0x" +
        Hex2(failure.driver_status));
  }
  return detail;
}

std::optional<std::string> RunRecordsPath(const char* records, const char* xdg_state_home,
                                          const char* home) {
  // An empty value counts as unset. Only the exact text "off" turns records off; any other text is
  // used as the file path unchanged, whether relative or not.
  if (records != nullptr && *records != '\0') {
    if (std::strcmp(records, kRecordsOff) == 0) return std::nullopt;
    return std::string(records);
  }
  // XDG: a relative value is invalid and ignored.
  if (xdg_state_home != nullptr && xdg_state_home[0] == '/') {
    return std::string(xdg_state_home) + kRecordsFile;
  }
  if (home != nullptr && *home != '\0') return std::string(home) + "/.local/state" + kRecordsFile;
  return std::nullopt;
}

std::optional<std::string> RunRecordsPathFromEnvironment() {
  return RunRecordsPath(std::getenv("TARNBELL_RECORDS"), std::getenv("XDG_STATE_HOME"),
                        std::getenv("HOME"));
}

std::string ProgramVersion() {
  return TARNBELL_VERSION;
}

std::string HostName() {
  char name[HOST_NAME_MAX + 1] = {};
  // The buffer is zeroed and gethostname gets one byte less than its size, so the last byte stays
  // a terminator even for a cut name. Any failure gives an empty host.
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

RunRecordWriter::RunRecordWriter(std::string path, ReportFn report)
    : path_(std::move(path)), report_(std::move(report)) {}

bool RunRecordWriter::Append(const RunRecord& record) {
  const std::string line = RunRecordLine(record);
  MakeParentFolders(path_);
  // O_APPEND puts each write at the current end of the file, and O_CREAT makes the file on first
  // use with mode 0644, subject to the umask.
  UniqueFd fd(::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
  if (fd.get() < 0) {
    ReportOnce("cannot write the run record to " + path_ + ": " + ErrnoText(errno));
    return false;
  }
  const ssize_t written = ::write(fd.get(), line.data(), line.size());
  if (written != static_cast<ssize_t>(line.size())) {
    // A short write leaves errno unset, so it is reported as ENOSPC.
    const int error = written < 0 ? errno : ENOSPC;
    ReportOnce("cannot write the run record to " + path_ + ": " + ErrnoText(error));
    return false;
  }
  return true;
}

void RunRecordWriter::ReportOnce(const std::string& message) {
  // exchange sets the flag and returns its old value in one atomic step, so among threads failing
  // together only one gets past this line. A null report_ still uses up that one report.
  if (reported_.exchange(true)) return;
  if (report_) report_(message);
}

}  // namespace tarnbell
