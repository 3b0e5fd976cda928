// Float TIFFs read back by libtiff itself: the tags a reader needs and every value's bits.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "files/tiff_file.h"

namespace pelimor::files {
namespace {

// The state that libtiff's callbacks share through the handle. The bytes are borrowed, so the
// string must outlive the open TIFF.
struct Reading {
  const std::string* bytes;
  toff_t at = 0;
};

// Reads like a file: the count is cut to what is left, and a position past the end leaves 0 bytes
// instead of wrapping round.
tsize_t ReadBytes(thandle_t handle, tdata_t data, tsize_t size) {
  auto& r = *static_cast<Reading*>(handle);
  const auto left = r.bytes->size() - std::min<std::size_t>(r.at, r.bytes->size());
  const auto count = std::min<std::size_t>(left, static_cast<std::size_t>(size));
  std::memcpy(data, r.bytes->data() + r.at, count);
  r.at += count;
  return static_cast<tsize_t>(count);
}
tsize_t NoWrite(thandle_t, tdata_t, tsize_t) {
  return 0;
}
// Offsets are unsigned, but a negative one still works for SEEK_CUR and SEEK_END because the sum
// wraps round to the right position.
toff_t SeekBytes(thandle_t handle, toff_t offset, int whence) {
  auto& r = *static_cast<Reading*>(handle);
  r.at = whence == SEEK_SET   ? offset
         : whence == SEEK_CUR ? r.at + offset
                              : r.bytes->size() + offset;
  return r.at;
}
int NoClose(thandle_t) {
  return 0;
}
toff_t SizeOf(thandle_t handle) {
  return static_cast<Reading*>(handle)->bytes->size();
}
// Returning 0 tells libtiff that the data cannot be mapped, so it goes through ReadBytes and
// SeekBytes.
int NoMap(thandle_t, tdata_t*, toff_t*) {
  return 0;
}
void NoUnmap(thandle_t, tdata_t, toff_t) {}

TEST(FloatTiff, ReadsBackWithItsTagsAndEveryBit) {
  const float inf = std::numeric_limits<float>::infinity();
  // Includes what a conversion or a text form could lose: a negative zero, an infinity, a NaN and
  // the smallest denormal, 1e-45f.
  const std::vector<float> values = {0.f, -0.f,          1.5f,   -2.25e-38f, 3.4e38f,
                                     inf, std::nanf(""), 1e-45f, -7.f};
  const std::string bytes = EncodeFloatTiff(values, 3, 3);
  // "II" marks little-endian order, and "*" with a zero byte is the number 42 in two bytes.
  ASSERT_EQ(bytes.substr(0, 4), std::string("II*\0", 4));
  Reading reading{&bytes};
  TIFF* tiff = TIFFClientOpen("test", "r", &reading, ReadBytes, NoWrite, SeekBytes, NoClose, SizeOf,
                              NoMap, NoUnmap);
  ASSERT_NE(tiff, nullptr);
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // TIFFGetField takes untyped pointers, so the width of each variable must match its tag: 16 bits
  // for these, 32 for the dimensions.
  std::uint16_t bits = 0;
  std::uint16_t format = 0;
  std::uint16_t samples = 0;
  EXPECT_TRUE(TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width));
  EXPECT_TRUE(TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height));
  EXPECT_TRUE(TIFFGetField(tiff, TIFFTAG_BITSPERSAMPLE, &bits));
  EXPECT_TRUE(TIFFGetField(tiff, TIFFTAG_SAMPLEFORMAT, &format));
  EXPECT_TRUE(TIFFGetField(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples));
  EXPECT_EQ(width, 3u);
  EXPECT_EQ(height, 3u);
  EXPECT_EQ(bits, 32);
  EXPECT_EQ(format, SAMPLEFORMAT_IEEEFP);
  EXPECT_EQ(samples, 1);
  std::vector<float> row(3);
  for (std::uint32_t y = 0; y < 3; ++y) {
    ASSERT_EQ(TIFFReadScanline(tiff, row.data(), y, 0), 1);
    for (std::uint32_t x = 0; x < 3; ++x) {
      // Bits are compared since a NaN is not equal to itself.
      EXPECT_EQ(std::bit_cast<std::uint32_t>(row[x]),
                std::bit_cast<std::uint32_t>(values[y * 3 + x]))
          << "at " << x << ", " << y;
    }
  }
  TIFFClose(tiff);
}

TEST(FloatTiff, AWideRowAndATallColumn) {
  // The extreme shapes, one long row and 1000 short ones, must both store all the samples.
  for (const auto& [w, h] : {std::pair{1000, 1}, std::pair{1, 1000}}) {
    std::vector<float> values(static_cast<std::size_t>(w * h));
    for (std::size_t i = 0; i < values.size(); ++i)
      values[i] = static_cast<float>(i) / 7;
    const std::string bytes = EncodeFloatTiff(values, w, h);
    // The header, one directory and the samples themselves.
    EXPECT_GE(bytes.size(), values.size() * 4 + 8);
    // Looks for the bytes of the last sample, 999 / 7, which would be missing if the writer
    // stopped early.
    EXPECT_NE(bytes.find(std::string(reinterpret_cast<const char*>(&values[999]), 4)),
              std::string::npos);
  }
}

}  // namespace
}  // namespace pelimor::files
