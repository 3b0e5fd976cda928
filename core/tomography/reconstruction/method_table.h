// The reconstruction methods as data: each one's name, label, whether it iterates, which
// options it reads and its defaults. The command line, Python and the window render this
// table (their choices, their help, the options they grey or warn about); none keeps a copy.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace pelimor {

// In the order of the table, which is the order the window lists them in.
enum class Method { kBackprojection, kFbp, kSirt, kArt, kSart, kCgls, kMlem, kOsem, kTv };

// The options only some methods read. In the order a front end names them in.
enum class MethodOption {
  kIterations,
  kInitial,
  kTolerance,
  kRelaxation,
  kNonNegative,
  kSubsets,
  kLambda,
  kFanFbp,  // fbp of a fan: rebinned or weighted
  kClip,
  kFilter,
  kInterpolation,
};
inline constexpr int kMethodOptionCount = 11;

struct MethodEntry {
  Method method;
  std::string_view name;   // "sirt", as the command line and Python take it
  std::string_view label;  // "SIRT", as the window lists it
  bool iterates;
  std::uint32_t options;  // bit 1 << MethodOption
  double relaxation;      // the default of a method that reads kRelaxation
  std::int32_t subsets;   // at most this many subsets of angles by default (OSEM)
  bool nonNegative;       // the floor at 0 of a method that reads kNonNegative, by default
  bool Uses(MethodOption option) const { return (options >> static_cast<int>(option)) & 1u; }
};

inline constexpr Method kDefaultMethod = Method::kSirt;
inline constexpr int kDefaultIterations = 100;

// Every method, in the order of Method.
std::span<const MethodEntry> MethodTable();
const MethodEntry& EntryOf(Method method);

// "bp", "fbp", "sirt", "art", "sart", "cgls", "mlem", "osem", "tv"; nullopt for anything else.
std::optional<Method> MethodFromName(std::string_view name);
// "bp, fbp, sirt, art, sart, cgls, mlem, osem or tv", for messages.
std::string MethodNames();
bool IsIterative(Method method);
// The relaxation a method uses when none is given: 1 for each.
double DefaultRelaxation(Method method);
// Whether a method floors its values at 0 when not told: SART only (attenuation is not negative,
// and the floor is what brings its first passes close); every other method leaves them free.
bool DefaultNonNegative(Method method);
// OSEM's subsets when none are given: 8, or every angle when there are fewer; 1 for the rest.
std::int32_t DefaultSubsets(Method method, std::int32_t angles);

// "relaxation", "nonnegative", "fan-fbp", ...: the option's name on the command line, without
// its dashes.
std::string_view OptionName(MethodOption option);
// The methods that read option, as a list: "sirt, art and sart", "osem".
std::string MethodsUsing(MethodOption option);
// What a front end says of an option given to a method that does not read it, the option
// named as that front end names it:
//   UnusedOptionText(Method::kCgls, MethodOption::kRelaxation, "--relaxation") ->
//   "--relaxation is ignored: cgls does not use it (sirt, art and sart do)"
std::string UnusedOptionText(Method method, MethodOption option, std::string_view shown_name);

}  // namespace pelimor
