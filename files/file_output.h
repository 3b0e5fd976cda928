// Writing a whole file so that a failure or a signal never leaves a part of it, and nothing
// but the file's content changes.
#pragma once

#include <csignal>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace pelimor::files {

// A file that cannot be written. what() is the message for the user, with the system's
// reason: "cannot write 'out.png': No space left on device".
class FileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The same file, whatever the names: the device and inode of an existing file (links
// followed), else of its folder with its last name. Two paths name one file when their
// identities are equal; an identity is empty when the folder does not exist either.
std::string FileIdentity(const std::string& path);

// Writes bytes as the whole content of path.
// - "-" is standard output (flush any stdio output to it first).
// - A regular file, a symbolic link to one (followed to its target) or a new name gets a
//   complete new file in one step (a temporary file renamed over it): readers see the old
//   content or the new, never a part. An existing file keeps its mode and, where the system
//   allows, its owner. A read-only file is refused as the shell's ">" would refuse it.
// - A file with further hard links is replaced the same way: no kill can leave it half
//   written, so its other names keep the old content (WriteFiles says so in its notes).
// - Anything else (a device, a FIFO) is opened and written directly.
// No temporary file outlives SIGINT or SIGTERM: it has no name until it is complete, and its
// naming and renaming run with those signals held back.
// Throws FileError, or WriteInterrupted.
void WriteFile(const std::string& path, std::string_view bytes);

// WriteFile for content too large to hold at once: produce hands the bytes to its sink piece by
// piece, in order, and the file is complete (by the same rules) only once produce returns. An
// exception from produce leaves path as it was and goes on to the caller.
using ContentSink = std::function<void(std::string_view)>;
using ContentProducer = std::function<void(const ContentSink&)>;
void WriteFileFrom(const std::string& path, const ContentProducer& produce);

struct OutputFile {
  std::string path;
  ContentProducer produce;
};

// Several files as one step, as far as files allow: every regular file's content is made
// first, in a temporary file, then devices, FIFOs and standard output are written, and only
// then are the regular files named, with the signals held back. A failure or an interrupt
// before that last step leaves every regular file as it was. Returns a note for each file that
// had further names (which keep the old content), for the user. Throws as WriteFile does.
std::vector<std::string> WriteFiles(const std::vector<OutputFile>& files);

// A write that a signal interrupted while the interrupt flag was set; what() is "interrupted".
class WriteInterrupted : public FileError {
 public:
  WriteInterrupted() : FileError("interrupted") {}
};

// A flag that a signal handler sets: once it is set, a write or an open that the signal
// interrupted (a handler installed without SA_RESTART) throws WriteInterrupted instead of
// trying again, so that a FIFO without a reader or a stalled pipe cannot hold the program.
// nullptr (the default): interrupted calls are tried again.
void SetInterruptFlag(const volatile std::sig_atomic_t* flag);

// On by default where the system has them; tests turn it off to take the way of filesystems
// without O_TMPFILE, a named temporary file.
void UseAnonymousTemporaryFiles(bool use);

// Whether WriteFile(path, ...) can be expected to succeed, checked before long work so that it
// does not end in this failure: a file that is to be replaced needs a folder that takes a new
// file, which is tried. Empty, or the message WriteFile would throw.
std::string CheckWritable(const std::string& path);

}  // namespace pelimor::files
