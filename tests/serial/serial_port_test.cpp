/*
 * Tests SerialPort on real pseudo-terminals: name resolution, open and close rules, refusing paths
 * that are no terminal without opening them, the order of modem-line changes, handing received
 * bytes to the hook, timed reads and writes. PtyPair plays the board's side, ReceiveLog collects
 * what the hook receives, and DebugCapture swaps the debug sink for one scope. OpenWatch uses
 * inotify to show a refused path in a private folder was never opened or written.
 */
#include "serial/serial_port.h"
#include "fixtures/package_builder.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "common/debug_channel.h"
#include "serial/pty_pair.h"
#include "serial/receive_log.h"

namespace tarnbell {
namespace {

using testing::PtyPair;
using testing::ReceiveLog;

// The sink captures `this`, so the destructor must restore the default before the object goes
// away; a capture must outlive every call it records.
struct DebugCapture {
  DebugCapture() {
    SetDebugSinkForTesting([this](std::string_view piece) { text.append(piece); });
  }
  ~DebugCapture() { SetDebugSinkForTesting({}); }
  std::string text;
};

// Absolute paths are kept, bare names get "/dev/", and COMn maps case-insensitively to ttyS(n-1),
// e.g. com12 to /dev/ttyS11. COM0, the empty name and names of 32 characters are refused; "COMX"
// has no number and is treated as a plain name.
TEST(ResolveSerialPortPath, MapsSettingsNamesToDevicePaths) {
  struct Case {
    std::string name;
    bool ok;
    std::string path;
  };
  const std::string longest(31, 'x');
  const Case cases[] = {
      {"/dev/pts/7", true, "/dev/pts/7"},
      {"ttyUSB0", true, "/dev/ttyUSB0"},
      {"COM1", true, "/dev/ttyS0"},
      {"com12", true, "/dev/ttyS11"},
      {"COMX", true, "/dev/COMX"},
      {longest, true, "/dev/" + longest},
      {"COM0", false, ""},
      {"", false, ""},
      {std::string(32, 'x'), false, ""},
  };
  for (const Case& c : cases) {
    // Preset so a successful call must overwrite it; on failure the output is not checked.
    std::string path = "unchanged";
    EXPECT_EQ(ResolveSerialPortPath(c.name, path), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(path, c.path) << c.name;
    }
  }
}

// Close returns 1 only when it actually closed something and 0 otherwise, and it stops the reader
// thread. Reopening, also from a second object, shows nothing of the first open is left holding
// the port.
TEST(SerialPortOpen, CloseReportsWhetherThePortWasOpenAndEndsTheReader) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  SerialPort port;
  EXPECT_EQ(port.Close(), 0);

  ASSERT_EQ(port.Open(pty.path().c_str()), 1);
  EXPECT_TRUE(port.IsOpen());
  EXPECT_TRUE(port.ReaderThreadRunning());
  EXPECT_EQ(port.Close(), 1);
  EXPECT_FALSE(port.IsOpen());
  EXPECT_FALSE(port.ReaderThreadRunning());
  EXPECT_EQ(port.Close(), 0);

  // Closing gives the port up completely: it opens again, here and in another object.
  ASSERT_EQ(port.Open(pty.path().c_str()), 1);
  EXPECT_EQ(port.Close(), 1);
  SerialPort other;
  EXPECT_EQ(other.Open(pty.path().c_str()), 1);
}

// A pseudo-terminal refuses modem control, yet open and close go on and only log that DTR could
// not be raised or dropped.
TEST(SerialPortOpen, PseudoTerminalWithoutModemLinesStillOpens) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  DebugCapture debug;
  SerialPort port;
  ASSERT_EQ(port.Open(pty.path().c_str()), 1);
  EXPECT_NE(debug.text.find("raising DTR refused"), std::string::npos) << debug.text;
  port.Close();
  EXPECT_NE(debug.text.find("dropping DTR refused"), std::string::npos) << debug.text;
}

