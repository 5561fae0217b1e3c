#include "settings/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "common/unique_fd.h"

namespace tarnbell {
namespace {

constexpr mode_t kNewFileMode = 0644;

// Owns the temporary file until it has been renamed into place.
class TemporaryFile {
 public:
  explicit TemporaryFile(std::string pattern) : path_(std::move(pattern)) {
    fd_.reset(mkostemp(path_.data(), O_CLOEXEC));
    if (!fd_.valid()) path_.clear();
  }
  ~TemporaryFile() {
    fd_.reset();
    if (!path_.empty()) unlink(path_.c_str());
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  int fd() const { return fd_.get(); }
  const std::string& path() const { return path_; }
  bool Close() { return fd_.Close(); }
  void Release() { path_.clear(); }  // renamed into place: nothing left to remove

 private:
  UniqueFd fd_;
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

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Links followed before giving up, as the kernel does (ELOOP).
constexpr int kMaxLinkHops = 40;

// The file the new contents go to: the end of a chain of symbolic links, which need not exist
// yet (a dangling link gets its file created), else the path itself. False (errno set) for a
// chain that loops or a link that cannot be read.
bool ResolveTarget(const std::string& path, std::string* target) {
  *target = path;
  for (int hops = 0; hops < kMaxLinkHops; ++hops) {
    struct stat link_status {};
    if (lstat(target->c_str(), &link_status) != 0 || !S_ISLNK(link_status.st_mode)) return true;
    std::string link(PATH_MAX, '\0');
    const ssize_t length = readlink(target->c_str(), link.data(), link.size());
    if (length < 0) return false;
    if (static_cast<size_t>(length) == link.size()) {
      errno = ENAMETOOLONG;
      return false;
    }
    link.resize(static_cast<size_t>(length));
    *target = !link.empty() && link.front() == '/' ? link : FolderOf(*target) + "/" + link;
  }
  errno = ELOOP;
  return false;
}

// Owner and group of the replaced file where this process may give them (a user may not give a
// file away, but may keep a group it belongs to); the mode is set afterwards, since a change of
// owner clears the set-id bits.
void KeepOwner(int fd, const struct stat& existing) {
  if (fchown(fd, existing.st_uid, existing.st_gid) == 0) return;
  // Where even that is refused, the new file keeps this process's group.
  const int group_kept = fchown(fd, static_cast<uid_t>(-1), existing.st_gid);
  static_cast<void>(group_kept);
}

// Writes `contents` over the existing file itself, for a file whose folder takes no new file or
// that has other hard links: the inode, its links, owner and mode stay. Not atomic: a failure
// part-way leaves the file partly rewritten. The old bytes are overwritten before the file is
// cut to its new length, so a write that fails at once leaves the file as it was.
bool RewriteInPlace(const std::string& target, std::string_view contents, std::string* error) {
  UniqueFd fd(open(target.c_str(), O_WRONLY | O_CLOEXEC));
  if (fd.get() < 0) return Fail(error, "cannot open for writing", target);
  const auto length = static_cast<off_t>(contents.size());
  for (off_t offset = 0; !contents.empty();) {
    const ssize_t n = pwrite(fd.get(), contents.data(), contents.size(), offset);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) errno = EIO;
    if (n <= 0) return Fail(error, "cannot write", target);
    contents.remove_prefix(static_cast<size_t>(n));
    offset += n;
  }
  if (ftruncate(fd.get(), length) != 0) return Fail(error, "cannot cut to length", target);
  if (fsync(fd.get()) != 0) return Fail(error, "cannot flush", target);
  if (!fd.Close()) return Fail(error, "cannot close", target);
  return true;
}

}  // namespace

bool WriteFileAtomically(const std::string& path, std::string_view contents, std::string* error) {
  std::string target;
  if (!ResolveTarget(path, &target)) return Fail(error, "cannot follow the link", path);
  const std::string folder = FolderOf(target);
  const size_t slash = target.rfind('/');
  const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);

  mode_t mode = kNewFileMode;
  struct stat existing {};
  const bool exists = stat(target.c_str(), &existing) == 0;
  if (exists) {
    if (S_ISDIR(existing.st_mode)) {
      errno = EISDIR;
      return Fail(error, "cannot replace", target);
    }
    mode = existing.st_mode & 07777;
    // Replacing the file would cut it off from its other names.
    if (existing.st_nlink > 1) return RewriteInPlace(target, contents, error);
  }

  TemporaryFile temp(folder + "/." + name + ".XXXXXX");
  if (temp.fd() < 0) {
    // A writable file in a folder that takes no new file is still saved, in place.
    if (exists && (errno == EACCES || errno == EPERM)) {
      return RewriteInPlace(target, contents, error);
    }
    return Fail(error, "cannot create a temporary file in", folder);
  }
  if (!WriteAll(temp.fd(), contents)) return Fail(error, "cannot write", temp.path());
  if (exists) KeepOwner(temp.fd(), existing);
  if (fchmod(temp.fd(), mode) != 0) return Fail(error, "cannot set the mode of", temp.path());
  if (fsync(temp.fd()) != 0) return Fail(error, "cannot flush", temp.path());
  if (!temp.Close()) return Fail(error, "cannot close", temp.path());
  if (rename(temp.path().c_str(), target.c_str()) != 0) {
    return Fail(error, "cannot rename the new file over", target);
  }
  temp.Release();

  // Make the rename itself durable; the new file is complete either way.
  const UniqueFd folder_fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder_fd.valid()) fsync(folder_fd.get());
  return true;
}

}  // namespace tarnbell
