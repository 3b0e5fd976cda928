/*
 * Reads a multi-page, one-channel TIFF into one block of raw samples and converts that block to
 * doubles on request. ReadTiffStack goes through the directories in order, checks each page
 * against the first and appends its rows. When libtiff sees no further page, the link stored in
 * the file is read separately to tell a real end from a truncated file. libtiff's error texts
 * reach the exceptions through last_message, which the handlers installed for the length of the
 * read fill in.
 */
#include "tiff_stack.h"

#include <tiffio.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>

namespace pelimor::files {
namespace {

// libtiff reports through process-wide handlers; while a stack is read they keep the last
// message for the error instead of printing it.
thread_local std::string last_message;

// A newer message replaces the older one, and text beyond 511 characters is cut off by vsnprintf.
void KeepMessage(const char* module, const char* format, va_list arguments) {
  char text[512];
  std::vsnprintf(text, sizeof text, format, arguments);
  last_message = module != nullptr ? std::string(module) + ": " + text : std::string(text);
}

// Warnings are dropped, so they neither reach the console nor replace an error kept in
// last_message.
void Ignore(const char*, const char*, va_list) {}

// The member initialisers install the handlers and keep the previous ones, which the destructor
// puts back on every way out, a throw included.
struct Handlers {
  TIFFErrorHandler error = TIFFSetErrorHandler(KeepMessage);
  TIFFErrorHandler warning = TIFFSetWarningHandler(Ignore);
  ~Handlers() {
    TIFFSetErrorHandler(error);
    TIFFSetWarningHandler(warning);
  }
};

struct Close {
  void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};

// Sizes values to the sample count and overwrites it from the start, so earlier contents do not
// survive. The memcpy is needed because the string's bytes need not be aligned for T.
template <typename T>
void Append(const std::string& bytes, std::vector<double>& values) {
  const std::size_t count = bytes.size() / sizeof(T);
  values.resize(count);
  for (std::size_t j = 0; j < count; ++j) {
    T sample;
    std::memcpy(&sample, bytes.data() + j * sizeof(T), sizeof(T));
    values[j] = static_cast<double>(sample);
  }
}

// The offset of the directory after the current one as the file itself states it: libtiff
// takes an offset past the file's end for the last directory, which would read a truncated
// stack as a shorter one. nullopt when those bytes are not there.
std::optional<std::uint64_t> StatedNextDirectory(const std::string& path, TIFF* tiff) {
  // A second, independent stream reads the file, so libtiff's own position is not disturbed.
  std::ifstream file(path, std::ios::binary);
  const bool big = TIFFIsBigTIFF(tiff) != 0;
  const bool swap = TIFFIsBigEndian(tiff) != 0;
  auto read = [&](std::uint64_t at, int bytes) -> std::optional<std::uint64_t> {
    unsigned char raw[8] = {};
    file.seekg(std::streamoff(at));
    if (!file.read(reinterpret_cast<char*>(raw), bytes))
      return std::nullopt;
    // The number is built from its lowest byte up, whatever the machine's own order. In a
    // big-endian file the bytes 01 02 are taken from the back: 2, then 1 << 8, giving 258.
    std::uint64_t value = 0;
    for (int j = 0; j < bytes; ++j)
      value |= std::uint64_t(raw[swap ? bytes - 1 - j : j]) << (8 * j);
    return value;
  };
  const std::uint64_t at = TIFFCurrentDirOffset(tiff);
  const std::optional<std::uint64_t> count = read(at, big ? 8 : 2);
  // The bound keeps the multiplication by 20 below far from overflowing 64 bits when the count is
  // garbage.
  if (!count || *count > (std::uint64_t{1} << 32))
    return std::nullopt;
  // A classic directory is a 2-byte count, 12-byte entries and a 4-byte link; BigTIFF has 8, 20
  // and 8. A classic directory at offset 8 with 10 entries has its link at 8 + 2 + 120 = 130.
  return big ? read(at + 8 + 20 * *count, 8) : read(at + 2 + 12 * *count, 4);
}

}  // namespace

std::vector<double> TiffStack::Values() const {
  std::vector<double> values;
  // The letter after the byte order picks the family and bytesPerSample the width, so "<u2" is
  // read as uint16_t. Both must be filled in first, as ReadTiffStack does.
  const char kind = dtype[1];
  if (kind == 'f')
    bytesPerSample == 4 ? Append<float>(bytes, values) : Append<double>(bytes, values);
  else if (kind == 'u')
    bytesPerSample == 1   ? Append<std::uint8_t>(bytes, values)
    : bytesPerSample == 2 ? Append<std::uint16_t>(bytes, values)
                          : Append<std::uint32_t>(bytes, values);
  else
    bytesPerSample == 1   ? Append<std::int8_t>(bytes, values)
    : bytesPerSample == 2 ? Append<std::int16_t>(bytes, values)
                          : Append<std::int32_t>(bytes, values);
  return values;
}

TiffStack ReadTiffStack(const std::string& path) {
  // Declared before tiff and so destroyed after it: the handlers are still in place while the file
  // is closed.
  const Handlers handlers;
  // A message left by an earlier read on this thread must not be blamed for this file.
  last_message.clear();
  auto fail = [&](const std::string& why) -> TiffStackError {
    return TiffStackError("cannot read '" + path + "' as a TIFF stack: " + why);
  };
  const std::unique_ptr<TIFF, Close> tiff(TIFFOpen(path.c_str(), "r"));
  if (!tiff)
    throw fail(last_message.empty() ? "not a TIFF file" : last_message);
  TiffStack stack;
  std::string scanline;
  do {
    std::uint32_t width = 0, height = 0;
    std::uint16_t samples = 1, bits = 1, format = SAMPLEFORMAT_UINT;
    if (!TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width) ||
        !TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height) || width == 0 || height == 0)
      throw fail("page " + std::to_string(stack.pages) + " has no size");
    // A missing tag takes TIFF's default: one sample of 1 bit, unsigned. A page without
    // BITSPERSAMPLE is therefore refused by the size check below.
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_SAMPLEFORMAT, &format);
    if (samples != 1)
      throw fail("page " + std::to_string(stack.pages) + " has " + std::to_string(samples) +
                 " samples a pixel; a stack has one");
    if (TIFFIsTiled(tiff.get()))
      throw fail("its pages are tiled; only pages in strips are read");
    const bool is_float = format == SAMPLEFORMAT_IEEEFP;
    const bool is_int = format == SAMPLEFORMAT_INT;
    const bool is_uint = format == SAMPLEFORMAT_UINT;
    const bool sized =
        is_float ? (bits == 32 || bits == 64) : (bits == 8 || bits == 16 || bits == 32);
    if (!(is_float || is_int || is_uint) || !sized)
      throw fail("page " + std::to_string(stack.pages) + " holds " + std::to_string(bits) +
                 "-bit samples of format " + std::to_string(format) +
                 "; a stack holds 8 to 32-bit integers or 32 or 64-bit floats");
    // Unsigned 16-bit samples give "<u2". The file's own byte order plays no part, since libtiff
    // swaps samples to the machine's order as it reads.
    const std::string dtype = std::string("<") +
                              (is_float ? 'f'
                               : is_int ? 'i'
                                        : 'u') +
                              std::to_string(bits / 8);
    // Page 0 sets the shape and type for the whole stack. Later pages must match in both, so "<i2"
    // after "<u2" is refused although the sizes agree.
    if (stack.pages == 0) {
      stack.rows = height;
      stack.columns = width;
      stack.dtype = dtype;
      stack.bytesPerSample = bits / 8;
    } else if (stack.rows != height || stack.columns != width || stack.dtype != dtype) {
      throw fail("page " + std::to_string(stack.pages) + " is " + std::to_string(width) + " x " +
                 std::to_string(height) + " " + dtype + ", page 0 " +
                 std::to_string(stack.columns) + " x " + std::to_string(stack.rows) + " " +
                 stack.dtype);
    }
    const std::size_t row_bytes = std::size_t(width) * std::size_t(stack.bytesPerSample);
    // TIFFReadScanline is not told how long the buffer is, so libtiff's row size must equal
    // row_bytes before any row is read into scanline.
    if (TIFFScanlineSize64(tiff.get()) != std::uint64_t(row_bytes))
      throw fail("page " + std::to_string(stack.pages) + " has rows of an unexpected size");
    if (stack.bytes.size() + row_bytes * height > (std::size_t{1} << 40))
      throw fail("the stack is larger than 1 TiB");
    scanline.resize(row_bytes);
    for (std::uint32_t r = 0; r < height; ++r) {
      if (TIFFReadScanline(tiff.get(), scanline.data(), r) < 0)
        throw fail("page " + std::to_string(stack.pages) + ", row " + std::to_string(r) + ": " +
                   (last_message.empty() ? "cannot be read" : last_message));
      stack.bytes += scanline;
    }
    // Raised first so that the messages below name the page that should follow: after page 0 they
    // speak of page 1.
    ++stack.pages;
    if (TIFFLastDirectory(tiff.get())) {
      // Only a link that is present and zero ends the stack. An unreadable link (nullopt) or one
      // pointing onwards compares unequal and is reported as a missing page.
      if (StatedNextDirectory(path, tiff.get()) == std::uint64_t{0})
        return stack;
      throw fail("page " + std::to_string(stack.pages) + " is missing (a truncated file?)");
    }
    // A page the file points at but does not hold: cut short, never read as the end.
    if (!TIFFReadDirectory(tiff.get()))
      throw fail("page " + std::to_string(stack.pages) + " cannot be read" +
                 (last_message.empty() ? " (a truncated file?)" : ": " + last_message));
  } while (true);
}

}  // namespace pelimor::files
