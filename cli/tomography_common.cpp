/*
 * Runs a tomography command's body under one frame that watches for Ctrl-C and turns exceptions
 * into messages and exit statuses, and supplies the helpers such a body uses. Ctrl-C sets a cancel
 * flag shared by the whole file; input reads, output pieces and progress calls look at it, and a
 * set flag ends the work as a WorkCancelled exception. Input is read straight from the file
 * descriptor, so that a blocked read can be broken off. Outputs are first queued, then written
 * together by Write, and their reports follow once that has succeeded.
 */
#include "tomography_common.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "array_files.h"
#include "cli_options.h"
#include "files/file_output.h"
#include "files/npy_file.h"
#include "files/png_file.h"
#include "pass/values_file.h"
#include "terminal_text.h"
#include "tomography/geometry/beam.h"

namespace pelimor::cli {

namespace {

// The caller's own flag, set while an InterruptibleCalls lives and null otherwise.
const volatile std::sig_atomic_t* g_interrupted = nullptr;

// Set by the handler itself, so that work looks at it from any thread and within its steps.
std::atomic<bool> g_cancel{false};
// The signal handler stores to the flag; an atomic built on a lock could deadlock there if the
// interrupted thread held that lock.
static_assert(std::atomic<bool>::is_always_lock_free);
void (*g_previous_handler)(int) = nullptr;

// Runs in signal context, so it does no more than store the flag and pass the signal on to the
// handler that was there before.
extern "C" void OnInterruptToo(int signal) {
  g_cancel.store(true);
  if (g_previous_handler != nullptr)
    g_previous_handler(signal);
}

// While a command runs, Ctrl-C's handler does not restart the call it interrupts, so that a
// blocked open, read or write returns and the flag is seen; the pass keeps its own handling.
class InterruptibleCalls {
 public:
  // g_cancel starts from the caller's flag: a Ctrl-C left over from an earlier command is
  // forgotten, while one that has already reached this caller still counts.
  explicit InterruptibleCalls(const volatile std::sig_atomic_t& interrupted) {
    g_interrupted = &interrupted;
    g_cancel = interrupted != 0;
    files::SetInterruptFlag(&interrupted);
    // Only a plain one-argument handler is wrapped. A default or ignored SIGINT keeps its meaning,
    // and an SA_SIGINFO handler takes three arguments, so OnInterruptToo could not call it.
    if (sigaction(SIGINT, nullptr, &before_) == 0 && (before_.sa_flags & SA_SIGINFO) == 0 &&
        before_.sa_handler != SIG_DFL && before_.sa_handler != SIG_IGN) {
      struct sigaction action = before_;
      action.sa_flags &= ~SA_RESTART;
      // Stored before the new action is installed; a signal arriving in between would otherwise
      // not be passed on.
      g_previous_handler = before_.sa_handler;
      action.sa_handler = OnInterruptToo;
      changed_ = sigaction(SIGINT, &action, nullptr) == 0;
    }
  }
  ~InterruptibleCalls() {
    // A Ctrl-C that reset the handler (SA_RESETHAND) stays as it left it.
    struct sigaction now {};
    if (changed_ && sigaction(SIGINT, nullptr, &now) == 0 && now.sa_handler == OnInterruptToo)
      sigaction(SIGINT, &before_, nullptr);
    files::SetInterruptFlag(nullptr);
    g_interrupted = nullptr;
  }
  InterruptibleCalls(const InterruptibleCalls&) = delete;
  InterruptibleCalls& operator=(const InterruptibleCalls&) = delete;

