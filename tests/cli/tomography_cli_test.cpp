// Runs pelimor-cli sinogram and reconstruct as a user would and checks outputs and statuses.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli_process.h"
#include "text/number_text.h"
#include "tomography/files/sinogram_file.h"
#include "tomography/projection/system_matrix.h"

namespace {

namespace fs = std::filesystem;

using pelimor::test::Outcome;
using pelimor::test::ReadFile;

// Drives the command-line program in child processes and judges it by exit status, standard error
// text and the files it leaves behind. A typical test writes or generates a sinogram, hands that
// file to a reconstruction and compares result files text for text, so later runs in a test depend
// on the files of earlier ones. Refusals are checked as tables of arguments and expected messages.
// The one piece of state the runs share is the fixture's address-space limit, which stays in force
// for the later runs of a test until it is set again. Small helpers cut output into lines and
// cells for the comparisons.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::istringstream stream(text);
  // getline gives no last empty part when the text ends in the separator, so "a\nb\n" yields two
  // parts and line counts below need no correction for the final newline. Two separators in a row
  // do yield an empty part, and an empty text yields none.
  for (std::string part; std::getline(stream, part, separator);)
    parts.push_back(part);
  return parts;
}

// Adds an optional address-space cap to the process fixture. GoogleTest builds a new fixture
// object for each test, so a cap set in one test cannot reach the next.
class TomographyCliTest : public pelimor::test::CliProcessTest {
 protected:
  // Hides the base class's Start so that the tests below pass through the cap. It returns without
  // waiting, which the interrupt test needs in order to signal the child while it works; the
  // caller must hand the pid to Wait.
  pid_t Start(std::vector<std::string> args) {
    Limits limits;
    // At 0 the field is left as Limits initialises it, rather than asking for a limit of zero
    // bytes.
    if (address_limit_ != 0)
      limits.addressSpace = address_limit_;
    return CliProcessTest::Start(std::move(args), limits);
  }
  // Starts the child and waits for its outcome, so when it returns the files can be read and the
  // next run can use them.
  Outcome Run(std::vector<std::string> args) { return Wait(Start(std::move(args))); }

  // Read at each start, so a test changes it between runs to put some children under a limit and
  // others not.
  rlim_t address_limit_ = 0;  // for the child: 0 is none
};

