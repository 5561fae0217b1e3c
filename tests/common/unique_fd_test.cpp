#include "common/unique_fd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <utility>

namespace tarnbell {
namespace {

bool IsOpen(int fd) {
  return ::fcntl(fd, F_GETFD) != -1;
}

// Two fresh descriptors (the ends of a pipe).
struct Pipe {
  Pipe() { EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0); }
  int ends[2] = {-1, -1};
};

TEST(UniqueFd, EachDescriptorIsClosedExactlyOnceWhereverItMoves) {
  Pipe pipe;
  const int a = pipe.ends[0];
  const int b = pipe.ends[1];
  {
    UniqueFd first(a);
    UniqueFd moved(std::move(first));
    EXPECT_EQ(first.get(), -1);
    EXPECT_EQ(moved.get(), a);

    UniqueFd other(b);
    other = std::move(moved);  // b is closed, a changes owner
    EXPECT_FALSE(IsOpen(b));
    EXPECT_EQ(other.get(), a);
    EXPECT_EQ(moved.get(), -1);
    UniqueFd& same = other;
    other = std::move(same);  // moving onto itself keeps it
    EXPECT_TRUE(IsOpen(a));
  }
  EXPECT_FALSE(IsOpen(a));
}

TEST(UniqueFd, ResetReleaseAndCloseHandTheDescriptorOnOnce) {
  Pipe pipe;
  UniqueFd fd(pipe.ends[0]);
  fd.reset(pipe.ends[1]);
  EXPECT_FALSE(IsOpen(pipe.ends[0]));
  EXPECT_TRUE(fd.valid());

  const int released = fd.release();
  EXPECT_FALSE(fd.valid());
  EXPECT_TRUE(IsOpen(released));  // the caller's now

  UniqueFd closing(released);
  EXPECT_TRUE(closing.Close());
  EXPECT_FALSE(IsOpen(released));
  EXPECT_FALSE(closing.valid());
  EXPECT_FALSE(closing.Close());  // nothing held: nothing closed twice
}

}  // namespace
}  // namespace tarnbell
