#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "common/unique_fd.h"
#include "serial/modem_lines.h"

namespace tarnbell {

// One serial port (a real UART, a USB serial adapter or a pseudo-terminal) at 115200 8N1, raw,
// without flow control, with a reader thread that hands the board's console text to a receive
// hook. The command transport builds on the block write and the timed exact-count read.
//
// Threads: the owner's thread calls Open, Close, Write, ReadWithTimeout, PurgeReceive and the
// setters; the reader thread (started by Open, joined by Close) only reads the port and calls the
// hook. The hook's context must outlive the open port: Close (or destroy) the port before anything
// the hook reaches is destroyed.
class SerialPort {
 public:
  // Receives console bytes on the reader thread. The bytes are valid only during the call and are
  // not NUL-terminated; count is 1..kReaderBlockSize.
  using ReceiveHook = void (*)(void* context, const uint8_t* bytes, int count);

  static constexpr size_t kMaxPortNameLength = 31;  // the settings field holds 32 bytes
  static constexpr int kReaderBlockSize = 1024;
  // Delivery modes: with bit 0 set the reader thread reads and delivers; with kModeCommand it
  // leaves every byte queued for ReadWithTimeout.
  static constexpr int kModeDeliver = 1;
  static constexpr int kModeCommand = 2;
  static constexpr uint32_t kDefaultWriteStallLimitMs = 5000;

  SerialPort();
  virtual ~SerialPort();  // closes the port like Close
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  // Opens the port named by a settings value (see ResolveSerialPortPath) when it is a terminal
  // (see OpenTerminal), lowers DTR and RTS, applies the line settings, purges both directions,
  // starts the reader thread and then raises DTR; RTS stays low. 1 on success; 0 on any failure,
  // with the port left closed and ready for another Open.
  int Open(const char* name);
  // Wakes and joins the reader thread, lowers DTR, purges both directions and closes. 1 when the
  // port was open, 0 otherwise.
  int Close();
  bool IsOpen() const { return fd_.valid(); }

  // Writes all `count` bytes, waiting in poll() while the port's queue is full. 1 when everything
  // was written; 0 when the port is not open, a write fails, or the port takes no byte for the
  // write stall limit (the text "Probable Write Timeout" goes to the debug channel).
  int Write(const uint8_t* bytes, size_t count);
  // Blocks until `count` bytes are in `buffer`, the time limit has passed, or the other side hung
  // up; returns the number of bytes read (0..count). Waits in poll(), never spins.
  int ReadWithTimeout(uint8_t* buffer, size_t count, uint32_t timeout_ms);
  // Drops what has been received and not yet read.
  void PurgeReceive();

  // When this returns, the reader thread no longer reads for the old mode: after switching to
  // kModeCommand no byte that arrives later is taken from the port by the reader thread.
  void SetDeliveryMode(int mode);
  int DeliveryMode() const { return delivery_mode_.load(); }

  // Set before Open. When this returns, the previous hook is not running and will not be called
  // again. Must not be called from inside the hook.
  void SetReceiveHook(ReceiveHook hook, void* context);

  // The latest I/O error as "<CE-%u>" with the errno; empty until one happens. Never cleared.
  std::string LastErrorText() const;
  // True while the reader thread runs (from Open until Close has joined it).
  bool ReaderThreadRunning() const { return reader_running_.load(); }
  // The device path the last successful Open used.
  const std::string& device_path() const { return device_path_; }

  // Who sets DTR and RTS (the tty itself by default). Set before Open; `lines` must outlive the
  // port's use of it.
  void SetModemLines(ModemLines& lines) { modem_lines_ = &lines; }

  // How long Write waits for the port to take another byte before it gives up.
  void SetWriteStallLimitMs(uint32_t ms) { write_stall_limit_ms_ = ms; }

 private:
  void ReaderLoop(int port_fd, int wake_fd);
  bool DrainToHook(int port_fd);  // false when the other side hung up
  void RecordError(int error_number);
  void Wake() const;
  void ReleaseDescriptors();
  void DriveLines(int port_fd, int lines, bool up);

  UniqueFd fd_;       // the open port; only the owner's thread changes it
  UniqueFd wake_fd_;  // eventfd in the reader thread's poll set
  std::thread reader_;
  std::string device_path_;
  uint32_t write_stall_limit_ms_ = kDefaultWriteStallLimitMs;
  ModemLines* modem_lines_ = &TtyModemLines();  // only the owner's thread uses it

  // Cleared by Close to stop the reader thread.
  std::atomic<bool> connected_{false};
  // Set by Open before the reader thread starts, cleared by the thread as it ends.
  std::atomic<bool> reader_running_{false};
  // Who consumes received bytes (see kModeDeliver). Written under read_mutex_.
  std::atomic<int> delivery_mode_{kModeCommand};

  // Held by the reader thread from its look at the delivery mode until its read() returns, and
  // by SetDeliveryMode while it stores the mode, so a mode switch never races a read in flight.
  std::mutex read_mutex_;
  // Protects hook_ and hook_context_; held by the reader thread while the hook runs.
  std::mutex hook_mutex_;
  ReceiveHook hook_ = nullptr;
  void* hook_context_ = nullptr;
  // Protects last_error_, written by both threads.
  mutable std::mutex error_mutex_;
  std::string last_error_;
};

// The device path for a port setting: an absolute path as it stands ("/dev/pts/7"), "COMn" (any
// case, n >= 1) as "/dev/ttyS<n-1>", any other name under "/dev/" ("ttyUSB0"). False for an
// empty name or one longer than SerialPort::kMaxPortNameLength characters.
bool ResolveSerialPortPath(std::string_view name, std::string& path);

}  // namespace tarnbell