// Compares two routes to the same number: the sums printed by the sweep, and the middle ray of a
// sinogram whose rays are taken from the pass. Both get the same scene and angles, and agreement
// is required in the printed text, not within a tolerance.
TEST_F(TomographyCliTest, MiddleRayMatchesThePassSumsTextForText) {
  // Texts whose extended values are not doubles, at the window's L = 30 and N = 4.
  Write("values.tsv", "1.1\t2.3\t0.7\t5\n3.3\t-1.9\t4.01\t2\n0.2\t6.6\t1\t1.5\n9\t0.3\t2.2\t7.7\n");
  // Shared by both commands so that they cannot drift apart. From 0 to 360 by 7.5 makes 48 steps
  // and, with both ends counted, 49 angles.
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
  // The file opens with four lines ahead of the data, three starting with # and one naming the
  // columns, so angle a is on row 4 + a. The sizes are asserted because the loop indexes both
  // lists.
  ASSERT_EQ(rows.size(), 4 + pass_lines.size());
  for (std::size_t a = 0; a < pass_lines.size(); ++a) {
    const std::vector<std::string> pass = Split(pass_lines[a], '\t');
    const std::vector<std::string> fields = Split(rows[4 + a], ',');
    ASSERT_EQ(pass.size(), 2u);
    // Field 0 is the angle and the rest are rays. With 4 fields there are 3 rays, and 1 + 3 / 2 =
    // 2 picks the second of them, the centre one.
    const std::string& middle = fields[1 + (fields.size() - 1) / 2];
    double sum = 0;
    // The file's text is read into a double and printed again with FormatReal, so that both sides
    // of the comparison below are in the same number format.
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
  // Steps of 0.7 from 0.3 reach 358.7 before 359, which is 513 angles; together with the fine
  // spacing and a 200 x 200 grid this is what makes the matrix so large.
  const Outcome refused =
      Run({"sinogram", "-N", "200", "-L", "7", "--start", "0.3", "--step", "0.7", "--end", "359",
           "--spacing", "0.37", "--matrix", Path("m.mtx"), "--out", Path("s.csv")});
  EXPECT_EQ(refused.status, 2);
  EXPECT_TRUE(
      refused.err.starts_with("pelimor-cli sinogram: the run with its system matrix may need "))
      << refused.err;
  EXPECT_NE(refused.err.find(" MiB of memory available"), std::string::npos) << refused.err;
  // Neither the matrix nor the sinogram may be left behind, not even an empty file: the estimate
  // has to come before an output is created.
  EXPECT_FALSE(fs::exists(Path("m.mtx")));
  EXPECT_FALSE(fs::exists(Path("s.csv")));
  // The same scene without the matrix fits.
  const Outcome fits =
      Run({"sinogram", "-N", "200", "-L", "7", "--angles", "4", "--out", Path("s.csv")});
  // The limit set above is still in force here, so this shows that the refusal came from the size
  // of the run and not from a limit too tight for the program itself.
  EXPECT_EQ(fits.status, 0) << fits.err;
#endif
}

// Covers the ways to iterate without a stored matrix: asked for with --matrix-free, chosen by the
// program when memory is short, and refused when even that does not fit. The result with the
// matrix serves as the reference for the other two.
TEST_F(TomographyCliTest, IterationsGoWithoutTheMatrixWhenItWouldNotFit) {
  const Outcome sinogram = Run({"sinogram", "--phantom", "shepp-logan", "-N", "160", "-L", "1",
                                "--angles", "120", "--out", Path("s.csv")});
  ASSERT_EQ(sinogram.status, 0) << sinogram.err;
  const Outcome plan = Run({"reconstruct", "--sinogram", Path("s.csv"), "--dry-run"});
  EXPECT_EQ(plan.status, 0) << plan.err;
  // The plan goes to standard output, while reports and warnings are read from standard error.
  // Only the start is compared, so the peak figure may change without breaking the test.
  EXPECT_TRUE(plan.out.starts_with(
      "matrix: at most 94 MiB with its transposed copy\nsinogram: 1 MiB\npeak: at most "))
      << plan.out;
  EXPECT_FALSE(fs::exists(Path("r.tsv")));
  const Outcome with = Run({"reconstruct", "--sinogram", Path("s.csv"), "--iterations", "3",
                            "--threads", "1", "--out", Path("with.tsv")});
  ASSERT_EQ(with.status, 0) << with.err;
  // Three threads against one as well as no matrix against a matrix: the comparison below holds
  // only if neither choice changes a printed digit.
  const Outcome without = Run({"reconstruct", "--sinogram", Path("s.csv"), "--iterations", "3",
                               "--threads", "3", "--matrix-free", "--out", Path("free.tsv")});
  ASSERT_EQ(without.status, 0) << without.err;
  // The reports must match too, which also means that a run given --matrix-free says nothing about
  // it; the notice checked further down belongs to the case where the program decides.
  EXPECT_EQ(without.err, with.err);
  EXPECT_EQ(ReadFile(Path("free.tsv")), ReadFile(Path("with.tsv")));
#if !defined(__SANITIZE_ADDRESS__)
  // Under 150 MB of address space (some 35 MB of it the libraries' mappings) the matrix would
  // not fit; the same values come without it, and that is said.
  address_limit_ = rlim_t{150} << 20;
  const Outcome chosen = Run({"reconstruct", "--sinogram", Path("s.csv"), "--iterations", "3",
                              "--threads", "2", "--out", Path("chosen.tsv")});
  ASSERT_EQ(chosen.status, 0) << chosen.err;
  EXPECT_NE(chosen.err.find("; iterating without the matrix (--matrix-free)\n"), std::string::npos)
      << chosen.err;
  EXPECT_EQ(ReadFile(Path("chosen.tsv")), ReadFile(Path("with.tsv")));
  // Lowering the cap to 50 MiB leaves little beyond the libraries' mappings, so the fallback has
  // no room either and the run must end with status 2 and no output file.
  address_limit_ = rlim_t{50} << 20;
  const Outcome refused = Run(
      {"reconstruct", "--sinogram", Path("s.csv"), "--threads", "2", "--out", Path("refused.tsv")});
  EXPECT_EQ(refused.status, 2);
  EXPECT_NE(refused.err.find(" even without the system matrix, more than the "), std::string::npos)
      << refused.err;
  EXPECT_FALSE(fs::exists(Path("refused.tsv")));
#endif
}

// Follows one small scene through the whole chain: the sinogram as table and picture, the matrix,
// the true values, and a reconstruction scored against those values.
TEST_F(TomographyCliTest, SinogramReadsBackIntoAReconstruction) {
  const Outcome sinogram = Run({"sinogram", "--phantom", "shepp-logan", "-N", "16", "-L", "2",
                                "--angles", "30", "--out", Path("s.csv"), "--out", Path("s.png"),
                                "--matrix", Path("a.mtx"), "--save-values", Path("truth.tsv")});
  ASSERT_EQ(sinogram.status, 0) << sinogram.err;
  // The picture has one column per ray and one row per angle, here 24 rays by the 30 angles asked
  // for.
  EXPECT_NE(sinogram.err.find("s.png: 24 x 30, black 0 to white "), std::string::npos)
      << sinogram.err;
  EXPECT_TRUE(
      ReadFile(Path("a.mtx")).starts_with("%%MatrixMarket matrix coordinate real general\n"));

  const Outcome cgls = Run({"reconstruct", "--method", "cgls", "--iterations", "30", "--sinogram",
                            Path("s.csv"), "--truth", Path("truth.tsv"), "--out", Path("r.tsv"),
                            "--out", Path("r.png"), "--residuals"});
  ASSERT_EQ(cgls.status, 0) << cgls.err;
  const std::vector<std::string> report = Split(cgls.err, '\n');
  // With --residuals there are 30 iteration lines, then the summary at index 30, then one more
  // line, 32 in all. The count is asserted because report[30] is read next.
  ASSERT_EQ(report.size(), 32u) << cgls.err;
  EXPECT_TRUE(report[0].starts_with("iteration 1: residual ")) << report[0];
  EXPECT_TRUE(report[30].starts_with("cgls: 30 iterations, residual ")) << report[30];
  const std::size_t at = report[30].find("RMSE ");
  ASSERT_NE(at, std::string::npos);
  // The offset 5 is the length of "RMSE " with its space. stod stops at the first character that
  // is not part of the number, so text after the figure does no harm.
  EXPECT_LT(std::stod(report[30].substr(at + 5)), 0.05) << report[30];
  const std::vector<std::string> grid = Split(ReadFile(Path("r.tsv")), '\n');
  ASSERT_EQ(grid.size(), 16u);
  EXPECT_EQ(Split(grid[0], '\t').size(), 16u);
}

// A detector moved off centre must do no harm as long as the reconstruction knows of it. The error
// of the centred scan is the yardstick, so the bounds are ratios and need no absolute error
// figures for the two geometries.
TEST_F(TomographyCliTest, DetectorOffsetGoesIntoTheFileAndIntoTheReconstruction) {
  for (const std::string geometry : {"parallel", "fan"}) {
    SCOPED_TRACE(geometry);
    // Kept apart because three commands need the same beam: the centred scan, the moved scan, and
    // the reconstruction from the NPY file, which is given its geometry on the command line. The
    // second round of the loop overwrites the files of the first.
    const std::vector<std::string> beam = {"-N", "12",     "-L", "2",          "--angles",
                                           "60", "--rays", "41", "--geometry", geometry};
    std::vector<std::string> centred = {"sinogram",    "--phantom",     "shepp-logan",    "--out",
                                        Path("c.csv"), "--save-values", Path("truth.tsv")};
    centred.insert(centred.end(), beam.begin(), beam.end());
    ASSERT_EQ(Run(centred).status, 0);
    std::vector<std::string> moved = {"sinogram",    "--phantom",         "shepp-logan",
                                      "--out",       Path("m.csv"),       "--out",
                                      Path("m.npy"), "--detector-offset", "6.6"};
    moved.insert(moved.end(), beam.begin(), beam.end());
    const Outcome made = Run(moved);
    ASSERT_EQ(made.status, 0) << made.err;
    const std::vector<std::string> header = Split(ReadFile(Path("m.csv")), '\n');
    // The offset is the last entry on both the line of names and the line of values, so checking
    // the ends is enough to tie the name to its 6.6.
    EXPECT_TRUE(header[1].ends_with(",detector-offset")) << header[1];
    EXPECT_TRUE(header[2].ends_with(",6.6")) << header[2];

    // Reconstructs with the given input options and returns the error against the true values. It
    // takes its arguments by value because it puts the command in front of them. It uses EXPECT,
    // as GoogleTest's ASSERT macros cannot be used in a function that returns a value.
    const auto rmse = [&](std::vector<std::string> args) {
      args.insert(args.begin(), {"reconstruct", "--method", "fbp", "--truth", Path("truth.tsv")});
      const Outcome r = Run(args);
      EXPECT_EQ(r.status, 0) << r.err;
      const std::size_t at = r.err.find("RMSE ");
      // A report without an RMSE becomes 1e9, which fails the upper bounds below as a plain
      // mismatch instead of letting stod throw on unrelated text.
      return at == std::string::npos ? 1e9 : std::stod(r.err.substr(at + 5));
    };
    const double reference = rmse({"--sinogram", Path("c.csv")});
    // A fan rebinned between its elements loses a little to the interpolation.
    EXPECT_LT(rmse({"--sinogram", Path("m.csv")}), 1.3 * reference);
    // The same moved data without the CSV header: the offset and the beam are given as options
    // here, and the result must meet the same bound as the file that states them.
    std::vector<std::string> npy = {"--sinogram", Path("m.npy"), "--detector-offset", "6.6"};
    npy.insert(npy.end(), beam.begin(), beam.end());
    EXPECT_LT(rmse(npy), 1.3 * reference);
    // On a file that states its geometry the option corrects the axis the file states.
    EXPECT_GT(rmse({"--sinogram", Path("m.csv"), "--detector-offset", "0"}), 2 * reference);
    // The centred file already has its axis at 0, so stating 0 again may change the error by no
    // more than one part in ten thousand.
    EXPECT_LT(rmse({"--sinogram", Path("c.csv"), "--detector-offset", "0"}), 1.0001 * reference);
  }
  // A value that is not finite, one far too large and one that is no number must each be refused,
  // with the detector named in the message and no file written.
  for (const std::string bad : {"nan", "1e10", "x"}) {
    const Outcome refused = Run({"sinogram", "--detector-offset", bad, "--out", Path("never.csv")});
    EXPECT_EQ(refused.status, 2) << bad;
    EXPECT_NE(refused.err.find("detector"), std::string::npos) << refused.err;
    EXPECT_FALSE(fs::exists(Path("never.csv")));
  }
}

// Checks that a beam survives the way through a geometry file, first for an ordinary scan and then
// for views given as vectors, and afterwards that unusable descriptions are refused with a message
// that points at the fault.
TEST_F(TomographyCliTest, GeometryFilesAndVectorsStateTheBeamAndRefuseWhatCannotBeOne) {
  const Outcome made = Run({"sinogram", "-N", "8", "-L", "2", "--angles", "9", "--phantom",
                            "shepp-logan", "--detector-offset", "0.5", "--out", Path("s.csv"),
                            "--out", Path("s.npy"), "--geometry-out", Path("g.json")});
  ASSERT_EQ(made.status, 0) << made.err;
  EXPECT_TRUE(ReadFile(Path("g.json")).starts_with("{\n  \"format\": \"pelimor geometry\",\n"));
  const std::vector<std::string> sirt = {"reconstruct", "--method", "sirt", "--iterations", "3"};
  // Runs three SIRT iterations and returns the text of the result, so that two sources of the same
  // beam can be compared in one EXPECT_EQ. The arguments are a copy, since the method is put in
  // front and the output behind.
  const auto reconstruct = [&](std::vector<std::string> args, const std::string& out) {
    args.insert(args.begin(), sirt.begin(), sirt.end());
    args.insert(args.end(), {"--out", Path(out)});
    const Outcome r = Run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    return ReadFile(Path(out));
  };
  // The NPY data with the JSON geometry must give the same text as the CSV that carries both, so
  // the detector offset of 0.5 has to be in the JSON as well.
  EXPECT_EQ(reconstruct({"--sinogram", Path("s.npy"), "--geometry-file", Path("g.json")}, "a.tsv"),
            reconstruct({"--sinogram", Path("s.csv")}, "b.tsv"));

  // The same views as vectors, text and JSON alike.
  Write("v.txt", "0 1 0.5 0 2 0\n-0.6,0.8,0,0,1.6,1.2\n");
  const Outcome vectors = Run({"sinogram", "-N", "8", "-L", "2", "--vectors", Path("v.txt"),
                               "--rays", "11", "--phantom", "disc", "--out", Path("v.csv"), "--out",
                               Path("v.npy"), "--geometry-out", Path("v.json")});
  ASSERT_EQ(vectors.status, 0) << vectors.err;
  // No -N, -L or --rays here: the geometry file has to supply the whole beam for the two sinograms
  // to be equal.
  const Outcome again = Run(
      {"sinogram", "--geometry-file", Path("v.json"), "--phantom", "disc", "--out", Path("w.csv")});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(ReadFile(Path("w.csv")), ReadFile(Path("v.csv")));
  EXPECT_EQ(reconstruct({"--sinogram", Path("v.npy"), "--geometry-file", Path("v.json")}, "c.tsv"),
            reconstruct({"--sinogram", Path("v.csv")}, "d.tsv"));

  // Each of these files holds one fault: five numbers instead of six, a NaN in the sixth field, a
  // step of (0, 0), a fan source inside the grid, and JSON that breaks off.
  Write("narrow.txt", "0 1 0 0 2\n");
  Write("nan.txt", "0 1 0 0 2 nan\n");
  Write("zero.txt", "0 1 0 0 0 0\n");
  // For a fan the first two numbers are the source, here only 3 pixels from the centre, while the
  // default grid is 90 pixels wide.
  Write("inside.txt", "0 -3 0 20 1 0\n");
  Write("bad.json", "{\"format\": \"pelimor geometry\",");
  // Each text is looked for anywhere in the standard error, so it can leave out the prefix and the
  // tail of the message.
  const struct {
    std::vector<std::string> args;
    std::string err;
  } refused[] = {
      {{"sinogram", "--vectors", Path("narrow.txt"), "--rays", "3"},
       "--vectors '" + Path("narrow.txt") + "' must have six numbers a view (it has 5)"},
      {{"sinogram", "--vectors", Path("nan.txt"), "--rays", "3"}, "field 6: 'nan'"},
      {{"sinogram", "--vectors", Path("zero.txt"), "--rays", "3"},
       "The step of view 0 must not be zero (it is 0, 0)"},
      {{"sinogram", "--vectors", Path("inside.txt"), "--rays", "3", "--geometry", "fan"},
       "The source of view 0 must lie outside the grid"},
      {{"sinogram", "--vectors", Path("zero.txt")}, "--vectors needs --rays"},
      {{"sinogram", "--vectors", Path("zero.txt"), "--rays", "3", "--angles", "4"},
       "--vectors states the views; it cannot be given with the angles"},
      {{"sinogram", "--geometry-file", Path("bad.json")},
       "--geometry-file '" + Path("bad.json") + "': the geometry does not parse as JSON"},
      {{"sinogram", "--geometry-file", Path("g.json"), "-N", "4"},
       "--geometry-file states the whole beam"},
      {{"reconstruct", "--sinogram", Path("s.npy"), "--geometry-file", Path("v.json")},
       "has 9 rows and 14 columns; the beam has 2 angles and 11 rays"},
  };
  for (const auto& c : refused) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--out", Path("never.csv"), "--geometry-out", Path("never.json")});
    // reconstruct is run without --geometry-out, so the last two arguments are dropped again;
    // --out never.csv stays, and both files are still checked for absence.
    if (args[0] == "reconstruct")
      args.resize(args.size() - 2);
    const Outcome outcome = Run(args);
    EXPECT_EQ(outcome.status, 2) << c.err;
    EXPECT_NE(outcome.err.find(c.err), std::string::npos) << outcome.err;
    EXPECT_FALSE(fs::exists(Path("never.csv")));
    EXPECT_FALSE(fs::exists(Path("never.json")));
  }
}

