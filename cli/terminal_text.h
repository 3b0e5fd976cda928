// Messages on a terminal: a text the user gave may hold control characters or escape
// sequences, which a terminal would act on instead of showing.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace pelimor::cli {

// text with every control character shown as an escape: "\t", "\n", "\r", "\x1B" for the C0
// controls and DEL, "\u009B" for the C1 controls, "\xFF" for a byte that is not UTF-8.
// Printable text, UTF-8 included, and backslashes stay as they are.
std::string EscapeControls(std::string_view text);

// Writes message and a line break to stream: escaped when stream is a terminal, exact when
// it is a file or a pipe, so that scripts see the text as it was.
void PutMessage(std::FILE* stream, std::string_view message);

}  // namespace pelimor::cli
