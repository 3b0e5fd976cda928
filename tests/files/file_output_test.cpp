// WriteFile on every kind of target: what ends up there, and what stays as it was.
#include "files/file_output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <random>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;
using pelimor::files::CheckWritable;
using pelimor::files::ContentSink;
using pelimor::files::FileError;
using pelimor::files::OutputFile;
using pelimor::files::WriteFile;
using pelimor::files::WriteFileFrom;
using pelimor::files::WriteFiles;

// Binary mode keeps the bytes unchanged. A path that cannot be opened gives "" just as an empty
// file does, so a check for "" needs Names() beside it to show that the file exists. On a FIFO the
// call returns once the writer has closed its end.
std::string Content(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream content;
  content << file.rdbuf();
  return content.str();
}

// Uses lstat, so a symbolic link is described itself and not its target; the device and FIFO
// checks rely on this to see what really stands at the path.
struct stat Stat(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
  return info;
}

// Gives each test a fresh folder of its own, so that Names() can be compared with the full list of
// files the test expects.
class WriteFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string name = (fs::path(::testing::TempDir()) / "pelimor-files-XXXXXX").string();
    // mkdtemp writes the chosen name over the six X's in place, hence the mutable string that is
    // copied to dir_ only afterwards.
    ASSERT_NE(mkdtemp(name.data()), nullptr);
    dir_ = name;
  }
  void TearDown() override {
    // Without write and search permission for the owner on the folder, remove_all could not delete
    // its entries.
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(dir_);
  }
  fs::path Path(const std::string& name) const { return dir_ / name; }
  // The temporary stream is closed at the end of its statement, so the content is on file before
  // chmod. That order lets 0444 files be filled, and chmod sets the exact mode where creation
  // would be cut by the umask.
  void Put(const std::string& name, const std::string& content, mode_t mode = 0644) const {
    std::ofstream(Path(name), std::ios::binary) << content;
    chmod(Path(name).c_str(), mode);
  }
  // Names in the folder besides the expected ones: temporary files must not stay.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_))
      names.push_back(entry.path().filename().string());
    // Directory order is unspecified; sorting makes the list comparable. It covers the top level
    // only, hidden names included.
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path dir_;
};

TEST_F(WriteFileTest, NewAndExistingRegularFiles) {
  WriteFile(Path("new").string(), "fresh");
  EXPECT_EQ(Content(Path("new")), "fresh");
  // The umask can be read only by setting it, so it is put back at once. With 022 the new file is
  // expected to have 0666 & ~022 = 0644.
  const mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(Stat(Path("new")).st_mode & 07777, 0666 & ~mask);

  // Replaced in one step (a new inode), keeping the mode.
  Put("old", "earlier content", 0604);
  // The old file still holds its inode while the replacement is made, so the new file cannot get
  // the same number; equal numbers would mean the content was overwritten in place.
  const ino_t before = Stat(Path("old")).st_ino;
  WriteFile(Path("old").string(), "later");
  EXPECT_EQ(Content(Path("old")), "later");
  EXPECT_EQ(Stat(Path("old")).st_mode & 07777, 0604u);
  EXPECT_NE(Stat(Path("old")).st_ino, before);

  WriteFile(Path("empty").string(), "");
  EXPECT_EQ(Content(Path("empty")), "");
  EXPECT_EQ(Names(), (std::vector<std::string>{"empty", "new", "old"}));
}