// Pins the full wording and the status of refusals. In these cases status 1 is for a cell or fill
// text that is not a number, and status 2 for the rest.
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
       "pelimor-cli sinogram: the ray count must be from 1 to 4194304 (it is 0)\n"},
      {{"sinogram", "--angles", "0"},
       2,
       "pelimor-cli sinogram: the number of angles must be from 1 to 1048576 (it is 0)\n"},
      {{"sinogram", "--start", "0", "--step", "0"},
       2,
       "pelimor-cli sinogram: the sweep must stop within 1048576 angles (it is from 0 by 0 to "
       "360)\n"},
      {{"sinogram", "-N", "2", "--values", Path("bad.tsv")},
       1,
       "pelimor-cli sinogram: --values '" + Path("bad.tsv") +
           "': row 1, cell 2: 'x' is not a valid floating point value.\n"},
      {{"sinogram", "-N", "2", "--fill", "y"},
       1,
       "pelimor-cli sinogram: --fill: 'y' is not a valid floating point value.\n"},
      {{"sinogram", "--phantom", "head"},
       2,
       "pelimor-cli sinogram: --phantom needs one of shepp-logan, disc, square, cell, not "
       "'head'\n"},
      {{"reconstruct", "--sinogram", Path("s.csv")},
       2,
       "pelimor-cli reconstruct: --sinogram '" + Path("s.csv") +
           "' line 5: expected 4 fields, found 3\n"},
      {{"reconstruct", "--sinogram", Path("s.csv"), "--method", "cgls", "--nonnegative"},
       2,
       "pelimor-cli reconstruct: --nonnegative is ignored: cgls does not use it (sirt, art, sart "
       "and tv do)\npelimor-cli reconstruct: --sinogram '" +
           Path("s.csv") + "' line 5: expected 4 fields, found 3\n"},
      {{"reconstruct", "--sinogram", Path("s.csv"), "--method", "fbp", "--filter", "hanning"},
       2,
       "pelimor-cli reconstruct: --filter needs one of ramp, shepp-logan, cosine, hamming, "
       "hann, none, not 'hanning'\n"},
      {{"reconstruct", "--sinogram", Path("s.csv"), "--method", "bp", "--interpolation", "spline"},
       2,
       "pelimor-cli reconstruct: --interpolation needs one of nearest, linear, cubic, not "
       "'spline'\n"},
  };
  for (const auto& c : cases) {
    // The whole standard error is compared, which also fixes the order of the checks. A misspelt
    // filter is reported alone although the sinogram file is broken too, so option names are
    // checked before the file is read; the notice about an ignored option likewise comes before
    // the file's error.
    const Outcome outcome = Run(c.args);
    EXPECT_EQ(outcome.status, c.status) << c.args[1];
    EXPECT_EQ(outcome.err, c.err);
  }
}

