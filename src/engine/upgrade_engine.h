#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "engine/assembled_package.h"
#include "engine/console_lines.h"
#include "engine/message_callback.h"
#include "engine/result_codes.h"
#include "engine/run_observer.h"
#include "protocol/command_failure.h"
#include "settings/settings_record.h"

namespace tarnbell {

class BoardLocator;
class ByteSource;
class Clock;
class CommandTransport;
class DriveAccess;
class FlashLayout;
class MsdcMoxHost;
class PackageCache;
class SerialCommandTransport;

// Runs one procedure against one board: the all-in-one upgrade over USB, or the raw partition
// write over USB or UART. One engine serves one run on one thread; make it on the stack of the
// thread that uses it and destroy it right after.
//
// Ownership: the engine owns its serial side (port, reader thread, command transport) and closes
// it on destruction. It does not own the attached record and package: the caller keeps both alive
// and unchanged until the procedure returns. The USB procedures make their own host per run.
class UpgradeEngine {
 public:
  static constexpr size_t kMessageCapacity = 4096;    // Print: at most 4095 characters
  static constexpr size_t kErrorTextCapacity = 1024;  // error text: at most 1023 characters
  static constexpr uint64_t kPackageInMemoryLimit = AssembledPackage::kInMemoryLimit;

  // Uses the machine's drives (PlatformDriveAccess) and the real clock.
  UpgradeEngine();
  // Drives and clock for every wait and every OpenDrive of the USB procedures and the UART start
  // wait; both must outlive the engine.
  UpgradeEngine(DriveAccess& drives, Clock& clock);
  ~UpgradeEngine();
  UpgradeEngine(const UpgradeEngine&) = delete;
  UpgradeEngine& operator=(const UpgradeEngine&) = delete;

  // Stores both pointers (nothing is copied). Always 0.
  int Attach(const SettingsRecord* settings, const FlashLayout* package);

  // Formats printf-style (at most 4095 characters, the rest cut) and hands the text to the
  // message callback with the stored user data; without a callback it does nothing. Always 0.
  int Print(const char* format, ...) __attribute__((format(printf, 2, 3)));

  // The latest failure's description. Never cleared: read it only after a non-zero result.
  const char* GetErrorText() const { return error_text_; }
  // The board command behind the latest device failure (its errno, SCSI status and sense where
  // the transport saw them); device_error 0 when the run failed for another reason.
  const CommandFailure& GetCommandFailure() const { return command_failure_; }

  // Steps and transfer progress of the next procedures go to `observer` (null: nowhere); it must
  // outlive them.
  void SetRunObserver(RunObserver* observer) { observer_ = observer; }

  // Package assembly (package_assembly.cpp).
  [[nodiscard]] int check_partition_sources();
  [[nodiscard]] int make_package_file(const char* output_path);  // creates or replaces the file
  // The package for the attached settings, in memory when it has at most `in_memory_limit`
  // bytes, else in an unnamed temporary file (never in the working directory).
  [[nodiscard]] int AssemblePackage(std::shared_ptr<const AssembledPackage>* package,
                                    uint64_t in_memory_limit = kPackageInMemoryLimit);
  // What the package is built from (bin path, enabled rows, each file's path, size and
  // modification time): two equal keys give the same package.
  std::string PackageInputsKey() const;
  // The USB upgrade takes its package from `cache` (null: it assembles its own); the cache must
  // outlive the procedures.
  void SetPackageCache(PackageCache* cache) { package_cache_ = cache; }
  // The package the latest UsbUpgrade assembled or took from its cache (null before one), for a
  // caller that records what was sent: read it back with ReadAt. Procedure thread only.
  const std::shared_ptr<const AssembledPackage>& sent_package() const { return sent_package_; }

  // Where the USB procedures look for their board after it restarts; null (the default): on the
  // letter they started on. Not owned; set before a procedure.
  void SetBoardLocator(BoardLocator* locator) { locator_ = locator; }
  // USB procedures (usb_procedures.cpp). `letter` is 'A'..'Z'.
  [[nodiscard]] int CheckUsbUpgrade(void* user_data, MessageCallback callback);
  [[nodiscard]] int UsbUpgrade(void* user_data, MessageCallback callback, char letter);
  [[nodiscard]] int CheckUsbPartitionWrite(void* user_data, MessageCallback callback);
  [[nodiscard]] int UsbPartitionWrite(void* user_data, MessageCallback callback, char letter);

  // UART procedure (uart_procedure.cpp).
  [[nodiscard]] int CheckUartPartitionWrite(void* user_data, MessageCallback callback);
  [[nodiscard]] int UartPartitionWrite(void* user_data, MessageCallback callback);