// Both names are links to the same pseudo-terminal, so only their length differs.
TEST(SerialPortOpen, NameOfThirtyOneCharactersOpensAndLongerIsRefused) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  char dir_template[] = "/tmp/tbXXXXXX";  // 13 characters
  ASSERT_NE(::mkdtemp(dir_template), nullptr);
  const std::string dir = dir_template;
  // With a 13-character folder, 13 + 1 + 17 gives 31 characters and 13 + 1 + 18 gives 32.
  const std::string name31 = dir + "/" + std::string(31 - dir.size() - 1, 'p');
  const std::string name32 = dir + "/" + std::string(32 - dir.size() - 1, 'p');
  ASSERT_EQ(name31.size(), 31u);
  ASSERT_EQ(::symlink(pty.path().c_str(), name31.c_str()), 0);
  ASSERT_EQ(::symlink(pty.path().c_str(), name32.c_str()), 0);

  SerialPort port;
  EXPECT_EQ(port.Open(name32.c_str()), 0);
  EXPECT_FALSE(port.IsOpen());
  EXPECT_EQ(port.Open(name31.c_str()), 1);
  port.Close();
  std::filesystem::remove_all(dir);
}

// Each failed open leaves the object closed with no reader, and the same object then opens the
// pseudo-terminal. A missing path records ENOENT and /dev/null records ENOTTY, while COM0 and the
// empty name fail resolution and record no error text.
TEST(SerialPortOpen, FailedOpenLeavesThePortClosedAndReopenable) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  struct Case {
    std::string name;
    std::string error;  // expected last error text; empty when none is recorded
  };
  const Case cases[] = {
      {"/dev/tarnbell-no-such-port", "<CE-2>"},
      {"/dev/null", "<CE-25>"},  // a device, but no terminal: ENOTTY
      {"COM0", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    SerialPort port;
    EXPECT_EQ(port.Open(c.name.c_str()), 0) << c.name;
    EXPECT_FALSE(port.IsOpen()) << c.name;
    EXPECT_FALSE(port.ReaderThreadRunning()) << c.name;
    EXPECT_EQ(port.LastErrorText(), c.error) << c.name;
    EXPECT_EQ(port.Close(), 0) << c.name;
    EXPECT_EQ(port.Open(pty.path().c_str()), 1) << c.name;
  }
  SerialPort port;
  EXPECT_EQ(port.Open(nullptr), 0);
}

// Watches a folder for files in it being opened or written.
class OpenWatch {
 public:
  // Non-blocking, so Touched returns once the queued events are drained instead of waiting for new
  // ones.
  explicit OpenWatch(const std::string& dir) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_ >= 0) ::inotify_add_watch(fd_, dir.c_str(), IN_OPEN | IN_MODIFY | IN_CLOSE_WRITE);
  }
  ~OpenWatch() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  // The names of the files that saw an event since the last call.
  std::vector<std::string> Touched() {
    std::vector<std::string> names;
    // Aligned so the records can be read in place through inotify_event pointers.
    alignas(inotify_event) char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd_, buffer, sizeof buffer)) > 0) {
      for (char* p = buffer; p < buffer + n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(p);
        names.emplace_back(event->len > 0 ? event->name : "");
        p += sizeof(inotify_event) + event->len;
      }
    }
    return names;
  }

 private:
  int fd_;
};