 private:
  // The whole earlier action, mask and flags included, so that the destructor can put it back
  // unchanged.
  struct sigaction before_ {};
  bool changed_ = false;
};

// The caller's flag is looked at as well, because g_cancel is not set by the signal itself when no
// handler was wrapped.
bool Interrupted() {
  return g_cancel.load() || (g_interrupted != nullptr && *g_interrupted != 0);
}

// Messages follow "pelimor-cli COMMAND: " in lower case, as the others do; a name or a symbol
// at the start (N, MiB) keeps its case.
std::string AfterPrefix(std::string text) {
  if (text.size() >= 2 && std::isupper(static_cast<unsigned char>(text[0])) &&
      std::islower(static_cast<unsigned char>(text[1])))
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

}  // namespace

// The flag has static storage, so the pointer stays valid for threads that outlast the command.
const std::atomic<bool>* InterruptFlag() {
  return &g_cancel;
}

// The message may quote the user's text and goes through PutMessage for escaping; usage is printed
// as it stands and must bring its own line breaks.
int UsageError(const CliStreams& streams, std::string_view command, const std::string& message,
               std::string_view usage) {
  PutMessage(streams.err, "pelimor-cli " + std::string(command) + ": " + message);
  std::fputs(std::string(usage).c_str(), streams.err);
  return kExitUsage;
}

// The flush makes a failed write, such as to a full disk, show up here and in the exit status
// instead of being lost at exit.
int ShowHelp(const CliStreams& streams, const std::string& help) {
  std::fputs(help.c_str(), streams.out);
  return std::fflush(streams.out) == 0 ? kExitOk : kExitUsage;
}

// Turns the flag into an exception, which unwinds through the destructors up to
// RunTomographyCommand and becomes kExitInterrupted there.
void CheckInterrupt() {
  if (Interrupted())
    throw WorkCancelled();
}

// The body's return value is the exit status unless it throws. Exception types not caught here
// pass on to the caller, after the signal handling has been put back.
int RunTomographyCommand(std::string_view command, const CliStreams& streams,
                         const volatile std::sig_atomic_t& interrupted,
                         const std::function<int()>& body) {
  const std::string prefix = "pelimor-cli " + std::string(command) + ": ";
  auto fail = [&](const std::string& message, int status) {
    // Results printed so far go out before the message, which keeps their order when both streams
    // end in one place.
    std::fflush(streams.out);
    PutMessage(streams.err, message);
    return status;
  };
  const InterruptibleCalls calls(interrupted);
  try {
    return body();
  } catch (const UsageFailure& e) {
    return fail(prefix + AfterPrefix(e.what()), kExitUsage);
  } catch (const GeometryError& e) {
    return fail(prefix + AfterPrefix(e.what()), kExitUsage);
  } catch (const CellTextFailure& e) {
    return fail(prefix + WithFullStop(e.what()), kExitNumberText);
  } catch (const NumberTextError& e) {
    return fail(WithFullStop(e.what()), kExitNumberText);
  } catch (const WorkCancelled&) {
    return fail(prefix + "interrupted", kExitInterrupted);
  } catch (const files::WriteInterrupted&) {
    return fail(prefix + "interrupted", kExitInterrupted);
  } catch (const std::bad_alloc&) {
    return fail(prefix + "out of memory", kExitUsage);
  }
}

// Inputs are added before outputs, so each output is compared with all inputs and with the outputs
// before it. Nothing is opened for writing here; a clash throws UsageFailure.
void CheckDistinctFiles(const std::vector<NamedPath>& inputs,
                        const std::vector<NamedPath>& outputs) {
  struct Known {
    const NamedPath* named;
    std::string identity;
    bool input;
  };
  // Holds pointers into the caller's vectors, which outlive this call.
  std::vector<Known> known;
  const NamedPath* standard_output = nullptr;
  const NamedPath* standard_input = nullptr;
  auto add = [&](const NamedPath& named, bool input) {
    if (named.path == "-" && input) {
      // The first would read it to its end, leaving nothing for the second.
      if (standard_input != nullptr)
        throw UsageFailure(standard_input->option + " and " + named.option +
                           " cannot both read standard input");
      standard_input = &named;
      return;
    }
    if (named.path == "-") {
      if (!input && standard_output != nullptr)
        throw UsageFailure(standard_output->option + " and " + named.option +
                           " cannot both write to standard output");
      if (!input)
        standard_output = &named;
      return;
    }
    // Character devices such as /dev/null may be named several times, since writing to one
    // replaces no content. When stat fails, as for a file that does not exist yet, the comparison
    // below still takes place.
    struct stat info {};
    if (stat(named.path.c_str(), &info) == 0 && S_ISCHR(info.st_mode))
      return;
    const std::string identity = files::FileIdentity(named.path);
    // Without an identity there is nothing to compare; two empty ones would otherwise match as the
    // same file.
    if (identity.empty())
      return;
    for (const Known& k : known) {
      // Two inputs may well be one file.
      if (k.identity != identity || (input && k.input))
        continue;
      // Two spellings of one file, such as "a.png" and "./a.png", are both shown, so that the user
      // can see which arguments clash.
      const std::string names = k.named->path == named.path
                                    ? "'" + named.path + "'"
                                    : "'" + k.named->path + "' and '" + named.path + "'";
      throw UsageFailure(
          k.named->option + " and " + named.option + " name the same file, " + names +
          (k.input ? ": the output would replace the input" : ": one output would be lost"));
    }
    known.push_back({&named, identity, input});
  };
  for (const NamedPath& named : inputs)
    add(named, true);
  for (const NamedPath& named : outputs)
    add(named, false);
}

// A stream without a descriptor, such as one over memory, is no terminal to isatty, so nothing is
// drawn on it.
ProgressLine::ProgressLine(const CliStreams& streams, const volatile std::sig_atomic_t& interrupted)
    : streams_(streams),
      interrupted_(interrupted),
      terminal_(isatty(fileno(streams.err)) != 0),
      dumb_(std::string_view(std::getenv("TERM") != nullptr ? std::getenv("TERM") : "") == "dumb") {
}

ProgressLine::~ProgressLine() {
  Clear();
}

// Starts a new stretch of work under its own label. The returned callback holds this object's
// address, so the ProgressLine must stay in place until the work has ended.
WorkOptions ProgressLine::Work(int threads, std::string label) {
  Clear();
  label_ = std::move(label);
  // No real percentage equals -1, so the first call to Show draws even at 0%.
  shown_percent_ = -1;
  WorkOptions work;
  work.threads = threads;
  work.cancel = &g_cancel;
  work.progress = [this](std::int64_t done, std::int64_t total) { Show(done, total); };
  if (interrupted_ != 0)
    g_cancel = true;
  return work;
}

void ProgressLine::Show(std::int64_t done, std::int64_t total) {
  // Comes before the return below, so that an interrupt is passed on even when no line is drawn.
  if (interrupted_ != 0)
    g_cancel = true;
  if (!terminal_ || total <= 0)
    return;
  // Rounded down, and the line is redrawn only when the number changes: of 360 steps, 1 to 3 give
  // 0% and step 4 gives 400 / 360 = 1%.
  const int percent = static_cast<int>(done * 100 / total);
  if (percent == shown_percent_)
    return;
  shown_percent_ = percent;
  const std::string text = label_ + " " + std::to_string(done) + "/" + std::to_string(total) +
                           " (" + std::to_string(percent) + "%)";
  if (dumb_)
    Erase();
  std::fprintf(streams_.err, "\r%s", text.c_str());
  std::fflush(streams_.err);
  shown_length_ = text.size();
}

void ProgressLine::Erase() {
  // A dumb terminal does not act on the erase sequence, so the old text is covered with as many
  // blanks as it had bytes.
  if (dumb_)
    std::fprintf(streams_.err, "\r%s\r", std::string(shown_length_, ' ').c_str());
  else
    std::fputs("\r\033[K", streams_.err);
  shown_length_ = 0;
}

void ProgressLine::Clear() {
  // A percentage of 0 or more means that a line is on the screen; a second Clear therefore prints
  // nothing.
  if (terminal_ && shown_percent_ >= 0) {
    Erase();
    std::fflush(streams_.err);
  }
  shown_percent_ = -1;
}

// "-" borrows the caller's input stream, while any other path is opened here and closed by the
// destructor.
InputFile::InputFile(const std::string& path, const CliStreams& streams, std::string_view option)
    : file_(path == "-" ? streams.in : std::fopen(path.c_str(), "rb")),
      owned_(path != "-"),
      name_((option.empty() ? "" : std::string(option) + " ") +
            (path == "-" ? "standard input" : "'" + path + "'")) {
  if (file_ == nullptr) {
    // Copied at once, before another call can change errno. An open broken off by Ctrl-C is then
    // reported as an interrupt, not as an unreadable file.
    const int error = errno;
    CheckInterrupt();
    throw UsageFailure("cannot read " + name_ + ": " + std::strerror(error));
  }
}

InputFile::~InputFile() {
  if (owned_)
    std::fclose(file_);
}

// The returned source uses this object's stream or descriptor, so it must not be called after the
// InputFile is gone. Reading the descriptor bypasses the stream's buffer: anything already
// buffered there would be skipped.
ByteSource InputFile::Source() const {
  const int fd = fileno(file_);
  if (fd < 0) {
    // A stream over memory, as the tests give.
    return [stream = StreamSource(file_)](std::span<char> buffer) {
      CheckInterrupt();
      return stream(buffer);
    };
  }
  return [fd](std::span<char> buffer) -> std::size_t {
    for (;;) {
      CheckInterrupt();
      const ssize_t got = read(fd, buffer.data(), buffer.size());
      if (got >= 0)
        return static_cast<std::size_t>(got);
      // EINTR goes round the loop again: CheckInterrupt throws if the signal was Ctrl-C, and after
      // any other signal the read is retried. A result of 0 bytes is the end of the input.
      if (errno != EINTR)
        throw ValuesFileError(std::strerror(errno));
    }
  };
}

void InputFile::Fail(std::string_view why) const {
  // A read error that follows a Ctrl-C counts as the interrupt.
  CheckInterrupt();
  throw UsageFailure("cannot read " + name_ + ": " + std::string(why));
}

// Returns the cells as text, not yet parsed. With fill given, gaps are not checked here, and the
// caller has to expect missing cells.
std::vector<std::vector<std::string>> ReadValueTexts(const std::string& path, std::int32_t n,
                                                     const std::optional<std::string>& fill,
                                                     const CliStreams& streams,
                                                     std::string_view option) {
  const InputFile input(path, streams, option);
  const std::string& name = input.Name();
  std::vector<std::vector<std::string>> rows;
  try {
    rows = ReadValueRows(input.Source(), n, n);
  } catch (const ValuesFileError& error) {
    input.Fail(error.what());
  }
  // As for the pass: a file whose cells are separated by blanks would otherwise give wrong
  // sums without a word.
  if (!fill) {
    const std::string missing = MissingValues(rows, n, n);
    if (!missing.empty())
      throw UsageFailure(name + ": " + missing + "; --fill TEXT fills what is missing");
  }
  return rows;
}

void CheckOutput(const std::string& path) {
  const std::string problem = files::CheckWritable(path);
  if (!problem.empty())
    throw UsageFailure(problem);
}

// lo and hi are results too: the values drawn as black and white, for the caller's report. With no
// finite value and no given range both are 0.
std::string GreyPicture(std::span<const double> values, std::int32_t width, std::int32_t height,
                        double& lo, double& hi, const std::optional<GreyRange>& range_given) {
  // The range of the finite values; an infinite sum (of values beyond the double range) is
  // drawn at its end of the scale, a NaN black.
  lo = 0;
  hi = 0;
  bool any = false;
  for (const double v : values) {
    if (!std::isfinite(v))
      continue;
    lo = any ? std::min(lo, v) : v;
    hi = any ? std::max(hi, v) : v;
    any = true;
  }
  if (range_given) {
    lo = range_given->black;
    hi = range_given->white;
  }
  // A range wider than the doubles reach (-1e308 to 1e308) is measured in halves, which
  // cannot overflow.
  const bool halved = !std::isfinite(hi - lo);
  const double range = halved ? hi / 2 - lo / 2 : hi - lo;
  std::vector<std::uint8_t> pixels;
  pixels.reserve(values.size());
  for (const double v : values) {
    double level = 0;
    // The test on range avoids dividing by zero: when all finite values are equal, they are drawn
    // black. The clamp matters with a given range, which values may lie outside.
    if (std::isfinite(v) && range > 0)
      level = std::round(std::clamp((halved ? v / 2 - lo / 2 : v - lo) / range, 0.0, 1.0) * 255.0);
    else if (v == HUGE_VAL)
      level = 255;
    pixels.push_back(static_cast<std::uint8_t>(level));
  }
  return files::EncodeGreyPng(pixels, width, height);
}

void Outputs::Add(const std::string& path, std::string bytes, std::string report) {
  // Shared, so that copies of the producer refer to one text instead of duplicating a large file's
  // bytes.
  auto shared = std::make_shared<const std::string>(std::move(bytes));
  AddFrom(
      path,
      [shared](const files::ContentSink& sink) {
        // In pieces, so that Ctrl-C is seen within a long text too.
        constexpr std::size_t kPiece = 1 << 20;
        const std::string_view text = *shared;
        for (std::size_t at = 0; at < text.size(); at += kPiece)
          sink(text.substr(at, kPiece));
      },
      std::move(report));
}

// Nothing is produced yet: whatever produce refers to must live until Write. Each call adds one
// file and one report, which may be empty.
void Outputs::AddFrom(const std::string& path, files::ContentProducer produce, std::string report) {
  files_.push_back({path, [produce = std::move(produce)](const files::ContentSink& sink) {
                      produce([&sink](std::string_view piece) {
                        CheckInterrupt();
                        sink(piece);
                      });
                      // Catches a Ctrl-C that came during the last piece, or when there was no
                      // piece at all.
                      CheckInterrupt();
                    }});
  reports_.push_back(std::move(report));
}

void Outputs::AddPicture(const std::string& path, std::span<const double> values,
                         std::int32_t width, std::int32_t height, const NumberFormat& format,
                         const std::optional<GreyRange>& range) {
  double lo = 0;
  double hi = 0;
  // A statement of its own, because it sets lo and hi, which the report reads; within one call the
  // order of evaluating the arguments is not fixed.
  std::string png = GreyPicture(values, width, height, lo, hi, range);
  Add(path, std::move(png),
      path + ": " + std::to_string(width) + " x " + std::to_string(height) + ", black " +
          FormatReal(lo, format) + " to white " + FormatReal(hi, format));
}

// Encodes at once, so values need not outlive the call. Any name that is not TIFF gets NPY bytes,
// so text has to be sent another way, as AddValues does.
void Outputs::AddArray(const std::string& path, std::span<const double> values, std::int64_t rows,
                       std::int64_t columns) {
  Add(path, ArrayFileOf(path) == ArrayFile::kTiff ? TiffBytes(path, values, rows, columns)
                                                  : files::EncodeNpy(values, rows, columns));
}

void Outputs::AddValues(const std::string& path, std::span<const double> values, std::int32_t n,
                        const NumberFormat& format) {
  if (ArrayFileOf(path) != ArrayFile::kText && ArrayFileOf(path) != ArrayFile::kPng)
    return AddArray(path, values, n, n);
  // Row by row, so that the text of a large grid is never whole in memory.
  AddFrom(path, [values, n, format](const files::ContentSink& sink) {
    // Indexing in size_t keeps r * side from overflowing 32 bits: a side of 50000 has 2.5e9 cells.
    const auto side = static_cast<std::size_t>(n);
    std::vector<std::vector<std::string>> row(1);
    for (std::size_t r = 0; r < side; ++r) {
      row[0].clear();
      for (std::size_t c = 0; c < side; ++c)
        row[0].push_back(FormatReal(values[r * side + c], format));
      sink(FormatValueRows(row));
    }
  });
}

void Outputs::Write() {
  // Text already printed leaves the buffer before any file content is written.
  std::fflush(streams_.out);
  std::vector<std::string> notes;
  try {
    // A failure here leaves by exception, so no report speaks of files that were not all written.
    notes = files::WriteFiles(files_);
  } catch (const files::WriteInterrupted&) {
    throw WorkCancelled();
  } catch (const files::FileError& e) {
    throw UsageFailure(e.what());
  }
  // Takes the progress line away first, so that the reports do not run into it.
  if (progress_ != nullptr)
    progress_->Clear();
  for (const std::string& report : reports_) {
    if (!report.empty())
      Report(streams_, report);
  }
  for (const std::string& note : notes)
    Report(streams_, note);
}

// The lower-cased text after the last dot of the file name: "out/a.PNG" gives "png". A dot in a
// directory does not count, so "run.1/sums" gives "", as does "a." with nothing after the dot.
std::string Extension(const std::string& path) {
  const std::size_t dot = path.rfind('.');
  const std::size_t slash = path.rfind('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
    return "";
  std::string extension = path.substr(dot + 1);
  for (char& c : extension)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return extension;
}

// name comes without its dashes. The parser's error is replaced by one that names the option,
// which also makes the exit status kExitUsage instead of kExitNumberText.
std::int32_t IntegerOption(std::string_view name, const std::string& text) {
  try {
    return ParseInteger(text);
  } catch (const NumberTextError&) {
    throw UsageFailure("--" + std::string(name) + " needs a whole number, not '" + text + "'");
  }
}

long double RealOption(std::string_view name, const std::string& text, const NumberFormat& format) {
  try {
    return ParseReal(text, format);
  } catch (const NumberTextError&) {
    throw UsageFailure("--" + std::string(name) + " needs a number, not '" + text + "'");
  }
}

int ThreadsOption(const std::optional<std::string>& text) {
  // A missing option counts as 0, the value for every core.
  const int threads = text ? IntegerOption("threads", *text) : 0;
  if (threads < 0 || threads > 1024)
    throw UsageFailure("--threads needs a count from 0 (every core) to 1024");
  return threads;
}

void Report(const CliStreams& streams, const std::string& text) {
  PutMessage(streams.err, text);
}

// The locale's separator holds unless the option gives another one.
NumberFormat FormatOption(const std::optional<std::string>& separator) {
  NumberFormat format{DecimalSeparatorFromLocale()};
  if (separator) {
    const std::optional<char> c = DecimalSeparatorOption(*separator);
    if (!c)
      throw UsageFailure(
          "--decimal-separator needs one character other than a digit, a sign, E or a blank, "
          "not '" +
          *separator + "'");
    format.decimalSeparator = *c;
  }
  return format;
}

}  // namespace pelimor::cli
