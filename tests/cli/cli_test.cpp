// Runs the built pelimor-cli as a script would and checks its output, exit status and files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <locale.h>
#include <png.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The lines of the default scene, L = 30, N = 3, every cell 1.
const std::string kLine0 =
    "DEG = 0 ; X =  ( 1 * 30.0009155133743 ) + ( 1 * 30.0009155133743 ) + "
    "( 1 * 30.0009155133743 ) = 90.002746540123";
// At 180 the ray is exactly vertical, so a chord is the plain cell side. At 0 it shifts by 1 in x
// over 128 in y, which makes a chord 30 * sqrt(1 + 1/128^2) = 30.0009155.
const std::string kLine180 = "DEG = 180 ; X =  ( 1 * 30 ) + ( 1 * 30 ) + ( 1 * 30 ) = 90";
// The terms go row by row and left to right, not along the ray: here cells (1,3), (2,1), (2,2),
// (2,3) and (3,1), although the ray crosses row 2 from right to left.
const std::string kLine60 =
    "DEG = 60 ; X =  ( 1 * 21.7922132810829 ) + ( 1 * 13.579067572132 ) + "
    "( 1 * 34.4952119775935 ) + ( 1 * 12.7029986965106 ) + ( 1 * 20.9161444054614 ) = "
    "103.48563593278";
// Terms of length 0 are still printed, unlike a scene without cells, whose line ends in "X == 0".
const std::string kLine270N2 = "DEG = 270 ; X =  ( 1 * 0 ) + ( 1 * 0 ) + ( 1 * 0 ) + ( 1 * 0 ) = 0";

struct Outcome {
  int status;  // the exit code, or 128 + the signal that ended the program
  std::string out;
  std::string err;
};

// A file that cannot be opened reads as an empty string, so tests that care whether a file exists
// ask fs::exists. Binary mode keeps the CRLF endings that the CSV tests compare.
std::string ReadFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream content;
  content << file.rdbuf();
  return content.str();
}

// A final newline adds no empty line: "a\nb\n" and "a\nb" both give two lines. A test that needs
// the last line to be complete has to look at the text itself. A carriage return stays in its
// line.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);)
    lines.push_back(line);
  return lines;
}

struct Rgb {
  int r, g, b;
  friend bool operator==(Rgb, Rgb) = default;
};
constexpr Rgb kWhite{255, 255, 255};
constexpr Rgb kBlack{0, 0, 0};
constexpr Rgb kYellow{255, 255, 0};

struct Picture {
  int width = 0;
  int height = 0;
  std::vector<png_byte> rgb;
  Rgb At(int x, int y) const {
    // Rows are packed from the top, three bytes a pixel. In a picture 417 wide, pixel (60, 40)
    // starts at 3 * (40 * 417 + 60) = 50220. Nothing checks the range, so x and y must lie inside
    // the picture.
    const std::size_t k = 3 * (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                               static_cast<std::size_t>(x));
    return {rgb[k], rgb[k + 1], rgb[k + 2]};
  }
};

// Decodes an 8-bit RGB PNG; anything else (alpha, grey, 16 bits, a broken file) fails.
std::optional<Picture> ReadPng(const fs::path& path) {
  // libpng needs the structure zeroed and its version set before the first call, and refuses to
  // read otherwise.
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&image, path.c_str()) == 0)
    return std::nullopt;
  // After the header is read, format describes the file itself. It is compared and never assigned,
  // because libpng would convert the pixels to a format asked for here and an alpha or grey
  // picture would then pass.
  if (image.format != PNG_FORMAT_RGB) {
    // png_image_finish_read releases the reader's memory, also when it fails; this path never gets
    // there and must do it by hand.
    png_image_free(&image);
    return std::nullopt;
  }
  Picture picture;
  picture.width = static_cast<int>(image.width);
  picture.height = static_cast<int>(image.height);
  picture.rgb.resize(PNG_IMAGE_SIZE(image));
  // A row stride of 0 means rows without padding, top row first, which is the layout At computes
  // with.
  if (png_image_finish_read(&image, nullptr, picture.rgb.data(), 0, nullptr) == 0) {
    return std::nullopt;
  }
  return picture;
}

bool HasLocale(const char* name) {
  // newlocale builds a locale object without switching the test process to it, and gives null when
  // the system has no such locale.
  const locale_t locale = newlocale(LC_ALL_MASK, name, static_cast<locale_t>(nullptr));
  if (locale == static_cast<locale_t>(nullptr))
    return false;
  freelocale(locale);
  return true;
}