// Reads a tab-separated grid into one list, row after row. An empty cell or other text makes stod
// throw, which fails the test.
std::vector<double> ValuesIn(const std::string& file) {
  std::vector<double> values;
  for (const std::string& line : Split(file, '\n')) {
    for (const std::string& cell : Split(line, '\t'))
      values.push_back(std::stod(cell));
  }
  return values;
}

// SART is run in several ways on one sinogram, and the two-iteration result in two.tsv is the
// reference for nearly all comparisons, so it has to be made first.
TEST_F(TomographyCliTest, SartGoesOnFromAFileWithinItsBounds) {
  ASSERT_EQ(Run({"sinogram", "--phantom", "shepp-logan", "-N", "12", "--angles", "20", "--out",
                 Path("s.csv"), "--save-values", Path("truth.tsv")})
                .status,
            0);
  // Runs SART with the extra options, insists on success and returns the standard error, where the
  // notices and the summary are. The result itself stays in the named file for later steps.
  const auto sart = [this](std::vector<std::string> extra, const std::string& out) {
    std::vector<std::string> args = {"reconstruct",     "--method",    "sart",
                                     "--sinogram",      Path("s.csv"), "--truth",
                                     Path("truth.tsv"), "--out",       Path(out)};
    args.insert(args.end(), extra.begin(), extra.end());
    const Outcome outcome = Run(args);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    return outcome.err;
  };
  const std::string two = sart({"--iterations", "2"}, "two.tsv");
  EXPECT_TRUE(
      two.starts_with("pelimor-cli reconstruct: sart takes the floor at 0 "
                      "(--allow-negative lets values go below 0)\n"
                      "sart: 2 iterations, residual "))
      << two;
  EXPECT_NE(two.find("; RMSE "), std::string::npos) << two;
  sart({"--iterations", "1"}, "one.tsv");
  // One iteration and one more from its saved result must equal two in a row, so the order of
  // these two runs matters. It also shows that SART carries nothing but the values from one
  // iteration to the next.
  sart({"--iterations", "1", "--initial", Path("one.tsv")}, "on.tsv");
  const std::vector<double> expected = ValuesIn(ReadFile(Path("two.tsv")));
  const std::vector<double> on = ValuesIn(ReadFile(Path("on.tsv")));
  ASSERT_EQ(on.size(), 144u);
  ASSERT_EQ(expected.size(), 144u);
  for (std::size_t j = 0; j < on.size(); ++j)
    EXPECT_NEAR(on[j], expected[j], 1e-12) << j;  // the file keeps 15 digits

  // SART's relaxation is 1 unless given.
  sart({"--iterations", "2", "--relaxation", "1"}, "given.tsv");
  EXPECT_EQ(ReadFile(Path("given.tsv")), ReadFile(Path("two.tsv")));
  // A different factor must change the result; without this check the one above would also pass if
  // the option were ignored.
  sart({"--iterations", "2", "--relaxation", "0.15"}, "small.tsv");
  EXPECT_NE(ReadFile(Path("small.tsv")), ReadFile(Path("two.tsv")));

  // The two bounds combine: --nonnegative raises the lower clip of -1 to 0, and the upper one
  // stays at 0.25. Both limits are exact in binary, so the extremes can be compared with
  // EXPECT_EQ.
  sart({"--iterations", "3", "--relaxation", "1", "--nonnegative", "--clip", "-1,0.25"},
       "bounded.tsv");
  const std::vector<double> bounded = ValuesIn(ReadFile(Path("bounded.tsv")));
  EXPECT_EQ(*std::min_element(bounded.begin(), bounded.end()), 0.0);
  EXPECT_EQ(*std::max_element(bounded.begin(), bounded.end()), 0.25);

  // The floor at 0 is SART's default: --nonnegative changes nothing, --allow-negative lifts it,
  // and so does a clip range, which is taken as given.
  const auto lowest = [this](const std::string& file) {
    const std::vector<double> values = ValuesIn(ReadFile(Path(file)));
    return *std::min_element(values.begin(), values.end());
  };
  EXPECT_EQ(lowest("two.tsv"), 0.0);
  sart({"--iterations", "2", "--nonnegative"}, "floored.tsv");
  EXPECT_EQ(ReadFile(Path("floored.tsv")), ReadFile(Path("two.tsv")));
  const std::string free = sart({"--iterations", "2", "--allow-negative"}, "free.tsv");
  EXPECT_TRUE(free.starts_with("sart: 2 iterations")) << free;
  EXPECT_LT(lowest("free.tsv"), 0.0);
  const std::string clipped = sart({"--iterations", "2", "--clip", "-1,1"}, "clipped.tsv");
  EXPECT_TRUE(clipped.starts_with("sart: 2 iterations")) << clipped;
  // The clip of -1 to 1 is wide enough not to touch a value of this run, so lifting the floor is
  // its only effect and the file equals the unbounded one.
  EXPECT_EQ(ReadFile(Path("clipped.tsv")), ReadFile(Path("free.tsv")));
}

