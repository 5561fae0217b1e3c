#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tarnbell::testing {

// A bare pseudo-terminal for driving a SerialPort from the test's side: the test writes the
// "board's" bytes into the master and reads what the port sent. Both sides are raw; a slave
// descriptor is held so the master outlives the port's own opens and closes.
class PtyPair {
 public:
  PtyPair() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
    path_ = ::ptsname(master_);
    hold_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    for (int fd : {master_, hold_}) {
      termios tio{};
      ::tcgetattr(fd, &tio);
      ::cfmakeraw(&tio);
      ::tcsetattr(fd, TCSANOW, &tio);
    }
  }
  ~PtyPair() {
    CloseMaster();
    if (hold_ >= 0) ::close(hold_);
  }
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  bool ok() const { return master_ >= 0 && hold_ >= 0; }
  const std::string& path() const { return path_; }

  void Send(const std::string& text) { Send(std::vector<uint8_t>(text.begin(), text.end())); }
  void Send(const std::vector<uint8_t>& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
      if (n <= 0) return;
      done += static_cast<size_t>(n);
    }
  }

  // Whatever the port sent, waiting up to `limit_ms` for each piece until `count` bytes are in.
  std::vector<uint8_t> Receive(size_t count, int limit_ms = 2000) {
    std::vector<uint8_t> bytes(count);
    size_t done = 0;
    while (done < count) {
      pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, limit_ms) <= 0) break;
      ssize_t n = ::read(master_, bytes.data() + done, count - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    bytes.resize(done);
    return bytes;
  }

  // The board goes away: the port sees a hang-up once the held slave is gone too.
  void HangUp() {
    CloseMaster();
    if (hold_ >= 0) ::close(hold_);
    hold_ = -1;
  }

 private:
  void CloseMaster() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }

  int master_ = -1;
  int hold_ = -1;
  std::string path_;
};

}  // namespace tarnbell::testing
