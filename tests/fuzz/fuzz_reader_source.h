// The fuzzer's bytes as a file read in pieces of odd sizes, as a pipe hands them over.
#pragma once

#include <algorithm>
#include <cstddef>
#include <span>
#include <string_view>

#include "pass/values_file.h"

namespace pelimor::fuzz {

inline ByteSource PieceSource(std::string_view input, std::size_t& at) {
  return [input, &at](std::span<char> buffer) {
    const std::size_t count =
        std::min({buffer.size(), input.size() - at, std::size_t{7} + at % 13});
    std::copy_n(input.data() + at, count, buffer.data());
    at += count;
    return count;
  };
}

}  // namespace pelimor::fuzz
