// The PNG encoders, read back with libpng.
#include "files/png_file.h"

#include <gtest/gtest.h>
#include <png.h>

#include <vector>

namespace {

struct Decoded {
  png_uint_32 width = 0;
  png_uint_32 height = 0;
  png_uint_32 format = 0;
  std::vector<png_byte> pixels;
};

// Leaves image.format as the header gave it, so the pixels arrive in the file's own layout and the
// tests can check that too. On a failed start the result stays empty and the caller's comparisons
// fail as well.
Decoded Decode(const std::string& bytes) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  Decoded decoded;
  if (png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()) == 0) {
    ADD_FAILURE() << image.message;
    return decoded;
  }
  decoded.width = image.width;
  decoded.height = image.height;
  decoded.format = image.format;
  decoded.pixels.resize(PNG_IMAGE_SIZE(image));
  // A row stride of 0 means rows without gaps, which matches the vectors the tests build.
  EXPECT_NE(png_image_finish_read(&image, nullptr, decoded.pixels.data(), 0, nullptr), 0);
  return decoded;
}

TEST(PngFile, RgbBitmapKeepsEveryPixel) {
  pelimor::Bitmap bitmap(5, 3);
  bitmap.SetBrushColour(pelimor::clYellow);
  bitmap.Rectangle(1, 1, 4, 3);  // black outline, yellow inside
  const Decoded decoded = Decode(pelimor::files::EncodePng(bitmap));
  EXPECT_EQ(decoded.width, 5u);
  EXPECT_EQ(decoded.height, 3u);
  EXPECT_EQ(decoded.format, static_cast<png_uint_32>(PNG_FORMAT_RGB));
  std::vector<png_byte> expected;
  // Joins the rows top to bottom: 3 rows of 5 pixels with 3 bytes each give 45 bytes.
  for (std::int32_t y = 0; y < 3; ++y) {
    const auto row = bitmap.RgbRow(y);
    expected.insert(expected.end(), row.begin(), row.end());
  }
  EXPECT_EQ(decoded.pixels, expected);
}

TEST(PngFile, GreyImageKeepsEveryPixel) {
  // Six values as 3 by 2, so that swapped dimensions would show.
  const std::vector<std::uint8_t> pixels = {0, 1, 127, 128, 254, 255};
  const Decoded decoded = Decode(pelimor::files::EncodeGreyPng(pixels, 3, 2));
  EXPECT_EQ(decoded.width, 3u);
  EXPECT_EQ(decoded.height, 2u);
  EXPECT_EQ(decoded.format, static_cast<png_uint_32>(PNG_FORMAT_GRAY));
  EXPECT_EQ(decoded.pixels, (std::vector<png_byte>(pixels.begin(), pixels.end())));
}

}  // namespace
