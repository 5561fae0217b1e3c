// The serial port on termios and poll(): works on real UARTs, USB serial adapters and
// pseudo-terminals alike.
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <system_error>
#include <utility>

#include "common/clock.h"
#include "common/debug_channel.h"
#include "common/unique_fd.h"
#include "serial/serial_port.h"
#include "serial/terminal_open.h"

namespace tarnbell {
namespace {

bool ApplyLineSettings(int fd) {
  termios tio{};
  if (::tcgetattr(fd, &tio) != 0) return false;
  ::cfmakeraw(&tio);
  tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
  tio.c_cflag |= CS8 | CLOCAL | CREAD;
  tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK);
  // With O_NONBLOCK, VMIN 1 makes an empty queue read as EAGAIN; VMIN 0 would read as 0 bytes,
  // which is indistinguishable from a hang-up.
  tio.c_cc[VMIN] = 1;
  tio.c_cc[VTIME] = 0;
  if (::cfsetispeed(&tio, B115200) != 0 || ::cfsetospeed(&tio, B115200) != 0) return false;
  return ::tcsetattr(fd, TCSANOW, &tio) == 0;
}

class TtyLines : public ModemLines {
 public:
  int Set(int fd, int lines, bool up) override {
    int bits = 0;
    if (lines & kLineDtr) bits |= TIOCM_DTR;
    if (lines & kLineRts) bits |= TIOCM_RTS;
    return ::ioctl(fd, up ? TIOCMBIS : TIOCMBIC, &bits) == 0 ? 0 : errno;
  }
};

const char* LineNames(int lines) {
  if ((lines & kLineDtr) && (lines & kLineRts)) return "DTR and RTS";
  return (lines & kLineDtr) ? "DTR" : "RTS";
}

int PollMs(uint32_t ms) {
  return ms > static_cast<uint32_t>(INT_MAX) ? INT_MAX : static_cast<int>(ms);
}

}  // namespace

ModemLines& TtyModemLines() {
  // Holds no data (it only issues the ioctls), so one shared object is safe everywhere.
  static TtyLines lines;
  return lines;
}

SerialPort::SerialPort() = default;

SerialPort::~SerialPort() {
  Close();
}

int SerialPort::Open(const char* name) {
  if (fd_.valid()) {
    DebugPrintf("SerialPort::Open(%s): already open\r\n", name ? name : "");
    return 0;
  }
  std::string path;
  if (name == nullptr || !ResolveSerialPortPath(name, path)) {
    DebugPrintf("SerialPort::Open: unusable port name\r\n");
    return 0;
  }
  auto fail = [&](const std::string& step, int error) {
    RecordError(error);
    DebugPrintf("SerialPort::Open(%s): %s failed, errno %d (%s)\r\n", path.c_str(), step.c_str(),
                error, std::strerror(error));
    return 0;
  };
  std::string why;
  UniqueFd port = OpenTerminal(path, &why);
  if (port.get() < 0) return fail(why, errno);
  if (!::isatty(port.get())) return fail("isatty", errno);
  // Nobody else may open the port while a board is being written: TIOCEXCL keeps other openers
  // out, the lock also keeps out privileged programs that honour it.
  if (::flock(port.get(), LOCK_EX | LOCK_NB) != 0) return fail("flock", errno);
  if (::ioctl(port.get(), TIOCEXCL) != 0) return fail("TIOCEXCL", errno);
  // The tty layer raised DTR and RTS at open; both go down as soon as the port is ours.
  DriveLines(port.get(), kLineDtr | kLineRts, false);
  if (!ApplyLineSettings(port.get())) return fail("line settings", errno);
  ::tcflush(port.get(), TCIOFLUSH);
  UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (wake.get() < 0) return fail("eventfd", errno);

  connected_.store(true);
  reader_running_.store(true);
  try {
    reader_ = std::thread(&SerialPort::ReaderLoop, this, port.get(), wake.get());
  } catch (const std::system_error& e) {
    connected_.store(false);
    reader_running_.store(false);
    return fail("reader thread", e.code().value());
  }
  fd_ = std::move(port);
  wake_fd_ = std::move(wake);
  device_path_ = path;
  // DTR goes up only once the reader thread runs, so the board's first words are not lost.
  DriveLines(fd_.get(), kLineDtr, true);
  return 1;
}

int SerialPort::Close() {
  if (!fd_.valid()) return 0;
  connected_.store(false);
  Wake();
  if (reader_.joinable()) reader_.join();
  DriveLines(fd_.get(), kLineDtr, false);
  ::tcflush(fd_.get(), TCIOFLUSH);
  // The exclusive flag belongs to the tty, not to this descriptor: if another descriptor keeps
  // the tty open (a pseudo-terminal's owner), a set flag would lock us out of the next Open.
  ::ioctl(fd_.get(), TIOCNXCL);
  ReleaseDescriptors();
  return 1;
}

// Pseudo-terminals have no modem lines and refuse with ENOTTY; that is no reason to fail, so
// every refusal is only logged.
void SerialPort::DriveLines(int port_fd, int lines, bool up) {
  const int error = modem_lines_->Set(port_fd, lines, up);
  if (error != 0) {
    DebugPrintf("SerialPort: %s %s refused, errno %d (%s)\r\n", up ? "raising" : "dropping",
                LineNames(lines), error, std::strerror(error));
  }
}

