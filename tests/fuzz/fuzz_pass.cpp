// One projection pass from the input, run fast and cell by cell on a recording surface and on
// the window's 417 x 337 bitmap: both must agree in everything (terms too), and a finished line
// must be framed, listed and summed as the cells' chords say.
//
// Input, one field per line: L, N, separator ("," or anything else for "."), the angle text,
// then cell texts, repeated over the cells in row order (all "1" when there are none).
// L wraps to 32 bits; N is taken modulo 16 into -3 ... 12 to keep each pass small.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "fuzz_check.h"
#include "pass/bitmap.h"
#include "pass/projection.h"
#include "test_support.h"
#include "text/number_text.h"

namespace pelimor::fuzz {
namespace {

using pelimor::testing::MapValues;
using pelimor::testing::RecordingSurface;
using pelimor::testing::ReferenceProjection;

// Turns the input into a projection request with cell texts and runs it five times: fast and
// reference on recording surfaces, both again on bitmaps, and fast once more without its line. The
// outcomes, recorded operations and pixels of these runs are compared with each other. Expect then
// works out terms, sum and error cell by cell, and CheckLine takes the fast run's line apart
// against them. A mismatch ends the process through Check or Fail, so later steps can rely on what
// earlier ones compared.
std::int32_t WrappedInteger(std::string_view text) {
  std::uint32_t v = 0;
  bool negative = false;
  for (const char c : text) {
    if (c == '-')
      negative = true;
    else if (c >= '0' && c <= '9')
      v = v * 10u + static_cast<std::uint32_t>(c - '0');
  }
  // Unsigned arithmetic wraps modulo 2^32 without undefined behaviour: "4294967297" gives 1. Other
  // characters are skipped and a minus counts wherever it stands, so "1-2" gives -12.
  return static_cast<std::int32_t>(negative ? 0u - v : v);
}

using Outcome = pelimor::testing::PassOutcome;

Outcome Run(auto pass, const ProjectionRequest& request, const ValueSource& values,
            DrawingSurface& surface) {
  Outcome out = pelimor::testing::RunPass(pass, request, values, surface);
  // Only unexpected exceptions stop here; other errors stay in the outcome, because both
  // implementations must report the same one.
  if (out.unexpected)
    Fail("the pass threw an unexpected exception: " + out.error);
  return out;
}

bool SameSum(double a, double b) {
  // Comparing bytes tells 0 from -0, which == would not; two NaNs count as equal whatever their
  // payload.
  return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof a) == 0;
}

std::string Sum(double v) {
  return FormatReal(v, NumberFormat{});
}

void CheckSame(const Outcome& fast, const Outcome& reference, const std::string& surface) {
  Check(fast.error == reference.error,
        surface + ": errors differ: " + Shown(fast.error) + " and " + Shown(reference.error));
  Check(fast.line == reference.line, surface + ": lines differ:\n  fast " + Shown(fast.line) +
                                         "\n  ref  " + Shown(reference.line));
  Check(SameSum(fast.sum, reference.sum),
        surface + ": sums differ: " + Sum(fast.sum) + " and " + Sum(reference.sum));
  Check(fast.overflows == reference.overflows, surface + ": overflow counts differ");
  const std::string terms = pelimor::testing::TermsDiffer(fast.terms, reference.terms);
  Check(terms.empty(), surface + ": terms differ: " + terms);
}

const Bitmap& Scribbled() {
  // Drawn once, on the first call. Callers copy it, so compared passes start from the same pixels,
  // and a pixel that one pass wrongly leaves alone or overwrites can show.
  static const Bitmap b = [] {
    Bitmap s(417, 337);
    s.SetPenColour(clBlack);
    s.SetBrushColour(clYellow);
    s.Rectangle(13, 29, 417, 337);
    return s;
  }();
  return b;
}

struct ExpectedTerm {
  std::string text;
  double chord;
};

// What the line must say, found cell by cell with the public pieces of the pass.
struct Expected {
  std::vector<ExpectedTerm> terms;
  int overflows = 0;
  std::string error;  // of the first met cell whose text does not parse
  double sum = 0;
};

// Walks the cells row by row, the order in which the line lists its terms. The order also decides
// which unreadable text is reported and how the sum rounds.
Expected Expect(const ProjectionRequest& request, const ValueSource& values) {
  Expected x;
  const SceneLayout s = LayoutScene(request.blockLength, request.cellCount);
  const Ray ray = PlaceRay(s, request.angle);
  // A ray with an endpoint that is not finite meets no cells: the expected outcome is this error
  // alone, with no terms and no overflows.
  if (!std::isfinite(ray.p1.x) || !std::isfinite(ray.p1.y) || !std::isfinite(ray.p2.x) ||
      !std::isfinite(ray.p2.y)) {
    x.error = "Invalid floating point operation";
    return x;
  }
  const std::int64_t l = request.blockLength;
  // Cell edges are computed in 64 bits and then cut to a signed 32-bit coordinate. With an origin
  // of 0 and l = 1073741824, the left edge of column 2 is 2147483648, which wraps to -2147483648.
  const auto wrap = [](std::int64_t v) {
    return static_cast<double>(static_cast<std::int32_t>(static_cast<std::uint32_t>(v)));
  };
  for (std::int32_t r = 0; r < request.cellCount; ++r) {
    for (std::int32_t i = 0; i < request.cellCount; ++i) {
      const double left = wrap(s.gridOrigin + i * l), top = wrap(s.gridOrigin + r * l);
      // The callback counts overflows inside CellChord, before the miss test below, so a cell that
      // turns out to be missed can still add to the count.
      const double chord = CellChord(ray.p1, ray.p2, left, top, wrap(std::int64_t(left) + l),
                                     wrap(std::int64_t(top) + l), [&] { ++x.overflows; });
      if (chord == kChordMiss)
        continue;
      // CellText takes the column first, and both indices start at 1. Missed cells never get here,
      // so an unreadable text in one of them is no error.
      const std::string t = values.CellText(i + 1, r + 1);
      x.terms.push_back({t, chord});
      try {
        // Product and addition are done in long double, but the sum is rounded to double after
        // each cell. CheckLine compares the sums bit for bit, so rounding only once at the end
        // could give a false mismatch.
        x.sum = static_cast<double>(static_cast<long double>(x.sum) +
                                    ParseReal(t, request.format) * static_cast<long double>(chord));
      } catch (const NumberTextError& e) {
        x.error = e.Message();
        // Stops at the first unreadable text, so overflows in later cells are not counted either;
        // CheckLine compares that count for failed passes too.
        return x;
      }
    }
  }
  return x;
}

void CheckLine(const ProjectionRequest& request, const Outcome& got, const Expected& x) {
  Check(got.overflows == x.overflows, "overflow count is not the cells' count of 666");
  Check(got.error == x.error, "error " + Shown(got.error) + ", expected " + Shown(x.error));
  if (!x.error.empty())
    return;
  const std::string& line = got.line;
  // Ends without a blank, because the next character depends on whether there are terms. With
  // angle "30" and no cell met, the line begins "DEG = 30 ; X ==" and goes on with a blank and the
  // sum.
  const std::string frame = "DEG = " + request.angleText + " ; X =";
  Check(line.compare(0, frame.size(), frame) == 0, "line does not start with " + Shown(frame));
  std::string_view rest = std::string_view(line).substr(frame.size());

  // Met texts parsed, so none holds a parenthesis or an asterisk: the terms split cleanly.
  std::size_t count = 0;
  for (std::size_t at = rest.find(" ( "); at != std::string_view::npos;
       at = rest.find(" ( ", at + 1))
    ++count;
  Check(count == x.terms.size(), "line has " + std::to_string(count) + " terms, " +
                                     std::to_string(x.terms.size()) + " cells were met");
  // The blank after "X =" turns into the second "=" when no cell was met.
  const std::string_view after_frame = x.terms.empty() ? "=" : " ";
  Check(rest.substr(0, 1) == after_frame,
        "no " + Shown(std::string(after_frame)) + " after the frame in " + Shown(line));
  rest.remove_prefix(1);
  for (std::size_t k = 0; k < x.terms.size(); ++k) {
    // Each term brings its own leading blank, so two blanks follow "X =". Of two terms the first
    // closes with " ) +" and the last with " ) =". Matched text is cut off, which leaves just a
    // blank and the sum for the final check.
    const std::string term = " ( " + x.terms[k].text + " * " +
                             FormatReal(x.terms[k].chord, request.format) +
                             (k + 1 == x.terms.size() ? " ) =" : " ) +");
    Check(rest.substr(0, term.size()) == term,
          "term " + std::to_string(k) + " is not " + Shown(term) + " in " + Shown(line));
    rest.remove_prefix(term.size());
  }
  Check(SameSum(got.sum, x.sum), "sum " + Sum(got.sum) + " is not the terms' sum " + Sum(x.sum));
  Check(rest == " " + FormatReal(got.sum, request.format),
        "line does not end with its sum: " + Shown(line));
}

}  // namespace
}  // namespace pelimor::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pelimor;
  using namespace pelimor::fuzz;
  std::vector<std::string> fields;
  {
    std::string_view in(reinterpret_cast<const char*>(data), size);
    // Takes at most 4 header fields and 16 cell texts and ignores the rest. A newline at the very
    // end adds an empty field: four lines that each end in one give a single empty cell text, not
    // the default "1".
    while (fields.size() < 4 + 16) {
      const std::size_t nl = in.find('\n');
      fields.emplace_back(in.substr(0, nl));
      if (nl == std::string_view::npos)
        break;
      in.remove_prefix(nl + 1);
    }
  }
  if (fields.size() < 4)
    return 0;
  const std::int32_t l = WrappedInteger(fields[0]);
  // The unsigned cast keeps the remainder from being negative: -1 becomes 4294967295, whose
  // remainder is 15. The next line keeps 0 to 12 and maps 13, 14 and 15 to -1, -2 and -3.
  const std::int32_t n_mod =
      static_cast<std::int32_t>(static_cast<std::uint32_t>(WrappedInteger(fields[1])) % 16u);
  const std::int32_t n = n_mod <= 12 ? n_mod : 12 - n_mod;
  const char separator = fields[2].substr(0, 1) == "," ? ',' : '.';

  ProjectionRequest request{l, n, fields[3], 0.0, NumberFormat{separator}};
  try {
    request.angle = static_cast<double>(ParseReal(request.angleText, request.format));
  } catch (const NumberTextError&) {
    return 0;  // the window stops before the pass
  }
  MapValues values("1");
  const std::size_t texts = fields.size() - 4;
  if (texts > 0) {
    for (std::int32_t r = 0; r < n; ++r) {
      for (std::int32_t c = 0; c < n; ++c) {
        // The texts run on across row ends: with n = 3 and two texts, the second row starts at
        // index 3 % 2 = 1. For n of 0 or less the loops do not run, so the index is never
        // negative.
        values.Set(c + 1, r + 1, fields[4 + static_cast<std::size_t>(r * n + c) % texts]);
      }
    }
  }

  RecordingSurface fast_ops, reference_ops;
  const Outcome fast = Run(ComputeProjection, request, values, fast_ops);
  const Outcome reference = Run(ReferenceProjection, request, values, reference_ops);
  // PELIMOR_FUZZ_TRACE=1 with a reproducer or a corpus: what each scene came to.
  static const bool trace = std::getenv("PELIMOR_FUZZ_TRACE") != nullptr;
  // Printed before the comparisons, so the scene is known even when one of them aborts.
  if (trace) {
    std::fprintf(stderr, "L=%d N=%d sep=%c angle=%s overflows=%d ops=%zu %s\n", l, n, separator,
                 Shown(request.angleText).c_str(), fast.overflows, fast_ops.ops.size(),
                 fast.error.empty() ? Shown(fast.line.substr(0, 160)).c_str()
                                    : ("error " + Shown(fast.error)).c_str());
  }
  CheckSame(fast, reference, "recording surface");
  if (fast_ops.ops != reference_ops.ops) {
    // Finds the first operation that differs; if one list is just the beginning of the other, the
    // shorter one is reported as "(end)".
    std::size_t k = 0;
    while (k < fast_ops.ops.size() && k < reference_ops.ops.size() &&
           fast_ops.ops[k] == reference_ops.ops[k])
      ++k;
    Fail("operations differ from #" + std::to_string(k) + ": fast " +
         (k < fast_ops.ops.size() ? fast_ops.ops[k] : "(end)") + ", ref " +
         (k < reference_ops.ops.size() ? reference_ops.ops[k] : "(end)"));
  }

  // Assigned, not constructed: the buffers keep their memory from one input to the next.
  static Bitmap fast_pixels(0, 0), reference_pixels(0, 0);
  fast_pixels = Scribbled();
  reference_pixels = Scribbled();
  const Outcome fast_bitmap = Run(ComputeProjection, request, values, fast_pixels);
  const Outcome reference_bitmap = Run(ReferenceProjection, request, values, reference_pixels);
  CheckSame(fast_bitmap, reference_bitmap, "bitmap");
  // The surface must not influence the result: error, line, sum, overflows and terms are the same
  // whether the pass is recorded or painted.
  CheckSame(fast_bitmap, fast, "bitmap against recording surface");
  for (std::int32_t y = 0; y < fast_pixels.Height(); ++y) {
    const auto a = fast_pixels.RgbRow(y), b = reference_pixels.RgbRow(y);
    if (!std::equal(a.begin(), a.end(), b.begin(), b.end())) {
      std::int32_t x = 0;
      while (a[static_cast<std::size_t>(x) * 3] == b[static_cast<std::size_t>(x) * 3] &&
             a[static_cast<std::size_t>(x) * 3 + 2] == b[static_cast<std::size_t>(x) * 3 + 2])
        ++x;
      Fail("pixels differ, first at (" + std::to_string(x) + ", " + std::to_string(y) + ")");
    }
  }

  // The fast outcome is enough here, since the reference has already been found equal to it.
  CheckLine(request, fast, Expect(request, values));

  // Without the line: the same sum, terms and pixels.
  ProjectionRequest without_line = request;
  without_line.withLine = false;
  // Only the fast bitmap is reset; reference_pixels still holds the full reference drawing, which
  // the loop below compares against.
  fast_pixels = Scribbled();
  const Outcome bare = Run(ComputeProjection, without_line, values, fast_pixels);
  Check(bare.error == fast.error, "without the line: error " + Shown(bare.error));
  Check(bare.line.empty(), "without the line: a line " + Shown(bare.line));
  // The sums need to agree only when the pass finished without an error.
  Check(SameSum(bare.sum, fast.sum) || !fast.error.empty(), "without the line: sum differs");
  const std::string terms = pelimor::testing::TermsDiffer(bare.terms, fast.terms);
  Check(terms.empty(), "without the line: terms differ: " + terms);
  for (std::int32_t y = 0; y < fast_pixels.Height(); ++y) {
    const auto a = fast_pixels.RgbRow(y), b = reference_pixels.RgbRow(y);
    Check(std::equal(a.begin(), a.end(), b.begin(), b.end()), "without the line: pixels differ");
  }
  return 0;
}
