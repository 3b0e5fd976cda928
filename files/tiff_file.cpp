/*
 * Encodes planes of floats as TIFF pages in memory, and reads TIFF stacks back as doubles. For
 * encoding, libtiff is given a Memory in place of a file: the string holds the bytes, and the
 * position moves with Read, Write and Seek. A single image is the one-page case of
 * EncodeFloatTiffPages, and WriteFile gets the bytes only once the encoding is complete. Reading
 * leaves the format checks to ReadTiffStack.
 */
#include "files/tiff_file.h"

#include <tiffio.h>

#include <algorithm>
#include <cassert>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "files/file_output.h"
#include "files/tiff_stack.h"

namespace pelimor::files {

namespace {

// libtiff writes through these callbacks into a string, so that the file itself is written
// whole by WriteFile.
struct Memory {
  std::string bytes;
  toff_t at = 0;
};

// Writing a second page reads the first's directory back.
tsize_t Read(thandle_t handle, tdata_t data, tsize_t size) {
  auto& memory = *static_cast<Memory*>(handle);
  // A seek may have gone past the end; returning here keeps the unsigned subtraction below from
  // wrapping round.
  if (memory.at >= memory.bytes.size())
    return 0;
  const std::size_t count =
      std::min(static_cast<std::size_t>(size), memory.bytes.size() - memory.at);
  std::memcpy(data, memory.bytes.data() + memory.at, count);
  memory.at += count;
  return static_cast<tsize_t>(count);
}

tsize_t Write(thandle_t handle, tdata_t data, tsize_t size) {
  auto& memory = *static_cast<Memory*>(handle);
  const auto count = static_cast<std::size_t>(size);
  // The string grows only when the write runs past its end, so going back to patch an earlier
  // offset changes bytes in place. With 100 bytes, writing 8 at position 96 grows it to 104.
  if (memory.bytes.size() < memory.at + count)
    memory.bytes.resize(memory.at + count);
  std::memcpy(memory.bytes.data() + memory.at, data, count);
  memory.at += count;
  return size;
}

toff_t Seek(thandle_t handle, toff_t offset, int whence) {
  auto& memory = *static_cast<Memory*>(handle);
  switch (whence) {
    case SEEK_SET:
      memory.at = offset;
      break;
    case SEEK_CUR:
      // toff_t is unsigned, so a step back arrives as a huge number, and the sum wraps round to
      // the right position.
      memory.at += offset;
      break;
    case SEEK_END:
      memory.at = memory.bytes.size() + offset;
      break;
    default:
      break;
  }
  return memory.at;
}

// The string belongs to the encoding function, so there is nothing to release; 0 reports success.
int Close(thandle_t) {
  return 0;
}

toff_t Size(thandle_t handle) {
  return static_cast<Memory*>(handle)->bytes.size();
}

// Returning 0 says that the data cannot be mapped, which leaves libtiff with the Read callback.
int Map(thandle_t, tdata_t*, toff_t*) {
  return 0;
}

void Unmap(thandle_t, tdata_t, toff_t) {}

}  // namespace

std::string EncodeFloatTiff(std::span<const float> values, std::int32_t width,
                            std::int32_t height) {
  return EncodeFloatTiffPages(values, width, height, 1);
}

std::string EncodeFloatTiffPages(std::span<const float> values, std::int32_t width,
                                 std::int32_t height, std::int64_t pages) {
  assert(width > 0 && height > 0 && pages > 0 &&
         values.size() == static_cast<std::size_t>(width) * static_cast<std::size_t>(height) *
                              static_cast<std::size_t>(pages));
  Memory memory;
  // Past 4 GiB only BigTIFF can point at the pages.
  const bool big = values.size() * sizeof(float) > (std::size_t{1} << 32) - (std::size_t{1} << 24);
  // The threshold leaves 16 MiB below 4 GiB for what is not samples: 4294967296 - 16777216 =
  // 4278190080 bytes, or 1069547520 floats. In the mode, l fixes little-endian order on any
  // machine and 8 selects BigTIFF.
  TIFF* tiff = TIFFClientOpen("memory", big ? "wl8" : "wl", &memory, Read, Write, Seek, Close, Size,
                              Map, Unmap);
  bool ok = tiff != nullptr;
  if (ok) {
    const auto w = static_cast<std::uint32_t>(width);
    const auto h = static_cast<std::uint32_t>(height);
    std::vector<float> row(static_cast<std::size_t>(width));
    for (std::int64_t page = 0; ok && page < pages; ++page) {
      // The tags belong to the current directory and are set again for each page, since
      // TIFFWriteDirectory starts a fresh one. ROWSPERSTRIP equal to the height puts the page in
      // one strip.
      ok = TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, w) &&
           TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, h) &&
           TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1) &&
           TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 32) &&
           TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP) &&
           TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK) &&
           TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
           TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_NONE) &&
           TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, h);
      // With w = 4 and h = 3, page 2 starts at value 24 and its row 1 at value 28.
      const std::size_t first = static_cast<std::size_t>(page) * w * h;
      for (std::uint32_t y = 0; ok && y < h; ++y) {
        // TIFFWriteScanline may swap bytes in place; the caller's values stay as they are.
        std::copy_n(values.begin() + static_cast<std::ptrdiff_t>(first + std::size_t(y) * w), w,
                    row.begin());
        ok = TIFFWriteScanline(tiff, row.data(), y, 0) == 1;
      }
      ok = ok && TIFFWriteDirectory(tiff);
    }
    // Closing may still write through the callbacks, so it comes before memory.bytes is returned.
    // It also runs after a failed page, so the handle is released before the throw.
    TIFFClose(tiff);
  }
  if (!ok)
    throw std::runtime_error("The image could not be encoded as TIFF");
  return memory.bytes;
}

void WriteFloatTiff(std::span<const float> values, std::int32_t width, std::int32_t height,
                    const std::string& path) {
  WriteFile(path, EncodeFloatTiff(values, width, height));
}

TiffPages ReadFloatTiffPages(const std::string& path) {
  const TiffStack stack = ReadTiffStack(path);
  TiffPages pages;
  pages.width = static_cast<std::int32_t>(stack.columns);
  pages.height = static_cast<std::int32_t>(stack.rows);
  pages.pages = static_cast<std::int32_t>(stack.pages);
  // The stack's raw bytes and the converted doubles are both in memory here; for 16-bit samples
  // the doubles take four times the room of the bytes.
  pages.values = stack.Values();
  return pages;
}

}  // namespace pelimor::files
