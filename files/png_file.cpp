/*
 * Encodes pixels as an 8-bit PNG held in a string, through libpng's simplified write API. Both
 * public encoders hand tightly packed rows to Encode, which runs libpng once for the size and once
 * for the bytes. The writing functions encode first and pass the complete bytes to WriteFile, so a
 * failed encoding throws before the file is touched.
 */
#include "files/png_file.h"

#include <png.h>

#include <cassert>
#include <stdexcept>
#include <vector>

#include "files/file_output.h"

namespace pelimor::files {
namespace {

std::string Encode(const void* pixels, std::int32_t width, std::int32_t height, png_uint_32 format,
                   std::size_t stride) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = format;
  // libpng counts the stride in components, not bytes; with 8-bit samples the two agree, so it is
  // 3 * width for RGB and width for grey.
  const auto row_stride = static_cast<png_int_32>(stride);
  // The first call measures, the second writes.
  png_alloc_size_t size = 0;
  if (png_image_write_to_memory(&image, nullptr, &size, 0, pixels, row_stride, nullptr) == 0) {
    const std::string reason = image.message;
    png_image_free(&image);
    throw std::runtime_error("cannot encode the picture as PNG: " + reason);
  }
  std::string bytes(size, '\0');
  if (png_image_write_to_memory(&image, bytes.data(), &size, 0, pixels, row_stride, nullptr) == 0) {
    const std::string reason = image.message;
    png_image_free(&image);
    throw std::runtime_error("cannot encode the picture as PNG: " + reason);
  }
  png_image_free(&image);
  // The second call leaves in size the number of bytes it wrote, so the string is cut to that
  // length.
  bytes.resize(size);
  return bytes;
}

}  // namespace

std::string EncodePng(const Bitmap& bitmap) {
  const auto width = static_cast<std::size_t>(bitmap.Width());
  const auto height = static_cast<std::size_t>(bitmap.Height());
  const std::size_t stride = 3 * width;
  std::vector<std::uint8_t> pixels(stride * height);
  for (std::size_t y = 0; y < height; ++y) {
    const auto row = bitmap.RgbRow(static_cast<std::int32_t>(y));
    // Row y starts at y * stride: with a width of 5 the stride is 15, and row 2 starts at byte 30.
    std::copy(row.begin(), row.end(), pixels.begin() + static_cast<std::ptrdiff_t>(y * stride));
  }
  return Encode(pixels.data(), bitmap.Width(), bitmap.Height(), PNG_FORMAT_RGB, stride);
}

std::string EncodeGreyPng(std::span<const std::uint8_t> pixels, std::int32_t width,
                          std::int32_t height) {
  assert(width > 0 && height > 0 &&
         pixels.size() == static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  return Encode(pixels.data(), width, height, PNG_FORMAT_GRAY, static_cast<std::size_t>(width));
}

void WritePng(const Bitmap& bitmap, const std::string& path) {
  WriteFile(path, EncodePng(bitmap));
}

void WriteGreyPng(std::span<const std::uint8_t> pixels, std::int32_t width, std::int32_t height,
                  const std::string& path) {
  WriteFile(path, EncodeGreyPng(pixels, width, height));
}

}  // namespace pelimor::files