  // The serial port's receive hook: forwards the board's console text to this engine's callback
  // line by line, each line whole ("\n" included) however the reads cut it; a zero byte ends
  // its line's text there. An unfinished line is held until its end arrives, or until the port
  // closes (a run starting on this engine, or its destruction), which passes it on as it
  // stands: the callback must stay usable until then. `context` is the engine that installed
  // it. Runs on the reader thread.
  static void ConsoleHook(void* context, const uint8_t* bytes, int count);

  // Tests shorten the serial receive-phase limit (15 s by default).
  void SetSerialPhaseLimitMs(uint32_t ms);
  // Tests look at the serial side (is the port open?).
  SerialCommandTransport& serial() { return *serial_; }

 private:
  void StoreCaller(void* user_data, MessageCallback callback);
  // Hands `text` to the stored callback, if any.
  void Deliver(const char* text);
  // After the port has closed: the board's unfinished console line goes out as it stands.
  void FlushConsoleText();
  void SetErrorText(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void PrintErrorText(const char* format);  // format has one %s for the error text
  // The attached record, or an empty one when nothing is attached (every check then fails).
  const SettingsRecord& record() const;
  [[nodiscard]] int CheckWrLoaderPath(const char* path);
  // The package at bin_path opened afresh when the attached layout is all-in-one, else nothing.
  std::optional<FlashLayout> OpenPrivateLayout() const;
  [[nodiscard]] int CheckPartitionSources(const std::optional<FlashLayout>& layout);
  // Where BuildPackage puts the package: the file at `path`, else memory or an unnamed file.
  struct PackageTarget {
    const char* path = nullptr;
    uint64_t in_memory_limit = 0;
  };
  // Builds the package into `target`; without a path it is handed over in *package.
  [[nodiscard]] int BuildPackage(const PackageTarget& target,
                                 std::shared_ptr<const AssembledPackage>* package);
  [[nodiscard]] int CheckRows(const RawPartitionEntry (&rows)[kRawPartitionCount]);
  // Writes each enabled row with its own FlashWrite over `transport`; lines start with `prefix`,
  // and a failed FlashWrite returns `failed_code` (row_writing.cpp).
  [[nodiscard]] int WriteRows(const RawPartitionEntry (&rows)[kRawPartitionCount],
                              CommandTransport& transport, const char* prefix, int failed_code);
  // Tells the observer that a step starts, and routes `transport`'s progress to it.
  void StartStep(StepKind kind, int index, CommandTransport& transport);
  // Tells the observer what the current step is about to send.
  void ReportPayload(StepKind kind, int index, const ByteSource& payload);
  // Tells the observer the chip id `transport` read when it reached the board.
  void ReportChipId(const CommandTransport& transport);
  // Keeps what `transport` saw of the command that just failed.
  void NoteCommandFailure(const CommandTransport& transport);
  // After SendWriteLoader: waits for the board to come back as the write-loader's drive.
  [[nodiscard]] int ReconnectWait(MsdcMoxHost& host, char letter);
  // The lines the USB start prints (each whole, after `prefix`); the two USB procedures word
  // them apart.
  struct UsbStartTexts {
    std::string prefix;
    const char* connecting;
    const char* prepare;
    const char* upload;
    const char* wait;
  };
  // Both USB procedures start alike: open the board on `letter`, send it the write-loader at
  // `loader_path`, and wait for it to come back as the write-loader's drive.
  [[nodiscard]] int StartWriteLoaderOverUsb(MsdcMoxHost& host, char letter,
                                            const std::string& loader_path,
                                            const UsbStartTexts& texts);

  const SettingsRecord* settings_ = nullptr;
  const FlashLayout* package_ = nullptr;
  char error_text_[kErrorTextCapacity] = {};
  CommandFailure command_failure_;         // procedure thread only
  RunObserver* observer_ = nullptr;        // set before a procedure, read on its thread
  BoardLocator* locator_ = nullptr;        // set before a procedure, used on its thread
  PackageCache* package_cache_ = nullptr;  // set before a procedure, read on its thread
  std::shared_ptr<const AssembledPackage> sent_package_;  // procedure thread only

  // Protects user_data_ and callback_: written by the procedure thread, read by the serial
  // reader thread in ConsoleHook.
  mutable std::mutex caller_mutex_;
  void* user_data_ = nullptr;
  MessageCallback callback_ = nullptr;

  // Protects console_lines_: the serial reader thread adds to it in ConsoleHook; the procedure
  // thread empties it once the port is closed.
  std::mutex console_mutex_;
  ConsoleLines console_lines_;

  DriveAccess& drives_;
  Clock& clock_;
  std::unique_ptr<SerialCommandTransport> serial_;
};

}  // namespace tarnbell
