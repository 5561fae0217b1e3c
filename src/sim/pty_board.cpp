/*
 * Presents a SimBoard over the master side of a pseudo-terminal. Start opens the master, opens and
 * holds the slave, makes both raw, makes the master non-blocking, creates an eventfd and starts a
 * thread running Serve. Serve loops ServeOne: read a command block and any out data, let the board
 * execute it, then write a response block with status and checksum, followed by any in data. Every
 * blocking wait polls the master together with the eventfd, so Stop can wake the thread with one
 * eventfd write and then join it. Writes from the thread and from PrintConsole are serialised by
 * write_mutex_.
 */
#include "sim/pty_board.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <span>
#include <system_error>
#include <vector>

#include "common/byte_order.h"
#include "common/word_checksum.h"
#include "protocol/command_request.h"
#include "sim/sim_board.h"

namespace tarnbell {
namespace {

// Byte offset of the status in a response block; bit 0x80 of the request's second byte marks an in
// command.
constexpr int kStatusOffset = 13;
constexpr uint8_t kInCommandBit = 0x80;

// cfmakeraw turns off echo, line editing and byte translation. Returns false if the attributes
// cannot be read or set.
bool MakeRaw(int fd) {
  termios tio{};
  if (::tcgetattr(fd, &tio) != 0) return false;
  ::cfmakeraw(&tio);
  return ::tcsetattr(fd, TCSANOW, &tio) == 0;
}

// Resets the descriptor to -1, so a second call is a no-op and Stop can run twice.
void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Waits until `fd` is ready for `events` or the stop eventfd fires. False on stop or error.
bool WaitFor(int fd, short events, int stop_fd) {
  for (;;) {
    pollfd fds[2] = {{fd, events, 0}, {stop_fd, POLLIN, 0}};
    // No timeout: only readiness of fd or the stop eventfd ends the wait.
    int ready = ::poll(fds, 2, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // Stop is checked before readiness, so it wins even when data is also waiting. The eventfd is
    // never read, so after Stop every later wait returns false at once.
    if (fds[1].revents != 0) return false;
    if (fds[0].revents & events) return true;
    if (fds[0].revents & (POLLERR | POLLNVAL)) return false;
    // POLLHUP alone: nobody has the slave open (cannot happen while we hold it); wait again.
  }
}

}  // namespace

PtyBoard::PtyBoard(SimBoard& board) : board_(board) {}

PtyBoard::~PtyBoard() {
  Stop();
}

bool PtyBoard::Start() {
  // A second Start while running is refused.
  if (master_fd_ >= 0) return false;
  master_fd_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_fd_ < 0) return false;
  const char* name = nullptr;
  // Each step runs only if the previous one succeeded. Otherwise name stays null, slave_fd_ stays
  // -1, and ready below becomes false.
  if (::grantpt(master_fd_) == 0 && ::unlockpt(master_fd_) == 0) name = ::ptsname(master_fd_);
  if (name != nullptr) slave_path_ = name;
  if (name != nullptr) slave_fd_ = ::open(slave_path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  stop_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  // Both sides raw: the line discipline must neither echo nor translate a single byte, not even
  // before the host has opened the slave and set its own modes.
  bool ready = slave_fd_ >= 0 && stop_fd_ >= 0 && MakeRaw(master_fd_) && MakeRaw(slave_fd_) &&
               ::fcntl(master_fd_, F_SETFL, ::fcntl(master_fd_, F_GETFL) | O_NONBLOCK) == 0;
  if (ready) {
    // Reset before the thread starts, so an object that was stopped can be started again and
    // counts bytes from zero.
    stopping_.store(false);
    bytes_received_.store(0);
    try {
      thread_ = std::thread(&PtyBoard::Serve, this);
    } catch (const std::system_error&) {
      ready = false;
    }
  }
  // Cleans up whatever was opened; CloseFd skips descriptors that are still -1.
  if (!ready) {
    CloseFd(stop_fd_);
    CloseFd(slave_fd_);
    CloseFd(master_fd_);
    slave_path_.clear();
    return false;
  }
  // fault_plan returns a copy. The chatter is written from this thread, after the serving thread
  // has started, under write_mutex_.
  std::string chatter = board_.fault_plan().console_chatter;
  if (!chatter.empty()) PrintConsole(chatter);
  return true;
}

void PtyBoard::Stop() {
  if (master_fd_ < 0) return;
  stopping_.store(true);
  uint64_t one = 1;
  // Writing the eventfd wakes the thread's poll; the write's result is ignored.
  [[maybe_unused]] ssize_t n = ::write(stop_fd_, &one, sizeof one);
  // The thread is joined before any descriptor is closed, so it never touches a closed or reused
  // descriptor.
  if (thread_.joinable()) thread_.join();
  CloseFd(stop_fd_);
  CloseFd(slave_fd_);
  CloseFd(master_fd_);
  slave_path_.clear();
}

bool PtyBoard::PrintConsole(std::string_view text) {
  if (master_fd_ < 0 || stopping_.load()) return false;
  std::lock_guard lock(write_mutex_);
  return WriteAll(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

bool PtyBoard::WriteAll(const uint8_t* bytes, size_t count) {
  size_t done = 0;
  while (done < count) {
    // The master is non-blocking, so partial writes and EAGAIN occur. EAGAIN waits for POLLOUT; a
    // zero result or any other error fails.
    ssize_t n = ::write(master_fd_, bytes + done, count - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      if (!WaitFor(master_fd_, POLLOUT, stop_fd_)) return false;
    } else {
      return false;
    }
  }
  return true;
}

bool PtyBoard::ReadExact(uint8_t* buffer, size_t count) {
  size_t done = 0;
  while (done < count) {
    ssize_t n = ::read(master_fd_, buffer + done, count - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      // Counts every byte read from the host, both command blocks and out data.
      bytes_received_.fetch_add(static_cast<uint64_t>(n));
    } else if (n < 0 && (errno == EAGAIN || errno == EIO || errno == EINTR)) {
      // EIO: the host closed the slave; our own slave descriptor keeps the pair alive.
      if (!WaitFor(master_fd_, POLLIN, stop_fd_)) return false;
    } else {
      return false;
    }
  }
  return true;
}

void PtyBoard::Serve() {
  // Ends on Stop or on the first read or write failure. The descriptors then stay open until Stop.
  while (!stopping_.load() && ServeOne()) {
  }
}

bool PtyBoard::ServeOne() {
  uint8_t block[kCommandBlockSize];
  if (!ReadExact(block, sizeof block)) return false;
  std::span<const uint8_t, kCommandBlockSize> block_view(block);
  const uint8_t direction = (block[1] & kInCommandBit) ? kDirectionIn : kDirectionOut;
  // The board sizes the data phase for both directions, so data also serves as the buffer for in
  // data.
  const uint32_t length = board_.ExpectedDataLength(block_view);
  std::vector<uint8_t> data(length);
  if (direction == kDirectionOut && length != 0 && !ReadExact(data.data(), length)) return false;

  // Captured before Execute so that a RUN which restarted the board is detected afterwards.
  const uint32_t restarts_before = board_.restart_count();
  SimCommandResult result = board_.Execute(block_view, direction, data.data(), length);
  if (result.status == SimStatus::kOffline || result.fault == SimTransportFault::kSilence) {
    // Nothing is written, so the host sees no answer at all.
    return true;  // nobody answers
  }
  uint8_t response[kCommandBlockSize] = {};
  response[0] = block[0];
  response[1] = block[1];
  bool failed = result.status != SimStatus::kOk;
  if (result.fault == SimTransportFault::kNonZeroStatus) {
    // The fault value becomes the status byte, with 0 mapped to 1 so the status stays failing.
    response[kStatusOffset] =
        result.fault_value == 0 ? 1 : static_cast<uint8_t>(result.fault_value);
    failed = true;
  } else if (failed) {
    response[kStatusOffset] = 1;
  }
  // The checksum is computed while bytes 14..15 are still zero and is stored little-endian there.
  WriteLe16(response + 14, WordIndexChecksum(std::span<const uint8_t>(response, sizeof response)));
  if (result.fault == SimTransportFault::kCorruptChecksum ||
      (failed && wrong_checksum_on_failure_.load())) {
    // Flipping bits of the stored checksum makes it mismatch while the rest of the block stays
    // intact.
    response[14] ^= 0x5A;
  }

  size_t response_size = sizeof response;
  if (result.fault == SimTransportFault::kShortResponse) {
    // For example, a fault value of 5 sends only the first 5 bytes; values above the block size
    // send the whole block.
    response_size = std::min<size_t>(result.fault_value, sizeof response);
  }
  size_t data_size = 0;
  // Data follows only a successful, complete response to an in command. kShortData trims it, for
  // example to 3 of 4 bytes when the value is 3.
  if (!failed && response_size == sizeof response && direction == kDirectionIn) {
    data_size = length;
    if (result.fault == SimTransportFault::kShortData) {
      data_size = std::min<size_t>(result.fault_value, length);
    }
  }
  // The lock is held across response, data and chatter, so console text from PrintConsole cannot
  // land inside an answer.
  std::lock_guard lock(write_mutex_);
  if (!WriteAll(response, response_size) || !WriteAll(data.data(), data_size)) return false;
  // RUN started the write-loader: like the real thing it greets the console once it is up.
  if (board_.restart_count() != restarts_before) {
    const std::string chatter = board_.fault_plan().console_chatter;
    return WriteAll(reinterpret_cast<const uint8_t*>(chatter.data()), chatter.size());
  }
  return true;
}

}  // namespace tarnbell