// A regular file, a FIFO and character devices that are no terminal are all refused with ENOTTY
// and a logged reason, and the watched folder sees no open or write. The file's modification time
// and content stay unchanged. The private null node is only tested when mknod succeeded.
TEST(SerialPortOpen, FileThatIsNoTerminalIsNeverOpened) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  char dir_template[] = "/tmp/tbXXXXXX";
  ASSERT_NE(::mkdtemp(dir_template), nullptr);
  const std::string dir = dir_template;
  const std::string file = dir + "/watchdog";
  { std::ofstream(file) << "keep me"; }
  ASSERT_EQ(::mkfifo((dir + "/fifo").c_str(), 0600), 0);
  // A node of /dev/null's numbers in our own folder, so the watch sees only our opens.
  const bool have_null_node = ::mknod((dir + "/null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
  struct stat before {};
  ASSERT_EQ(::stat(file.c_str(), &before), 0);

  struct Case {
    std::string path;
    std::string why;
  };
  std::vector<Case> cases = {
      {file, "not a character device"},
      {dir + "/fifo", "not a character device"},
      {"/dev/null", "character device 1:3 is no terminal"},
      {"/dev/zero", "character device 1:5 is no terminal"},
  };
  if (have_null_node) cases.push_back({dir + "/null", "character device 1:3 is no terminal"});
  // Created after the folder is set up, so making the file, FIFO and node leaves no events behind.
  OpenWatch watch(dir);
  ASSERT_TRUE(watch.ok());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    DebugCapture debug;
    SerialPort port;
    EXPECT_EQ(port.Open(c.path.c_str()), 0);
    EXPECT_FALSE(port.IsOpen());
    EXPECT_EQ(port.LastErrorText(), "<CE-25>");  // ENOTTY
    EXPECT_NE(debug.text.find(c.path + "): " + c.why), std::string::npos) << debug.text;
    // Only entries of the watched folder can show up here; an empty list means Open examined the
    // path without opening it.
    EXPECT_EQ(watch.Touched(), std::vector<std::string>());
  }
  struct stat after {};
  ASSERT_EQ(::stat(file.c_str(), &after), 0);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  std::ifstream in(file);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep me");

  // A pseudo-terminal opens, also through a link in the same folder.
  const std::string link = dir + "/pty";
  // A link to a terminal in the same folder still opens, so the refusal follows what the path
  // leads to.
  ASSERT_EQ(::symlink(pty.path().c_str(), link.c_str()), 0);
  SerialPort port;
  EXPECT_EQ(port.Open(link.c_str()), 1);
  port.Close();
  std::filesystem::remove_all(dir);
}

// Records each modem-line call and whether the reader thread was running at that moment.
class RecordingLines : public ModemLines {
 public:
  struct Call {
    int lines;
    bool up;
    bool reader_running;
    bool operator==(const Call&) const = default;
    friend std::ostream& operator<<(std::ostream& out, const Call& c) {
      return out << "lines " << c.lines << (c.up ? " up" : " down")
                 << (c.reader_running ? " (reader running)" : "");
    }
  };
  RecordingLines(const SerialPort& port, int refusal) : port_(port), refusal_(refusal) {}
  // Every call answers with the same value: 0 for success, or ENOTTY like a pseudo-terminal.
  int Set(int /*fd*/, int lines, bool up) override {
    calls.push_back({lines, up, port_.ReaderThreadRunning()});
    return refusal_;
  }
  std::vector<Call> calls;

 private:
  const SerialPort& port_;
  const int refusal_;
};

// Both lines go down before the reader thread starts, DTR alone rises once it runs, and DTR drops
// only after it has stopped at close; RTS is never raised. The sequence is the same whether or not
// the lines are refused.
TEST(SerialPortModemLines, BothGoDownAtOpenDtrRisesOnceTheReaderRunsAndDropsAtClose) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  using Call = RecordingLines::Call;
  // A port that refuses modem control (a pseudo-terminal) still opens and closes.
  for (int refusal : {0, ENOTTY}) {
    SCOPED_TRACE(refusal);
    SerialPort port;
    RecordingLines lines(port, refusal);
    port.SetModemLines(lines);
    ASSERT_EQ(port.Open(pty.path().c_str()), 1);
    EXPECT_EQ(lines.calls,
              (std::vector<Call>{{kLineDtr | kLineRts, false, false}, {kLineDtr, true, true}}));
    EXPECT_EQ(port.Close(), 1);
    EXPECT_EQ(lines.calls, (std::vector<Call>{{kLineDtr | kLineRts, false, false},
                                              {kLineDtr, true, true},
                                              {kLineDtr, false, false}}));
  }
}

