#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace tarnbell {

class SimBoard;

// A simulated board's serial face: the master side of a pseudo-terminal and a thread that speaks
// the serial framing against a SimBoard. The program opens slave_path() with its real SerialPort.
// Per exchange the thread reads the 16-byte block and, for an out command, the data phase sized
// by the board; then answers a 16-byte response block (status at byte 13, word-index checksum at
// 14..15) followed, on success, by the in data phase. The board's transport faults shape the
// answer: silence, a response cut short, a wrong checksum, a failing status, a short data phase.
// The SimBoard is not owned and must outlive this object.
class PtyBoard {
 public:
  explicit PtyBoard(SimBoard& board);
  ~PtyBoard();  // Stop
  PtyBoard(const PtyBoard&) = delete;
  PtyBoard& operator=(const PtyBoard&) = delete;

  // Makes the pseudo-terminal (both sides raw), prints the fault plan's console chatter and starts
  // the thread. The chatter is printed again right after the answer to a RUN that started the
  // write-loader. False when the pseudo-terminal cannot be made or the board already runs.
  bool Start();
  // Wakes and joins the thread and closes the pseudo-terminal. Safe to call twice.
  void Stop();

  // "/dev/pts/N" while started.
  const std::string& slave_path() const { return slave_path_; }

  // Console text from the board (a boot banner, ANSI colours and all), written at once from the
  // calling thread; never in the middle of a response. False when stopped or the host never
  // takes the bytes.
  bool PrintConsole(std::string_view text);

  // Failing statuses are answered with a wrong checksum too, like a board whose error path
  // forgets to sum the block.
  void SetWrongChecksumOnFailure(bool on) { wrong_checksum_on_failure_.store(on); }

  // Every byte the host has sent since Start.
  uint64_t BytesReceived() const { return bytes_received_.load(); }

 private:
  void Serve();
  bool ServeOne();
  bool ReadExact(uint8_t* buffer, size_t count);
  bool WriteAll(const uint8_t* bytes, size_t count);  // caller holds write_mutex_

  SimBoard& board_;
  int master_fd_ = -1;  // non-blocking; waits go through poll() with stop_fd_
  int slave_fd_ = -1;   // held open so the master never sees a hang-up between host opens
  int stop_fd_ = -1;    // eventfd: Stop wakes every wait of the thread and of PrintConsole
  std::string slave_path_;
  std::thread thread_;

  // Serialises writes to the master side: responses from the thread, console text from callers.
  std::mutex write_mutex_;
  // Set by Stop; read by the thread and by PrintConsole.
  std::atomic<bool> stopping_{false};
  // Read by the thread when it answers a failing status.
  std::atomic<bool> wrong_checksum_on_failure_{false};
  // Counted by the thread, read by tests.
  std::atomic<uint64_t> bytes_received_{0};
};

}  // namespace tarnbell
