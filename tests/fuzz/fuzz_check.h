// A broken invariant in a fuzz target: say what broke and abort, so that libFuzzer keeps the
// input as a crash artifact.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

namespace pelimor::fuzz {

[[noreturn]] inline void Fail(const std::string& what) {
  std::fprintf(stderr, "\n*** broken invariant: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

inline void Check(bool ok, const std::string& what) {
  if (!ok)
    Fail(what);
}

// The text with control bytes and non-ASCII escaped, for the reports above.
inline std::string Shown(const std::string& text) {
  std::string out = "\"";
  for (const unsigned char c : text) {
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    }
  }
  return out + "\"";
}

}  // namespace pelimor::fuzz
