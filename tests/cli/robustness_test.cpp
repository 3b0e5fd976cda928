// What a user who makes mistakes meets: limits, names that collide, kills and Ctrl-C at any
// moment. Nothing may crash, and no file may end up other than its old or its new content.
#include <pty.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <random>
#include <thread>

#include "cli_process.h"

namespace {

namespace fs = std::filesystem;
using pelimor::test::AddressSpaceLimitsWork;
using pelimor::test::CliProcessTest;
using pelimor::test::Outcome;

// Adds random delays to the process fixture, so that signals land at other moments in each run.
// The generator is seeded from random_device and the seed is not printed, so the delay of a failed
// run cannot be had again.
class RobustnessTest : public CliProcessTest {
 protected:
  std::mt19937 random_{std::random_device{}()};

  // Both ends are included: 1000 gives 0 to 1000000 microseconds. The argument must not be
  // negative, since the distribution needs its lower bound first, and the product has to fit an
  // int.
  std::chrono::microseconds RandomDelay(int most_ms) {
    return std::chrono::microseconds(
        std::uniform_int_distribution<int>(0, most_ms * 1000)(random_));
  }
};

TEST_F(RobustnessTest, ThreadsThatCannotStartLeaveTheWorkToTheOthers) {
  if (!AddressSpaceLimitsWork())
    GTEST_SKIP() << "address-space limits do not hold under the sanitizer";
  // 1024 stacks of 8 MiB do not fit in 2 GB.
  ASSERT_EQ(Run({"sinogram", "-N", "8", "--angles", "300", "--out", "s.csv"}).status, 0);
  const std::vector<std::vector<std::string>> runs = {
      {"sinogram", "-N", "8", "--threads", "1024", "--angles", "2000", "--out", "/dev/null"},
      {"reconstruct", "--sinogram", "s.csv", "--threads", "1024", "--iterations", "2", "--out",
       "/dev/null"},
  };
  // Set up after the first Run, which makes s.csv without a limit. Both runs below write to
  // /dev/null, so the exit status is the whole check: a thread that could not be started must not
  // turn into a failure of the command.
  Limits limits;
  limits.addressSpace = 2000000000;
  for (const std::vector<std::string>& args : runs) {
    const Outcome outcome = Run(args, limits);
    EXPECT_EQ(outcome.status, 0) << args[0] << ": " << outcome.err;
  }
}

// The plan counts each thread's stack and malloc arena: a run it lets start has the room it
// needs, on as many threads as fit.
TEST_F(RobustnessTest, ThePlanLeavesRoomForEveryThread) {
  if (!AddressSpaceLimitsWork())
    GTEST_SKIP() << "address-space limits do not hold under the sanitizer";
  ASSERT_EQ(Run({"sinogram", "--phantom", "disc", "-N", "256", "-L", "1", "--angles", "32", "--out",
                 "s.csv"})
                .status,
            0);
  const std::vector<std::vector<std::string>> runs = {
      {"sinogram", "--phantom", "shepp-logan", "-N", "768", "--angles", "8", "--threads", "24",
       "--out", "/dev/null"},
      {"reconstruct", "--sinogram", "s.csv", "--threads", "24", "--iterations", "2", "--out",
       "/dev/null"},
  };
  Limits limits;
  // Shared by 24 threads this is 6.25 million bytes each, less than one stack of 8 MiB, so the
  // plan has to settle for fewer threads and say so.
  limits.addressSpace = 150000000;
  for (const std::vector<std::string>& args : runs) {
    const Outcome outcome = Run(args, limits);
    EXPECT_EQ(outcome.status, 0) << args[0] << ": " << outcome.err;
    // The search starts after the number of threads that did fit, which is left open because it
    // depends on the sizes of stacks and arenas where the test runs.
    EXPECT_NE(outcome.err.find(" of the 24 threads fit in the memory available\n"),
              std::string::npos)
        << outcome.err;
  }
}

TEST_F(RobustnessTest, AnOutputOnAnInputOrOnAnotherOutputIsRefusedBeforeAnyWork) {
  Write("v.tsv", "1\t2\n3\t4\n");
  ASSERT_EQ(Run({"sinogram", "-N", "2", "--angles", "3", "--out", "s.csv"}).status, 0);
  ASSERT_EQ(Run({"sinogram", "-N", "2", "--angles", "3", "--save-values", "t.tsv"}).status, 0);
  // A second name for the same file. Comparing the paths as text would miss it, as it would miss
  // './t.tsv' for 't.tsv' below.
  fs::create_hard_link(Path("s.csv"), Path("s-link.csv"));
  Write("a.txt", "0\n90\n");
  ASSERT_EQ(Run({"sinogram", "-N", "2", "--angle-file", "a.txt", "--out", "s.npy"}).status, 0);
  // Taken before the refused runs and compared after them: a refusal that had already truncated or
  // replaced an input would show there.
  const std::string kept_s = Read("s.csv"), kept_v = Read("v.tsv"), kept_t = Read("t.tsv");
  const std::string kept_a = Read("a.txt");
  // Some pairs name a file that exists, others one that does not yet, such as 'x' and 'x.csv',
  // where there is no file on disk to compare. The order of the options in a message is not always
  // that of the command line: '--save-values x --out x' is reported as --out and --save-values.
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"reconstruct", "--sinogram", "s.csv", "--out", "s.csv"},
       "pelimor-cli reconstruct: --sinogram and --out name the same file, 's.csv': the output "
       "would replace the input\n"},
      {{"reconstruct", "--sinogram", "s.csv", "--out", "s-link.csv"},
       "pelimor-cli reconstruct: --sinogram and --out name the same file, 's.csv' and "
       "'s-link.csv': the output would replace the input\n"},
      {{"reconstruct", "--sinogram", "s.csv", "--truth", "t.tsv", "--out", "./t.tsv"},
       "pelimor-cli reconstruct: --truth and --out name the same file, 't.tsv' and './t.tsv': "
       "the output would replace the input\n"},
      {{"reconstruct", "--sinogram", "s.csv", "--out", "r.tsv", "--out", "r.tsv"},
       "pelimor-cli reconstruct: --out and --out name the same file, 'r.tsv': one output would "
       "be lost\n"},
      {{"sinogram", "-N", "2", "--out", "x.csv", "--matrix", "x.csv"},
       "pelimor-cli sinogram: --out and --matrix name the same file, 'x.csv': one output would "
       "be lost\n"},
      {{"sinogram", "-N", "2", "--save-values", "x", "--out", "x"},
       "pelimor-cli sinogram: --out and --save-values name the same file, 'x': one output would "
       "be lost\n"},
      {{"sinogram", "-N", "2", "--values", "v.tsv", "--out", "v.tsv"},
       "pelimor-cli sinogram: --values and --out name the same file, 'v.tsv': the output would "
       "replace the input\n"},
      {{"sinogram", "-N", "2", "--out", "-", "--out", "-"},
       "pelimor-cli sinogram: --out and --out cannot both write to standard output\n"},
      {{"sinogram", "-N", "2", "--angle-file", "a.txt", "--out", "a.txt"},
       "pelimor-cli sinogram: --angle-file and --out name the same file, 'a.txt': the output "
       "would replace the input\n"},
      {{"sinogram", "-N", "2", "--angle-file", "a.txt", "--save-values", "a.txt"},
       "pelimor-cli sinogram: --angle-file and --save-values name the same file, 'a.txt': the "
       "output would replace the input\n"},
      {{"sinogram", "-N", "2", "--angle-file", "a.txt", "--matrix", "a.txt"},
       "pelimor-cli sinogram: --angle-file and --matrix name the same file, 'a.txt': the output "
       "would replace the input\n"},
      {{"reconstruct", "--sinogram", "s.npy", "-N", "2", "--angle-file", "a.txt", "--out", "a.txt"},
       "pelimor-cli reconstruct: --angle-file and --out name the same file, 'a.txt': the output "
       "would replace the input\n"},
      // The first would read standard input to its end, leaving the second nothing.
      {{"sinogram", "-N", "2", "--angle-file", "-", "--values", "-"},
       "pelimor-cli sinogram: --values and --angle-file cannot both read standard input\n"},
      {{"reconstruct", "--sinogram", "-", "-N", "2", "--angle-file", "-"},
       "pelimor-cli reconstruct: --sinogram and --angle-file cannot both read standard input\n"},
  };
  for (const auto& c : cases) {
    const Outcome outcome = Run(c.args);
    EXPECT_EQ(outcome.status, 2) << c.message;
    // Compares the whole of standard error, so a second message or a usage text would fail here.
    // The cases of the pass further down compare the start alone.
    EXPECT_EQ(outcome.err, c.message);
  }
  // The pass names the options the same way, then shows its usage.
  const struct {
    std::vector<std::string> args;
    std::string message;
  } pass_cases[] = {
      {{"-N", "2", "--values", "v.tsv", "--png", "v.tsv"},
       "pelimor-cli: --values and --png name the same file, 'v.tsv': the output would replace "
       "the input\n"},
      {{"--png", "y", "--cell-table", "y"},
       "pelimor-cli: --png and --cell-table name the same file, 'y': one output would be lost\n"},
  };
  for (const auto& c : pass_cases) {
    const Outcome outcome = Run(c.args);
    EXPECT_EQ(outcome.status, 2) << c.message;
    EXPECT_TRUE(outcome.err.starts_with(c.message)) << outcome.err;
  }
  EXPECT_EQ(Read("s.csv"), kept_s);
  EXPECT_EQ(Read("v.tsv"), kept_v);
  EXPECT_EQ(Read("t.tsv"), kept_t);
  EXPECT_EQ(Read("a.txt"), kept_a);
  // These names appear in refused commands alone, so a file under one of them means that a run
  // opened its output before it checked the names.
  for (const char* name : {"x", "x.csv", "y", "r.tsv"})
    EXPECT_FALSE(fs::exists(Path(name))) << name;

  // A device takes any number of outputs.
  EXPECT_EQ(Run({"sinogram", "-N", "2", "--out", "/dev/null", "--matrix", "/dev/null"}).status, 0);
}

