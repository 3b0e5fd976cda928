#include "tomography/reconstruction/method_table.h"

#include <algorithm>
#include <initializer_list>
#include <vector>

namespace pelimor {
namespace {

constexpr std::uint32_t Options(std::initializer_list<MethodOption> options) {
  std::uint32_t bits = 0;
  for (const MethodOption option : options)
    bits |= 1u << static_cast<int>(option);
  return bits;
}

using O = MethodOption;
// What every iterative method reads.
constexpr std::uint32_t kIterating = Options({O::kIterations, O::kInitial, O::kTolerance});
// The additive steps, which can be held in a range after each step.
constexpr std::uint32_t kStepping =
    kIterating | Options({O::kRelaxation, O::kNonNegative, O::kClip});

// SART's textbook step (Andersen and Kak) is 1 too: on the same data it does better after one
// and two passes than scikit-image's iradon_sart at its 0.15, whose steps are scaled by its own
// weights. On scikit-image's own SART test image, over the whole grid, another step, the ray
// norms or another order gain a few per cent at most after two passes, far from that test's
// limits; a floor at 0 is what meets them, and so SART takes it unless told otherwise.
constexpr MethodEntry kTable[] = {
    {Method::kBackprojection, "bp", "backprojection", false, Options({O::kInterpolation}), 1, 1,
     false},
    {Method::kFbp, "fbp", "filtered backprojection", false,
     Options({O::kFilter, O::kInterpolation, O::kFanFbp}), 1, 1, false},
    {Method::kSirt, "sirt", "SIRT", true, kStepping, 1, 1, false},
    {Method::kArt, "art", "ART", true, kStepping, 1, 1, false},
    {Method::kSart, "sart", "SART", true, kStepping, 1, 1, true},
    {Method::kCgls, "cgls", "CGLS", true, kIterating, 1, 1, false},
    {Method::kMlem, "mlem", "MLEM", true, kIterating, 1, 1, false},
    {Method::kOsem, "osem", "OSEM", true, kIterating | Options({O::kSubsets}), 1, 8, false},
    {Method::kTv, "tv", "TV", true, kIterating | Options({O::kNonNegative, O::kLambda}), 1, 1,
     false},
};

constexpr std::string_view kOptionNames[kMethodOptionCount] = {
    "iterations", "initial", "tolerance", "relaxation", "nonnegative",   "subsets",
    "lambda",     "fan-fbp", "clip",      "filter",     "interpolation",
};

// "a, b and c".
std::string Listed(std::span<const std::string_view> names, std::string_view last_joint) {
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    text += i == 0 ? "" : i + 1 == names.size() ? last_joint : ", ";
    text += names[i];
  }
  return text;
}

std::vector<std::string_view> Users(MethodOption option) {
  std::vector<std::string_view> names;
  for (const MethodEntry& entry : kTable) {
    if (entry.Uses(option))
      names.push_back(entry.name);
  }
  return names;
}

}  // namespace

std::span<const MethodEntry> MethodTable() {
  return kTable;
}

const MethodEntry& EntryOf(Method method) {
  return kTable[static_cast<std::size_t>(method)];
}

std::optional<Method> MethodFromName(std::string_view name) {
  for (const MethodEntry& entry : kTable) {
    if (entry.name == name)
      return entry.method;
  }
  return std::nullopt;
}

std::string MethodNames() {
  std::vector<std::string_view> names;
  for (const MethodEntry& entry : kTable)
    names.push_back(entry.name);
  return Listed(names, " or ");
}

bool IsIterative(Method method) {
  return EntryOf(method).iterates;
}

double DefaultRelaxation(Method method) {
  return EntryOf(method).relaxation;
}

bool DefaultNonNegative(Method method) {
  const MethodEntry& entry = EntryOf(method);
  return entry.Uses(MethodOption::kNonNegative) && entry.nonNegative;
}

std::int32_t DefaultSubsets(Method method, std::int32_t angles) {
  return std::max(1, std::min(EntryOf(method).subsets, angles));
}

std::string_view OptionName(MethodOption option) {
  return kOptionNames[static_cast<std::size_t>(option)];
}

std::string MethodsUsing(MethodOption option) {
  return Listed(Users(option), " and ");
}

std::string UnusedOptionText(Method method, MethodOption option, std::string_view shown_name) {
  const std::vector<std::string_view> users = Users(option);
  return std::string(shown_name) + " is ignored: " + std::string(EntryOf(method).name) +
         " does not use it (" + Listed(users, " and ") + (users.size() == 1 ? " does)" : " do)");
}

}  // namespace pelimor
