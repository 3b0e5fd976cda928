#include "files/file_output.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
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

// Holds back the signals that end the program while a temporary file has a name. With
// only_fatal, a signal the program catches is left to its handler, which ends the work through
// the interrupt flag and so lets the file be removed.
class HeldSignals {
 public:
  explicit HeldSignals(bool only_fatal = false) {
    sigset_t held;
    sigemptyset(&held);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
      struct sigaction action {};
      if (only_fatal && sigaction(signal, nullptr, &action) == 0 &&
          (action.sa_flags & SA_SIGINFO) == 0 && action.sa_handler != SIG_DFL)
        continue;
      sigaddset(&held, signal);
    }
    pthread_sigmask(SIG_BLOCK, &held, &before_);
  }
  ~HeldSignals() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
  HeldSignals(const HeldSignals&) = delete;
  HeldSignals& operator=(const HeldSignals&) = delete;

 private:
  sigset_t before_{};
};

const volatile std::sig_atomic_t* interrupt_flag = nullptr;

// A call that a signal interrupted: tried again, unless the signal asked to stop.
void Retry() {
  if (interrupt_flag != nullptr && *interrupt_flag != 0)
    throw WriteInterrupted();
}

void WriteAll(int fd, std::string_view bytes, const std::string& path) {
  while (!bytes.empty()) {
    const ssize_t written = write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) {
        Retry();
        continue;
      }
      Fail(path, errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

int OpenRetrying(const char* name, int flags, mode_t mode = 0) {
  for (;;) {
    const int fd = open(name, flags, mode);
    if (fd >= 0 || errno != EINTR)
      return fd;
    Retry();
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

// A complete new file made beside file, not yet named.
class StagedFile {
 public:
  StagedFile(const std::string& path, const std::string& file, const struct stat* existing)
      : path_(path), file_(file), links_(existing != nullptr ? existing->st_nlink : 0) {
    const std::string folder = FolderOf(file);
    // Without a name the file vanishes with the process, whatever ends it; it gets its name
    // through /proc.
    if (anonymous_files && access("/proc/self/fd", X_OK) == 0) {
      fd_.Reset(OpenRetrying(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
      // Filesystems without O_TMPFILE say so in one of these ways.
      if (fd_.Get() < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
        Fail(path, errno);
    }
    anonymous_ = fd_.Get() >= 0;
    if (!anonymous_) {
      // A named file must not outlive a signal: those that would end the program wait until
      // it is renamed or removed.
      held_.emplace(true);
      temp_ = TemporaryName(folder) + "XXXXXX";
      fd_.Reset(mkostemp(temp_.data(), O_CLOEXEC));
      if (fd_.Get() < 0) {
        const int error = errno;
        temp_.clear();
        throw FileError(
            Message(path, "no new file can be made in '" + folder + "': " + std::strerror(error)));
      }
    }
    if (existing != nullptr) {
      [[maybe_unused]] const bool owner_kept = KeepOwner(fd_.Get(), *existing);
      if (fchmod(fd_.Get(), existing->st_mode & 07777) != 0)
        Fail(path, errno);
    } else if (fchmod(fd_.Get(), NewFileMode()) != 0) {
      Fail(path, errno);
    }
  }
  ~StagedFile() {
    if (!temp_.empty())
      unlink(temp_.c_str());
  }
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;

  void Fill(const ContentProducer& produce) {
    produce([&](std::string_view piece) { WriteAll(fd_.Get(), piece, path_); });
    if (fsync(fd_.Get()) != 0)
      Fail(path_, errno);
  }

  // Gives the complete file its name, over any file there; run with the signals held.
  void Name() {
    std::string name = temp_;
    if (anonymous_) {
      const std::string self = "/proc/self/fd/" + std::to_string(fd_.Get());
      // A new name is linked in one step: no kill can leave a hidden name behind.
      if (links_ == 0 &&
          linkat(AT_FDCWD, self.c_str(), AT_FDCWD, file_.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        fd_.Close(path_);
        return;
      }
      for (;;) {
        name = TemporaryName(FolderOf(file_));
        if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
          break;
        if (errno != EEXIST)
          Fail(path_, errno);
      }
    }
    if (rename(name.c_str(), file_.c_str()) != 0) {
      const int error = errno;
      unlink(name.c_str());
      Fail(path_, error);
    }
    temp_.clear();
    fd_.Close(path_);
  }

  // Names of the replaced file that keep its old content.
  // A file that a racing writer took away meanwhile (st_nlink 0) has none.
  nlink_t OtherLinks() const { return links_ > 1 ? links_ - 1 : 0; }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
  std::string file_;
  nlink_t links_;
  Descriptor fd_{-1};
  bool anonymous_ = false;
  std::string temp_;
  std::optional<HeldSignals> held_;
};

void WriteDirectly(const std::string& path, const std::string& file,
                   const ContentProducer& produce) {
  Descriptor fd(OpenRetrying(file.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY));
  if (fd.Get() < 0)
    Fail(path, errno);
  produce([&](std::string_view piece) { WriteAll(fd.Get(), piece, path); });
  fd.Close(path);
}

}  // namespace

void UseAnonymousTemporaryFiles(bool use) {
  anonymous_files = use;
}

void SetInterruptFlag(const volatile std::sig_atomic_t* flag) {
  interrupt_flag = flag;
}

std::vector<std::string> WriteFiles(const std::vector<OutputFile>& files) {
  for (const OutputFile& f : files) {
    const std::string problem = CheckWritable(f.path);
    if (!problem.empty())
      throw FileError(problem);
  }
  struct Direct {
    const OutputFile* output;
    std::string file;
  };
  std::vector<Direct> direct;
  std::vector<std::unique_ptr<StagedFile>> staged;
  for (const OutputFile& f : files) {
    if (f.path == "-") {
      direct.push_back({&f, "-"});
      continue;
    }
    const std::string file = FollowLinks(f.path);
    struct stat info {};
    const bool exists = stat(file.c_str(), &info) == 0;
    if (exists && !S_ISREG(info.st_mode)) {
      direct.push_back({&f, file});
      continue;
    }
    staged.push_back(std::make_unique<StagedFile>(f.path, file, exists ? &info : nullptr));
    staged.back()->Fill(f.produce);
  }
  for (const Direct& d : direct) {
    if (d.file == "-")
      d.output->produce([&](std::string_view piece) { WriteAll(STDOUT_FILENO, piece, "-"); });
    else
      WriteDirectly(d.output->path, d.file, d.output->produce);
  }
  std::vector<std::string> notes;
  const HeldSignals held;
  for (const std::unique_ptr<StagedFile>& file : staged) {
    file->Name();
    if (const nlink_t others = file->OtherLinks(); others > 0)
      notes.push_back("'" + file->Path() + "' is a new file; " +
                      (others == 1 ? std::string("the other name")
                                   : "the " + std::to_string(others) + " other names") +
                      " of the old one keep" + (others == 1 ? "s" : "") + " its content");
  }
  return notes;
}

void WriteFile(const std::string& path, std::string_view bytes) {
  WriteFiles({{path, [bytes](const ContentSink& sink) { sink(bytes); }}});
}

void WriteFileFrom(const std::string& path, const ContentProducer& produce) {
  WriteFiles({{path, produce}});
}

std::string FileIdentity(const std::string& path) {
  if (path.empty())
    return {};
  std::string file = path;
  try {
    file = FollowLinks(path);
  } catch (const FileError&) {
    return "path:" + path;
  }
  struct stat info {};
  if (stat(file.c_str(), &info) == 0)
    return std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
  const std::size_t slash = file.rfind('/');
  const std::string last = slash == std::string::npos ? file : file.substr(slash + 1);
  if (stat(FolderOf(file).c_str(), &info) != 0)
    return {};
  return std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino) + "/" + last;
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
    // A new file or a replaced one needs room in the folder for the temporary file, which
    // some filesystems (/proc, /sys) never give: one is made and dropped at once.
    if (!exists || S_ISREG(info.st_mode)) {
      if (access(FolderOf(file).c_str(), W_OK | X_OK) != 0)
        return Message(path, std::strerror(errno));
      const StagedFile probe(path, file, exists ? &info : nullptr);
    }
  } catch (const FileError& error) {
    return error.what();
  }
  return {};
}

}  // namespace pelimor::files