// Outputs with old contents, a run that is killed or interrupted at a random moment, and what
// the names hold afterwards: each its old content or the complete new one.
class InterruptedRunTest : public RobustnessTest {
 protected:
  // Has to hold the same file names as args_. PutOldContents, new_ and OtherNames go by this list,
  // and an output missing from it would be counted as a temporary file left behind.
  const std::vector<std::string> outputs_ = {"s.csv", "s.png", "v.tsv", "m.mtx"};
  std::vector<std::string> args_ = {
      "sinogram", "--phantom",     "shepp-logan", "-N",       "48",    "-L",
      "1",        "--angles",      "90",          "--out",    "s.csv", "--out",
      "s.png",    "--save-values", "v.tsv",       "--matrix", "m.mtx"};
  // The content of each output after an undisturbed run, by file name. The tests compare bytes
  // with it, so they rely on the same arguments giving the same files each time.
  std::map<std::string, std::string> new_;

  int run_ms_ = 1;  // how long a complete run takes, so that the moments spread over it

  // The base makes dir_, so it has to come first. The complete run serves twice: its files become
  // new_, and its wall time, process start included, becomes run_ms_. A run under a millisecond is
  // cut to 0 by the cast and raised to 1, which leaves RandomDelay a range to draw from.
  void SetUp() override {
    RobustnessTest::SetUp();
    const auto start = std::chrono::steady_clock::now();
    const Outcome complete = Run(args_);
    run_ms_ = std::max(1, int(std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::steady_clock::now() - start)
                                  .count()));
    ASSERT_EQ(complete.status, 0) << complete.err;
    for (const std::string& name : outputs_)
      new_[name] = Read(name);
  }
  // Removes each name before writing it. Write truncates a file in place, so on a name still
  // linked to an 'other-' file of the last run it would change that file too. A removed name comes
  // back as a new file with a single link.
  void PutOldContents() {
    for (const std::string& name : outputs_) {
      fs::remove(Path(name));
      Write(name, "old " + name);
    }
  }
  // Names other than the outputs and the captured streams: temporary files left behind.
  std::vector<std::string> OtherNames() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      const std::string name = entry.path().filename().string();
      // The prefix '.std' covers .stdout and .stderr, which Start creates in the same folder, and
      // 'other-' covers the hard links the tests make themselves.
      if (!name.starts_with(".std") && !name.starts_with("other-") &&
          std::find(outputs_.begin(), outputs_.end(), name) == outputs_.end())
        names.push_back(name);
    }
    return names;
  }
};