// Gives a test a folder of its own and runs the program with its streams in files there. Start
// forks and returns at once, so a test can send signals; Wait collects the status and the files;
// Run does both. The stream files have fixed names and out_redirected_ describes the latest Start,
// so one child must be waited for before the next is started. Set address_limit_ and err_path_
// before Start, which reads them.
class CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the six X characters in place, hence a string that can be
    // changed.
    std::string name = (fs::path(::testing::TempDir()) / "pelimor-cli-XXXXXX").string();
    ASSERT_NE(mkdtemp(name.data()), nullptr);
    dir_ = name;
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path Path(const std::string& name) const { return dir_ / name; }

  void WriteFile(const std::string& name, const std::string& content) const {
    // The temporary stream closes at the end of the statement, so the content is on file before a
    // child can open it.
    std::ofstream(Path(name), std::ios::binary) << content;
  }

  // Starts the program with stdin from `input`, stdout and stderr into files of dir_.
  pid_t Start(const std::vector<std::string>& args, const std::string& input = "",
              const char* locale = "C", const char* out_path = nullptr) {
    // With a file instead of a pipe nobody has to feed the child while it runs, and an empty input
    // is an immediate end of file.
    WriteFile(".stdin", input);
    const std::string in = Path(".stdin").string();
    const std::string out = out_path != nullptr ? out_path : Path(".stdout").string();
    const std::string err = err_path_.value_or(Path(".stderr").string());
    // Tells Wait not to read .stdout, which this child does not write and which may hold the
    // output of an earlier run.
    out_redirected_ = out_path != nullptr;
    std::vector<char*> argv;
    std::string program = PELIMOR_CLI_PATH;
    argv.push_back(program.data());
    // execv takes pointers to writable characters, so the arguments are copied. argv points into
    // these copies; they must stay unchanged until the fork.
    std::vector<std::string> copies = args;
    for (std::string& arg : copies)
      argv.push_back(arg.data());
    argv.push_back(nullptr);

    const pid_t pid = fork();
    if (pid == 0) {
      // From here to execv the child is a copy of the test process. It leaves through _exit, so
      // that it neither runs the test program's exit handlers nor flushes its buffered output a
      // second time. Status 126 means the streams could not be set up, 127 that the program did
      // not start.
      const int in_fd = open(in.c_str(), O_RDONLY);
      const int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (in_fd < 0 || out_fd < 0 || err_fd < 0)
        _exit(126);
      dup2(in_fd, 0);
      dup2(out_fd, 1);
      dup2(err_fd, 2);
      // Set in the child, so the test process keeps its own limit; the limit survives execv.
      if (address_limit_) {
        const rlimit limit{*address_limit_, *address_limit_};
        setrlimit(RLIMIT_AS, &limit);
      }
      // LC_ALL outranks both variables; without them the locale argument is the one setting left
      // from these three.
      unsetenv("LANG");
      unsetenv("LC_NUMERIC");
      setenv("LC_ALL", locale, 1);
      execv(argv[0], argv.data());
      _exit(127);
    }
    return pid;
  }

  // Polls instead of blocking, so that a program that hangs fails its test after 60 seconds rather
  // than stopping the whole run.
  Outcome Wait(pid_t pid) {
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid, SIGKILL);
        // Collects the killed child, so no zombie is left and status is filled in: SIGKILL is 9,
        // which gives 137 below.
        waitpid(pid, &status, 0);
        ADD_FAILURE() << "pelimor-cli did not end";
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    Outcome outcome;
    // Exit code 130 and death by SIGINT (128 + 2) look the same here, as they do in a shell.
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    outcome.out = out_redirected_ ? "" : ReadFile(Path(".stdout"));
    outcome.err = ReadFile(Path(".stderr"));
    return outcome;
  }

  Outcome Run(const std::vector<std::string>& args, const std::string& input = "",
              const char* locale = "C") {
    return Wait(Start(args, input, locale));
  }

  fs::path dir_;
  bool out_redirected_ = false;
  std::optional<rlim_t> address_limit_;  // for the child
  std::optional<std::string> err_path_;  // instead of .stderr
};

struct LineCase {
  std::vector<std::string> args;
  std::string line;
};

// Options in their long, short, joined and shortened forms must lead to the same lines. The angle
// and the cell text come back as typed ("180.0", "-2"), while chords and sums are formatted
// numbers: three times -2 * 30 gives -180.
TEST_F(CliTest, LinesOfTheDefaultSceneThroughTheOptions) {
  const std::vector<LineCase> cases = {
      {{}, kLine0},
      {{"-a", "180"}, kLine180},
      {{"--angle=60"}, kLine60},
      {{"-a60", "-L", "30", "--cells", "3"}, kLine60},
      {{"--cells", "2", "--angle", "270"}, kLine270N2},
      {{"-L30", "-N3", "-a", "180.0"},
       "DEG = 180.0 ; X =  ( 1 * 30 ) + ( 1 * 30 ) + ( 1 * 30 ) = 90"},
      // Without --sweep the sweep fields are read but the angle is -a's.
      {{"--start", "180", "--step", "5", "--end", "7"}, kLine0},
      // A later option overrides an earlier one.
      {{"-a", "60", "-a", "180"}, kLine180},
      {{"-a", "60", "--sums"}, "60\t103.48563593278"},
      {{"-N", "0"}, "DEG = 0 ; X == 0"},
      // Unambiguous abbreviations, "--" at the end, and values that start with '-'.
      {{"--ang=60", "--"}, kLine60},
      {{"--block", "30", "--cells=3", "--an", "180", "--"}, kLine180},
      {{"--fill", "-2", "-a180"},
       "DEG = 180 ; X =  ( -2 * 30 ) + ( -2 * 30 ) + ( -2 * 30 ) = -180"},
      {{"--fi=-2", "-a", "180", "--sum"}, "180\t-180"},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const Outcome outcome = Run(c.args);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out, c.line + "\n");
    EXPECT_EQ(outcome.err, "");
  }
}