void SerialPort::ReleaseDescriptors() {
  fd_.reset();
  wake_fd_.reset();
}

void SerialPort::Wake() const {
  if (!wake_fd_.valid()) return;
  uint64_t one = 1;
  // A full counter already means a pending wake-up; nothing else can go wrong here.
  [[maybe_unused]] ssize_t n = ::write(wake_fd_.get(), &one, sizeof one);
}

void SerialPort::ReaderLoop(int port_fd, int wake_fd) {
  bool hung_up = false;
  while (connected_.load()) {
    // In command mode the port stays out of the poll set: queued bytes keep POLLIN set, and they
    // belong to ReadWithTimeout. SetDeliveryMode wakes this loop to look again.
    bool watch_port = !hung_up && (delivery_mode_.load() & kModeDeliver) != 0;
    pollfd fds[2] = {{wake_fd, POLLIN, 0}, {port_fd, POLLIN, 0}};
    int ready = ::poll(fds, watch_port ? 2 : 1, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      RecordError(errno);
      DebugPrintf("SerialPort reader: poll failed, errno %d\r\n", errno);
      break;
    }
    if (fds[0].revents & POLLIN) {
      uint64_t count;
      [[maybe_unused]] ssize_t n = ::read(wake_fd, &count, sizeof count);
    }
    if (!connected_.load()) break;
    if (watch_port && fds[1].revents != 0) {
      bool alive = DrainToHook(port_fd);
      if (!alive ||
          (fds[1].revents & (POLLHUP | POLLERR | POLLNVAL) && !(fds[1].revents & POLLIN))) {
        hung_up = true;
        DebugOutput("SerialPort reader: the other side hung up\r\n");
      }
    }
  }
  reader_running_.store(false);
}

bool SerialPort::DrainToHook(int port_fd) {
  uint8_t buffer[kReaderBlockSize];
  while (connected_.load()) {
    ssize_t n;
    {
      std::lock_guard lock(read_mutex_);
      if ((delivery_mode_.load() & kModeDeliver) == 0) return true;
      n = ::read(port_fd, buffer, sizeof buffer);
    }
    if (n > 0) {
      std::lock_guard lock(hook_mutex_);
      if (hook_ != nullptr) hook_(hook_context_, buffer, static_cast<int>(n));
      continue;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    if (errno == EAGAIN) return true;
    RecordError(errno);
    return false;
  }
  return true;
}

int SerialPort::ReadWithTimeout(uint8_t* buffer, size_t count, uint32_t timeout_ms) {
  if (!fd_.valid() || buffer == nullptr || count == 0) return 0;
  Clock& clock = SystemClock();
  const uint32_t start = clock.NowMs();
  size_t total = 0;
  while (total < count) {
    ssize_t n = ::read(fd_.get(), buffer + total, count - total);
    if (n > 0) {
      total += static_cast<size_t>(n);
      continue;
    }
    if (n == 0) break;  // the other side hung up: nothing more will come
    if (errno == EINTR) continue;
    if (errno != EAGAIN) {
      RecordError(errno);
      break;
    }
    const uint32_t elapsed = clock.NowMs() - start;  // unsigned: tick wrap-around is harmless
    if (elapsed >= timeout_ms) break;
    pollfd p{fd_.get(), POLLIN, 0};
    int ready = ::poll(&p, 1, PollMs(timeout_ms - elapsed));
    if (ready < 0 && errno != EINTR) {
      RecordError(errno);
      break;
    }
    if (ready > 0 && !(p.revents & POLLIN)) break;  // hang-up or error without data
  }
  return static_cast<int>(total);
}

int SerialPort::Write(const uint8_t* bytes, size_t count) {
  if (!fd_.valid()) return 0;
  if (count == 0) return 1;
  if (bytes == nullptr) return 0;
  Clock& clock = SystemClock();
  uint32_t last_progress = clock.NowMs();
  size_t done = 0;
  while (done < count) {
    ssize_t n = ::write(fd_.get(), bytes + done, count - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      last_progress = clock.NowMs();
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) {
      RecordError(errno);
      DebugPrintf("SerialPort::Write: errno %d after %zu of %zu bytes\r\n", errno, done, count);
      return 0;
    }
    const uint32_t stalled = clock.NowMs() - last_progress;
    if (stalled >= write_stall_limit_ms_) {
      RecordError(ETIMEDOUT);
      DebugPrintf("\nProbable Write Timeout: Total of %ld bytes sent", static_cast<long>(done));
      return 0;
    }
    pollfd p{fd_.get(), POLLOUT, 0};
    int ready = ::poll(&p, 1, PollMs(write_stall_limit_ms_ - stalled));
    if (ready < 0 && errno != EINTR) {
      RecordError(errno);
      return 0;
    }
    if (ready > 0 && !(p.revents & POLLOUT)) {
      RecordError(EIO);
      DebugPrintf("SerialPort::Write: port hung up after %zu of %zu bytes\r\n", done, count);
      return 0;
    }
  }
  return 1;
}

void SerialPort::PurgeReceive() {
  if (fd_.valid()) ::tcflush(fd_.get(), TCIFLUSH);
}

}  // namespace tarnbell
