// How messages show control characters on a terminal.
#include "terminal_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(EscapeControls, ShowsControlsAndKeepsText) {
  const struct {
    std::string text;
    std::string shown;
  } cases[] = {
      {"'abc' is not a valid integer value.", "'abc' is not a valid integer value."},
      {"a\tb\nc\rd", "a\\tb\\nc\\rd"},
      {"\x1b[2J\x1b]0;title\x07", "\\x1B[2J\\x1B]0;title\\x07"},
      {std::string("nul\0byte", 8), "nul\\x00byte"},
      {"del\x7f", "del\\x7F"},
      // UTF-8 stays; its C1 controls (CSI is U+009B) and bytes that are no UTF-8 do not.
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
      {"\xc2\x9b"
       "31m",
       "\\u009B31m"},
      {"\xff\xc3", "\\xFF\\xC3"},
      {"\xc0\xaf \xed\xa0\x80", "\\xC0\\xAF \\xED\\xA0\\x80"},  // overlong, surrogate
      {"back\\slash", "back\\slash"},
      // The byte-order mark shows nothing but is there.
      {"'\xef\xbb\xbf"
       "1' is not",
       "'\\uFEFF1' is not"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    EXPECT_EQ(pelimor::cli::EscapeControls(c.text), c.shown);
  }
}

}  // namespace
