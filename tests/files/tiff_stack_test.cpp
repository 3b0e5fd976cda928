// Multi-page stacks: float pages written and read back bit for bit, integer stacks in their
// own type, and files that are not stacks refused with the reason.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <bit>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tiff_file.h"
#include "tiff_stack.h"

namespace pelimor::files {
namespace {

// Writes TIFF files into a scratch directory and checks what ReadTiffStack makes of them. The
// fixture supplies paths and writes raw bytes; the tests fill the files through
// EncodeFloatTiffPages, libtiff itself or plain text, then look at the returned stack or the
// TiffStackError. The directory name carries the process id, so parallel runs keep apart, and
// TearDown builds the same name again to delete it after each test.
class TiffStackTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) {
    const auto dir = std::filesystem::temp_directory_path() /
                     ("pelimor_tiff_stack_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    return (dir / name).string();
  }
  static void Write(const std::string& path, const std::string& bytes) {
    // The temporary stream closes at the end of this statement, so the file is complete before a
    // test reads it.
    std::ofstream(path, std::ios::binary) << bytes;
  }
  void TearDown() override {
    std::filesystem::remove_all(std::filesystem::temp_directory_path() /
                                ("pelimor_tiff_stack_" + std::to_string(::getpid())));
  }
};

TEST_F(TiffStackTest, FloatPagesComeBackBitForBit) {
  std::vector<float> values;
  // Starts one float step above 1 and climbs 977 steps at a time, so all 60 values lie between 1
  // and 1.007 and differ only in low mantissa bits.
  for (int j = 0; j < 3 * 4 * 5; ++j)
    values.push_back(std::bit_cast<float>(0x3f800001u + std::uint32_t(j) * 977u));
  const std::string path = Path("pages.tif");
  Write(path, EncodeFloatTiffPages(values, 5, 4, 3));
  const TiffStack stack = ReadTiffStack(path);
  EXPECT_EQ(stack.pages, 3);
  EXPECT_EQ(stack.rows, 4);
  EXPECT_EQ(stack.columns, 5);
  EXPECT_EQ(stack.dtype, "<f4");
  const std::vector<double> read = stack.Values();
  ASSERT_EQ(read.size(), values.size());
  for (std::size_t j = 0; j < values.size(); ++j)
    EXPECT_EQ(read[j], double(values[j])) << j;
}

TEST_F(TiffStackTest, IntegerPagesKeepTheirType) {
  const std::string path = Path("counts.tif");
  TIFF* tiff = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(tiff, nullptr);
  for (std::uint16_t page = 0; page < 2; ++page) {
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, 3);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, 2);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    for (std::uint32_t row = 0; row < 2; ++row) {
      // The first sample tells page and row: 0 and 1, then 100 and 101. 65535 would come back as
      // -1 if read as signed.
      std::uint16_t line[3] = {std::uint16_t(page * 100 + row), 65535, 7};
      TIFFWriteScanline(tiff, line, row, 0);
    }
    TIFFWriteDirectory(tiff);
  }
  TIFFClose(tiff);
  const TiffStack stack = ReadTiffStack(path);
  EXPECT_EQ(stack.dtype, "<u2");
  EXPECT_EQ(stack.Values(),
            (std::vector<double>{0, 65535, 7, 1, 65535, 7, 100, 65535, 7, 101, 65535, 7}));
}

TEST_F(TiffStackTest, WhatIsNotAStackIsRefusedWithTheReason) {
  const std::string text = Path("text.tif");
  Write(text, "not a TIFF at all");
  EXPECT_THROW(ReadTiffStack(text), TiffStackError);
  const std::string full = Path("full.tif");
  const std::vector<float> values(2 * 8 * 8, 1.5f);
  const std::string bytes = EncodeFloatTiffPages(values, 8, 8, 2);
  Write(full, bytes.substr(0, bytes.size() / 2));  // the second page cut off
  EXPECT_THROW(ReadTiffStack(full), TiffStackError);
  try {
    // Path creates the directory but not the file. The exception is caught by hand because its
    // message is checked too.
    ReadTiffStack(Path("missing.tif"));
    FAIL();
  } catch (const TiffStackError& e) {
    EXPECT_NE(std::string(e.what()).find("missing.tif"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace pelimor::files