TEST_F(InterruptedRunTest, CtrlCAtAnyMomentWritesNothing) {
  int interrupted = 0;
  for (int run = 0; run < 16; ++run) {
    PutOldContents();
    const pid_t pid = Start(args_);
    // The range reaches a quarter past the length of a complete run: with run_ms_ at 40 the delay
    // is 0 to 50 ms, and about one signal in five comes after the work is done. Such a late signal
    // does no harm, as the child keeps its pid until Wait collects it.
    std::this_thread::sleep_for(RandomDelay(run_ms_ * 5 / 4));
    kill(pid, SIGINT);
    const auto sent = std::chrono::steady_clock::now();
    const Outcome outcome = Wait(pid);
    const auto stopped = std::chrono::steady_clock::now() - sent;
    SCOPED_TRACE("run " + std::to_string(run) + ": " + outcome.err);
    // The work looks at the interrupt every few milliseconds; a loaded machine (a sanitizer
    // build beside the whole suite) may still take a second or two, a hang takes for ever.
    EXPECT_LT(stopped, std::chrono::seconds(10));
    // 130 is 128 + 2, the number of SIGINT, and Wait gives it both for a program that exits with
    // 130 and for one the signal ended. 0 means the run finished first. The branches below know no
    // third status, hence the ASSERT.
    ASSERT_TRUE(outcome.status == 130 || outcome.status == 0) << outcome.status;
    // The outputs stand or fall together: after 130 all four must be old, after 0 all four must be
    // new. A mixture, say a new s.csv beside an old s.png, fails.
    for (const std::string& name : outputs_) {
      const std::string content = Read(name);
      if (outcome.status == 130) {
        EXPECT_EQ(content, "old " + name);
      } else {
        EXPECT_EQ(content, new_[name]) << name;
      }
    }
    if (outcome.status == 130) {
      // Before its handler is in place the signal ends the program as it would any other.
      EXPECT_TRUE(outcome.err == "pelimor-cli sinogram: interrupted\n" || outcome.err.empty())
          << outcome.err;
      ++interrupted;
    }
    // An interrupted program still gets to tidy up, so no temporary name may remain. The test with
    // SIGKILL has to allow them.
    EXPECT_EQ(OtherNames(), std::vector<std::string>{});
  }
  // If all 16 runs had finished before their signal, the loop would have shown nothing about
  // interrupts.
  EXPECT_GT(interrupted, 0);
}

TEST_F(InterruptedRunTest, KillsLeaveEveryNameOldOrNew) {
  // Each output has a second name, which keeps the old content once the first has the new.
  for (int run = 0; run < 16; ++run) {
    PutOldContents();
    // The second name shows how an output is replaced. A program that wrote into the existing file
    // would change what 'other-' holds as well, while a rename over the first name leaves it
    // alone. The links of the last run are removed first, because create_hard_link fails on a name
    // that exists.
    for (const std::string& name : outputs_) {
      fs::remove(Path("other-" + name));
      fs::create_hard_link(Path(name), Path("other-" + name));
    }
    const pid_t pid = Start(args_);
    std::this_thread::sleep_for(RandomDelay(run_ms_ * 5 / 4));
    kill(pid, SIGKILL);
    const Outcome outcome = Wait(pid);
    SCOPED_TRACE("run " + std::to_string(run) + ": " + outcome.err);
    // SIGKILL cannot be handled, so unlike after Ctrl-C the outputs are judged one by one: a kill
    // between two renames may leave s.csv new and s.png old. What fails is a file that is empty,
    // cut short or missing.
    for (const std::string& name : outputs_) {
      const std::string content = Read(name);
      EXPECT_TRUE(content == "old " + name || content == new_[name])
          << name << " holds " << content.size() << " bytes";
      EXPECT_EQ(Read("other-" + name), "old " + name);
    }
    // A kill between a complete file's first name and its rename leaves that name, with the
    // whole new content.
    for (const std::string& name : OtherNames()) {
      // The temporary name does not tell which output it was meant for, so its content is compared
      // with each of the new ones. A partly written file matches none of them.
      EXPECT_TRUE(name.starts_with(".pelimor-")) << name;
      const std::string content = Read(name);
      EXPECT_TRUE(std::any_of(new_.begin(), new_.end(), [&](const auto& output) {
        return output.second == content;
      })) << name;
      // Cleared away so that the next round finds no leftovers but its own.
      fs::remove(Path(name));
    }
  }
}