// The ray at 0 runs down the middle column, so it takes "-2", then " 3 " with its blanks, then the
// fill 4. The factors add up to 5, and 5 * 30.0009155133743 is the sum expected below.
TEST_F(CliTest, ValuesFileIsTakenVerbatim) {
  // Row 1 starts with an empty cell that the ray at 0 misses; row 2 has a cell with blanks
  // and no third cell; row 3 is missing, so --fill gives it. CRLF endings throughout.
  const std::string content = "\t-2\t1\r\n1\t 3 \r\n";
  WriteFile("values.txt", content);
  // -2c + 3c + 4c with c = 30.0009155133743...
  const std::string line =
      "DEG = 0 ; X =  ( -2 * 30.0009155133743 ) + (  3  * 30.0009155133743 ) + "
      "( 4 * 30.0009155133743 ) = 150.004577566872\n";
  // The content is on standard input in both runs; only "-" makes the program read it from there.
  for (const std::string& source : {Path("values.txt").string(), std::string("-")}) {
    SCOPED_TRACE(source);
    const Outcome outcome = Run({"--values", source, "--fill", "4"}, content);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out, line);
    EXPECT_EQ(outcome.err, "");
  }
}

// Adding 0.1 ten times in doubles gives 0.9999999999999999, not 1. The printed angles must still
// read "0.3" or "1", and the end angle must get its pass, which makes 11 passes.
TEST_F(CliTest, SweepVisitsTheAnglesOfTheWindowsTimer) {
  const Outcome sums = Run({"--sweep", "--start", "0", "--step", "0.1", "--end", "1", "--sums"});
  const Outcome full = Run({"--sweep", "--start", "0", "--step", "0.1", "--end", "1"});
  ASSERT_EQ(sums.status, 0);
  ASSERT_EQ(full.status, 0);
  const std::vector<std::string> angles = {"0",   "0.1", "0.2", "0.3", "0.4", "0.5",
                                           "0.6", "0.7", "0.8", "0.9", "1"};
  const std::vector<std::string> sum_lines = Lines(sums.out);
  const std::vector<std::string> full_lines = Lines(full.out);
  // Fatal checks, since the loop indexes both lists by the angles.
  ASSERT_EQ(sum_lines.size(), angles.size());
  ASSERT_EQ(full_lines.size(), angles.size());
  EXPECT_EQ(full_lines[0], kLine0);
  for (std::size_t k = 0; k < angles.size(); ++k) {
    // The two forms of output must agree: what stands before the tab is the angle of the full
    // line, and what follows it is that line's sum, digit for digit.
    const std::size_t tab = sum_lines[k].find('\t');
    ASSERT_NE(tab, std::string::npos);
    EXPECT_EQ(sum_lines[k].substr(0, tab), angles[k]);
    EXPECT_TRUE(full_lines[k].starts_with("DEG = " + angles[k] + " ; X = ")) << full_lines[k];
    EXPECT_TRUE(full_lines[k].ends_with("= " + sum_lines[k].substr(tab + 1))) << full_lines[k];
  }
}

TEST_F(CliTest, DefaultSweepRuns361Passes) {
  const Outcome outcome = Run({"--sweep", "--sums"});
  ASSERT_EQ(outcome.status, 0);
  const std::vector<std::string> lines = Lines(outcome.out);
  ASSERT_EQ(lines.size(), 361u);
  EXPECT_EQ(lines[0], "0\t90.002746540123");
  EXPECT_EQ(lines[60], "60\t103.48563593278");
  EXPECT_EQ(lines[180], "180\t90");
  EXPECT_TRUE(lines[360].starts_with("360\t"));
}

// The start angle gets its pass although 180 is already past the end of 90.
TEST_F(CliTest, SweepWhoseStartIsAboveTheEndRunsOnce) {
  const Outcome outcome = Run({"--sweep", "--start", "180", "--end", "90", "--sums"});
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.out, "180\t90\n");
}

// The tests read err differently. For conversion errors it is the whole of standard error; for
// file errors the program's name and the newline are added to it; for bad usage it is compared
// with the first line alone, and an empty err leaves the wording open.
struct FailureCase {
  std::vector<std::string> args;
  std::string values;  // the file given by --values when not empty
  std::string out;
  std::string err;
};

// Text that is no number ends the program with 1, whereas bad usage and file errors end it with 2.
TEST_F(CliTest, ConversionErrorsPrintTheErrorBoxText) {
  // Cell text is converted when the ray meets the cell, not when the file is read, so a bad cell
  // lets earlier passes through. At 45 the ray follows a diagonal: 3 * 30 * sqrt(2) =
  // 127.279220613579. In the last case the second angle would be 2e308, above the largest double
  // of about 1.8e308, so one line is printed before the error.
  const std::vector<FailureCase> cases = {
      {{"-N", "abc"}, "", "", "'abc' is not a valid integer value.\n"},
      {{"-L", "3.5"}, "", "", "'3.5' is not a valid integer value.\n"},
      // The sweep fields stop a single pass too, as in the window.
      {{"--step", "x"}, "", "", "'x' is not a valid floating point value.\n"},
      {{"-a", ""}, "", "", "'' is not a valid floating point value.\n"},
      // A met empty cell.
      {{}, "1\t\t1\n", "", "'' is not a valid floating point value.\n"},
      // The ray first meets the top-left cell at 135; the earlier lines stay printed.
      {{"--sweep", "--step", "45", "--sums"},
       "x\t1\t1\n",
       "0\t90.002746540123\n45\t127.279220613579\n90\t90.002746540123\n",
       "'x' is not a valid floating point value.\n"},
      // An angle beyond the double range fails inside the pass.
      {{"--sweep", "--start", "1e308", "--step", "1e308", "--end", "1e309", "--sums"},
       "",
       "1e308\t0\n",
       "Invalid floating point operation.\n"},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args) + " values " + c.values);
    std::vector<std::string> args = c.args;
    // These files have a single row. Without --fill they would be refused for their size with
    // status 2, before any cell was converted.
    if (!c.values.empty()) {
      WriteFile("values.txt", c.values);
      args.insert(args.end(), {"--values", Path("values.txt").string(), "--fill", "1"});
    }
    const Outcome outcome = Run(args);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.out, c.out);
    EXPECT_EQ(outcome.err, c.err);
  }
}