// A new file gets its name in one step: between two, a kill would leave a hidden name.
TEST_F(WriteFileTest, ANewFileIsNamedOnce) {
  // Probes the folder's own filesystem, since support for O_TMPFILE differs between filesystems.
  const int anonymous = open(dir_.c_str(), O_TMPFILE | O_WRONLY, 0600);
  if (anonymous < 0)
    GTEST_SKIP() << "this filesystem makes no file without a name";
  close(anonymous);
  // Non-blocking, so that the read loop below ends with an error once the queue is empty instead
  // of waiting for more events.
  const int watch = inotify_init1(IN_NONBLOCK);
  ASSERT_GE(watch, 0);
  // The watch must stand before WriteFile, as earlier events are not reported. A file made under a
  // hidden name and then renamed would give two entries, one from each event kind.
  ASSERT_GE(inotify_add_watch(watch, dir_.c_str(), IN_CREATE | IN_MOVED_TO), 0);
  WriteFile(Path("new").string(), "fresh");
  std::vector<std::string> created;
  alignas(inotify_event) char buffer[4096];
  for (ssize_t got; (got = read(watch, buffer, sizeof buffer)) > 0;) {
    // Events vary in length: a fixed head, then len bytes of name padded with zeros. The step must
    // use len, not the length of the text: "new" padded to 16 bytes puts the next event 32 bytes
    // on.
    for (char* at = buffer; at < buffer + got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(at);
      created.emplace_back(event->len > 0 ? event->name : "");
      at += sizeof(inotify_event) + event->len;
    }
  }
  close(watch);
  EXPECT_EQ(created, std::vector<std::string>{"new"});
  EXPECT_EQ(Content(Path("new")), "fresh");
}

TEST_F(WriteFileTest, NamedTemporaryFilesWhereTheFilesystemHasNoAnonymousOnes) {
  Put("old", "earlier", 0640);
  // This setting outlives the fixture, so it is switched back before the checks for the sake of
  // later tests.
  pelimor::files::UseAnonymousTemporaryFiles(false);
  WriteFile(Path("old").string(), "later");
  WriteFile(Path("new").string(), "fresh");
  EXPECT_THROW(WriteFile(Path("no/such/file").string(), "x"), FileError);
  pelimor::files::UseAnonymousTemporaryFiles(true);
  EXPECT_EQ(Content(Path("old")), "later");
  EXPECT_EQ(Stat(Path("old")).st_mode & 07777, 0640u);
  EXPECT_EQ(Content(Path("new")), "fresh");
  EXPECT_EQ(Names(), (std::vector<std::string>{"new", "old"}));
}

TEST_F(WriteFileTest, SymbolicLinksAreFollowed) {
  fs::create_directory(Path("sub"));
  Put("sub/target", "earlier", 0640);
  fs::create_symlink("sub/target", Path("link"));
  fs::create_symlink("link", Path("link-to-link"));
  // Renaming a new file onto the given path would turn the link into a regular file; the checks
  // below show that both links survive and that the target keeps its mode.
  WriteFile(Path("link-to-link").string(), "through two links");
  EXPECT_TRUE(fs::is_symlink(Path("link")));
  EXPECT_TRUE(fs::is_symlink(Path("link-to-link")));
  EXPECT_EQ(Content(Path("sub/target")), "through two links");
  EXPECT_EQ(Stat(Path("sub/target")).st_mode & 07777, 0640u);

  // A dangling link gets its target made, relative to the link's own folder.
  fs::create_symlink("made", Path("sub/dangling"));
  WriteFile(Path("sub/dangling").string(), "made");
  EXPECT_TRUE(fs::is_symlink(Path("sub/dangling")));
  EXPECT_EQ(Content(Path("sub/made")), "made");

  fs::create_symlink("loop-b", Path("loop-a"));
  fs::create_symlink("loop-a", Path("loop-b"));
  EXPECT_THROW(WriteFile(Path("loop-a").string(), "x"), FileError);
  // A "made" in this list would mean that the dangling link was resolved against the top folder
  // instead of "sub".
  EXPECT_EQ(Names(), (std::vector<std::string>{"link", "link-to-link", "loop-a", "loop-b", "sub"}));
}

TEST_F(WriteFileTest, AFileWithFurtherLinksIsReplacedAndItsOtherNamesKeepTheOldContent) {
  Put("one", "earlier content", 0600);
  fs::create_hard_link(Path("one"), Path("two"));
  fs::create_hard_link(Path("one"), Path("three"));
  // The old inode has three names. Replacing "one" takes one away, which leaves the 2 that the
  // note counts and that st_nlink shows for "two"; the new inode has a single name.
  const std::vector<std::string> notes =
      WriteFiles({{Path("one").string(), [](const ContentSink& sink) { sink("new"); }}});
  EXPECT_EQ(notes, std::vector<std::string>{"'" + Path("one").string() +
                                            "' is a new file; the 2 other names of the old one "
                                            "keep its content"});
  EXPECT_EQ(Content(Path("one")), "new");
  EXPECT_EQ(Content(Path("two")), "earlier content");
  EXPECT_EQ(Stat(Path("one")).st_mode & 07777, 0600u);
  EXPECT_EQ(Stat(Path("one")).st_nlink, 1u);
  EXPECT_EQ(Stat(Path("two")).st_nlink, 2u);
}