TEST_F(InterruptedRunTest, ANameWithFurtherLinksGetsANewFileAndSaysSo) {
  PutOldContents();
  // One output of the four gets a second name, so the notice has to concern 'm.mtx'. Renaming a
  // new file over it separates the two names, which the last two checks confirm: the output is new
  // and the link still reads as before.
  fs::create_hard_link(Path("m.mtx"), Path("other-m.mtx"));
  const Outcome outcome = Run(args_);
  ASSERT_EQ(outcome.status, 0);
  EXPECT_NE(outcome.err.find("'m.mtx' is a new file; the other name of the "
                             "old one keeps its content\n"),
            std::string::npos)
      << outcome.err;
  EXPECT_EQ(Read("m.mtx"), new_["m.mtx"]);
  EXPECT_EQ(Read("other-m.mtx"), "old m.mtx");
}

TEST_F(RobustnessTest, CtrlCEndsAWriteThatWaitsForAReader) {
  ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
  // One command opens the FIFO to write and the other to read. Nobody opens the other end, so each
  // blocks inside open() itself, before a byte has moved.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"sinogram", "-N", "4", "--out", "fifo"},
        std::vector<std::string>{"reconstruct", "--sinogram", "fifo"}}) {
    const pid_t pid = Start(args);
    // Until the program waits in open() for the FIFO's other end (a slow start, under a
    // sanitizer, would otherwise meet the signal before its handler).
    const std::string wchan = "/proc/" + std::to_string(pid) + "/wchan";
    // wait_for_partner is the kernel function in which the open of a FIFO sleeps. The loop gives
    // up after 200 waits of 25 ms, 5 seconds, and the signal is then sent anyway, so a system that
    // does not show this name makes the test slower but does not stop it.
    for (int wait = 0; wait < 200 && pelimor::test::ReadFile(wchan) != "wait_for_partner"; ++wait)
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    kill(pid, SIGINT);
    const Outcome outcome = Wait(pid);
    EXPECT_EQ(outcome.status, 130) << args[0] << ": " << outcome.err;
    // The status alone would not do, since Wait also reports 130 for a process that SIGINT simply
    // ended. The message shows that the program itself noticed the interrupt and left the open.
    EXPECT_EQ(outcome.err, "pelimor-cli " + args[0] + ": interrupted\n");
  }
}

// Inputs that would take memory without limit, each run under an address-space limit far
// below what they once took: a clear message or a clean interrupt, never "out of memory".
TEST_F(RobustnessTest, EndlessOrOversizedInputsStayWithinMemory) {
  const std::string header = "# pelimor sinogram\n# block-length,cells,rays,spacing,angles\n";
  Write("long-line.csv", header + "# 1,2,1,1,1\nangle,0\n0," + std::string(1 << 20, '1') + "\n");
  // Both files are a few bytes long yet state huge grids. At 8 bytes a cell, 4000 x 4000 comes to
  // 128 MB and 65536 x 65536 to about 34 GB for a single array, so the refusal must come from the
  // stated size and not from a failed allocation.
  Write("n4000.csv", header + "# 1,4000,1,1,1\nangle,0\n0,5\n");
  Write("n65536.csv", header + "# 1,65536,1,1,1\nangle,0\n0,5\n");
  Write("empty.csv", "");
  Limits limits;
  if (AddressSpaceLimitsWork())
    limits.addressSpace = 400 << 20;
  const struct {
    std::vector<std::string> args;
    std::string err;  // its start
  } cases[] = {
      {{"reconstruct", "--sinogram", "/dev/zero"},
       "pelimor-cli reconstruct: --sinogram '/dev/zero' line 1: longer than 4096 bytes"},
      {{"reconstruct", "--sinogram", "long-line.csv"},
       "pelimor-cli reconstruct: --sinogram 'long-line.csv' line 5: longer than 130 bytes"},
      {{"reconstruct", "--sinogram", "n65536.csv"},
       "pelimor-cli reconstruct: a reconstruction of 65536 x 65536 cells from 1 x 1 sums may "
       "need "},
      {{"reconstruct", "--sinogram", "empty.csv"},
       "pelimor-cli reconstruct: --sinogram 'empty.csv' is empty: a sinogram starts with \"# "
       "pelimor "
       "sinogram\"\n"},
  };
  for (const auto& c : cases) {
    const Outcome outcome = Run(c.args, limits);
    // In these cases the third argument is the input's name, which serves as the label of a
    // failure.
    EXPECT_EQ(outcome.status, 2) << c.args[2];
    EXPECT_TRUE(outcome.err.starts_with(c.err)) << outcome.err;
  }
  // Kept apart from the list because the refusal depends on the limit. Without one, a machine may
  // well have room for 4000 x 4000 cells, and the run would go ahead.
  if (AddressSpaceLimitsWork()) {
    const Outcome outcome = Run({"reconstruct", "--sinogram", "n4000.csv"}, limits);
    EXPECT_EQ(outcome.status, 2);
    EXPECT_TRUE(
        outcome.err.starts_with("pelimor-cli reconstruct: a reconstruction of 4000 x 4000 "
                                "cells from 1 x 1 sums may need "))
        << outcome.err;
  }
  // Work without end: what it keeps must not grow until Ctrl-C. The pass keeps a few
  // megabytes; the reconstruction has its threads' stacks besides.
  Limits pass_limits = limits;
  if (AddressSpaceLimitsWork())
    pass_limits.addressSpace = 200 << 20;
  const std::vector<std::pair<std::vector<std::string>, Limits>> endless = {
      {{"-N", "2147483647", "-L", "2147483647", "--sums"}, pass_limits},
      {{"-N", "2147483647", "-L", "2147483647", "-a", "30", "--sums", "--png", "wrapped.png"},
       pass_limits},
      {{"reconstruct", "--sinogram", "one-cell.csv", "--iterations", "2147483647", "--out",
        "r.tsv"},
       limits},
  };
  // The list above already names this file, but no run reads it before the loop. With one cell and
  // one angle an iteration is tiny, so a run of 2147483647 of them is limited by their number and
  // can show whether something grows with each.
  ASSERT_EQ(Run({"sinogram", "-N", "1", "--angles", "1", "--out", "one-cell.csv"}).status, 0);
  for (const auto& [args, run_limits] : endless) {
    const pid_t pid = Start(args, run_limits);
    // Two seconds for memory to pile up under the limit. A run that had used it up would have
    // ended by itself with another status than the 130 expected below.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    kill(pid, SIGINT);
    const Outcome outcome = Wait(pid);
    EXPECT_EQ(outcome.status, 130) << args[0] << ": " << outcome.err;
  }
  // The interrupted runs named these outputs, and neither may have been created.
  EXPECT_FALSE(fs::exists(Path("r.tsv")));
  EXPECT_FALSE(fs::exists(Path("wrapped.png")));
}