TEST_F(CliTest, ExponentWithoutMantissaIsNoNumberAnywhere) {
  // Read as 0 these would draw the wrong scene, or sweep for ever at the start angle.
  for (const std::string separator : {".", ","}) {
    // The last argument of a case is the text under test, which is also what the message must
    // quote. "cell" stands for a values file that holds the bad text.
    const std::vector<std::vector<std::string>> cases = {
        {"-a", "e"},
        {"-a", "- "},
        {"--sweep", "--start", "E5"},
        {"--step", "+e"},
        {"--sweep", "--step", "E"},
        {"--end", "-E3"},
        {"--values", "cell"},
    };
    // Taken by value, because the loop body rewrites and extends the arguments.
    for (std::vector<std::string> args : cases) {
      SCOPED_TRACE(::testing::PrintToString(args) + " with " + separator);
      std::string text = args.back();
      if (text == "cell") {
        text = "E-5";
        // The bad text goes into the middle cell of row 1, which the ray at the default angle
        // crosses; in a cell that the ray misses it would go unnoticed.
        WriteFile("values.txt", "1\t" + text + "\t1\n1\t1\t1\n1\t1\t1\n");
        args.back() = Path("values.txt").string();
      }
      // Added after the text was taken from the end of args, where it would otherwise hide it.
      args.insert(args.end(), {"--decimal-separator", separator});
      const Outcome outcome = Run(args);
      EXPECT_EQ(outcome.status, 1);
      EXPECT_EQ(outcome.out, "");
      EXPECT_EQ(outcome.err, "'" + text + "' is not a valid floating point value.\n");
    }
  }
}

TEST_F(CliTest, ControlCharactersAreEscapedOnATerminalOnly) {
  // An escape sequence that clears a terminal's screen, and a bell. Shown raw, text from an
  // argument could change the user's terminal.
  const std::string text = "1\x1b[2J\x07";
  const std::string message = "'" + text + "' is not a valid floating point value.\n";
  // A file gets the bytes unchanged, so a script sees the text it passed.
  const Outcome to_file = Run({"-a", text});
  EXPECT_EQ(to_file.status, 1);
  EXPECT_EQ(to_file.err, message);

  // A pseudo-terminal: the test holds the master side and the child opens the other side by name
  // as its standard error. grantpt and unlockpt have to come before that open. O_NOCTTY keeps it
  // from becoming the test's controlling terminal.
  const int terminal = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  ASSERT_EQ(grantpt(terminal), 0);
  ASSERT_EQ(unlockpt(terminal), 0);
  // Start reads this path. The message now goes to the terminal, so it is read from the master
  // side below and not from the outcome.
  err_path_ = ptsname(terminal);
  const Outcome to_terminal = Run({"-a", text});
  err_path_.reset();
  EXPECT_EQ(to_terminal.status, 1);
  std::string shown;
  char buffer[4096];
  // The child has ended, so its text is already waiting. Without O_NONBLOCK the last read could
  // wait for more; now it returns an error and ends the loop.
  fcntl(terminal, F_SETFL, O_NONBLOCK);
  for (ssize_t got; (got = read(terminal, buffer, sizeof buffer)) > 0;)
    shown.append(buffer, static_cast<std::size_t>(got));
  close(terminal);
  // The escapes are the program's; the carriage return comes from the terminal, which turns "\n"
  // into "\r\n" on output.
  EXPECT_EQ(shown, "'1\\x1B[2J\\x07' is not a valid floating point value.\r\n");
}

// The decimal separator is a comma throughout, to show which formats follow it. tsv does; csv and
// json must not, since a comma there separates fields.
TEST_F(CliTest, SumsInEachFormat) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const std::vector<Case> cases = {
      // The angle as given and the locale's separator, as without --format.
      {{"--format", "tsv"}, "0\t90,002746540123\n1\t90,025106548338\n"},
      // "." whatever the separator, so that any spreadsheet or parser reads the numbers.
      {{"--format", "csv"}, "angle,sum\r\n0,90.002746540123\r\n1,90.025106548338\r\n"},
      {{"--format=json"},
       "[\n{\"angle\": 0, \"sum\": 90.002746540123},\n"
       "{\"angle\": 1, \"sum\": 90.025106548338}\n]\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    std::vector<std::string> args = {"--sweep", "--end", "1", "--sums", "--decimal-separator", ","};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Outcome outcome = Run(args);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out, c.out);
  }
  // A pass that fails (the second angle is beyond the double range) ends the JSON array, so
  // the sums before it stay readable.
  const Outcome failed = Run({"--sweep", "--start", "1E308", "--step", "1E308", "--end", "1E4000",
                              "--sums", "--format", "json"});
  // The array is closed without a comma after its only element, so the output parses although the
  // status reports the failure.
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.out, "[\n{\"angle\": 1E308, \"sum\": 0}\n]\n");
}

