#include "cli_run.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "cli_options.h"
#include "files/file_output.h"
#include "files/png_file.h"
#include "pass/bitmap.h"
#include "pass/cell_table.h"
#include "pass/pass_fields.h"
#include "pass/projection.h"
#include "pass/sweep.h"
#include "pass/values_file.h"
#include "project_command.h"
#include "reconstruct_command.h"
#include "sinogram_command.h"
#include "sums_output.h"
#include "terminal_text.h"
#include "text/number_text.h"

namespace pelimor::cli {
namespace {

void Put(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
}

// A failure that is not the command line's: the usage would only hide the reason.
int Failure(const CliStreams& streams, const std::string& reason) {
  std::fflush(streams.out);
  PutMessage(streams.err, "pelimor-cli: " + reason);
  return kExitUsage;
}

int UsageError(const CliStreams& streams, const std::string& reason) {
  Failure(streams, reason);
  Put(streams.err, UsageText());
  return kExitUsage;
}

std::string ValuesName(const std::string& path) {
  return path == "-" ? "standard input" : "'" + path + "'";
}

// The N rows of N cells the scene reads, and nothing more. A cell count that is not a number
// reads nothing: the pass reports it.
std::vector<std::vector<std::string>> ReadValues(const CliOptions& options,
                                                 const CliStreams& streams) {
  const std::string& path = *options.valuesPath;
  const std::string name = ValuesName(path);
  std::FILE* file = path == "-" ? streams.in : std::fopen(path.c_str(), "rb");
  if (file == nullptr)
    throw ValuesFileError("cannot read " + name + ": " + std::strerror(errno));
  struct Closer {
    std::FILE* file;
    bool owned;
    ~Closer() {
      if (owned)
        std::fclose(file);
    }
  } closer{file, file != streams.in};
  std::int32_t cells = 0;
  try {
    cells = ParseInteger(options.cellCount);
  } catch (const NumberTextError&) {
    return {};
  }
  std::vector<std::vector<std::string>> rows;
  try {
    rows = ReadValueRows(StreamSource(file), cells, cells);
  } catch (const ValuesFileError& error) {
    throw ValuesFileError("cannot read " + name + ": " + error.what());
  }
  // Cells a file leaves out take the fill only when it was asked for: a file whose cells are
  // separated by blanks or commas would otherwise give a wrong sum without a word.
  if (!options.fill) {
    const std::string missing = MissingValues(rows, cells, cells);
    if (!missing.empty())
      throw ValuesFileError(name + ": " + missing + "; --fill TEXT fills what is missing");
  }
  return rows;
}

std::optional<std::string> SameFile(const CliOptions& options) {
  struct Named {
    const char* option;
    const std::optional<std::string>& path;
  };
  const Named named[] = {{"--values", options.valuesPath},
                         {"--png", options.pngPath},
                         {"--cell-table", options.cellTablePath}};
  for (std::size_t i = 0; i < std::size(named); ++i) {
    for (std::size_t j = i + 1; j < std::size(named); ++j) {
      if (!named[i].path || !named[j].path || *named[i].path == "-" || *named[j].path == "-")
        continue;
      const std::string identity = files::FileIdentity(*named[j].path);
      if (identity.empty() || identity != files::FileIdentity(*named[i].path))
        continue;
      struct stat info {};
      if (stat(named[j].path->c_str(), &info) == 0 && S_ISCHR(info.st_mode))
        continue;
      return std::string(named[i].option) + " and " + named[j].option + " name the same file, '" +
             *named[j].path + "'" +
             (i == 0 ? ": the output would replace the input" : ": one output would be lost");
    }
  }
  return std::nullopt;
}

// A write error on the output (a full disk) ends the run like any file that cannot be written.
bool OutputFailed(const CliStreams& streams) {
  if (std::ferror(streams.out) == 0)
    return false;
  Put(streams.err,
      std::string("pelimor-cli: cannot write the output: ") + std::strerror(errno) + "\n");
  return true;
}

bool FlushFailed(const CliStreams& streams) {
  std::fflush(streams.out);
  return OutputFailed(streams);
}

// An output file's bytes to path, or to standard output for "-", which shares the stream
// with the lines already out.
int WriteOutput(std::string_view bytes, const std::string& path, const CliStreams& streams) {
  if (path == "-") {
    Put(streams.out, bytes);
    return FlushFailed(streams) ? kExitUsage : kExitOk;
  }
  try {
    for (const std::string& note :
         files::WriteFiles({{path, [bytes](const files::ContentSink& sink) { sink(bytes); }}}))
      PutMessage(streams.err, "pelimor-cli: " + note);
  } catch (const files::FileError& error) {
    return Failure(streams, error.what());
  }
  return kExitOk;
}

// Reads the fields as the window's "COMPUTE NOW!" does, runs the pass at angle_text and
// prints its line, or with --sums the angle and the sum. Throws NumberTextError (and
// std::domain_error for an angle beyond the double range) as the pass does.
void RunPass(const PassFunction& pass, const CliOptions& options, const std::string& angle_text,
             const NumberFormat& format, const ValueSource& values, DrawingSurface& surface,
             const CliStreams& streams, SumsWriter& sums, std::vector<Term>& terms,
             const volatile std::sig_atomic_t& interrupted, bool& overflowed) {
  const PassFields fields{options.blockLength, options.cellCount, options.start,
                          options.step,        options.end,       angle_text};
  ProjectionRequest request = ReadPassFields(fields, format);
  // The sum alone needs neither the line nor the terms, nor their memory.
  request.withLine = !options.sums;
  request.withTerms = options.cellTablePath.has_value();
  // Without the line a pass has no length limit and may take long: Ctrl-C ends it. A line
  // is finished first, as a sweep stops after its line.
  if (!request.withLine)
    request.interrupt = &interrupted;

  const ChordOverflow on_overflow = [&] {
    std::fflush(streams.out);
    Put(streams.err, "Count>3\n");
    overflowed = true;
  };
  ProjectionResult result = pass(request, values, surface, on_overflow);

  terms = std::move(result.terms);
  if (options.sums) {
    sums.Pass(angle_text, request.angle, result.sum);
  } else {
    Put(streams.out, result.line);
    Put(streams.out, "\n");
  }
}

int Run(std::span<const std::string_view> args, const CliStreams& streams,
        const volatile std::sig_atomic_t& interrupted, const PassFunction& pass) {
  const ParsedCommandLine parsed = ParseCommandLine(args);
  if (!parsed.error.empty())
    return UsageError(streams, parsed.error);
  const CliOptions& options = parsed.options;

  if (options.help) {
    Put(streams.out, HelpText());
    return FlushFailed(streams) ? kExitUsage : kExitOk;
  }
  if (options.version) {
    Put(streams.out, VersionText());
    return FlushFailed(streams) ? kExitUsage : kExitOk;
  }

  NumberFormat format{DecimalSeparatorFromLocale()};
  if (options.decimalSeparator) {
    const std::optional<char> separator = DecimalSeparatorOption(*options.decimalSeparator);
    if (!separator) {
      return UsageError(streams,
                        "--decimal-separator needs one character other than a digit, "
                        "a sign, E or a blank, not '" +
                            *options.decimalSeparator + "'");
    }
    format.decimalSeparator = *separator;
  }
  SumsFormat sums_format = SumsFormat::kTsv;
  if (options.sumsFormat) {
    const std::optional<SumsFormat> chosen = SumsFormatOption(*options.sumsFormat);
    if (!chosen)
      return UsageError(streams,
                        "--format takes tsv, csv or json, not '" + *options.sumsFormat + "'");
    if (!options.sums)
      return UsageError(streams, "--format chooses how --sums writes; it needs --sums");
    sums_format = *chosen;
  }
  SumsWriter sums(sums_format, format, streams.out);
  if (options.cellTablePath && options.pngPath && *options.cellTablePath == "-" &&
      *options.pngPath == "-") {
    return UsageError(streams, "--png and --cell-table cannot both write to standard output");
  }
  // An output over the values file, or both outputs on one file, would lose one of them.
  const std::optional<std::string> same = SameFile(options);
  if (same)
    return UsageError(streams, *same);
  if (options.cellTablePath) {
    const std::string problem = files::CheckWritable(*options.cellTablePath);
    if (!problem.empty())
      return Failure(streams, problem);
  }

  std::vector<std::vector<std::string>> rows;
  if (options.valuesPath) {
    try {
      rows = ReadValues(options, streams);
    } catch (const ValuesFileError& error) {
      return Failure(streams, error.what());
    }
  }
  const ValueTable values(std::move(rows), options.fill.value_or("1"));

  std::unique_ptr<Bitmap> picture;
  NoPicture no_picture;
  if (options.pngPath) {
    const std::string problem = files::CheckWritable(*options.pngPath);
    if (!problem.empty())
      return Failure(streams, problem);
    picture = std::make_unique<Bitmap>(kPictureWidth, kPictureHeight);
  }
  DrawingSurface& surface = picture ? static_cast<DrawingSurface&>(*picture) : no_picture;

  // The sweep as the window's timer runs it: the angle starts as the start text, and after
  // each pass the next angle is formatted, re-read and compared with the end.
  std::string angle_text = options.sweep ? options.start : options.angle;
  std::vector<Term> terms;  // of the last pass
  try {
    for (;;) {
      bool overflowed = false;
      RunPass(pass, options, angle_text, format, values, surface, streams, sums, terms, interrupted,
              overflowed);
      if (OutputFailed(streams))
        return kExitUsage;
      if (!options.sweep || interrupted != 0)
        break;
      angle_text = NextSweepAngle(angle_text, options.step, format);
      if (SweepPassedEnd(angle_text, options.end, format) || overflowed)
        break;
    }
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const PassInterrupted&) {
    // The lines of earlier passes are out; the interrupted pass has none, and no picture.
    if (options.sums)
      sums.Finish();
    return FlushFailed(streams) ? kExitUsage : kExitInterrupted;
  } catch (const std::exception& failure) {
    // The lines of earlier passes are out before the message, and no picture is written.
    if (options.sums)
      sums.Finish();
    std::fflush(streams.out);
    PutMessage(streams.err, WithFullStop(MessageOf(failure)));
    return kExitNumberText;
  }

  if (options.sums)
    sums.Finish();
  if (FlushFailed(streams))
    return kExitUsage;
  if (options.cellTablePath) {
    const int status = WriteOutput(CellTableCsv(terms), *options.cellTablePath, streams);
    if (status != kExitOk)
      return status;
  }
  if (picture) {
    const int status = WriteOutput(files::EncodePng(*picture), *options.pngPath, streams);
    if (status != kExitOk)
      return status;
  }
  return interrupted != 0 ? kExitInterrupted : kExitOk;
}

}  // namespace

int RunCli(std::span<const std::string_view> args, const CliStreams& streams,
           const volatile std::sig_atomic_t& interrupted, const PassFunction& pass) {
  if (!args.empty() && args[0] == "sinogram")
    return RunSinogramCommand(args.subspan(1), streams, interrupted);
  if (!args.empty() && args[0] == "reconstruct")
    return RunReconstructCommand(args.subspan(1), streams, interrupted);
  if (!args.empty() && args[0] == "project")
    return RunProjectCommand(args.subspan(1), streams, interrupted);
  try {
    return Run(args, streams, interrupted, pass);
  } catch (const std::bad_alloc&) {
    return Failure(streams, "out of memory");
  }
}

}  // namespace pelimor::cli
