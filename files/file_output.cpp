#include "file_output.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <random>
#include <vector>

namespace pelimor::files {
namespace {

// Links followed before giving up with ELOOP, as the kernel does.
constexpr int kMaxLinks = 40;

bool anonymous_files = true;

std::string Message(const std::string& path, const std::string& reason) {
  return "cannot write '" + path + "': " + reason;
}

[[noreturn]] void Fail(const std::string& path, int error) {
  throw FileError(Message(path, std::strerror(error)));
}

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos)
    return ".";
  if (slash == 0)
    return "/";
  return path.substr(0, slash);
}

// The name path leads to once symbolic links are followed: path itself when it is no link, or
// the name a dangling link points at (writing there creates its target).
std::string FollowLinks(const std::string& path) {
  std::string at = path;
  for (int hop = 0; hop < kMaxLinks; ++hop) {
    struct stat info {};
    if (lstat(at.c_str(), &info) != 0 || !S_ISLNK(info.st_mode))
      return at;
    std::vector<char> target(static_cast<std::size_t>(info.st_size) + 256);
    const ssize_t length = readlink(at.c_str(), target.data(), target.size());
    if (length < 0)
      Fail(path, errno);
    const std::string link(target.data(), static_cast<std::size_t>(length));
    at = link.starts_with('/') ? link : FolderOf(at) + "/" + link;
  }
  Fail(path, ELOOP);
}

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0)
      close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int Get() const { return fd_; }
  void Reset(int fd) {
    if (fd_ >= 0)
      close(fd_);
    fd_ = fd;
  }
  // close() reports errors that an earlier write() could not (NFS, quotas).
  void Close(const std::string& path) {
    const int fd = fd_;
    fd_ = -1;
    if (close(fd) != 0 && errno != EINTR)
      Fail(path, errno);
  }

 private:
  int fd_;
};

// Holds back the signals that end the program while a temporary file has a name.
class HeldSignals {
 public:
  HeldSignals() {
    sigset_t held;
    sigemptyset(&held);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
      sigaddset(&held, signal);
    pthread_sigmask(SIG_BLOCK, &held, &before_);
  }
  ~HeldSignals() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
  HeldSignals(const HeldSignals&) = delete;
  HeldSignals& operator=(const HeldSignals&) = delete;

 private:
  sigset_t before_{};
};