// The rows come in the order of the printed line's terms. Cell (2,1) as an example: from (54,
// 77.297) to (42.190, 84) is 11.810 across and 6.703 down, a chord of 13.579. The running sum is
// then 21.792 + 13.579 = 35.371, and in the last row it equals the sum of the pass.
TEST_F(CliTest, CellTableOfTheLastPass) {
  const std::string header =
      "row,column,entry x,entry y,exit x,exit y,chord,text,value x chord,running sum\r\n";
  const Outcome out = Run({"-a", "60", "--cell-table", "-", "--sums"});
  EXPECT_EQ(out.status, 0);
  // The chords and the sum are those of the 60 degree line.
  EXPECT_EQ(out.out, "60\t103.48563593278\n" + header +
                         "1,3,114,43.2432432432432,95.0476190476191,54,21.7922132810829,1,"
                         "21.7922132810829,21.7922132810829\r\n"
                         "2,1,54,77.2972972972973,42.1904761904762,84,13.579067572132,1,"
                         "13.579067572132,35.3712808532149\r\n"
                         "2,2,84,60.2702702702703,54,77.2972972972973,34.4952119775935,1,"
                         "34.4952119775935,69.8664928308084\r\n"
                         "2,3,95.0476190476191,54,84,60.2702702702703,12.7029986965106,1,"
                         "12.7029986965106,82.569491527319\r\n"
                         "3,1,42.1904761904762,84,24,94.3243243243243,20.9161444054614,1,"
                         "20.9161444054614,103.48563593278\r\n");

  // A sweep writes the table of its last pass (180 degrees: the vertical ray at x = 70, met
  // from below); "." whatever the separator.
  const std::string path = Path("cells.csv").string();
  // The passes are at 0, 90 and 180. The rows still go from the top of the grid down, though this
  // ray travels upwards: the entry y is the larger one.
  const Outcome sweep = Run({"--sweep", "--step", "90", "--end", "180", "--cell-table", path,
                             "--decimal-separator", ","});
  EXPECT_EQ(sweep.status, 0);
  EXPECT_EQ(ReadFile(path), header +
                                "1,2,70,54,70,24,30,1,30,30\r\n"
                                "2,2,70,84,70,54,30,1,30,60\r\n"
                                "3,2,70,114,70,84,30,1,30,90\r\n");

  // A failed pass writes no table.
  fs::remove(path);
  // The sweep above left a table at this path; it was removed so that a file found now could only
  // come from the failed run.
  EXPECT_EQ(Run({"-N", "x", "--cell-table", path}).status, 1);
  EXPECT_FALSE(fs::exists(path));
  // Both would go to standard output and mix, so the pair is refused as bad usage before anything
  // is written.
  const Outcome both = Run({"--cell-table", "-", "--png", "-"});
  EXPECT_EQ(both.status, 2);
  EXPECT_EQ(both.out, "");
}

TEST_F(CliTest, BadUsageExitsWithTwoAndTheUsage) {
  // Abbreviations are reported by the full name once they are unique ("--ang" as '--angle'), and
  // an ambiguous one lists its candidates. "-hv" shows that -h does not end the reading of
  // options: the unknown letter after it still fails.
  const std::vector<FailureCase> cases = {
      {{"--bogus"}, "", "", "unknown option '--bogus'"},
      {{"-x"}, "", "", "unknown option '-x'"},
      {{"-hv"}, "", "", "unknown option '-v'"},
      {{"--bogus=1"}, "", "", "unknown option '--bogus'"},
      {{"--s"},
       "",
       "",
       "option '--s' is ambiguous; possibilities: '--sweep' '--start' '--step' '--sums'"},
      {{"--ang"}, "", "", "option '--angle' needs a value"},
      {{"--cel=3"}, "", "", "option '--cel' is ambiguous; possibilities: '--cells' '--cell-table'"},
      {{"--sw=1"}, "", "", "option '--sweep' takes no value"},
      // "--" ends the options, and there are no operands.
      {{"--", "-a", "60"}, "", "", "unexpected argument '-a'"},
      {{"-a", "60", "stray", "-N", "2"}, "", "", "unexpected argument 'stray'"},
      {{"stray"}, "", "", "unexpected argument 'stray'"},
      {{"-a"}, "", "", "option '-a' needs a value"},
      {{"-N", "3", "--angle"}, "", "", "option '--angle' needs a value"},
      {{"--sweep=yes"}, "", "", "option '--sweep' takes no value"},
      {{"--decimal-separator", ",,"}, "", "", ""},
      {{"--decimal-separator", ""}, "", "", ""},
      {{"--decimal-separator", "5"}, "", "", ""},
      {{"--sums", "--format", "xml"}, "", "", "--format takes tsv, csv or json, not 'xml'"},
      {{"--format", "csv"}, "", "", "--format chooses how --sums writes; it needs --sums"},
      // Usage is checked before any pass: no line, no picture.
      {{"--png", Path("p.png").string(), "--bogus"}, "", "", "unknown option '--bogus'"},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const Outcome outcome = Run(c.args);
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.out, "");
    const std::vector<std::string> lines = Lines(outcome.err);
    // Fatal, because the first two lines are indexed next: the message, then the usage.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_TRUE(lines[0].starts_with("pelimor-cli: ")) << lines[0];
    if (!c.err.empty()) {
      EXPECT_EQ(lines[0], "pelimor-cli: " + c.err);
    }
    EXPECT_TRUE(lines[1].starts_with("usage: pelimor-cli ")) << lines[1];
  }
  // The last case names this picture before its unknown option, so a program that opened files
  // while it read its options would have left it here.
  EXPECT_FALSE(fs::exists(Path("p.png")));
}

