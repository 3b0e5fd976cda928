// A sweep of 3601 passes at L = 1, N = 1000 written to a file: full lines against --sums
// (the same passes, almost no output). Their difference is the cost of writing.
//   build/bench/cli/pelimor_cli_bench --benchmark_repetitions=5
//   --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "cli_run.h"

namespace {

void RunSweep(benchmark::State& state, bool sums, const char* target) {
  std::vector<std::string_view> args = {"-L", "1",      "-N",  "1000",  "--sweep", "--start",
                                        "0",  "--step", "0.1", "--end", "360"};
  if (sums)
    args.push_back("--sums");
  const std::string path = target != nullptr ? target : "/tmp/pelimor_cli_bench.out";
  const volatile std::sig_atomic_t not_interrupted = 0;
  std::FILE* err = std::fopen("/dev/null", "w");
  long bytes = 0;
  for (auto _ : state) {
    std::FILE* out = std::fopen(path.c_str(), "wb");
    // The buffer that pelimor-cli gives an output that is not a terminal.
    static char buffer[1 << 16];
    std::setvbuf(out, buffer, _IOFBF, sizeof buffer);
    const int status = pelimor::cli::RunCli(args, {stdin, out, err}, not_interrupted);
    bytes = std::ftell(out);
    std::fclose(out);
    if (status != 0)
      state.SkipWithError("pelimor-cli failed");
  }
  std::fclose(err);
  if (target == nullptr)
    unlink(path.c_str());
  state.counters["output_bytes"] = static_cast<double>(bytes);
}

void BM_SweepLinesToFile(benchmark::State& state) {
  RunSweep(state, false, nullptr);
}
void BM_SweepSumsToFile(benchmark::State& state) {
  RunSweep(state, true, nullptr);
}
void BM_SweepLinesToDevNull(benchmark::State& state) {
  RunSweep(state, false, "/dev/null");
}

BENCHMARK(BM_SweepLinesToFile)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SweepSumsToFile)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SweepLinesToDevNull)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