TEST_F(WriteFileTest, AKillAtAnyMomentLeavesEveryNameOldOrNew) {
  const std::string content(1 << 22, 'n');
  std::mt19937 random{std::random_device{}()};
  for (int run = 0; run < 20; ++run) {
    // Both names must go first: Put would otherwise write into the file left by the last run, and
    // create_hard_link fails on an existing name.
    fs::remove(Path("one"));
    fs::remove(Path("two"));
    Put("one", "old");
    fs::create_hard_link(Path("one"), Path("two"));
    // The child writes 4 MiB in 64 pieces with a pause of at least 200 µs each, so about 13 ms or
    // more. A kill after 0 to 30 ms can thus hit the writing, the final step or the time after it.
    const pid_t pid = fork();
    if (pid == 0) {
      // Slow pieces, so that the kill lands while the content is made as well as after.
      WriteFileFrom(Path("one").string(), [&](const ContentSink& sink) {
        for (std::size_t at = 0; at < content.size(); at += 1 << 16) {
          sink(std::string_view(content).substr(at, 1 << 16));
          usleep(200);
        }
      });
      // _exit skips the rest of the test in the child, whose TearDown would delete the folder the
      // parent still uses.
      _exit(0);
    }
    usleep(std::uniform_int_distribution<useconds_t>(0, 30000)(random));
    kill(pid, SIGKILL);
    // kill only sends the signal; waiting makes sure the child is gone before the files are read,
    // and reaps it. A child that had already finished is handled the same way.
    waitpid(pid, nullptr, 0);
    const std::string now = Content(Path("one"));
    EXPECT_TRUE(now == "old" || now == content) << now.size() << " bytes";
    EXPECT_EQ(Content(Path("two")), "old");
  }
}

TEST_F(WriteFileTest, AFailureBeforeTheLastStepOfABatchLeavesEveryFileAsItWas) {
  Put("one", "old one");
  Put("two", "old two");
  const std::vector<OutputFile> batch = {
      {Path("one").string(), [](const ContentSink& sink) { sink("new one"); }},
      {Path("two").string(),
       [](const ContentSink& sink) {
         sink("half of");
         throw std::runtime_error("stopped");
       }},
  };
  // The first content is complete when the second callback throws, so an unchanged "one" shows
  // that no file is replaced until the contents of the whole batch have been made.
  EXPECT_THROW(WriteFiles(batch), std::runtime_error);
  EXPECT_EQ(Content(Path("one")), "old one");
  EXPECT_EQ(Content(Path("two")), "old two");
  EXPECT_EQ(Names(), (std::vector<std::string>{"one", "two"}));
}

volatile std::sig_atomic_t g_stop = 0;
// Does no more than set the flag, which is of the type that a signal handler may write.
extern "C" void OnStop(int) {
  g_stop = 1;
}

// Opening a FIFO for writing blocks until a reader opens it, and none does here. The signal breaks
// the wait, and the flag set by OnStop makes WriteFile throw WriteInterrupted.
TEST_F(WriteFileTest, AnInterruptEndsAnOpenThatWaitsForAReader) {
  ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
  struct sigaction action {};
  struct sigaction before {};
  action.sa_handler = OnStop;  // without SA_RESTART
  sigemptyset(&action.sa_mask);
  sigaction(SIGUSR1, &action, &before);
  g_stop = 0;
  pelimor::files::SetInterruptFlag(&g_stop);
  std::atomic<bool> interrupted{false};
  // The exception must be caught inside the thread, since one that leaves a thread function ends
  // the process.
  std::thread writer([&] {
    try {
      WriteFile(Path("fifo").string(), "nobody reads this");
    } catch (const pelimor::files::WriteInterrupted&) {
      interrupted = true;
    }
  });
  // Gives the writer time to reach the blocking open before the signal is sent.
  usleep(100000);
  // Aimed at the writer's thread: a signal to the whole process might be handled by the main
  // thread and leave the open waiting.
  pthread_kill(writer.native_handle(), SIGUSR1);
  writer.join();
  // g_stop is still 1 here, so the flag is detached before other tests write files.
  pelimor::files::SetInterruptFlag(nullptr);
  sigaction(SIGUSR1, &before, nullptr);
  EXPECT_TRUE(interrupted);
}