TEST_F(CliTest, FileErrorsExitWithTwoWithoutTheUsage) {
  const std::string missing = Path("missing.txt").string();
  const std::string no_folder = Path("no/such/picture.png").string();
  const std::string dir = dir_.string();
  // A missing folder or a directory is found before the first pass, so no line is printed.
  // /dev/full opens without complaint and fails when data is written, which is after the line.
  const std::vector<FailureCase> cases = {
      {{"--values", missing}, "", "", "cannot read '" + missing + "': No such file or directory"},
      {{"--values", dir}, "", "", "cannot read '" + dir + "': Is a directory"},
      {{"--png", no_folder}, "", "", "cannot write '" + no_folder + "': No such file or directory"},
      {{"--png", dir}, "", "", "cannot write '" + dir + "': Is a directory"},
      // A device is written, not replaced, and its error is reported.
      {{"--png", "/dev/full"},
       "",
       kLine0 + "\n",
       "cannot write '/dev/full': No space left on device"},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const Outcome outcome = Run(c.args);
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.out, c.out);
    EXPECT_EQ(outcome.err, "pelimor-cli: " + c.err + "\n");
  }
  // A picture that was written under another name and renamed into place would have turned the
  // device into a regular file.
  struct stat info {};
  ASSERT_EQ(stat("/dev/full", &info), 0);
  EXPECT_TRUE(S_ISCHR(info.st_mode));
}

TEST_F(CliTest, ValuesFileMustGiveEveryCellUnlessFillIsGiven) {
  // Blanks or commas between cells, as numpy's savetxt and CSV writers put them, would leave
  // each row one cell long and give a wrong sum without a word.
  const std::string values = Path("values.txt").string();
  struct Case {
    std::string content;
    std::string err;
  };
  // Only tabs separate cells, so "1 1 1" is one cell. An empty line is a row with one empty cell:
  // 1000 newlines are enough rows, and the complaint is about the cells of row 1.
  const std::vector<Case> cases = {
      {"1 1 1\n1 1 1\n1 1 1\n",
       "row 1 has 1 cell, the scene needs 3 (cells are separated by tabs)"},
      {"1,1,1\n1,1,1\n1,1,1\n",
       "row 1 has 1 cell, the scene needs 3 (cells are separated by tabs)"},
      {"1\t1\t1\n1\t1\n1\t1\t1\n",
       "row 2 has 2 cells, the scene needs 3 (cells are separated by tabs)"},
      {"1\t1\t1\n", "the file has 1 row, the scene needs 3 (one row per line)"},
      {std::string(1000, '\n'),
       "row 1 has 1 cell, the scene needs 3 (cells are separated by tabs)"},
  };
  for (const Case& c : cases) {
    // Shortened, or the trace would print a thousand newlines.
    SCOPED_TRACE(::testing::PrintToString(c.content.substr(0, 40)));
    WriteFile("values.txt", c.content);
    const Outcome outcome = Run({"--values", values});
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err,
              "pelimor-cli: '" + values + "': " + c.err + "; --fill TEXT fills what is missing\n");
  }
  const Outcome from_stdin = Run({"--values", "-"}, "1\t1\n");
  EXPECT_EQ(from_stdin.status, 2);
  EXPECT_EQ(from_stdin.err,
            "pelimor-cli: standard input: row 1 has 2 cells, the scene needs 3 (cells are "
            "separated by tabs); --fill TEXT fills what is missing\n");

  // Asked for, the fill gives what is missing; more rows and cells than the scene's are fine.
  WriteFile("values.txt", "1\t1\n");
  // One row of two cells; the other seven cells come from the fill, so the whole scene is 1 again.
  EXPECT_EQ(Run({"--values", values, "--fill", "1"}).out, kLine0 + "\n");
  // The 9s stand in a fourth column and a fourth row, outside the scene of 3 by 3.
  WriteFile("values.txt", "1\t1\t1\t9\n1\t1\t1\t9\n1\t1\t1\t9\n9\t9\t9\t9\n");
  EXPECT_EQ(Run({"--values", values}).out, kLine0 + "\n");
}

TEST_F(CliTest, ValuesFileReadsNoMoreThanTheSceneUses) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit";
#else
  // Under a limit of 512 MB: a file far larger than the scene's rows, and one endless cell.
  address_limit_ = rlim_t{512} << 20;
  // 50 * 2^20 empty rows. Keeping just 16 bytes for each would take 800 MiB, so the program passes
  // under the limit only if it does not store them all.
  WriteFile("newlines.txt", std::string(std::size_t{50} << 20, '\n'));
  const Outcome newlines = Run({"--values", Path("newlines.txt").string(), "--fill", "1"});
  EXPECT_EQ(newlines.status, 0) << newlines.err;
  EXPECT_EQ(newlines.out, kLine0 + "\n");
  // The device gives zero bytes without end, with no tab or newline among them, so the first cell
  // never closes. The cap on a cell's length has to stop the reading.
  const Outcome zeros = Run({"--values", "/dev/zero"});
  EXPECT_EQ(zeros.status, 2);
  EXPECT_EQ(zeros.err,
            "pelimor-cli: cannot read '/dev/zero': row 1, cell 1 is longer than 64 MiB\n");
  // Memory that runs out is reported, not a crash.
  address_limit_ = rlim_t{120} << 20;
  // A cell of 64 MiB fits under 120 MiB, but a buffer that grows by copying holds its old and new
  // memory at once and may not. Either message is therefore accepted.
  const Outcome starved = Run({"--values", "/dev/zero"});
  EXPECT_EQ(starved.status, 2);
  EXPECT_TRUE(starved.err == "pelimor-cli: out of memory\n" || starved.err == zeros.err)
      << starved.err;
