#include "common/unnamed_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace tarnbell {
namespace {

std::string TemporaryFolder() {
  const char* tmpdir = std::getenv("TMPDIR");
  if (tmpdir != nullptr && tmpdir[0] == '/') return tmpdir;
  return "/tmp";
}

}  // namespace

UniqueFd OpenUnnamedTemporaryFile() {
  const std::string folder = TemporaryFolder();
  UniqueFd fd(::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (fd.valid()) return fd;
  // Only a file system without O_TMPFILE falls back; any other failure (no folder, no room, no
  // right to write) would fail the fallback the same way.
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return fd;
  std::string name = folder + "/tarnbell-package.XXXXXX";
  fd.reset(::mkostemp(name.data(), O_CLOEXEC));
  if (fd.valid()) ::unlink(name.c_str());
  return fd;
}

}  // namespace tarnbell