// The readers of .npy files, plain matrices and angle files keep only what they return: each
// of these once took gigabytes, or ran until the machine had none left.
TEST_F(RobustnessTest, ArrayInputsAreReadWithinBounds) {
  const auto npy = [](const std::string& shape) {
    std::string header = "{'descr': '<f8', 'fortran_order': False, 'shape': " + shape + ", }";
    header.resize(118, ' ');
    header += '\n';
    // The count is passed because the literal contains NUL bytes, and a string built from the
    // literal alone would end at the first of them.
    return std::string("\x93NUMPY\x01\x00\x76\x00", 10) + header;
  };
  // The stated shape is 268435456 values, 2 GiB as doubles, while the file is hardly more than its
  // header. A reader that reserved room by the header before checking it would run into the limit
  // of 400 MiB.
  Write("huge.npy", npy("(1048576, 256)"));
  // The shape promises 16 doubles, 128 bytes, many more than the file holds.
  Write("short.npy", npy("(4, 4)") + std::string(8, '\0'));
  Write("many.txt", [] {
    std::string text;
    // The <= makes 1048577 lines, one more than the 1048576 angles allowed, so it is the last line
    // that is refused.
    for (int i = 0; i <= (1 << 20); ++i)
      text += "0\n";
    return text;
  }());
  Write("blank.txt", std::string((1 << 16) + 1, '\n') + "0\n");
  Write("wide.tsv", "1 2 3\n1 2 3\n" + std::string(100, '7') + "\n");
  Limits limits;
  if (AddressSpaceLimitsWork())
    limits.addressSpace = 400 << 20;
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"reconstruct", "-N", "4", "--sinogram", "/dev/zero"},
       "pelimor-cli reconstruct: --sinogram '/dev/zero' line 1: a field longer than 64 bytes\n"},
      {{"reconstruct", "-N", "4", "--sinogram", "wide.tsv"},
       "pelimor-cli reconstruct: --sinogram 'wide.tsv' line 3: a field longer than 64 bytes\n"},
      {{"reconstruct", "-N", "4", "--sinogram", "short.npy"},
       "pelimor-cli reconstruct: --sinogram 'short.npy': the file ends before the (4, 4) values "
       "its header states\n"},
      {{"sinogram", "--angle-file", "/dev/zero"},
       "pelimor-cli sinogram: --angle-file '/dev/zero' line 1: longer than 4096 bytes\n"},
      {{"sinogram", "--angle-file", "many.txt"},
       "pelimor-cli sinogram: --angle-file 'many.txt' has more than 1048576 angles\n"},
      {{"sinogram", "--angle-file", "blank.txt"},
       "pelimor-cli sinogram: --angle-file 'blank.txt' line 65537: more than 65536 blank "
       "lines\n"},
  };
  for (const auto& c : cases) {
    const Outcome outcome = Run(c.args, limits);
    EXPECT_EQ(outcome.status, 2) << c.err;
    EXPECT_EQ(outcome.err, c.err);
  }
  // As with the large grid above, the message depends on the limit: a machine with more than 2 GiB
  // to spare would get past this check.
  if (AddressSpaceLimitsWork()) {
    const Outcome outcome = Run({"reconstruct", "-N", "4", "--sinogram", "huge.npy"}, limits);
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.err,
              "pelimor-cli reconstruct: --sinogram 'huge.npy' holds 1048576 x 256 values, more "
              "than fit in the memory available\n");
  }

  // Rows that keep coming: Ctrl-C ends the reading.
  signal(SIGPIPE, SIG_IGN);
  ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
  const pid_t pid = Start({"reconstruct", "-N", "4", "--sinogram", "fifo"}, limits);
  // Opening a FIFO to write waits until the reader has opened it, so this has to be a thread of
  // its own. It trickles out one valid row per millisecond: the reader is then never at the end of
  // its input and has no bad line to stop at.
  std::jthread writer([this] {
    const int fd = open(Path("fifo").c_str(), O_WRONLY);
    const std::string row = "0 0 0 0\n";
    // With SIGPIPE ignored, a write after the reader has gone returns -1 instead of ending the
    // test program. That ends this loop, which the jthread's destructor waits for.
    while (fd >= 0 && write(fd, row.data(), row.size()) > 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (fd >= 0)
      close(fd);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  kill(pid, SIGINT);
  const auto sent = std::chrono::steady_clock::now();
  // A reader deaf to Ctrl-C would never end: after a while it is killed.
  std::atomic<bool> ended{false};
  // Waits up to 100 times 50 ms, 5 seconds, and stops early once ended is set. A reader it has to
  // kill gives status 137, 128 + 9, so the check for 130 fails and Wait does not hang.
  std::jthread watchdog([&] {
    for (int wait = 0; wait < 100 && !ended; ++wait)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!ended)
      kill(pid, SIGKILL);
  });
  const Outcome outcome = Wait(pid);
  ended = true;
  EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(1));
  EXPECT_EQ(outcome.status, 130) << outcome.err;
  EXPECT_EQ(outcome.err, "pelimor-cli reconstruct: interrupted\n");
}