#endif
}

TEST_F(CliTest, PngToStandardOutputFollowsTheLines) {
  const Outcome outcome = Run({"--png", "-"});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  ASSERT_TRUE(outcome.out.starts_with(kLine0 + "\n"));
  // Skips the line and its newline; what remains must decode as a picture, so nothing else may
  // have been printed between them.
  WriteFile("from-stdout.png", outcome.out.substr(kLine0.size() + 1));
  const std::optional<Picture> picture = ReadPng(Path("from-stdout.png"));
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->At(60, 40), kYellow);
  // "-" must not be taken for a file name. The child keeps the test's working folder, so a stray
  // file could land there as well as in the test's folder.
  EXPECT_FALSE(fs::exists(Path("-")));
  EXPECT_FALSE(fs::exists("-"));
}

TEST_F(CliTest, NoTemporaryFileOutlivesASignal) {
  // Killed at random times, mostly while the picture is written; before the picture has a
  // name only the old one, and after, only the new one, may be there.
  std::mt19937 random(12345);
  const fs::path png = Path("shot.png");
  for (int run = 0; run < 40; ++run) {
    const pid_t pid = Start({"--sweep", "--end", "3", "--png", png.string()});
    // Delays from 0 to just under 8 ms. The fixed seed repeats the delays, though not the exact
    // point in the program at which a signal lands.
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 8000));
    kill(pid, run % 2 == 0 ? SIGTERM : SIGINT);
    // The outcome is ignored, since a run may finish before its signal or die of it. Waiting is
    // still needed, so that no child is writing when the next one starts or when the folder is
    // listed.
    Wait(pid);
  }
  for (const auto& entry : fs::directory_iterator(dir_)) {
    const std::string name = entry.path().filename().string();
    // ".std" covers the three stream files that Start creates; any other name but the picture's is
    // a leftover.
    EXPECT_TRUE(name.starts_with(".std") || name == "shot.png") << name;
  }
  // The picture may be missing if no run got far enough. If it is there, it must be complete.
  if (fs::exists(png)) {
    EXPECT_TRUE(ReadPng(png));
  }
}

TEST_F(CliTest, HelpAndVersionGoToStandardOutput) {
  // Help wins over the options that follow it, and no pass is run.
  const Outcome help = Run({"--help", "-a", "60"});
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(help.out.starts_with("usage: pelimor-cli ")) << help.out;
  EXPECT_NE(help.out.find("--decimal-separator C"), std::string::npos);
  EXPECT_EQ(help.err, "");

  // Keeps the help within a terminal of 80 columns.
  for (const std::string& line : Lines(help.out))
    EXPECT_LE(line.size(), 80u) << line;

  const Outcome version = Run({"--vers"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "pelimor-cli " PELIMOR_PROJECT_VERSION
                         "\n"
                         "Copyright (c) 2026 the Pelimor developers\n"
                         "License: MIT <https://opensource.org/license/mit>\n"
                         "This is free software: you are free to change and redistribute it.\n"
                         "There is NO WARRANTY, to the extent permitted by law.\n");
  EXPECT_EQ(version.err, "");
}

TEST_F(CliTest, FailedOutputIsReported) {
  // The endless sweep must stop too rather than compute into a full disk for ever.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--sweep"}, {"--sweep", "--step", "0"}, {"--help"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    // Standard output goes straight to /dev/full, where a write fails with "No space left on
    // device". The program may buffer short output such as the help, so a failure at the last
    // flush has to be reported as well. Step 0 never reaches the end angle; only the failed write
    // can stop that sweep.
    const Outcome outcome = Wait(Start(args, "", "C", "/dev/full"));
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.err, "pelimor-cli: cannot write the output: No space left on device\n");
  }
}

TEST_F(CliTest, DecimalSeparator) {
  const std::string comma_line =
      "DEG = 0 ; X =  ( 1 * 30,0009155133743 ) + ( 1 * 30,0009155133743 ) + "
      "( 1 * 30,0009155133743 ) = 90,002746540123\n";
  Outcome outcome = Run({"--decimal-separator", ","});
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.out, comma_line);

  // The separator governs reading too: with a comma set, "0.5" is no number.
  outcome = Run({"--decimal-separator", ",", "-a", "0.5"});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err, "'0.5' is not a valid floating point value.\n");

  outcome = Run({"--decimal-separator", ",", "--sweep", "--step", "0,5", "--end", "0,5", "--sums"});
  EXPECT_EQ(outcome.out, "0\t90,002746540123\n0,5\t90,0027899623362\n");

  // GTEST_SKIP leaves the test at once, so the checks that need no installed locale come before
  // it.
  if (!HasLocale("de_DE.UTF-8"))
    GTEST_SKIP() << "the de_DE.UTF-8 locale is not installed";
  // Without the option the separator comes from the locale; the run after this one shows that the
  // option outranks it.
  outcome = Run({}, "", "de_DE.UTF-8");
  EXPECT_EQ(outcome.out, comma_line);
  outcome = Run({"--decimal-separator", "."}, "", "de_DE.UTF-8");
  EXPECT_EQ(outcome.out, kLine0 + "\n");
}

