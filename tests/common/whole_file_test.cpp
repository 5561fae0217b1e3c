// Reading files without ever waiting forever: FIFOs and devices as inputs.
#include "common/whole_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "common/debug_channel.h"
#include "fixtures/temp_dir.h"

namespace tarnbell {
namespace {

using testing::TempDir;
using Clock = std::chrono::steady_clock;

// Makes an owner-only FIFO in `dir` and returns its path; a failing mkfifo is recorded as a test
// failure, but the path is still returned.
std::string MakeFifo(const TempDir& dir, const char* name) {
  const std::string path = dir.File(name);
  EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
  return path;
}

TEST(ReadWholeFile, RefusesAnythingButARegularFileAtOnce) {
  TempDir dir;
  const std::string fifo = MakeFifo(dir, "p");  // nobody ever writes to it
  std::vector<std::string> debug;
  // Captures debug output so the reason given for each refusal can be checked.
  SetDebugSinkForTesting([&](std::string_view text) { debug.emplace_back(text); });
  // A FIFO, a character device and a directory: none is a regular file, so each must be refused.
  for (const std::string& path : {fifo, std::string("/dev/null"), dir.path().string()}) {
    SCOPED_TRACE(path);
    const auto start = Clock::now();
    FileImage image;
    EXPECT_EQ(ReadWholeFile(path.c_str(), image), ReadFileStatus::kCannotRead);
    // Opening a FIFO for reading with no writer would block, so finishing within a second shows
    // the refusal comes before any read.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));
  }
  SetDebugSinkForTesting({});
  // One debug line per refused path; only the FIFO's wording is checked.
  ASSERT_EQ(debug.size(), 3u);
  EXPECT_EQ(debug[0], fifo + ": not a regular file\n");

  FileImage image;
  // A regular file still loads, and its bytes come back unchanged.
  ASSERT_EQ(ReadWholeFile(dir.WriteText("f", "abc").c_str(), image), ReadFileStatus::kOk);
  EXPECT_EQ(std::string(image.data(), image.data() + image.size()), "abc");
}

TEST(ReadFileToEnd, ReadsAPipeWhoseWriterComesLate) {
  TempDir dir;
  const std::string fifo = MakeFifo(dir, "p");
  // The writer opens the FIFO only after 50 ms, so the reader must wait for it rather than treat
  // the absent writer as end of file.
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const std::string text(100000, 'x');  // more than one pipe buffer
    size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
      ASSERT_GT(n, 0);
      done += static_cast<size_t>(n);
    }
    ::close(fd);
  });
  std::string contents;
  // 1 << 20 = 1048576 bytes is the size limit, well above the 100000 written.
  EXPECT_EQ(ReadFileToEnd(fifo.c_str(), 1 << 20, 5000, contents), ReadFileStatus::kOk);
  // Joined only after the read returns, because the reader draining the pipe is what lets the
  // writer's blocked writes finish.
  writer.join();
  EXPECT_EQ(contents, std::string(100000, 'x'));
}

TEST(ReadFileToEnd, GivesUpOnSilenceEndlessDataAndFolders) {
  TempDir dir;
  const std::string fifo = MakeFifo(dir, "p");
  std::string contents;
  const auto start = Clock::now();
  // No writer ever opens this FIFO, so after a wait of 100 the read gives up as kCannotRead, well
  // within two seconds.
  EXPECT_EQ(ReadFileToEnd(fifo.c_str(), 1 << 20, 100, contents), ReadFileStatus::kCannotRead);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
  // /dev/zero never ends, so the read stops at the 1 MiB limit and leaves `contents` empty rather
  // than partly filled.
  EXPECT_EQ(ReadFileToEnd("/dev/zero", 1 << 20, 1000, contents), ReadFileStatus::kTooLarge);
  EXPECT_TRUE(contents.empty());
  EXPECT_EQ(ReadFileToEnd(dir.path().c_str(), 1 << 20, 1000, contents),
            ReadFileStatus::kCannotRead);

  // Exactly the limit still loads.
  const std::string file = dir.WriteText("f", std::string(4096, 'y'));
  // A 4096-byte file passes with limit 4096 and is refused with 4095, so a file exactly at the
  // limit is allowed.
  EXPECT_EQ(ReadFileToEnd(file.c_str(), 4096, 1000, contents), ReadFileStatus::kOk);
  EXPECT_EQ(contents.size(), 4096u);
  EXPECT_EQ(ReadFileToEnd(file.c_str(), 4095, 1000, contents), ReadFileStatus::kTooLarge);
}

}  // namespace
}  // namespace tarnbell
