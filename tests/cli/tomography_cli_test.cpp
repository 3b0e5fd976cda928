// Runs pelimor-cli sinogram and reconstruct as a user would and checks outputs and statuses.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "number_text.h"

namespace {

namespace fs = std::filesystem;

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

std::string ReadFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream content;
  content << file.rdbuf();
  return content.str();
}

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::istringstream stream(text);
  for (std::string part; std::getline(stream, part, separator);)
    parts.push_back(part);
  return parts;
}

class TomographyCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string name = (fs::path(::testing::TempDir()) / "pelimor-tomo-XXXXXX").string();
    ASSERT_NE(mkdtemp(name.data()), nullptr);
    dir_ = name;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  void Write(const std::string& name, const std::string& content) const {
    std::ofstream(Path(name), std::ios::binary) << content;
  }

  pid_t Start(std::vector<std::string> args) {
    const std::string out = Path(".stdout");
    const std::string err = Path(".stderr");
    std::string program = PELIMOR_CLI_PATH;
    std::vector<char*> argv{program.data()};
    for (std::string& arg : args)
      argv.push_back(arg.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
      const int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (out_fd < 0 || err_fd < 0)
        _exit(126);
      dup2(out_fd, 1);
      dup2(err_fd, 2);
      setenv("LC_ALL", "C", 1);
      if (address_limit_ != 0) {
        const rlimit limit{address_limit_, address_limit_};
        setrlimit(RLIMIT_AS, &limit);
      }
      execv(argv[0], argv.data());
      _exit(127);
    }
    return pid;
  }

  Outcome Wait(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status),
            ReadFile(Path(".stdout")), ReadFile(Path(".stderr"))};
  }

  Outcome Run(std::vector<std::string> args) { return Wait(Start(std::move(args))); }

  fs::path dir_;
  rlim_t address_limit_ = 0;  // for the child: 0 is none
};

TEST_F(TomographyCliTest, MiddleRayMatchesThePassSumsTextForText) {
  // Texts whose extended values are not doubles, at the window's L = 30 and N = 4.
  Write("values.tsv", "1.1\t2.3\t0.7\t5\n3.3\t-1.9\t4.01\t2\n0.2\t6.6\t1\t1.5\n9\t0.3\t2.2\t7.7\n");
  const std::vector<std::string> sweep = {
      "-N", "4", "--values", Path("values.tsv"), "--start", "0", "--step", "7.5", "--end", "360"};
  std::vector<std::string> pass_args = sweep;
  pass_args.insert(pass_args.end(), {"--sweep", "--sums"});
  const Outcome sums = Run(pass_args);
  ASSERT_EQ(sums.status, 0) << sums.err;
  std::vector<std::string> sinogram_args = {"sinogram", "--rays-from", "pass", "--out",
                                            Path("s.csv")};
  sinogram_args.insert(sinogram_args.end(), sweep.begin(), sweep.end());
  const Outcome sinogram = Run(sinogram_args);
  ASSERT_EQ(sinogram.status, 0) << sinogram.err;

  const std::vector<std::string> pass_lines = Split(sums.out, '\n');
  const std::vector<std::string> rows = Split(ReadFile(Path("s.csv")), '\n');
  ASSERT_EQ(pass_lines.size(), 49u);
  ASSERT_EQ(rows.size(), 4 + pass_lines.size());
  for (std::size_t a = 0; a < pass_lines.size(); ++a) {
    const std::vector<std::string> pass = Split(pass_lines[a], '\t');
    const std::vector<std::string> fields = Split(rows[4 + a], ',');
    ASSERT_EQ(pass.size(), 2u);
    const std::string& middle = fields[1 + (fields.size() - 1) / 2];
    double sum = 0;
    std::from_chars(middle.data(), middle.data() + middle.size(), sum);
    if (pass[0] == "270") {
      // Along the line between rows 2 and 3 the pass counts nothing, a beam counts row 3 once:
      // (0.2 + 6.6 + 1 + 1.5) x 30.
      EXPECT_EQ(pass[1], "0");
      EXPECT_EQ(pelimor::FormatReal(sum, {}), "279");
      continue;
    }
    EXPECT_EQ(pelimor::FormatReal(sum, {}), pass[1]) << "angle " << pass[0];
  }
}

TEST_F(TomographyCliTest, RunBeyondTheMemoryAvailableIsRefusedBeforeAnyWork) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit";
#else
  // About 6 GB of matrix, under a limit of 1.5 GB: refused naming both figures, nothing
  // written, instead of ending in the out-of-memory killer.
  address_limit_ = rlim_t{1500} << 20;
  const Outcome refused =
      Run({"sinogram", "-N", "200", "-L", "7", "--start", "0.3", "--step", "0.7", "--end", "359",
           "--spacing", "0.37", "--matrix", Path("m.mtx"), "--out", Path("s.csv")});
  EXPECT_EQ(refused.status, 2);
  EXPECT_TRUE(
      refused.err.starts_with("pelimor-cli sinogram: The run with its system matrix may need "))
      << refused.err;
  EXPECT_NE(refused.err.find(" MiB of memory available"), std::string::npos) << refused.err;
  EXPECT_FALSE(fs::exists(Path("m.mtx")));
  EXPECT_FALSE(fs::exists(Path("s.csv")));
  // The same scene without the matrix fits.
  const Outcome fits =
      Run({"sinogram", "-N", "200", "-L", "7", "--angles", "4", "--out", Path("s.csv")});
  EXPECT_EQ(fits.status, 0) << fits.err;