TEST_F(RobustnessTest, CtrlCStopsTheWorkWithinAnAngle) {
  // One angle of many rays is a single step of the work, of about three seconds.
  const std::vector<std::string> args = {"sinogram", "-N",    "1000",   "-L",     "1",
                                         "--angles", "1",     "--rays", "900000", "--spacing",
                                         "0.0013",   "--out", "s.csv"};
  // The delay is 200 to 1200 ms, past the start of the program and well inside the long step. An
  // undisturbed finish is therefore not accepted here, unlike in CtrlCAtAnyMomentWritesNothing.
  for (int run = 0; run < 3; ++run) {
    const pid_t pid = Start(args);
    std::this_thread::sleep_for(std::chrono::milliseconds(200) + RandomDelay(1000));
    kill(pid, SIGINT);
    const auto sent = std::chrono::steady_clock::now();
    const Outcome outcome = Wait(pid);
    // The bound is shorter than the step, so a program that looked for the interrupt just between
    // angles would fail it.
    EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(1));
    EXPECT_EQ(outcome.status, 130) << outcome.err;
    EXPECT_FALSE(fs::exists(Path("s.csv")));
  }
}

// Results that once were wrong or misleading with exit 0: refused, or reported as they are.
TEST_F(RobustnessTest, ReconstructionsSayWhatIsTrue) {
  ASSERT_EQ(
      Run({"sinogram", "-N", "2", "--angles", "6", "--out", "s.csv", "--save-values", "t.tsv"})
          .status,
      0);
  // Each of these files is wrong in one way for a 2 x 2 truth: a column too many, a row too many,
  // a cell that is no number, a row too few and a number past the largest double, which is about
  // 1.8e308.
  Write("wide.tsv", "1\t1\t1\n1\t1\t1\n");
  Write("tall.tsv", "1\t1\n1\t1\n1\t1\n");
  Write("bad.tsv", "1\t1\n1\tx\n");
  Write("short.tsv", "1\t1\n");
  Write("huge.tsv", "1\t1e400\n1\t1\n");
  // A ray beside the grid with a sum of 1e308: the cell is exact, the residual 1e308.
  Write("far.csv",
        "# pelimor sinogram\n# block-length,cells,rays,spacing,angles,rays-from\n"
        "# 1,1,3,10,1,nominal\nangle,-10,0,10\n0,1e308,1,0\n");
  // In these cases status 2 goes with an input that is refused, 1 with an iteration that ran away,
  // and 0 with a result that was written, perhaps after notes about ignored options. The text is
  // the start of standard error, which leaves out figures such as the residual or the iteration at
  // which art gave up.
  const struct {
    std::vector<std::string> args;
    int status;
    std::string err;
  } cases[] = {
      {{"--truth", "wide.tsv"},
       2,
       "pelimor-cli reconstruct: --truth 'wide.tsv': row 1 has more than 2 cells; the truth must "
       "be the sinogram's 2 x 2 cells\n"},
      {{"--truth", "tall.tsv"},
       2,
       "pelimor-cli reconstruct: --truth 'tall.tsv': more than 2 rows; the truth must be the "
       "sinogram's 2 x 2 cells\n"},
      {{"--truth", "bad.tsv"},
       2,
       "pelimor-cli reconstruct: --truth 'bad.tsv': row 2, cell 2 ('x') is not a number\n"},
      // No --fill to offer: reconstruct has none.
      {{"--truth", "short.tsv"},
       2,
       "pelimor-cli reconstruct: --truth 'short.tsv': the file has 1 row, the scene needs 2 (one "
       "row per line)\n"},
      {{"--relaxation", "1e308"},
       1,
       "pelimor-cli reconstruct: sirt: the values stopped being finite at iteration 2 (a smaller "
       "--relaxation may converge); nothing written\n"},
      // Past 2 Kaczmarz diverges, long before the values stop being finite.
      {{"--method", "art", "--relaxation", "100"},
       1,
       "pelimor-cli reconstruct: art: the values grew without bound by iteration "},
      {{"--method", "art", "--relaxation", "3"},
       1,
       "pelimor-cli reconstruct: art: the values grew without bound by iteration "},
      {{"--truth", "huge.tsv"},
       2,
       "pelimor-cli reconstruct: --truth 'huge.tsv': row 1, cell 2 ('1e400') is beyond the range "
       "of a double\n"},
      // 1 / (8 mu) is past the doubles here, the weight no less valid.
      {{"--method", "tv", "--lambda", "1e-310", "--iterations", "3"},
       0,
       "tv: 3 iterations, residual "},
      {{"--method", "fbp", "--iterations", "5", "--relaxation", "2", "--residuals"},
       0,
       "pelimor-cli reconstruct: --iterations is ignored: fbp does not use it (sirt, art, sart, "
       "cgls, mlem, osem and tv do)\n"
       "pelimor-cli reconstruct: --residuals is ignored: fbp does not use it (sirt, art, sart, "
       "cgls, mlem, osem and tv do)\n"
       "pelimor-cli reconstruct: --relaxation is ignored: fbp does not use it (sirt, art and sart "
       "do)\n"
       "fbp\n"},
      {{"--method", "cgls", "--iterations", "1", "--nonnegative", "--filter", "hann", "--clip",
        "0,1"},
       0,
       "pelimor-cli reconstruct: --nonnegative is ignored: cgls does not use it (sirt, art, sart "
       "and tv do)\n"
       "pelimor-cli reconstruct: --clip is ignored: cgls does not use it (sirt, art and sart do)\n"
       "pelimor-cli reconstruct: --filter is ignored: cgls does not use it (fbp does)\n"
       "cgls: 1 iterations, residual "},
      {{"--method", "bp", "--initial", "t.tsv", "--interpolation", "cubic"},
       0,
       "pelimor-cli reconstruct: --initial is ignored: bp does not use it (sirt, art, sart, "
       "cgls, mlem, osem and tv do)\nbp\n"},
      {{"--sinogram", "far.csv", "--iterations", "3"}, 0, "sirt: 3 iterations, residual 1E308\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"reconstruct"};
    // A case that brings its own sinogram, as far.csv does, keeps it, and the others read s.csv.
    if (std::find(c.args.begin(), c.args.end(), "--sinogram") == c.args.end())
      args.insert(args.end(), {"--sinogram", "s.csv"});
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.insert(args.end(), {"--out", "r.tsv"});
    const Outcome outcome = Run(args);
    SCOPED_TRACE(c.args[1]);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_TRUE(outcome.err.starts_with(c.err)) << outcome.err;
    // The result exists exactly when the status is 0. Removing it afterwards keeps a failed run
    // from being judged by the file of the case before.
    EXPECT_EQ(fs::exists(Path("r.tsv")), c.status == 0);
    fs::remove(Path("r.tsv"));
  }
}

// The sinogram's CSV holds only doubles, which reconstruct reads back.
TEST_F(RobustnessTest, SumsBeyondTheDoubleRangeAreRefusedNamingTheirPlace) {
  // The first value is itself past the largest double. In the second the value fits, but a ray
  // through 30 cells of 1e308 adds up to about 3e309, so it is the sum that must be caught. The
  // offset of that ray is left open, and the reason is looked for separately.
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"--fill", "1e400"},
       "pelimor-cli sinogram: the value of row 1, column 1 (1E400) is beyond the range of a "
       "double\n"},
      {{"--fill", "1e308", "-N", "30"}, "pelimor-cli sinogram: the sum of the ray at offset "},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"sinogram", "--out", "s.csv"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Outcome outcome = Run(args);
    EXPECT_EQ(outcome.status, 2);
    EXPECT_TRUE(outcome.err.starts_with(c.err)) << outcome.err;
    EXPECT_NE(outcome.err.find("beyond the range of a double"), std::string::npos);
    EXPECT_FALSE(fs::exists(Path("s.csv")));
  }
}

