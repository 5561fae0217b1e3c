#include "settings/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace tarnbell {
namespace {

constexpr mode_t kNewFileMode = 0644;

// Owns the temporary file until it has been renamed into place.
class TemporaryFile {
 public:
  explicit TemporaryFile(std::string pattern) : path_(std::move(pattern)) {
    fd_ = mkostemp(path_.data(), O_CLOEXEC);
    if (fd_ < 0) path_.clear();
  }
  ~TemporaryFile() {
    if (fd_ >= 0) close(fd_);
    if (!path_.empty()) unlink(path_.c_str());
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  bool Close() {
    const int fd = fd_;
    fd_ = -1;
    return close(fd) == 0;
  }
  void Release() { path_.clear(); }  // renamed into place: nothing left to remove

 private:
  int fd_ = -1;
  std::string path_;
};

// Reads errno first, before anything else can change it.
bool Fail(std::string* error, const char* step, const std::string& subject) {
  const int reason = errno;
  if (error) *error = std::string(step) + " " + subject + ": " + std::strerror(reason);
  return false;
}

bool WriteAll(int fd, std::string_view contents) {
  while (!contents.empty()) {
    const ssize_t n = write(fd, contents.data(), contents.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    contents.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// The file the new contents replace: the target of a symbolic link, else the path itself.
std::string ResolveTarget(const std::string& path) {
  struct stat link_status {};
  if (lstat(path.c_str(), &link_status) == 0 && S_ISLNK(link_status.st_mode)) {
    if (char* resolved = realpath(path.c_str(), nullptr)) {
      std::string target(resolved);
      std::free(resolved);
      return target;
    }
  }
  return path;
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

bool WriteFileAtomically(const std::string& path, std::string_view contents, std::string* error) {
  const std::string target = ResolveTarget(path);
  const std::string folder = FolderOf(target);
  const size_t slash = target.rfind('/');
  const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);

  mode_t mode = kNewFileMode;
  struct stat existing {};
  if (stat(target.c_str(), &existing) == 0) {
    if (S_ISDIR(existing.st_mode)) {
      errno = EISDIR;
      return Fail(error, "cannot replace", target);
    }
    mode = existing.st_mode & 07777;
  }

  TemporaryFile temp(folder + "/." + name + ".XXXXXX");
  if (temp.fd() < 0) return Fail(error, "cannot create a temporary file in", folder);
  if (!WriteAll(temp.fd(), contents)) return Fail(error, "cannot write", temp.path());
  if (fchmod(temp.fd(), mode) != 0) return Fail(error, "cannot set the mode of", temp.path());
  if (fsync(temp.fd()) != 0) return Fail(error, "cannot flush", temp.path());
  if (!temp.Close()) return Fail(error, "cannot close", temp.path());
  if (rename(temp.path().c_str(), target.c_str()) != 0) {
    return Fail(error, "cannot rename the new file over", target);
  }
  temp.Release();

  // Make the rename itself durable; the new file is complete either way.
  const int folder_fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder_fd >= 0) {
    fsync(folder_fd);
    close(folder_fd);
  }
  return true;
}

}  // namespace tarnbell