TEST_F(CliTest, PngShowsTheDefaultScene) {
  const fs::path png = Path("scene.png");
  const Outcome outcome = Run({"--png", png.string()});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.out, kLine0 + "\n");
  const std::optional<Picture> picture = ReadPng(png);
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->width, 417);
  EXPECT_EQ(picture->height, 337);
  // Grid from 24 to 114 in steps of 30; the ray runs from (70, 5) to (69, 133).
  EXPECT_EQ(picture->At(24, 40), kBlack);    // left border
  // Borders lie 30 apart from 24 on: 24, 54, 84 and 114.
  EXPECT_EQ(picture->At(40, 54), kBlack);    // border between rows 0 and 1
  EXPECT_EQ(picture->At(114, 100), kBlack);  // right border
  EXPECT_EQ(picture->At(40, 40), kWhite);    // a cell the ray misses
  EXPECT_EQ(picture->At(100, 100), kWhite);
  EXPECT_EQ(picture->At(60, 40), kYellow);  // the middle column
  EXPECT_EQ(picture->At(60, 100), kYellow);
  // The ray's x at height y is 70 - (y - 5) / 128. That is 69.73 at y = 40, drawn at 70, and 69.26
  // at y = 100, drawn at 69. It changes column near y = 69, which is why (70, 100) further down
  // shows the cell's yellow again.
  EXPECT_EQ(picture->At(70, 10), kBlack);  // ray above the grid
  EXPECT_EQ(picture->At(70, 40), kBlack);  // ray drawn over the yellow cells
  EXPECT_EQ(picture->At(69, 100), kBlack);
  EXPECT_EQ(picture->At(70, 100), kYellow);
  EXPECT_EQ(picture->At(69, 130), kBlack);   // ray below the grid
  EXPECT_EQ(picture->At(200, 200), kWhite);  // beyond the scene
  EXPECT_EQ(picture->At(416, 336), kWhite);
}

TEST_F(CliTest, PngOfASweepShowsItsLastPass) {
  const fs::path png = Path("sweep.png");
  const Outcome outcome = Run({"--sweep", "--step", "90", "--end", "90", "--png", png.string()});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  const std::optional<Picture> picture = ReadPng(png);
  ASSERT_TRUE(picture);
  // At 90 the middle row is met, the middle column's top cell is not.
  EXPECT_EQ(picture->At(40, 60), kYellow);
  // The pass at 0 coloured this cell, so white here shows that the picture holds the last pass
  // alone and not the passes on top of each other.
  EXPECT_EQ(picture->At(60, 40), kWhite);
}

TEST_F(CliTest, NoPictureWithoutACompleteRun) {
  WriteFile("old.png", "earlier");
  // One name exists before the run and one does not: a failed run must neither replace a picture
  // nor create one.
  for (const std::string& name : {std::string("old.png"), std::string("new.png")}) {
    const Outcome outcome = Run({"-N", "abc", "--png", Path(name).string()});
    EXPECT_EQ(outcome.status, 1);
  }
  EXPECT_EQ(ReadFile(Path("old.png")), "earlier");
  EXPECT_FALSE(fs::exists(Path("new.png")));
  // Nothing else was left behind in the folder, such as a temporary file.
  std::vector<std::string> names;
  // Lists the whole folder, because a temporary file could have any name.
  for (const auto& entry : fs::directory_iterator(dir_)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(".std"))
      names.push_back(name);
  }
  EXPECT_EQ(names, std::vector<std::string>{"old.png"});
}

TEST_F(CliTest, InterruptEndsAnEndlessSweepAfterAWholeLine) {
  const fs::path png = Path("last.png");
  // Step 0 never reaches the end.
  const pid_t pid = Start({"--sweep", "--step", "0", "--png", png.string()});
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Waiting for the first output makes sure the signal meets a running sweep and not a program
  // that is still starting. Existence is asked first, since file_size throws for a missing file.
  while (!fs::exists(Path(".stdout")) || fs::file_size(Path(".stdout")) == 0) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no output from the sweep";
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  kill(pid, SIGINT);
  const Outcome outcome = Wait(pid);
  // 128 + 2, the status of a program ended by SIGINT.
  EXPECT_EQ(outcome.status, 130);
  EXPECT_EQ(outcome.err, "");
  // Checked on the text, because Lines would also accept a last line that was cut off.
  ASSERT_TRUE(outcome.out.ends_with('\n'));
  const std::vector<std::string> lines = Lines(outcome.out);
  EXPECT_GT(lines.size(), 1u);
  // Step 0 keeps the angle at 0, so the lines are all the same. The fatal check stops at the first
  // wrong one instead of reporting thousands.
  for (const std::string& line : lines)
    ASSERT_EQ(line, kLine0);
  // The passes that ran are complete, so the last one's picture is written.
  EXPECT_TRUE(ReadPng(png));
}

// The sum alone has no line to limit it: a pass over billions of cells ends at Ctrl-C. At
// this angle no cell of the first 10^8 keeps three crossings, so nothing is reported before.
TEST_F(CliTest, InterruptEndsALongPassWithoutItsLine) {
  const pid_t pid = Start({"-L", "1", "-N", "2000000000", "-a", "0.5", "--sums"});
  // This pass prints nothing to wait for, so a fixed delay lets the program get into its loop over
  // the cells.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto sent = std::chrono::steady_clock::now();
  kill(pid, SIGINT);
  const Outcome outcome = Wait(pid);
  // Well below the 60 seconds after which Wait kills the child: the pass itself has to notice the
  // signal, as its end is too far off to wait for.
  EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(5));
  EXPECT_EQ(outcome.status, 130);
  // The unfinished pass must not print a partial sum.
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err, "");
}

}  // namespace