// What a terminal shows: the progress line, on a terminal that takes no escape sequences.
std::string RunOnTerminal(const std::vector<std::string>& args, const std::string& term) {
  // execv takes pointers to writable characters, so argv points into this copy, which has to
  // outlive the call.
  std::vector<std::string> copy = args;
  std::string program = PELIMOR_CLI_PATH;
  std::vector<char*> argv{program.data()};
  for (std::string& arg : copy)
    argv.push_back(arg.data());
  argv.push_back(nullptr);
  int master = -1;
  // The child's standard streams are the new terminal, so the program sees a terminal where Start
  // would give it files. Output and errors arrive mixed through master.
  const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    setenv("TERM", term.c_str(), 1);
    setenv("LC_ALL", "C", 1);
    execv(argv[0], argv.data());
    // Reached when execv fails. _exit leaves at once, without running the exit handlers the child
    // inherited from the test program.
    _exit(127);
  }
  std::string shown;
  char buffer[4096];
  for (;;) {
    const ssize_t got = read(master, buffer, sizeof buffer);
    // Zero or less covers both ways the output can end: on Linux, reading the master fails with
    // EIO once the child's side is closed. Reading comes before waitpid, because a child that had
    // filled the terminal's buffer would wait for a reader while the parent waited for it.
    if (got <= 0)
      break;
    shown.append(buffer, static_cast<std::size_t>(got));
  }
  close(master);
  waitpid(pid, nullptr, 0);
  return shown;
}

TEST_F(RobustnessTest, ADumbTerminalGetsNoEscapeSequences) {
  // The output is given by its full path because RunOnTerminal does not change into the test's
  // folder. One thread and 400 angles make the run long enough for progress to be shown.
  const std::vector<std::string> args = {"sinogram", "-N",       "200",        "-L",
                                         "1",        "--angles", "400",        "--threads",
                                         "1",        "--out",    Path("s.csv")};
  const std::string dumb = RunOnTerminal(args, "dumb");
  // Checked first, since a run without a progress line would have no escape sequences either and
  // the next check would mean nothing.
  EXPECT_NE(dumb.find("sinogram: angle "), std::string::npos) << dumb;
  EXPECT_EQ(dumb.find('\x1b'), std::string::npos) << dumb;
  // The counterpart: the same arguments with another TERM do produce the erase sequence, so its
  // absence above comes from the terminal's type.
  const std::string xterm = RunOnTerminal(args, "xterm");
  EXPECT_NE(xterm.find("\r\x1b[K"), std::string::npos) << xterm;
}

