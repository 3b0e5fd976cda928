// An input's bytes come as the pipe gives them: a read that waited for a whole buffer would
// sit past a Ctrl-C that landed between two of its reads.
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <thread>

#include "tomography_common.h"

namespace pelimor::cli {
namespace {

TEST(InputFileTest, APipesBytesAreTakenAsTheyCome) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  std::FILE* in = fdopen(ends[0], "rb");
  ASSERT_NE(in, nullptr);
  ASSERT_EQ(write(ends[1], "0 0 0 0\n", 8), 8);
  const CliStreams streams{in, stdout, stderr};
  const InputFile input("-", streams);
  // The writer stays open a while, then ends, which frees a reader that waits for more.
  std::jthread writer([&] {
    std::this_thread::sleep_for(std::chrono::seconds(2));
    close(ends[1]);
  });
  std::array<char, 1 << 16> buffer{};
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(input.Source()(buffer), 8u);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  writer.join();
  EXPECT_EQ(input.Source()(buffer), 0u);
  std::fclose(in);
}

}  // namespace
}  // namespace pelimor::cli