#endif
}

TEST_F(TomographyCliTest, SinogramReadsBackIntoAReconstruction) {
  const Outcome sinogram = Run({"sinogram", "--phantom", "shepp-logan", "-N", "16", "-L", "2",
                                "--angles", "30", "--out", Path("s.csv"), "--out", Path("s.png"),
                                "--matrix", Path("a.mtx"), "--save-values", Path("truth.tsv")});
  ASSERT_EQ(sinogram.status, 0) << sinogram.err;
  EXPECT_NE(sinogram.err.find("s.png: 25 x 30, black 0 to white "), std::string::npos)
      << sinogram.err;
  EXPECT_TRUE(
      ReadFile(Path("a.mtx")).starts_with("%%MatrixMarket matrix coordinate real general\n"));

  const Outcome cgls = Run({"reconstruct", "--method", "cgls", "--iterations", "30", "--sinogram",
                            Path("s.csv"), "--truth", Path("truth.tsv"), "--out", Path("r.tsv"),
                            "--out", Path("r.png"), "--residuals"});
  ASSERT_EQ(cgls.status, 0) << cgls.err;
  const std::vector<std::string> report = Split(cgls.err, '\n');
  ASSERT_EQ(report.size(), 32u) << cgls.err;
  EXPECT_TRUE(report[0].starts_with("iteration 1: residual ")) << report[0];
  EXPECT_TRUE(report[30].starts_with("cgls: 30 iterations, residual ")) << report[30];
  const std::size_t at = report[30].find("RMSE ");
  ASSERT_NE(at, std::string::npos);
  EXPECT_LT(std::stod(report[30].substr(at + 5)), 0.05) << report[30];
  const std::vector<std::string> grid = Split(ReadFile(Path("r.tsv")), '\n');
  ASSERT_EQ(grid.size(), 16u);
  EXPECT_EQ(Split(grid[0], '\t').size(), 16u);
}

TEST_F(TomographyCliTest, BadInputIsRefusedBeforeAnyWork) {
  Write("bad.tsv", "1\tx\n1\t1\n");
  Write("s.csv",
        "# pelimor sinogram\n# block-length,cells,rays,spacing,angles\n# 1,2,3,1,1\n"
        "angle,-1,0,1\n0,1,2\n");
  const struct {
    std::vector<std::string> args;
    int status;
    std::string err;
  } cases[] = {
      {{"sinogram", "--rays", "0"},
       2,
       "pelimor-cli sinogram: The ray count must be from 1 to 4194304 (it is 0)\n"},
      {{"sinogram", "--angles", "0"},
       2,
       "pelimor-cli sinogram: The number of angles must be from 1 to 1048576 (it is 0)\n"},
      {{"sinogram", "--start", "0", "--step", "0"},
       2,
       "pelimor-cli sinogram: The sweep must stop within 1048576 angles (it is from 0 by 0 to "
       "360)\n"},
      {{"sinogram", "-N", "2", "--values", Path("bad.tsv")},
       1,
       "'x' is not a valid floating point value.\n"},
      {{"sinogram", "--phantom", "head"},
       2,
       "pelimor-cli sinogram: --phantom needs one of shepp-logan, disc, square, cell, not "
       "'head'\n"},
      {{"reconstruct", "--sinogram", Path("s.csv")},
       2,
       "pelimor-cli reconstruct: '" + Path("s.csv") + "' line 5: expected 4 fields, found 3\n"},
      {{"reconstruct", "--sinogram", Path("s.csv"), "--method", "cgls", "--nonnegative"},
       2,
       "pelimor-cli reconstruct: --nonnegative applies to sirt and art only\n"},
  };
  for (const auto& c : cases) {
    const Outcome outcome = Run(c.args);
    EXPECT_EQ(outcome.status, c.status) << c.args[1];
    EXPECT_EQ(outcome.err, c.err);
  }
}

TEST_F(TomographyCliTest, InterruptStopsAReconstructionCleanly) {
  ASSERT_EQ(Run({"sinogram", "-N", "6", "--angles", "8", "--out", Path("s.csv")}).status, 0);
  const pid_t pid = Start({"reconstruct", "--sinogram", Path("s.csv"), "--iterations", "2000000000",
                           "--out", Path("r.tsv")});
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  kill(pid, SIGINT);
  const Outcome outcome = Wait(pid);
  EXPECT_EQ(outcome.status, 130);
  EXPECT_EQ(outcome.err, "pelimor-cli reconstruct: interrupted\n");
  EXPECT_FALSE(fs::exists(Path("r.tsv")));
}

}  // namespace