// Goes through the value ranges and starting grids that SART must refuse, then runs the same
// options with usable values so that a refusal of everything would not pass.
TEST_F(TomographyCliTest, SartOptionsRefuseWhatCannotWork) {
  // The sinogram fixes the grid at 3 x 3, which the starting grids written below miss by a row too
  // few, a row too many, or a cell too many in row 2.
  ASSERT_EQ(Run({"sinogram", "-N", "3", "--angles", "4", "--out", Path("s.csv")}).status, 0);
  Write("rows2.tsv", "1\t2\t3\n4\t5\t6\n");
  Write("rows4.tsv", "1\t2\t3\n4\t5\t6\n7\t8\t9\n0\t0\t0\n");
  Write("cells4.tsv", "1\t2\t3\n4\t5\t6\t7\n7\t8\t9\n");
  Write("text.tsv", "1\t2\t3\n4\tx\t6\n7\t8\t9\n");
  // 1E999 is well-formed as a number but beyond the largest double, so it gets a message of its
  // own, unlike the 'x' in text.tsv.
  Write("huge.tsv", "1\t2\t3\n4\t5\t6\n7\t8\t1E999\n");
  Write("good.tsv", "1\t2\t3\n4\t5\t6\n7\t8\t9\n");
  const std::string prefix = "pelimor-cli reconstruct: ";
  // With a decimal comma the two limits are separated by a semicolon, so "0,1" counts there as one
  // number and the message asks for MIN;MAX.
  const struct {
    std::vector<std::string> args;
    int status;
    std::string err;
  } cases[] = {
      {{"--clip", "1"}, 2, prefix + "--clip needs MIN,MAX, not '1'\n"},
      {{"--clip", "0,1,2"}, 2, prefix + "--clip needs MIN,MAX, not '0,1,2'\n"},
      {{"--clip", "2,1"}, 2, prefix + "--clip needs MIN at most MAX (they are 2 and 1)\n"},
      {{"--clip", "x,1"}, 2, prefix + "--clip needs MIN,MAX: MIN is not a number ('x')\n"},
      {{"--clip", "0,1E999"},
       2,
       prefix + "--clip needs MIN,MAX: MAX must be finite (it is 1E999)\n"},
      {{"--clip", "0,1", "--decimal-separator", ","},
       2,
       prefix + "--clip needs MIN;MAX, not '0,1'\n"},
      {{"--clip", "-2,-1", "--nonnegative"},
       2,
       prefix + "--clip needs MAX at least 0 with non-negative values (it is -1)\n"},
      {{"--nonnegative", "--allow-negative"},
       2,
       prefix + "--nonnegative and --allow-negative contradict each other: give one\n"},
      {{"--initial", Path("rows2.tsv")},
       2,
       prefix + "--initial '" + Path("rows2.tsv") + "' has 2 rows; the sinogram's grid is 3 x 3\n"},
      {{"--initial", Path("rows4.tsv")},
       2,
       prefix + "--initial '" + Path("rows4.tsv") +
           "' has more than 3 rows; the sinogram's grid is 3 x 3\n"},
      {{"--initial", Path("cells4.tsv")},
       2,
       prefix + "--initial '" + Path("cells4.tsv") +
           "': row 2 has more than 3 cells (separated by tabs); the sinogram's grid is 3 x 3\n"},
      // The same cell as --truth's, refused the same way.
      {{"--initial", Path("text.tsv")},
       2,
       prefix + "--initial '" + Path("text.tsv") + "': row 2, cell 2 ('x') is not a number\n"},
      {{"--initial", Path("huge.tsv")},
       2,
       prefix + "--initial '" + Path("huge.tsv") +
           "': row 3, cell 3 ('1E999') is beyond the range of a double\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"reconstruct", "--method", "sart",       "--sinogram",
                                     Path("s.csv"), "--out",    Path("r.tsv")};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Outcome outcome = Run(args);
    EXPECT_EQ(outcome.status, c.status) << c.args[1];
    EXPECT_EQ(outcome.err, c.err);
    // All these cases name the same output file, and none may create it. The successful run after
    // the loop does, so it has to stay last.
    EXPECT_FALSE(fs::exists(Path("r.tsv"))) << c.args[1];
  }
  // The same options where they fit.
  const Outcome fits =
      Run({"reconstruct", "--method", "sirt", "--sinogram", Path("s.csv"), "--clip", "0;1,5",
           "--decimal-separator", ",", "--initial", Path("good.tsv"), "--out", Path("r.tsv")});
  // Under the decimal comma "0;1,5" is the range 0 to 1.5. The starting grid holds whole numbers
  // only, so it reads the same with either separator.
  EXPECT_EQ(fits.status, 0) << fits.err;
  EXPECT_TRUE(fs::exists(Path("r.tsv")));
}