void WriteAll(int fd, std::string_view bytes, const std::string& path) {
  while (!bytes.empty()) {
    const ssize_t written = write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR)
        continue;
      Fail(path, errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

std::string TemporaryName(const std::string& folder) {
  static std::mt19937_64 random{std::random_device{}()};
  static constexpr char kLetters[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string name = folder + "/.pelimor-";
  for (int i = 0; i < 12; ++i)
    name += kLetters[random() % (sizeof kLetters - 1)];
  return name;
}

mode_t NewFileMode() {
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

// Only root may give a file away; others keep at least its group where they can. A file whose
// owner cannot be kept is the writer's own, as one the shell's ">" creates would be.
bool KeepOwner(int fd, const struct stat& existing) {
  return fchown(fd, existing.st_uid, existing.st_gid) == 0 ||
         fchown(fd, static_cast<uid_t>(-1), existing.st_gid) == 0;
}

// Gives the complete temporary file the name file, over any file there.
void NameAndRename(int fd, bool anonymous, const std::string& temp, const std::string& file,
                   const std::string& path) {
  std::string name = temp;
  if (anonymous) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    for (;;) {
      name = TemporaryName(FolderOf(file));
      if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
        break;
      if (errno != EEXIST)
        Fail(path, errno);
    }
  }
  if (rename(name.c_str(), file.c_str()) != 0) {
    const int error = errno;
    unlink(name.c_str());
    Fail(path, error);
  }
}

// A complete new file at file, keeping the mode and owner of the one it replaces.
using Producer = std::function<void(const ContentSink&)>;

void Replace(const std::string& path, const std::string& file, const struct stat* existing,
             const Producer& produce) {
  const std::string folder = FolderOf(file);
  // Without a name the file vanishes with the process, whatever ends it; it gets its name
  // through /proc.
  Descriptor fd(-1);
  if (anonymous_files && access("/proc/self/fd", X_OK) == 0) {
    fd.Reset(open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
    // Filesystems without O_TMPFILE say so in one of these ways.
    if (fd.Get() < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
      Fail(path, errno);
  }
  const bool anonymous = fd.Get() >= 0;
  std::optional<HeldSignals> held;
  std::string temp;
  if (!anonymous) {
    // A named file must not outlive a signal: signals wait until it is renamed or removed.
    held.emplace();
    temp = TemporaryName(folder) + "XXXXXX";
    fd.Reset(mkostemp(temp.data(), O_CLOEXEC));
    if (fd.Get() < 0)
      Fail(path, errno);
  }
  struct Cleanup {
    const std::string& temp;
    bool done = false;
    ~Cleanup() {
      if (!done && !temp.empty())
        unlink(temp.c_str());
    }
  } cleanup{temp};

  if (existing != nullptr) {
    [[maybe_unused]] const bool owner_kept = KeepOwner(fd.Get(), *existing);
    if (fchmod(fd.Get(), existing->st_mode & 07777) != 0)
      Fail(path, errno);
  } else if (fchmod(fd.Get(), NewFileMode()) != 0) {
    Fail(path, errno);
  }
  produce([&](std::string_view piece) { WriteAll(fd.Get(), piece, path); });
  if (fsync(fd.Get()) != 0)
    Fail(path, errno);
  if (!held)
    held.emplace();
  NameAndRename(fd.Get(), anonymous, temp, file, path);
  cleanup.done = true;
  fd.Close(path);
}

// Other names see the new content; the room is claimed before the old content goes.
// size, when known, lets the room be claimed before the old content goes.
void RewriteInPlace(const std::string& path, const std::string& file, const Producer& produce,
                    std::optional<std::size_t> size) {
  Descriptor fd(open(file.c_str(), O_WRONLY | O_CLOEXEC));
  if (fd.Get() < 0)
    Fail(path, errno);
  if (size && *size > 0) {
    const int error = posix_fallocate(fd.Get(), 0, static_cast<off_t>(*size));
    if (error != 0 && error != EOPNOTSUPP && error != EINVAL)
      Fail(path, error);
  }
  off_t written = 0;
  produce([&](std::string_view piece) {
    WriteAll(fd.Get(), piece, path);
    written += static_cast<off_t>(piece.size());
  });
  if (ftruncate(fd.Get(), written) != 0 || fsync(fd.Get()) != 0)
    Fail(path, errno);
  fd.Close(path);
}

void WriteDirectly(const std::string& path, const std::string& file, const Producer& produce) {
  Descriptor fd(open(file.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY));
  if (fd.Get() < 0)
    Fail(path, errno);
  produce([&](std::string_view piece) { WriteAll(fd.Get(), piece, path); });
  fd.Close(path);
}

void Write(const std::string& path, const Producer& produce, std::optional<std::size_t> size) {
  if (path == "-") {
    produce([&](std::string_view piece) { WriteAll(STDOUT_FILENO, piece, path); });
    return;
  }
  const std::string problem = CheckWritable(path);
  if (!problem.empty())
    throw FileError(problem);
  const std::string file = FollowLinks(path);
  struct stat info {};
  if (stat(file.c_str(), &info) != 0) {
    Replace(path, file, nullptr, produce);
  } else if (!S_ISREG(info.st_mode)) {
    WriteDirectly(path, file, produce);
  } else if (info.st_nlink > 1) {
    RewriteInPlace(path, file, produce, size);
  } else {
    Replace(path, file, &info, produce);
  }
}

}  // namespace

void UseAnonymousTemporaryFiles(bool use) {
  anonymous_files = use;
}

void WriteFile(const std::string& path, std::string_view bytes) {
  Write(
      path, [bytes](const ContentSink& sink) { sink(bytes); }, bytes.size());
}

void WriteFileFrom(const std::string& path,
                   const std::function<void(const ContentSink&)>& produce) {
  Write(path, produce, std::nullopt);
}

std::string CheckWritable(const std::string& path) {
  if (path == "-")
    return {};
  if (path.empty() || path.back() == '/')
    return Message(path, "not a file name");
  try {
    const std::string file = FollowLinks(path);
    struct stat info {};
    const bool exists = stat(file.c_str(), &info) == 0;
    if (!exists && errno != ENOENT)
      return Message(path, std::strerror(errno));
    if (exists && S_ISDIR(info.st_mode))
      return Message(path, std::strerror(EISDIR));
    if (exists && access(file.c_str(), W_OK) != 0)
      return Message(path, std::strerror(errno));
    // A new file or a replaced one needs room in the folder for the temporary file.
    const bool replaced = !exists || (S_ISREG(info.st_mode) && info.st_nlink == 1);
    if (replaced && access(FolderOf(file).c_str(), W_OK | X_OK) != 0)
      return Message(path, std::strerror(errno));
  } catch (const FileError& error) {
    return error.what();
  }
  return {};
}

}  // namespace pelimor::files