// While one object holds the port a second is refused, and opening an already open object fails
// without closing it; after Close the second succeeds.
TEST(SerialPortOpen, PortHeldByAnotherOpenerIsRefusedUntilReleased) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  SerialPort first;
  SerialPort second;
  ASSERT_EQ(first.Open(pty.path().c_str()), 1);
  EXPECT_EQ(second.Open(pty.path().c_str()), 0);
  EXPECT_FALSE(second.IsOpen());
  EXPECT_EQ(first.Open(pty.path().c_str()), 0);  // already open: refused, stays open
  EXPECT_TRUE(first.IsOpen());
  first.Close();
  EXPECT_EQ(second.Open(pty.path().c_str()), 1);
}

// The hook is set before each test opens the port; a new port starts in command mode.
class SerialPortDelivery : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pty_.ok());
    port_.SetReceiveHook(&ReceiveLog::Hook, &log_);
  }
  PtyPair pty_;
  ReceiveLog log_;
  SerialPort port_;
};

// In command mode received bytes wait for ReadWithTimeout. Bytes that arrive while nobody delivers
// are handed to the hook once the mode switches to deliver; 13 is the length of "queued banner".
TEST_F(SerialPortDelivery, CommandModeLeavesBytesForReadAndDeliveryModeHandsThemOn) {
  EXPECT_EQ(port_.DeliveryMode(), SerialPort::kModeCommand);
  ASSERT_EQ(port_.Open(pty_.path().c_str()), 1);

  pty_.Send("response-bytes");
  uint8_t buffer[14] = {};
  ASSERT_EQ(port_.ReadWithTimeout(buffer, sizeof buffer, 2000), 14);
  EXPECT_EQ(std::string(buffer, buffer + 14), "response-bytes");

  // Queued while nobody delivers, then handed on as soon as the mode allows it.
  pty_.Send("queued banner");
  port_.SetDeliveryMode(SerialPort::kModeDeliver);
  EXPECT_EQ(port_.DeliveryMode(), SerialPort::kModeDeliver);
  ASSERT_TRUE(log_.WaitForBytes(13));
  EXPECT_EQ(log_.Text(), "queued banner");

  const std::string banner = "\033[32mBoot ROM 100% ready\033[0m\r\n";
  pty_.Send(banner);
  ASSERT_TRUE(log_.WaitForBytes(13 + banner.size()));
  EXPECT_EQ(log_.Text(), "queued banner" + banner);
}

// 5000 bytes arrive complete and in order, split into hook calls of 1 to 1024 bytes each.
TEST_F(SerialPortDelivery, BurstArrivesInOrderInBlocksOfAtMost1024) {
  port_.SetDeliveryMode(SerialPort::kModeDeliver);
  ASSERT_EQ(port_.Open(pty_.path().c_str()), 1);
  const std::vector<uint8_t> burst = testing::PatternBytes(5000, 1);
  pty_.Send(burst);
  ASSERT_TRUE(log_.WaitForBytes(burst.size()));
  EXPECT_EQ(log_.Text(), std::string(burst.begin(), burst.end()));
  for (size_t size : log_.BlockSizes()) {
    EXPECT_GE(size, 1u);
    EXPECT_LE(size, 1024u);
  }
}

// Each port calls its hook with its own context, so the two boards' texts never mix. Both ports
// are closed before the texts are compared, so no delivery can follow.
TEST_F(SerialPortDelivery, EachPortReachesItsOwnHookContext) {
  PtyPair other_pty;
  ASSERT_TRUE(other_pty.ok());
  ReceiveLog other_log;
  SerialPort other_port;
  other_port.SetReceiveHook(&ReceiveLog::Hook, &other_log);
  port_.SetDeliveryMode(SerialPort::kModeDeliver);
  other_port.SetDeliveryMode(SerialPort::kModeDeliver);
  ASSERT_EQ(port_.Open(pty_.path().c_str()), 1);
  ASSERT_EQ(other_port.Open(other_pty.path().c_str()), 1);

  pty_.Send("first board");
  other_pty.Send("second board");
  ASSERT_TRUE(log_.WaitForBytes(11));
  ASSERT_TRUE(other_log.WaitForBytes(12));
  other_port.Close();
  port_.Close();
  EXPECT_EQ(log_.Text(), "first board");
  EXPECT_EQ(other_log.Text(), "second board");
}