TEST_F(TomographyCliTest, BackprojectionsRunWhereTheMatrixWouldBeRefused) {
  // Over 2^31 entries, more than the matrix's 32-bit indices hold, in a small file.
  const std::int32_t angles = 12;
  // The odd count gives a true middle ray, index 65536 with as many on either side. At a spacing
  // of 0.0221 the rays span about 2896.7 pixels, just over the grid's diagonal of 2048 x 1.41421 =
  // 2896.3.
  const std::int32_t rays = 131073;
  const pelimor::BeamGeometry g =
      pelimor::MakeBeamGeometry(1, 2048, pelimor::EvenAngles(angles), rays, 0.0221);
  // Guards the premise of the test: if the bound ever fell to INT_MAX or below, the matrix would
  // be allowed and the checks after this would prove nothing.
  ASSERT_GT(pelimor::SystemMatrixEntriesBound(g), std::uint64_t{INT_MAX});
  pelimor::Sinogram sinogram{g, std::vector<double>(std::size_t(angles) * rays, 0.0)};
  // Values lie angle after angle, so a * rays is where angle a starts. Only its middle ray is 1;
  // the zeros elsewhere keep the CSV small in spite of more than 1.5 million values.
  for (std::size_t a = 0; a < std::size_t(angles); ++a)
    sinogram.values[a * rays + rays / 2] = 1.0;
  Write("s.csv", pelimor::FormatSinogramCsv(sinogram));

  // The iterations go without the matrix, which is said (a plan only: they would take long).
  const Outcome cgls = Run({"reconstruct", "--sinogram", Path("s.csv"), "--method", "cgls",
                            "--dry-run", "--out", Path("c.png")});
  EXPECT_EQ(cgls.status, 0);
  EXPECT_NE(cgls.err.find("system matrix must have fewer than 2^31 cells, rows and entries"),
            std::string::npos)
      << cgls.err;
  EXPECT_NE(cgls.err.find("iterating without the matrix (--matrix-free)"), std::string::npos)
      << cgls.err;
  EXPECT_TRUE(cgls.out.starts_with("matrix: none (matrix-free)\n")) << cgls.out;
  EXPECT_FALSE(fs::exists(Path("c.png")));
  // These two methods are really run. Their report has to begin with the method's own line, so a
  // notice about the matrix in front of it would fail the test.
  for (const std::string method : {"fbp", "bp"}) {
    const Outcome direct = Run({"reconstruct", "--sinogram", Path("s.csv"), "--method", method,
                                "--interpolation", "cubic", "--out", Path(method + ".png")});
    EXPECT_EQ(direct.status, 0) << direct.err;
    EXPECT_TRUE(direct.err.starts_with(method + "\n" + Path(method + ".png") + ": 2048 x 2048"))
        << direct.err;
  }
}

TEST_F(TomographyCliTest, InterruptStopsAReconstructionCleanly) {
  ASSERT_EQ(Run({"sinogram", "-N", "6", "--angles", "8", "--out", Path("s.csv")}).status, 0);
  // Far more iterations than could finish during the test, yet still below 2^31. Start is used
  // instead of Run because the signal must arrive while the child is working.
  const pid_t pid = Start({"reconstruct", "--sinogram", Path("s.csv"), "--iterations", "2000000000",
                           "--out", Path("r.tsv")});
  // Gives the child time to start and set up its handling of SIGINT; before that the signal would
  // end it by default, without the message expected below.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  kill(pid, SIGINT);
  const Outcome outcome = Wait(pid);
  // 130 is the shell's convention for an interrupt, 128 plus the signal number 2.
  EXPECT_EQ(outcome.status, 130);
  EXPECT_EQ(outcome.err, "pelimor-cli reconstruct: interrupted\n");
  EXPECT_FALSE(fs::exists(Path("r.tsv")));
}

// Takes a fan with equal angles between its elements through an iterative and a direct method,
// then checks what is only warned about and what is refused.
TEST_F(TomographyCliTest, FanBeamReadsBackIntoAReconstructionAndRefusesWhatCannotWork) {
  const Outcome fan =
      Run({"sinogram", "--geometry", "fan", "--detector", "equiangular", "--phantom", "disc", "-N",
           "12", "-L", "2", "--angles", "40", "--out", Path("f.csv")});
  ASSERT_EQ(fan.status, 0) << fan.err;
  // With the default number of rays the run is silent, in contrast to the three-ray fan below,
  // which draws a warning about its reach.
  EXPECT_EQ(fan.err, "");
  // The arguments give neither 48: they are defaults, equal here to twice the grid's side of 12 x
  // 2 = 24, and are written out so that the file can be read back without them.
  EXPECT_NE(ReadFile(Path("f.csv")).find(",40,fan,48,48,equiangular\n"), std::string::npos);
  const Outcome cgls = Run({"reconstruct", "--sinogram", Path("f.csv"), "--method", "cgls",
                            "--iterations", "5", "--out", Path("r.tsv")});
  EXPECT_EQ(cgls.status, 0) << cgls.err;
  const Outcome fbp =
      Run({"reconstruct", "--sinogram", Path("f.csv"), "--method", "fbp", "--out", Path("f.tsv")});
  EXPECT_EQ(fbp.status, 0) << fbp.err;

  const Outcome narrow =
      Run({"sinogram", "--geometry", "fan", "--rays", "3", "--out", Path("n.csv")});
  // A fan too narrow for the grid is still a valid request, so the run succeeds and only warns.
  EXPECT_EQ(narrow.status, 0);
  EXPECT_TRUE(narrow.err.starts_with("pelimor-cli sinogram: warning: The fan reaches "))
      << narrow.err;

  // The default grid has a side of 90, so its corners are 90 x 1.41421 / 2 = 63.64 from the
  // centre. A source at 60 clears the sides at 45 but not the corners, and is refused.
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"sinogram", "--geometry", "fan", "--source-distance", "60"},
       "pelimor-cli sinogram: the source distance must be more than the grid's half-diagonal, "
       "63.6396103067893 pixels, and at most 1000000000 (it is 60)\n"},
      {{"sinogram", "--geometry", "fan", "--pitch", "0"},
       "pelimor-cli sinogram: the detector pitch must be positive and finite (it is 0)\n"},
      {{"sinogram", "--geometry", "fan", "--detector-distance", "-3"},
       "pelimor-cli sinogram: the detector distance must be from 0 to 1000000000 pixels (it is "
       "-3)\n"},
      {{"sinogram", "--geometry", "cone"},
       "pelimor-cli sinogram: --geometry needs parallel or fan, not 'cone'\n"},
      {{"sinogram", "--detector", "flat"},
       "pelimor-cli sinogram: --source-distance, --detector-distance, --detector, --pitch and "
       "--fan-angle-step need --geometry fan\n"},
      {{"sinogram", "--geometry", "fan", "--spacing", "2"},
       "pelimor-cli sinogram: --spacing and --rays-from are the parallel beam's; a fan takes "
       "--pitch or --fan-angle-step\n"},
  };
  for (const auto& c : cases) {
    const Outcome outcome = Run(c.args);
    EXPECT_EQ(outcome.status, 2) << c.args[1];
    EXPECT_EQ(outcome.err, c.err);
  }
}