TEST_F(RobustnessTest, AByteOrderMarkBeforeASinogramOrValuesIsSkipped) {
  ASSERT_EQ(Run({"sinogram", "-N", "2", "--angles", "3", "--out", "s.csv"}).status, 0);
  Write("bom.csv", "\xEF\xBB\xBF" + Read("s.csv"));
  // The literal is split after the mark because a hex escape takes in all the hex digits that
  // follow, so '\xBF1' would be read as one escape.
  Write("bom.tsv",
        "\xEF\xBB\xBF"
        "1\t2\n3\t4\n");
  EXPECT_EQ(Run({"reconstruct", "--sinogram", "bom.csv", "--out", "/dev/null"}).status, 0);
  const Outcome sums = Run({"sinogram", "-N", "2", "--values", "bom.tsv", "--angles", "3"});
  EXPECT_EQ(sums.status, 0) << sums.err;
  const Outcome pass = Run({"-N", "2", "--values", "bom.tsv", "--sums"});
  EXPECT_EQ(pass.status, 0) << pass.err;
  // A plain matrix and an angle file.
  Write("bom-angles.txt",
        "\xEF\xBB\xBF"
        "0\n90\n");
  Write("bom-matrix.tsv",
        "\xEF\xBB\xBF"
        "1\t2\t3\n3\t2\t1\n");
  // A plain matrix has no header with its sizes, so -N and the angles come from the command. Its
  // two rows go with the two angles of the file, and both files start with the mark.
  const Outcome plain = Run({"reconstruct", "--sinogram", "bom-matrix.tsv", "-N", "2",
                             "--angle-file", "bom-angles.txt", "--out", "/dev/null"});
  EXPECT_EQ(plain.status, 0) << plain.err;
}

// A text quoted from a file shows its control bytes escaped: a NUL cuts no message short.
TEST_F(RobustnessTest, MessagesShowTheBytesOfAFileEscaped) {
  Write("nul.txt", std::string("0\n1\0x\n", 7));
  // The length keeps the NUL in the string: 12 bytes, the last two being the NUL and the newline.
  // ESC [2J is the sequence that clears a terminal's screen, so printed as it is it would wipe the
  // message it stands in.
  Write("nul.tsv", std::string("1 2\n3 \x1b[2J\0\n", 12));
  const Outcome angles = Run({"sinogram", "-N", "2", "--angle-file", "nul.txt"});
  EXPECT_EQ(angles.status, 2);
  // The x after the NUL must still be in the quoted text, which shows that the message was built
  // with the field's length and not cut at the NUL.
  EXPECT_EQ(angles.err,
            "pelimor-cli sinogram: --angle-file 'nul.txt' line 2: '1\\x00x' is not an angle in "
            "degrees\n");
  Write("nul-values.tsv", std::string("1\t2\0x\n1\t1\n", 10));
  const Outcome values = Run({"sinogram", "-N", "2", "--values", "nul-values.tsv"});
  // A cell of --values that cannot be read ends with status 1, whereas the angle file and the
  // matrix in this test give 2.
  EXPECT_EQ(values.status, 1);
  EXPECT_EQ(values.err,
            "pelimor-cli sinogram: --values 'nul-values.tsv': row 1, cell 2: '2\\x00x' is not a "
            "valid floating point value.\n");
  const Outcome matrix = Run({"reconstruct", "-N", "2", "--sinogram", "nul.tsv"});
  EXPECT_EQ(matrix.status, 2);
  EXPECT_EQ(matrix.err,
            "pelimor-cli reconstruct: --sinogram 'nul.tsv' line 2, field 2: '\\x1B[2J\\x00' is "
            "not a finite number\n");
}

// Sums far from 1 either way: CGLS's squared norms would leave the doubles.
TEST_F(RobustnessTest, CglsKeepsItsScale) {
  // The small fill squares to 1e-400, which is 0 as a double, and a step length computed from such
  // norms would divide by zero. The large one squares to 1e300, close to the upper end before the
  // sums over rays are even formed.
  for (const std::string fill : {"1e150", "1e-200"}) {
    ASSERT_EQ(
        Run({"sinogram", "-N", "3", "--angles", "8", "--fill", fill, "--out", "s.csv"}).status, 0);
    const Outcome outcome = Run({"reconstruct", "--sinogram", "s.csv", "--method", "cgls",
                                 "--iterations", "6", "--out", "r.tsv"});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    const double expected = std::stod(fill);
    std::istringstream cells(Read("r.tsv"));
    int count = 0;
    // The ratio is compared, not the difference: with a fill of 1e-200 a tolerance of 1e-6 on the
    // cells themselves would accept a picture of zeros.
    for (double cell = 0; cells >> cell; ++count)
      EXPECT_NEAR(cell / expected, 1.0, 1e-6) << fill;
    // The loop stops at the first text that is no number, so an empty or broken file would pass it
    // without a check. A 3 x 3 grid has to give 9 cells.
    EXPECT_EQ(count, 9);
  }
}

TEST_F(RobustnessTest, AnOutputThatCannotBeMadeIsFoundBeforeTheWork) {
  ASSERT_EQ(Run({"sinogram", "-N", "2", "--angles", "3", "--out", "s.csv"}).status, 0);
  // Endless work: only a check before it ends the run.
  const pid_t pid = Start({"reconstruct", "--sinogram", "s.csv", "--iterations", "2000000000",
                           "--out", "/proc/version"});
  int status = 0;
  pid_t ended = 0;
  // Polls for up to 100 times 50 ms, 5 seconds, where Wait would block for as long as the
  // iterations last. With WNOHANG waitpid returns 0 while the child is still running and its pid
  // once it has ended.
  for (int wait = 0; wait < 100 && ended == 0; ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ended = waitpid(pid, &status, WNOHANG);
  }
  // FAIL returns from the test, so the child is killed and collected first and does not go on
  // computing after the test is over.
  if (ended == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    FAIL() << "the work ran before the output was checked";
  }
  EXPECT_EQ(WEXITSTATUS(status), 2);
  // Read directly because the child was collected here and not by Wait. The file /proc/version
  // exists, but the message speaks of its folder: what is tried is making a new file beside the
  // output, which /proc does not allow.
  EXPECT_EQ(pelimor::test::ReadFile(Path(".stderr")),
            "pelimor-cli reconstruct: cannot write '/proc/version': no new file can be made in "
            "'/proc': No such file or directory\n");
}

}  // namespace
