// Writing a whole file so that a failure or a signal never leaves a part of it, and nothing
// but the file's content changes.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace pelimor::files {

// A file that cannot be written. what() is the message for the user, with the system's
// reason: "cannot write 'out.png': No space left on device".
class FileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Writes bytes as the whole content of path.
// - "-" is standard output (flush any stdio output to it first).
// - A regular file, a symbolic link to one (followed to its target) or a new name gets a
//   complete new file in one step (a temporary file renamed over it): readers see the old
//   content or the new, never a part. An existing file keeps its mode and, where the system
//   allows, its owner. A read-only file is refused as the shell's ">" would refuse it.
// - A file with further hard links is rewritten in place, so that every name keeps seeing it;
//   the room is claimed first, so a full disk leaves the old content whole.
// - Anything else (a device, a FIFO) is opened and written directly.
// No temporary file outlives SIGINT or SIGTERM: it has no name until it is complete, and its
// naming and renaming run with those signals held back.
// Throws FileError.
void WriteFile(const std::string& path, std::string_view bytes);

// WriteFile for content too large to hold at once: produce hands the bytes to its sink piece by
// piece, in order, and the file is complete (by the same rules) only once produce returns. An
// exception from produce leaves path as it was (a file rewritten in place keeps the pieces
// written so far), and goes on to the caller.
using ContentSink = std::function<void(std::string_view)>;
void WriteFileFrom(const std::string& path, const std::function<void(const ContentSink&)>& produce);

// On by default where the system has them; tests turn it off to take the way of filesystems
// without O_TMPFILE, a named temporary file.
void UseAnonymousTemporaryFiles(bool use);

// Whether WriteFile(path, ...) can be expected to succeed, checked before long work so that it
// does not end in this failure. Empty, or the message WriteFile would throw.
std::string CheckWritable(const std::string& path);

}  // namespace pelimor::files