// The defaults a run takes from its scene are stated; a run whose counts saturate is warned.
TEST_F(TomographyCliTest, TheDefaultsTakenAreStatedAndSaturationIsWarned) {
  const Outcome noisy =
      Run({"sinogram", "--phantom", "shepp-logan", "-N", "16", "-L", "2", "--angles", "12",
           "--analytic", "--photons", "1e4", "--out", Path("s.csv")});
  ASSERT_EQ(noisy.status, 0) << noisy.err;
  // 10 / (16 x 2) = 0.3125. The whole text is compared, so this notice must be the only output on
  // standard error.
  EXPECT_EQ(noisy.err,
            "pelimor-cli sinogram: photon noise with the attenuation unit 0.3125 (the default "
            "10 / (N L))\n");
  const Outcome tv = Run({"reconstruct", "--sinogram", Path("s.csv"), "--method", "tv",
                          "--iterations", "2", "--out", Path("t.tsv")});
  ASSERT_EQ(tv.status, 0) << tv.err;
  // 4 x 2^2 x 12 / 90 = 192 / 90 = 2.1333: L and the number of angles come from the sinogram file,
  // not from options of this run.
  EXPECT_TRUE(
      tv.err.starts_with("pelimor-cli reconstruct: tv takes lambda 2.13333333333333 (the "
                         "default 4 L^2 M / 90 for L = 2 and 12 angles)\n"))
      << tv.err;
  // The unit of old, 1 / L, holds most counts through a larger head at one photon.
  const Outcome dark =
      Run({"sinogram", "--phantom", "shepp-logan", "-N", "128", "--angles", "4", "--analytic",
           "--photons", "1e4", "--attenuation-unit", "0.0333333", "--out", Path("d.csv")});
  ASSERT_EQ(dark.status, 0) << dark.err;
  EXPECT_TRUE(dark.err.starts_with("pelimor-cli sinogram: warning: ")) << dark.err;
  // A count of 1 out of 10^4 photons stands for a sum of ln(10^4) / 0.0333333 = 9.2103 x 30 =
  // 276.3, the largest value the held rays can show. The run still ends with status 0.
  EXPECT_NE(dark.err.find("counted at most 1 photon, their sums held at 276.3; give more photons "
                          "or a smaller attenuation unit\n"),
            std::string::npos)
      << dark.err;
}

// The strip model's sinogram states its model, and reconstruct reads it back into the same
// products with the matrix or without it.
TEST_F(TomographyCliTest, TheStripModelIsStatedAndReadBack) {
  ASSERT_EQ(Run({"sinogram", "--phantom", "disc", "-N", "12", "-L", "2", "--angles", "6",
                 "--detector-model", "strip", "--out", Path("s.csv")})
                .status,
            0);
  // The line states block length 2, 12 cells, 18 rays, spacing 2 and 6 angles, and ends with the
  // model, which reconstruct is not told in any other way below.
  EXPECT_NE(ReadFile(Path("s.csv")).find("\n# 2,12,18,2,6,nominal,strip\n"), std::string::npos);
  for (const char* out : {"with.tsv", "without.tsv"}) {
    std::vector<std::string> args{"reconstruct", "--sinogram", Path("s.csv"), "--iterations",
                                  "3",           "--out",      Path(out)};
    // The std::string makes this a comparison of text; two const char pointers would be compared
    // by address.
    if (std::string(out) == "without.tsv")
      args.push_back("--matrix-free");
    const Outcome run = Run(args);
    ASSERT_EQ(run.status, 0) << run.err;
  }
  EXPECT_EQ(ReadFile(Path("with.tsv")), ReadFile(Path("without.tsv")));
  // The default side is 30 x 3 = 90 pixels, so a strip of 91 is just over the limit.
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"sinogram", "--detector-model", "wedge"},
       "pelimor-cli sinogram: --detector-model needs one of line, strip, not 'wedge'\n"},
      {{"sinogram", "--detector-model", "strip", "--spacing", "91"},
       "pelimor-cli sinogram: the strip width (the ray spacing) must be at most the grid's side "
       "L N = 90 pixels (it is 91)\n"},
      {{"sinogram", "--detector-model", "strip", "--geometry", "fan"},
       "pelimor-cli sinogram: --detector-model strip is the parallel beam's; a fan's elements "
       "take the line model\n"},
  };
  for (const auto& c : cases) {
    const Outcome outcome = Run(c.args);
    EXPECT_EQ(outcome.status, 2) << c.args[2];
    EXPECT_EQ(outcome.err, c.err);
  }
}

// Noise must depend on the seed and not on how the work is divided among threads, or a result
// could not be repeated on another machine.
TEST_F(TomographyCliTest, AnalyticNoisyDataIsTheSameOnAnyThreadsAndRefusesWhatCannotWork) {
  std::vector<std::string> base{"sinogram", "--phantom", "shepp-logan",        "-N",        "16",
                                "-L",       "2",         "--analytic",         "--photons", "1e4",
                                "--seed",   "5",         "--attenuation-unit", "0.3"};
  // Two copies of one command, so that the thread count and the output name are the only
  // differences between the runs.
  std::vector<std::string> one = base, many = base;
  one.insert(one.end(), {"--threads", "1", "--out", Path("one.csv")});
  many.insert(many.end(), {"--threads", "5", "--out", Path("many.csv")});
  ASSERT_EQ(Run(one).status, 0);
  ASSERT_EQ(Run(many).status, 0);
  EXPECT_EQ(ReadFile(Path("one.csv")), ReadFile(Path("many.csv")));

  // Besides ranges, this covers options that lack their partner: a seed means nothing without
  // --photons, nor --analytic without a phantom. 1e999 is read as infinity, hence INF in the
  // message.
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"sinogram", "--photons", "0"},
       "pelimor-cli sinogram: the photon count I0 must be above 0 and at most 1E15 (it is 0)\n"},
      {{"sinogram", "--photons", "100", "--electronic-noise", "-1"},
       "pelimor-cli sinogram: the electronic noise must be from 0 to 1E15 counts (it is -1)\n"},
      {{"sinogram", "--photons", "100", "--attenuation-unit", "0"},
       "pelimor-cli sinogram: the attenuation unit must be positive and finite (it is 0)\n"},
      {{"sinogram", "--photons", "100", "--attenuation-unit", "1e999"},
       "pelimor-cli sinogram: the attenuation unit must be positive and finite (it is INF)\n"},
      {{"sinogram", "--photons", "100", "--seed", "-4"},
       "pelimor-cli sinogram: --seed must be from 0 to 2147483647 (it is -4)\n"},
      {{"sinogram", "--seed", "4"},
       "pelimor-cli sinogram: --electronic-noise, --seed and --attenuation-unit need "
       "--photons\n"},
      {{"sinogram", "--analytic"}, "pelimor-cli sinogram: --analytic needs --phantom\n"},
  };
  for (const auto& c : cases) {
    const Outcome outcome = Run(c.args);
    EXPECT_EQ(outcome.status, 2) << c.args[1];
    EXPECT_EQ(outcome.err, c.err);
  }
}

