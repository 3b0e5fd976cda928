#include "tiff_file.h"

#include <tiffio.h>

#include <algorithm>
#include <cassert>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "file_output.h"

namespace pelimor::files {

namespace {

// libtiff writes through these callbacks into a string, so that the file itself is written
// whole by WriteFile.
struct Memory {
  std::string bytes;
  toff_t at = 0;
};

// A multi-page file reads back its last directory to link the next one.
tsize_t Read(thandle_t handle, tdata_t data, tsize_t size) {
  auto& memory = *static_cast<Memory*>(handle);
  if (memory.at >= memory.bytes.size())
    return 0;
  const auto count = std::min(static_cast<std::size_t>(size), memory.bytes.size() - memory.at);
  std::memcpy(data, memory.bytes.data() + memory.at, count);
  memory.at += count;
  return static_cast<tsize_t>(count);
}

tsize_t Write(thandle_t handle, tdata_t data, tsize_t size) {
  auto& memory = *static_cast<Memory*>(handle);
  const auto count = static_cast<std::size_t>(size);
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

int Close(thandle_t) {
  return 0;
}

toff_t Size(thandle_t handle) {
  return static_cast<Memory*>(handle)->bytes.size();
}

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
                                 std::int32_t height, std::int32_t pages) {
  assert(width > 0 && height > 0 && pages > 0 &&
         values.size() == static_cast<std::size_t>(width) * static_cast<std::size_t>(height) *
                              static_cast<std::size_t>(pages));
  Memory memory;
  TIFF* tiff = TIFFClientOpen("memory", "wl", &memory, Read, Write, Seek, Close, Size, Map, Unmap);
  bool ok = tiff != nullptr;
  if (ok) {
    const auto w = static_cast<std::uint32_t>(width);
    const auto h = static_cast<std::uint32_t>(height);
    std::vector<float> row(static_cast<std::size_t>(width));
    for (std::int32_t page = 0; ok && page < pages; ++page) {
      ok = TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, w) &&
           TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, h) &&
           TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1) &&
           TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 32) &&
           TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP) &&
           TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK) &&
           TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
           TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_NONE) &&
           TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, h);
      if (ok && pages > 1)
        ok = TIFFSetField(tiff, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE) &&
             TIFFSetField(tiff, TIFFTAG_PAGENUMBER, static_cast<std::uint16_t>(page),
                          static_cast<std::uint16_t>(pages));
      const std::size_t start = static_cast<std::size_t>(page) * w * h;
      for (std::uint32_t y = 0; ok && y < h; ++y) {
        // TIFFWriteScanline may swap bytes in place; the caller's values stay as they are.
        std::copy_n(values.begin() + static_cast<std::ptrdiff_t>(start + y * w), w, row.begin());
        ok = TIFFWriteScanline(tiff, row.data(), y, 0) == 1;
      }
      ok = ok && TIFFWriteDirectory(tiff);
    }
    TIFFClose(tiff);
  }
  if (!ok)
    throw std::runtime_error("The image could not be encoded as TIFF");
  return memory.bytes;
}

TiffPages ReadFloatTiffPages(const std::string& path) {
  TIFFSetWarningHandler(nullptr);
  TIFFSetErrorHandler(nullptr);
  TIFF* tiff = TIFFOpen(path.c_str(), "r");
  if (tiff == nullptr)
    throw std::runtime_error("it is not a TIFF file that libtiff can read");
  TiffPages result;
  std::string failure;
  do {
    std::uint32_t w = 0, h = 0;
    std::uint16_t bits = 0, format = SAMPLEFORMAT_UINT, samples = 1, planar = PLANARCONFIG_CONTIG;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
    const std::string page = "page " + std::to_string(result.pages + 1);
    if (format != SAMPLEFORMAT_IEEEFP || (bits != 32 && bits != 64) || samples != 1) {
      failure = page + " does not hold one channel of 32- or 64-bit floats";
      break;
    }
    if (w == 0 || h == 0 || w > 65536 || h > 65536) {
      failure = page + " is " + std::to_string(w) + " x " + std::to_string(h) +
                " pixels, not 1 to 65536 either way";
      break;
    }
    if (result.pages == 0) {
      result.width = std::int32_t(w);
      result.height = std::int32_t(h);
    } else if (std::int32_t(w) != result.width || std::int32_t(h) != result.height) {
      failure = page + " is " + std::to_string(w) + " x " + std::to_string(h) + ", not " +
                std::to_string(result.width) + " x " + std::to_string(result.height);
      break;
    }
    if (result.pages >= 65536) {
      failure = "it has more than 65536 pages";
      break;
    }
    std::vector<unsigned char> line(static_cast<std::size_t>(TIFFScanlineSize(tiff)));
    if (line.size() < std::size_t(w) * (bits / 8)) {
      failure = page + " cannot be read by lines";
      break;
    }
    for (std::uint32_t y = 0; y < h && failure.empty(); ++y) {
      if (TIFFReadScanline(tiff, line.data(), y, 0) != 1) {
        failure = page + ", row " + std::to_string(y + 1) + " cannot be read";
        break;
      }
      for (std::uint32_t x = 0; x < w; ++x) {
        if (bits == 32) {
          float v;
          std::memcpy(&v, line.data() + 4 * x, 4);
          result.values.push_back(v);
        } else {
          double v;
          std::memcpy(&v, line.data() + 8 * x, 8);
          result.values.push_back(v);
        }
      }
    }
    ++result.pages;
  } while (failure.empty() && TIFFReadDirectory(tiff));
  TIFFClose(tiff);
  if (!failure.empty())
    throw std::runtime_error(failure);
  return result;
}

void WriteFloatTiff(std::span<const float> values, std::int32_t width, std::int32_t height,
                    const std::string& path) {
  WriteFile(path, EncodeFloatTiff(values, width, height));
}

}  // namespace pelimor::files