// Returns 0 when the port is not open or nothing arrives in time, otherwise how many bytes it
// read, up to the buffer size.
TEST(SerialPortRead, ReturnsWhatArrivedWithinTheLimit) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  SerialPort port;
  uint8_t buffer[16] = {};
  EXPECT_EQ(port.ReadWithTimeout(buffer, sizeof buffer, 10), 0);  // not open

  ASSERT_EQ(port.Open(pty.path().c_str()), 1);
  EXPECT_EQ(port.ReadWithTimeout(buffer, sizeof buffer, 30), 0);
  pty.Send("12345");
  EXPECT_EQ(port.ReadWithTimeout(buffer, sizeof buffer, 100), 5);
  EXPECT_EQ(std::string(buffer, buffer + 5), "12345");

  // A purge drops what was received and not yet read.
  pty.Send("stale");
  // Reading one byte first proves the rest has reached the port, so the purge has something to
  // drop; the last read then finds none of the other four bytes.
  ASSERT_EQ(port.ReadWithTimeout(buffer, 1, 2000), 1);
  port.PurgeReceive();
  EXPECT_EQ(port.ReadWithTimeout(buffer, sizeof buffer, 30), 0);
}

// With the board gone the read returns 0 long before its 60-second limit, and Close still reports
// 1 while the reader thread is running.
TEST(SerialPortRead, HangUpEndsTheWaitEarly) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  SerialPort port;
  port.SetDeliveryMode(SerialPort::kModeDeliver);  // the reader thread must survive it too
  ASSERT_EQ(port.Open(pty.path().c_str()), 1);
  pty.HangUp();
  uint8_t buffer[16];
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(port.ReadWithTimeout(buffer, sizeof buffer, 60000), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  EXPECT_EQ(port.Close(), 1);
}

// 65552 bytes are read from the master on a second thread while Write runs. Write returns 0 when
// the port is not open, and 1 once all bytes are sent, also for a length of 0.
TEST(SerialPortWrite, SendsEverythingInOrder) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  SerialPort port;
  const std::vector<uint8_t> data = testing::PatternBytes(65536 + 16, 1);
  EXPECT_EQ(port.Write(data.data(), data.size()), 0);  // not open

  ASSERT_EQ(port.Open(pty.path().c_str()), 1);
  std::vector<uint8_t> received;
  std::thread reader([&] { received = pty.Receive(data.size()); });
  EXPECT_EQ(port.Write(data.data(), data.size()), 1);
  reader.join();
  EXPECT_EQ(received, data);
  EXPECT_EQ(port.Write(data.data(), 0), 1);
}

// With the master never read, 4 MiB cannot all go out; after the 100 ms stall limit Write returns
// 0, logs the timeout and records ETIMEDOUT.
TEST(SerialPortWrite, PortThatTakesNothingMoreIsAFailureNotAHang) {
  PtyPair pty;  // nobody reads the master: the pseudo-terminal's buffers fill up
  ASSERT_TRUE(pty.ok());
  DebugCapture debug;
  SerialPort port;
  port.SetWriteStallLimitMs(100);
  ASSERT_EQ(port.Open(pty.path().c_str()), 1);
  const std::vector<uint8_t> data = testing::PatternBytes(4 << 20, 1);
  EXPECT_EQ(port.Write(data.data(), data.size()), 0);
  EXPECT_NE(debug.text.find("Probable Write Timeout: Total of "), std::string::npos);
  EXPECT_EQ(port.LastErrorText(), "<CE-110>");  // ETIMEDOUT
}

}  // namespace
}  // namespace tarnbell