// The answers the window and Python give too: OSEM's subsets default to the angles when there
// are fewer than 8, the iterations to 100, and an option the method does not read is named.
TEST_F(TomographyCliTest, DefaultsAndIgnoredOptionsAreTheMethodTables) {
  ASSERT_EQ(
      Run({"sinogram", "--phantom", "disc", "-N", "6", "--angles", "6", "--out", Path("s.csv")})
          .status,
      0);
  // Returns the outcome unchecked, leaving it to the callers to look at status and messages, since
  // some of them expect notices.
  const auto reconstruct = [&](std::vector<std::string> args, const std::string& out) {
    args.insert(args.begin(), {"reconstruct", "--sinogram", Path("s.csv")});
    args.insert(args.end(), {"--out", Path(out)});
    return Run(args);
  };
  // The sinogram has 6 angles, fewer than 8, so leaving out --subsets must give the same NPY file,
  // byte for byte, as asking for 6.
  const Outcome osem = reconstruct({"--method", "osem", "--iterations", "3"}, "default.npy");
  ASSERT_EQ(osem.status, 0) << osem.err;
  ASSERT_EQ(
      reconstruct({"--method", "osem", "--iterations", "3", "--subsets", "6"}, "six.npy").status,
      0);
  EXPECT_EQ(ReadFile(Path("default.npy")), ReadFile(Path("six.npy")));
  // With no options at all the method is SIRT and the iterations are 100, both read off the
  // summary line.
  const Outcome sirt = reconstruct({}, "sirt.tsv");
  EXPECT_TRUE(sirt.err.starts_with("sirt: 100 iterations, residual ")) << sirt.err;
  // An option the method does not use is not an error: it is named first, with the methods that do
  // use it, and the run goes on.
  const Outcome cgls =
      reconstruct({"--method", "cgls", "--relaxation", "0.5", "--iterations", "2"}, "cgls.tsv");
  EXPECT_EQ(cgls.status, 0);
  EXPECT_TRUE(
      cgls.err.starts_with("pelimor-cli reconstruct: --relaxation is ignored: cgls does "
                           "not use it (sirt, art and sart do)\ncgls: 2 iterations"))
      << cgls.err;
}

// Runs OSEM and TV on a small disc, then checks the limits of the options these methods add.
TEST_F(TomographyCliTest, StatisticalAndRegularisedMethodsRunAndRefuseWhatCannotWork) {
  ASSERT_EQ(Run({"sinogram", "--phantom", "disc", "-N", "10", "-L", "1", "--angles", "12", "--out",
                 Path("s.csv")})
                .status,
            0);
  const Outcome osem =
      Run({"reconstruct", "--sinogram", Path("s.csv"), "--method", "osem", "--subsets", "4",
           "--iterations", "50", "--tolerance", "1e-4", "--residuals", "--out", Path("o.tsv")});
  ASSERT_EQ(osem.status, 0) << osem.err;
  EXPECT_TRUE(osem.err.starts_with("iteration 1: residual ")) << osem.err;
  EXPECT_NE(osem.err.find(", objective "), std::string::npos);
  // The tolerance stops it before its 50 iterations.
  EXPECT_EQ(osem.err.find("iteration 50:"), std::string::npos) << osem.err;
  // OSEM is given no bound here, so non-negative values must come from the method itself.
  for (const double v : ValuesIn(ReadFile(Path("o.tsv"))))
    EXPECT_GE(v, 0.0);
  // Lambda is given, so there is no notice of a default value, and the one about the unused
  // --subsets has to come first.
  const Outcome tv = Run({"reconstruct", "--sinogram", Path("s.csv"), "--method", "tv", "--lambda",
                          "0.5", "--iterations", "5", "--subsets", "2", "--out", Path("t.tsv")});
  EXPECT_EQ(tv.status, 0) << tv.err;
  EXPECT_TRUE(tv.err.starts_with(
      "pelimor-cli reconstruct: --subsets is ignored: tv does not use it (osem does)\n"))
      << tv.err;

  // The limit for the subsets comes from the data: 13 is one more than the 12 angles of the
  // sinogram made above.
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"--method", "osem", "--subsets", "13"},
       "pelimor-cli reconstruct: --subsets must be at most the sinogram's 12 angles (it is 13)\n"},
      {{"--method", "osem", "--subsets", "0"},
       "pelimor-cli reconstruct: --subsets must be at least 1 (it is 0)\n"},
      {{"--method", "tv", "--lambda", "-1"},
       "pelimor-cli reconstruct: --lambda needs a finite number, 0 or more (it is -1)\n"},
      {{"--method", "tv", "--lambda", "1e999"},
       "pelimor-cli reconstruct: --lambda needs a finite number, 0 or more (it is INF)\n"},
      {{"--method", "mlem", "--tolerance", "-0.1"},
       "pelimor-cli reconstruct: --tolerance needs a finite number, 0 or more (it is -0.1)\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"reconstruct", "--sinogram", Path("s.csv")};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Outcome outcome = Run(args);
    EXPECT_EQ(outcome.status, 2) << c.args[1];
    EXPECT_EQ(outcome.err, c.err);
  }
}

// A usage error is followed by the synopsis, as for every other command.
TEST_F(TomographyCliTest, ReconstructWithoutItsSinogramShowsItsUsage) {
  // With nothing but the command name, the missing file is reported first and the synopsis comes
  // after it; only the beginning is compared, so the rest of the usage text may grow.
  const Outcome outcome = Run({"reconstruct"});
  EXPECT_EQ(outcome.status, 2);
  EXPECT_TRUE(
      outcome.err.starts_with("pelimor-cli reconstruct: --sinogram FILE is needed\n"
                              "usage: pelimor-cli reconstruct --sinogram FILE\n"))
      << outcome.err;
}

}  // namespace
