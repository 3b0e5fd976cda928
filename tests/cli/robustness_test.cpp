// What a user who makes mistakes meets: limits, names that collide, kills and Ctrl-C at any
// moment. Nothing may crash, and no file may end up other than its old or its new content.
#include <sys/stat.h>

#include <algorithm>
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

class RobustnessTest : public CliProcessTest {
 protected:
  std::mt19937 random_{std::random_device{}()};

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
  Limits limits;
  limits.addressSpace = 2000000000;
  for (const std::vector<std::string>& args : runs) {
    const Outcome outcome = Run(args, limits);
    EXPECT_EQ(outcome.status, 0) << args[0] << ": " << outcome.err;
  }
}

TEST_F(RobustnessTest, AnOutputOnAnInputOrOnAnotherOutputIsRefusedBeforeAnyWork) {
  Write("v.tsv", "1\t2\n3\t4\n");
  ASSERT_EQ(Run({"sinogram", "-N", "2", "--angles", "3", "--out", "s.csv"}).status, 0);
  ASSERT_EQ(Run({"sinogram", "-N", "2", "--angles", "3", "--save-values", "t.tsv"}).status, 0);
  fs::create_hard_link(Path("s.csv"), Path("s-link.csv"));
  const std::string kept_s = Read("s.csv"), kept_v = Read("v.tsv"), kept_t = Read("t.tsv");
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
  };
  for (const auto& c : cases) {
    const Outcome outcome = Run(c.args);
    EXPECT_EQ(outcome.status, 2) << c.message;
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
  for (const char* name : {"x", "x.csv", "y", "r.tsv"})
    EXPECT_FALSE(fs::exists(Path(name))) << name;

  // A device takes any number of outputs.
  EXPECT_EQ(Run({"sinogram", "-N", "2", "--out", "/dev/null", "--matrix", "/dev/null"}).status, 0);
}

// Outputs with old contents, a run that is killed or interrupted at a random moment, and what
// the names hold afterwards: each its old content or the complete new one.
class InterruptedRunTest : public RobustnessTest {
 protected:
  const std::vector<std::string> outputs_ = {"s.csv", "s.png", "v.tsv", "m.mtx"};
  std::vector<std::string> args_ = {
      "sinogram", "--phantom",     "shepp-logan", "-N",       "48",    "-L",
      "1",        "--angles",      "90",          "--out",    "s.csv", "--out",
      "s.png",    "--save-values", "v.tsv",       "--matrix", "m.mtx"};
  std::map<std::string, std::string> new_;

  void SetUp() override {
    RobustnessTest::SetUp();
    const Outcome complete = Run(args_);
    ASSERT_EQ(complete.status, 0) << complete.err;
    for (const std::string& name : outputs_)
      new_[name] = Read(name);
  }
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
    std::this_thread::sleep_for(RandomDelay(250));
    kill(pid, SIGINT);
    const auto sent = std::chrono::steady_clock::now();
    const Outcome outcome = Wait(pid);
    const auto stopped = std::chrono::steady_clock::now() - sent;
    SCOPED_TRACE("run " + std::to_string(run) + ": " + outcome.err);
    // A hang would be seconds; the work looks at the interrupt every few milliseconds.
    EXPECT_LT(stopped, std::chrono::seconds(2));
    ASSERT_TRUE(outcome.status == 130 || outcome.status == 0) << outcome.status;
    for (const std::string& name : outputs_) {
      const std::string content = Read(name);
      if (outcome.status == 130) {
        EXPECT_EQ(content, "old " + name);
      } else {
        EXPECT_EQ(content, new_[name]) << name;
      }
    }
    if (outcome.status == 130) {
      EXPECT_EQ(outcome.err, "pelimor-cli sinogram: interrupted\n");
      ++interrupted;
    }
    EXPECT_EQ(OtherNames(), std::vector<std::string>{});
  }
  EXPECT_GT(interrupted, 0);
}

TEST_F(InterruptedRunTest, KillsLeaveEveryNameOldOrNew) {
  // Each output has a second name, which keeps the old content once the first has the new.
  for (int run = 0; run < 16; ++run) {
    PutOldContents();
    for (const std::string& name : outputs_) {
      fs::remove(Path("other-" + name));
      fs::create_hard_link(Path(name), Path("other-" + name));
    }
    const pid_t pid = Start(args_);
    std::this_thread::sleep_for(RandomDelay(300));
    kill(pid, SIGKILL);
    const Outcome outcome = Wait(pid);
    SCOPED_TRACE("run " + std::to_string(run) + ": " + outcome.err);
    for (const std::string& name : outputs_) {
      const std::string content = Read(name);
      EXPECT_TRUE(content == "old " + name || content == new_[name])
          << name << " holds " << content.size() << " bytes";
      EXPECT_EQ(Read("other-" + name), "old " + name);
    }
    // A kill between a complete file's first name and its rename leaves that name, with the
    // whole new content.
    for (const std::string& name : OtherNames()) {
      EXPECT_TRUE(name.starts_with(".pelimor-")) << name;
      const std::string content = Read(name);
      EXPECT_TRUE(std::any_of(new_.begin(), new_.end(), [&](const auto& output) {
        return output.second == content;
      })) << name;
      fs::remove(Path(name));
    }
  }
}

TEST_F(InterruptedRunTest, ANameWithFurtherLinksGetsANewFileAndSaysSo) {
  PutOldContents();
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
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"sinogram", "-N", "4", "--out", "fifo"},
        std::vector<std::string>{"reconstruct", "--sinogram", "fifo"}}) {
    const pid_t pid = Start(args);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    kill(pid, SIGINT);
    const Outcome outcome = Wait(pid);
    EXPECT_EQ(outcome.status, 130) << args[0] << ": " << outcome.err;
    EXPECT_EQ(outcome.err, "pelimor-cli " + args[0] + ": interrupted\n");
  }
}

}  // namespace