TEST_F(WriteFileTest, AFolderThatTakesNoNewFileIsReportedAsSuch) {
  // CheckWritable returns its message instead of throwing. /proc lets nobody create files, root
  // included, so the result does not depend on who runs the test.
  EXPECT_EQ(CheckWritable("/proc/version"),
            "cannot write '/proc/version': no new file can be made in '/proc': No such file or "
            "directory");
}

TEST_F(WriteFileTest, DevicesAreWrittenDirectly) {
  WriteFile("/dev/null", "into nothing");
  EXPECT_TRUE(S_ISCHR(Stat("/dev/null").st_mode));
  try {
    // /dev/full fails every write with ENOSPC. That it is still a character device afterwards
    // shows that no regular file took its place, which root could have caused.
    WriteFile("/dev/full", "no room");
    FAIL() << "no error from /dev/full";
  } catch (const FileError& error) {
    EXPECT_STREQ(error.what(), "cannot write '/dev/full': No space left on device");
  }
  EXPECT_TRUE(S_ISCHR(Stat("/dev/full").st_mode));
  // A link to a device writes to the device.
  fs::create_symlink("/dev/full", Path("full"));
  EXPECT_THROW(WriteFile(Path("full").string(), "x"), FileError);
  EXPECT_TRUE(fs::is_symlink(Path("full")));
}

TEST_F(WriteFileTest, FifoIsWrittenDirectly) {
  ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
  std::string received;
  // Each end of a FIFO waits for the other to open, so the reader needs its own thread; "received"
  // is read only after the join.
  std::thread reader([&] { received = Content(Path("fifo")); });
  WriteFile(Path("fifo").string(), "down the pipe");
  reader.join();
  EXPECT_EQ(received, "down the pipe");
  EXPECT_TRUE(S_ISFIFO(Stat(Path("fifo")).st_mode));
}

TEST_F(WriteFileTest, RefusedTargetsKeepTheirContent) {
  fs::create_directory(Path("folder"));
  Put("read-only", "kept", 0444);
  struct Case {
    std::string path;
    std::string message;
  };
  std::vector<Case> cases = {
      {"", "cannot write '': not a file name"},
      {Path("folder").string(), "cannot write '" + Path("folder").string() + "': Is a directory"},
      {Path("no/such/file").string(),
       "cannot write '" + Path("no/such/file").string() + "': No such file or directory"},
  };
  // Root may write anything; everyone else is refused as the shell's ">" refuses them.
  if (geteuid() != 0) {
    // Replacing a file needs write permission on its folder only, so the mode of the file itself
    // has to be checked for this refusal to happen.
    cases.push_back({Path("read-only").string(),
                     "cannot write '" + Path("read-only").string() + "': Permission denied"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // The check and the write must give the same message for the same path.
    EXPECT_EQ(CheckWritable(c.path), c.message);
    try {
      WriteFile(c.path, "new");
      // Unlike FAIL, this does not leave the test, so the remaining cases still run.
      ADD_FAILURE() << "no error";
    } catch (const FileError& error) {
      EXPECT_EQ(error.what(), c.message);
    }
  }
  if (geteuid() == 0) {
    WriteFile(Path("read-only").string(), "root writes");
    EXPECT_EQ(Content(Path("read-only")), "root writes");
  } else {
    EXPECT_EQ(Content(Path("read-only")), "kept");
  }
  EXPECT_EQ(Stat(Path("read-only")).st_mode & 07777, 0444u);
  EXPECT_EQ(Names(), (std::vector<std::string>{"folder", "read-only"}));
}

}  // namespace
