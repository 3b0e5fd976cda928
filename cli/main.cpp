#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string_view>
#include <vector>

#include "cli_run.h"

namespace {

volatile std::sig_atomic_t g_interrupted = 0;

extern "C" void OnInterrupt(int) {
  g_interrupted = 1;
}

}  // namespace

int main(int argc, char** argv) {
  // The first Ctrl-C lets the current pass finish its line; the handler then resets, so a
  // second one ends the program at once.
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  action.sa_flags = SA_RESTART | SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);

  // A long sweep into a file or pipe writes megabytes; a terminal keeps its line buffering so
  // each line shows as it is done.
  if (isatty(STDOUT_FILENO) == 0) {
    static char buffer[1 << 16];
    std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
  }

  std::vector<std::string_view> args(argv + 1, argv + argc);
  const pelimor::cli::CliStreams streams{stdin, stdout, stderr};
  return pelimor::cli::RunCli(args, streams, g_interrupted);
}
