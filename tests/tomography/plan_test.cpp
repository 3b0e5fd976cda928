// The method table and the planner: the defaults a request gets, the options set aside, the
// refusals naming their field, and the choice of the stored matrix against the memory.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tomography/projection/projector.h"
#include "tomography/projection/system_matrix.h"
#include "tomography/reconstruction/defaults.h"
#include "tomography/reconstruction/plan.h"

namespace pelimor {
namespace {

using O = MethodOption;

TEST(MethodTableTest, NamesLabelsAndTheTextsMadeFromThem) {
  for (const MethodEntry& entry : MethodTable()) {
    EXPECT_EQ(MethodFromName(entry.name), entry.method) << entry.name;
    // Comparing addresses shows that EntryOf returns the table's own entry and not a copy.
    EXPECT_EQ(&EntryOf(entry.method), &entry) << entry.name;
    // An iterating method reads the iterations; the others do not.
    EXPECT_EQ(entry.Uses(O::kIterations), entry.iterates) << entry.name;
  }
  // Names are matched with their case.
  EXPECT_FALSE(MethodFromName("SIRT"));
  EXPECT_EQ(MethodNames(), "bp, fbp, sirt, art, sart, cgls, mlem, osem or tv");
  EXPECT_EQ(EntryOf(Method::kFbp).label, "filtered backprojection");
  EXPECT_EQ(MethodsUsing(O::kNonNegative), "sirt, art, sart and tv");
  // The caller passes the option's spelling, so a command line and another front end can share the
  // text. The methods named in brackets come from the table, and the verb follows their number:
  // "sart do" here, "osem does" below.
  EXPECT_EQ(UnusedOptionText(Method::kCgls, O::kRelaxation, "--relaxation"),
            "--relaxation is ignored: cgls does not use it (sirt, art and sart do)");
  EXPECT_EQ(UnusedOptionText(Method::kTv, O::kSubsets, "subsets"),
            "subsets is ignored: tv does not use it (osem does)");
}

// Plans on a grid of 4 x 4 cells with block length 1 and the default memory limits. The 6 angles
// matter to the tests below: they cap the OSEM subsets, and the 16 cells fix the size an initial
// image must have.
ReconstructionPlan Plan(const ReconstructionRequest& request, std::int32_t angles = 6) {
  return PlanReconstruction(request, MakeBeamGeometry(1, 4, EvenAngles(angles)), {});
}

TEST(PlanTest, DefaultsAreTheTablesAndGivenValuesStand) {
  ReconstructionRequest osem;
  osem.method = Method::kOsem;
  const ReconstructionPlan six = Plan(osem);
  EXPECT_EQ(six.options.iterations, 100);
  // OSEM's 8 subsets, or one per angle when there are fewer.
  EXPECT_EQ(six.options.iterative.subsets, 6);
  // With 12 angles the default of 8 is no longer cut down, so both sides of the minimum are
  // covered.
  EXPECT_EQ(Plan(osem, 12).options.iterative.subsets, 8);
  osem.subsets = 4;
  osem.iterations = 3;
  EXPECT_EQ(Plan(osem).options.iterative.subsets, 4);
  EXPECT_EQ(Plan(osem).options.iterations, 3);
  EXPECT_TRUE(Plan(osem).unused.empty());

  ReconstructionRequest sart;
  sart.method = Method::kSart;
  EXPECT_EQ(Plan(sart).options.iterative.relaxation, DefaultRelaxation(Method::kSart));
  ReconstructionRequest tv;
  tv.method = Method::kTv;
  const BeamGeometry six_angles = MakeBeamGeometry(1, 4, EvenAngles(6));
  // The default weight is computed from the geometry, and from the photon count too when one is
  // given, so the expected value comes from the same function and not from a constant.
  EXPECT_EQ(Plan(tv).options.iterative.lambda, DefaultTvLambda(six_angles));
  EXPECT_TRUE(Plan(tv).lambdaDefaulted);
  tv.photons = 100;
  EXPECT_EQ(Plan(tv).options.iterative.lambda, DefaultTvLambda(six_angles, 100.0));
  tv.lambda = 0.5;
  // The photon count is still set here: a given weight wins over the one derived from it.
  EXPECT_EQ(Plan(tv).options.iterative.lambda, 0.5);
  EXPECT_FALSE(Plan(tv).lambdaDefaulted);
  ReconstructionRequest fbp;
  fbp.method = Method::kFbp;
  fbp.interpolation = Interpolation::kCubic;
  // Giving one option leaves the defaults of the others in place: the interpolation is the
  // request's, the filter the table's.
  EXPECT_EQ(Plan(fbp).options.filter, Filter::kRamp);
  EXPECT_EQ(Plan(fbp).options.interpolation, Interpolation::kCubic);
}

TEST(PlanTest, OnlySartFloorsAtZeroByDefaultAndAClipReplacesTheFloor) {
  // An unset floor differs from one set to false: the first lets the plan decide, the second
  // forbids the floor. The field floored is the value the solver gets, and defaulted tells whether
  // the plan chose that floor itself, so it stays false when the request asked for the same thing.
  struct Case {
    Method method;
    std::optional<bool> nonNegative;
    std::optional<ValueRange> clip;
    bool floored;
    bool defaulted;
  };
  const std::optional<ValueRange> none;
  // The range reaches below 0 but its top is above, so it can be combined with a floor at 0. A
  // range wholly below 0 could not, and is refused when the floor is asked for.
  const ValueRange below{-1, 1};
  const Case cases[] = {
      {Method::kSart, std::nullopt, none, true, true},
      {Method::kSart, false, none, false, false},
      {Method::kSart, true, none, true, false},
      // A range asked for is taken as given, below 0 too, unless the floor is asked for as well.
      {Method::kSart, std::nullopt, below, false, false},
      {Method::kSart, true, below, true, false},
      {Method::kSirt, std::nullopt, none, false, false},
      {Method::kArt, std::nullopt, none, false, false},
      {Method::kTv, std::nullopt, none, false, false},
      {Method::kTv, true, none, true, false},
      {Method::kCgls, std::nullopt, none, false, false},
      {Method::kCgls, false, none, false, false},
  };
  for (const Case& c : cases) {
    ReconstructionRequest r;
    r.method = c.method;
    r.nonNegative = c.nonNegative;
    r.clip = c.clip;
    const ReconstructionPlan plan = Plan(r);
    const std::string name(EntryOf(c.method).name);
    EXPECT_EQ(plan.options.iterative.nonNegative, c.floored) << name;
    EXPECT_EQ(plan.nonNegativeDefaulted, c.defaulted) << name;
  }
  for (const MethodEntry& entry : MethodTable())
    EXPECT_EQ(DefaultNonNegative(entry.method), entry.method == Method::kSart) << entry.name;
  // SART's default floor does not stand in the way of a range below 0.
  ReconstructionRequest negative;
  negative.method = Method::kSart;
  negative.clip = ValueRange{-2, -1};
  // The range stands whole. Had the default floor been kept, no value could have met both, and the
  // request would have been refused for something its caller did not ask for.
  EXPECT_EQ(Plan(negative).options.iterative.clip->highest, -1);
}

TEST(PlanTest, OptionsTheMethodDoesNotReadAreSetAsideInTheTablesOrder) {
  ReconstructionRequest cgls;
  cgls.method = Method::kCgls;
  cgls.relaxation = 0.5;
  cgls.nonNegative = true;
  cgls.filter = Filter::kHann;
  cgls.clip = ValueRange{0, 1};
  cgls.subsets = 2;
  const ReconstructionPlan plan = Plan(cgls);
  // The request sets the filter before the clip and the subsets, yet the list puts them in another
  // order, so a message built from it does not depend on how the request was filled in.
  EXPECT_EQ(plan.unused, (std::vector<MethodOption>{O::kRelaxation, O::kNonNegative, O::kSubsets,
                                                    O::kClip, O::kFilter}));
  // Reporting an option is not enough: its value must not reach the solver's options either. The
  // subsets fall back to 1, not to the 2 asked for.
  EXPECT_FALSE(plan.options.iterative.relaxation);
  EXPECT_FALSE(plan.options.iterative.nonNegative);
  EXPECT_FALSE(plan.options.iterative.clip);
  EXPECT_EQ(plan.options.iterative.subsets, 1);

  ReconstructionRequest bp;
  bp.method = Method::kBackprojection;
  // An empty image would have the wrong size for 16 cells. It counts as given because the optional
  // holds a value, so it is listed as unused, but its size is not checked.
  bp.initial = std::vector<double>{};  // not read: the method has no use for it
  bp.iterations = 5;
  bp.tolerance = 0.1;
  EXPECT_EQ(Plan(bp).unused,
            (std::vector<MethodOption>{O::kIterations, O::kInitial, O::kTolerance}));
  EXPECT_FALSE(Plan(bp).options.tolerance);
}

TEST(PlanTest, RefusalsNameTheirField) {
  // Sets the method first and then applies the change, so a case shows just the one or two fields
  // that make it fail.
  const auto with = [](Method method, auto change) {
    ReconstructionRequest r;
    r.method = method;
    change(r);
    return r;
  };
  // The "--" in a message stands for the field's name as the caller spells it. The CGLS case shows
  // that a relaxation is checked even though that method sets the option aside: a bad number is
  // refused, not ignored.
  const struct {
    ReconstructionRequest request;
    MethodOption field;
    std::string message;
  } cases[] = {
      {with(Method::kSirt, [](auto& r) { r.iterations = 0; }), O::kIterations,
       "-- needs at least 1 (it is 0)"},
      {with(Method::kCgls, [](auto& r) { r.relaxation = -1.5; }), O::kRelaxation,
       "-- needs a positive number (it is -1.5)"},
      {with(Method::kOsem, [](auto& r) { r.subsets = 0; }), O::kSubsets,
       "-- must be at least 1 (it is 0)"},
      {with(Method::kOsem, [](auto& r) { r.subsets = 7; }), O::kSubsets,
       "-- must be at most the sinogram's 6 angles (it is 7)"},
      {with(Method::kTv, [](auto& r) { r.lambda = -2; }), O::kLambda,
       "-- needs a finite number, 0 or more (it is -2)"},
      {with(Method::kSirt, [](auto& r) { r.tolerance = -0.25; }), O::kTolerance,
       "-- needs a finite number, 0 or more (it is -0.25)"},
      {with(Method::kArt,
            [](auto& r) {
              r.clip = ValueRange{1, 0};
            }),
       O::kClip, "-- needs MIN at most MAX, both finite (they are 1 and 0)"},
      {with(Method::kSart,
            [](auto& r) {
              r.clip = ValueRange{-2, -1};
              r.nonNegative = true;
            }),
       O::kClip, "-- needs MAX at least 0 with non-negative values (it is -1)"},
      {with(Method::kMlem, [](auto& r) { r.initial = std::vector<double>(9, 1.0); }), O::kInitial,
       "-- must be the 4 x 4 cells' values (they are 9)"},
  };
  for (const auto& c : cases) {
    try {
      Plan(c.request);
      // Reached when the plan is accepted. An exception of another type is not caught below and
      // fails the test by itself.
      ADD_FAILURE() << c.message;
    } catch (const ReconstructionRequestError& e) {
      EXPECT_EQ(e.Field(), c.field) << c.message;
      EXPECT_EQ(e.Message("--"), c.message);
      // The exception's own text uses the option's plain name; substr(2) drops the "--" to leave
      // the shared part, such as " needs at least 1 (it is 0)".
      EXPECT_EQ(std::string(e.what()), std::string(OptionName(c.field)) + c.message.substr(2));
    }
  }
  // A comma's locale shows its numbers so.
  ReconstructionRequest comma = with(Method::kSirt, [](auto& r) { r.relaxation = -0.5; });
  comma.format = {','};
  // The inner handler checks the text and throws again, so that EXPECT_THROW still sees the
  // exception. Without the rethrow the test would fail, and without EXPECT_THROW a plan that was
  // accepted would pass unnoticed.
  EXPECT_THROW(
      {
        try {
          Plan(comma);
        } catch (const ReconstructionRequestError& e) {
          EXPECT_EQ(e.Problem(), "needs a positive number (it is -0,5)");
          throw;
        }
      },
      ReconstructionRequestError);
}

TEST(PlanTest, TheMatrixIsStoredWhereItFitsAndLeftOutWhereItDoesNot) {
  const BeamGeometry g = MakeBeamGeometry(1, 24, EvenAngles(30));
  const std::uint64_t matrix = CheckSystemMatrixFits(g, 0, 0, MatrixUse::kProducts);
  // What an iterating run needs besides its matrix or projector: a fixed 64 MiB (64 << 20 =
  // 67108864 bytes) and the vectors of the iteration. The limits below are built from these sums,
  // to test the planner at the exact byte.
  const std::uint64_t rest = (std::uint64_t{64} << 20) + IterationBytes(g);
  const std::uint64_t without = rest + MatrixFreeProjectorBytes(g);
  ReconstructionRequest sirt;
  // A limit equal to the need is enough. One byte less, below, and the plan drops the matrix
  // instead of refusing the run.
  const ReconstructionPlan roomy = PlanReconstruction(sirt, g, {rest + matrix, 0});
  EXPECT_FALSE(roomy.matrixFree);
  EXPECT_EQ(roomy.matrixBytes, matrix);
  EXPECT_EQ(roomy.peakBytes, rest + matrix);

  const ReconstructionPlan tight = PlanReconstruction(sirt, g, {rest + matrix - 1, 0});
  EXPECT_TRUE(tight.matrixFree);
  EXPECT_EQ(tight.matrixBytes, 0u);
  EXPECT_EQ(tight.peakBytes, without);
  // An assertion that stops the test, since the next line dereferences the optional.
  ASSERT_TRUE(tight.matrixRefused);
  EXPECT_TRUE(tight.matrixRefused->starts_with("The run with its system matrix may need "))
      << *tight.matrixRefused;
  // What the caller holds besides counts against the matrix too.
  EXPECT_TRUE(PlanReconstruction(sirt, g, {rest + matrix, 1}).matrixFree);

  // One byte below the need without a matrix nothing is left to fall back on, so the planner
  // throws.
  EXPECT_THROW(PlanReconstruction(sirt, g, {without - 1, 0}), GeometryError);
  sirt.matrixFree = true;
  const ReconstructionPlan asked = PlanReconstruction(sirt, g, {});
  EXPECT_TRUE(asked.matrixFree);
  // Going without the matrix was the request's choice here, so there is no refusal to report,
  // unlike in the tight plan.
  EXPECT_FALSE(asked.matrixRefused);
  // bp and fbp need no matrix.
  ReconstructionRequest fbp;
  fbp.method = Method::kFbp;
  // The same limit that was too small for the iterating run suffices here. The flag stays false
  // because it marks an iterating run that does without its matrix, not a method that has none.
  EXPECT_FALSE(PlanReconstruction(fbp, g, {without - 1, 0}).matrixFree);
  EXPECT_EQ(PlanReconstruction(fbp, g, {without - 1, 0}).matrixBytes, 0u);
}

}  // namespace
}  // namespace pelimor
