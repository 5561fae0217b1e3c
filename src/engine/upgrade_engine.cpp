/*
 * Holds the engine's shared plumbing that the procedure files build on: making and closing the
 * serial side, formatting messages and handing them to the caller's callback, reporting to the
 * observer, keeping the error text, and the checks that several procedures share. Every message
 * goes through Deliver, which reads the callback and user data under caller_mutex_, so both the
 * procedure thread and the serial reader thread in ConsoleHook can print. A check or procedure
 * calls StoreCaller first: it clears the kept command failure and installs the callback that later
 * Print calls use.
 */
#include "engine/upgrade_engine.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/clock.h"
#include "common/whole_file.h"
#include "engine/partition_rows.h"
#include "protocol/command_transport.h"
#include "serial/serial_command_transport.h"
#include "usb/drive_access.h"

namespace tarnbell {

UpgradeEngine::UpgradeEngine() : UpgradeEngine(PlatformDriveAccess(), SystemClock()) {}

UpgradeEngine::UpgradeEngine(DriveAccess& drives, Clock& clock)
    : drives_(drives), clock_(clock), serial_(std::make_unique<SerialCommandTransport>()) {}

UpgradeEngine::~UpgradeEngine() {
  // The reader thread calls back into this engine: stop it before any member goes.
  if (serial_->Close() != 0) FlushConsoleText();
}

int UpgradeEngine::Attach(const SettingsRecord* settings, const FlashLayout* package) {
  settings_ = settings;
  package_ = package;
  return 0;
}

int UpgradeEngine::Print(const char* format, ...) {
  char text[kMessageCapacity];
  va_list args;
  va_start(args, format);
  // vsnprintf stops at kMessageCapacity - 1 characters and always terminates, so an overlong
  // message is delivered cut, not overflowed.
  std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  Deliver(text);
  return 0;
}

void UpgradeEngine::Deliver(const char* text) {
  void* user_data;
  MessageCallback callback;
  {
    std::lock_guard lock(caller_mutex_);
    user_data = user_data_;
    callback = callback_;
  }
  // The pair is copied under the lock and the callback runs after it is released, so a slow
  // callback, or one that prints again, does not hold caller_mutex_ against StoreCaller or the
  // reader thread.
  if (callback != nullptr) callback(user_data, text);
}

void UpgradeEngine::StartStep(StepKind kind, int index, CommandTransport& transport) {
  if (observer_ == nullptr) {
    // Without an observer, the transport's progress sink is cleared, so no earlier step's sink
    // stays in place.
    transport.SetProgress(nullptr);
    return;
  }
  observer_->OnStep(kind, index);
  // The lambda captures the observer pointer by value, not this, so each chunk's progress goes to
  // the observer that was set when the step started.
  transport.SetProgress(
      [observer = observer_](uint64_t done, uint64_t total) { observer->OnProgress(done, total); });
}

void UpgradeEngine::ReportPayload(StepKind kind, int index, const ByteSource& payload) {
  if (observer_ != nullptr) observer_->OnPayload(kind, index, payload);
}

void UpgradeEngine::ReportChipId(const CommandTransport& transport) {
  // When the transport never read a chip id, chip_id() is empty and nothing is reported.
  if (observer_ != nullptr && transport.chip_id()) observer_->OnChipId(*transport.chip_id());
}

void UpgradeEngine::NoteCommandFailure(const CommandTransport& transport) {
  command_failure_ = transport.last_failure();
}

void UpgradeEngine::StoreCaller(void* user_data, MessageCallback callback) {
  command_failure_ = CommandFailure{};  // a procedure or check starts here
  std::lock_guard lock(caller_mutex_);
  user_data_ = user_data;
  callback_ = callback;
}

void UpgradeEngine::SetErrorText(const char* format, ...) {
  // Formatted aside first, so that the error text itself may be one of the arguments.
  char text[kErrorTextCapacity];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  // Both arrays have kErrorTextCapacity bytes and vsnprintf has terminated the text within them,
  // so copying the whole buffer moves the terminator as well.
  std::memcpy(error_text_, text, sizeof(error_text_));
}

void UpgradeEngine::PrintErrorText(const char* format) {
  Print(format, error_text_);
}

const SettingsRecord& UpgradeEngine::record() const {
  // A function-local static gives every engine without settings the same zero-initialised record.
  static const SettingsRecord kEmpty{};
  return settings_ != nullptr ? *settings_ : kEmpty;
}

int UpgradeEngine::CheckWrLoaderPath(const char* path) {
  // An empty path fails here, with its own text, before any file-system query.
  if (path[0] == '\0') {
    SetErrorText("invalid WrLoader file path.\r\n");
    PrintErrorText("[ERR] %s");
    return kEngineBadPath;
  }
  // An empty file would load nothing, and the board would then be told to run it.
  if (!PathExists(path) || IsEmptyRegularFile(path)) {
    SetErrorText("invalid WrLoader file path: %s\r\n", path);
    PrintErrorText("[ERR] %s");
    return kEngineBadPath;
  }
  return kEngineOk;
}

int UpgradeEngine::CheckRows(const RawPartitionEntry (&rows)[kRawPartitionCount]) {
  RowProblem problem = CheckRawPartitionRows(rows);
  if (problem.code != kEngineOk) {
    // The row text already ends in "\r\n", so it is passed through a bare %s.
    SetErrorText("%s", problem.text.c_str());
    PrintErrorText("[ERR] %s");
  }
  return problem.code;
}

void UpgradeEngine::ConsoleHook(void* context, const uint8_t* bytes, int count) {
  auto* engine = static_cast<UpgradeEngine*>(context);
  // A null context, a null buffer or a non-positive count is dropped without touching
  // console_lines_.
  if (engine == nullptr || bytes == nullptr || count <= 0) return;
  std::vector<std::string> lines;
  {
    std::lock_guard lock(engine->console_mutex_);
    // Add returns only the lines these bytes completed; an unfinished tail stays held for the next
    // read or for FlushConsoleText.
    lines = engine->console_lines_.Add(
        std::string_view(reinterpret_cast<const char*>(bytes), static_cast<size_t>(count)));
  }
  // As C strings: a zero byte inside a line ends its text there.
  for (const std::string& line : lines) engine->Deliver(line.c_str());
}

void UpgradeEngine::FlushConsoleText() {
  std::string held;
  {
    std::lock_guard lock(console_mutex_);
    // TakeHeld empties what is held, so a second flush delivers nothing.
    held = console_lines_.TakeHeld();
  }
  if (!held.empty()) Deliver(held.c_str());
}

void UpgradeEngine::SetSerialPhaseLimitMs(uint32_t ms) {
  serial_->SetPhaseLimitMs(ms);
}

}  // namespace tarnbell
