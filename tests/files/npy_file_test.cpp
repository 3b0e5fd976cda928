/*
 * Checks the .npy encoders and parsers against bytes laid out by hand and against each other. The
 * first suite handles float64 matrices through EncodeNpy and ParseNpy; WithHeader and Doubles
 * build files for it with layouts, versions and faults chosen by each test. The second suite
 * handles arrays of more dimensions in either precision, where ParseNpyArrayHeader must run first
 * because its layout tells DecodeNpyArrayValues what to read and where the values start. Refusals
 * are compared by their message where the reason matters.
 */
#include "files/npy_file.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace pelimor::files {
namespace {

// numpy.save(f, numpy.array([[1.0, -2.5]])), byte for byte.
TEST(NpyFileTest, EncodesAsNumpySaves) {
  const std::vector<double> values = {1.0, -2.5};
  const std::string bytes = EncodeNpy(values, 1, 2);
  const std::string header = "{'descr': '<f8', 'fortran_order': False, 'shape': (1, 2), }";
  // The length byte 0x76 is 118: 10 bytes of magic, version and length plus 118 of header make
  // 128, a multiple of 64. Spaces fill the header and its newline counts in the 118. The explicit
  // length 8 keeps the zero byte in the literal.
  std::string expected = std::string("\x93NUMPY\x01\x00", 8) + "\x76" + std::string(1, '\0') +
                         header + std::string(118 - header.size() - 1, ' ') + "\n";
  // 1.0 is 0x3FF0000000000000 and -2.5 is 0xC004000000000000, each stored lowest byte first.
  expected += std::string("\x00\x00\x00\x00\x00\x00\xf0\x3f", 8);
  expected += std::string("\x00\x00\x00\x00\x00\x00\x04\xc0", 8);
  EXPECT_EQ(bytes, expected);
  EXPECT_EQ((bytes.size() - 16) % 64, 0u);
}

TEST(NpyFileTest, EveryDoubleComesBackExactly) {
  const std::vector<double> values = {0.0,
                                      -0.0,
                                      0.1,
                                      std::numeric_limits<double>::denorm_min(),
                                      std::numeric_limits<double>::max(),
                                      std::numeric_limits<double>::infinity(),
                                      -std::numeric_limits<double>::infinity(),
                                      std::nan("")};
  const NpyMatrix m = ParseNpy(EncodeNpy(values, 2, 4));
  EXPECT_EQ(m.rows, 2);
  EXPECT_EQ(m.columns, 4);
  ASSERT_EQ(m.values.size(), values.size());
  // Compares bits, because == would take -0.0 for 0.0 and would never accept a NaN.
  for (std::size_t j = 0; j < values.size(); ++j)
    EXPECT_EQ(std::bit_cast<std::uint64_t>(m.values[j]), std::bit_cast<std::uint64_t>(values[j]));
  // A matrix without rows has no values, yet its column count must survive through the shape.
  EXPECT_EQ(ParseNpy(EncodeNpy({}, 0, 3)).columns, 3);
}

// Version 1 states the header length in 2 bytes, later versions in 4, lowest byte first. Only the
// lowest byte is filled here, so the header must stay under 256 characters. No padding is added,
// so the parser also meets headers that are not aligned.
std::string WithHeader(const std::string& header, std::string data, char major = 1) {
  std::string bytes = std::string("\x93NUMPY", 6) + major + '\0';
  if (major == 1) {
    bytes += static_cast<char>(header.size());
    bytes += '\0';
  } else {
    bytes += static_cast<char>(header.size());
    bytes += std::string(3, '\0');
  }
  return bytes + header + data;
}

// Takes the bits from the lowest byte up and fills each group of 8 from the front, or from the
// back for big-endian: 0.5 ends in e0 3f in the first case and starts with 3f e0 in the second.
std::string Doubles(std::vector<double> values, bool big = false) {
  std::string bytes;
  for (const double v : values) {
    auto bits = std::bit_cast<std::uint64_t>(v);
    std::string one(8, '\0');
    for (int j = 0; j < 8; ++j, bits >>= 8)
      one[big ? 7 - j : j] = static_cast<char>(bits & 0xff);
    bytes += one;
  }
  return bytes;
}

TEST(NpyFileTest, ReadsFortranOrderBigEndianAndLaterVersions) {
  // Column by column: [[1, 2, 3], [4, 5, 6]].
  const NpyMatrix fortran = ParseNpy(WithHeader(
      "{'descr': '<f8', 'fortran_order': True, 'shape': (2, 3), }\n", Doubles({1, 4, 2, 5, 3, 6})));
  // The parser hands out rows whatever the file's order: the 2 of row 0, column 1 is stored third,
  // at 1 * 2 + 0 = 2, and comes back second.
  EXPECT_EQ(fortran.values, (std::vector<double>{1, 2, 3, 4, 5, 6}));
  const NpyMatrix big =
      ParseNpy(WithHeader("{\"descr\": \">f8\", \"shape\": (1,2), "
                          "\"fortran_order\": False}\n",
                          Doubles({0.5, -7}, true), 2));
  EXPECT_EQ(big.values, (std::vector<double>{0.5, -7}));
}

// A key given twice counts with its last value, as numpy.load reads it.
TEST(NpyFileTest, ARepeatedKeyTakesItsLastValue) {
  // Both earlier values would make the parse fail: (9, 9) needs 81 values where 2 are given, and
  // '<i8' is refused.
  const NpyMatrix m = ParseNpy(
      WithHeader("{'descr': '<i8', 'fortran_order': False, 'shape': (9, 9), 'shape': (1, 2), "
                 "'descr': '<f8', }\n",
                 Doubles({3, 4})));
  EXPECT_EQ(m.rows, 1);
  EXPECT_EQ(m.columns, 2);
  EXPECT_EQ(m.values, (std::vector<double>{3, 4}));
}

TEST(NpyFileTest, RefusesWhatIsNotAFloatMatrix) {
  const std::string ok = "'fortran_order': False, ";
  // Two cases probe different overflows. 99999999999 fits in 64 bits but its square, about 1e22,
  // does not, so the size must not wrap round and seem to fit. 99999999999999999999 does not fit
  // by itself and gets its own message.
  const struct {
    std::string bytes;
    std::string message;
  } cases[] = {
      {"angle,0,1\n", "not a NumPy .npy file"},
      {std::string("\x93NUMPY\x01", 7), "the file ends inside its header"},
      {WithHeader("{'descr': '<f8', " + ok + "'shape': (2, 2), }", Doubles({1, 2, 3})),
       "the file ends before the (2, 2) values its header states"},
      {WithHeader("{'descr': '<i8', " + ok + "'shape': (1, 1), }", Doubles({1})),
       "the array holds int64, not float64"},
      {WithHeader("{'descr': '<f8', " + ok + "'shape': (2, 2, 2), }", Doubles({})),
       "the array has 3 dimensions; a matrix has 2"},
      {WithHeader("{'descr': '<f8', " + ok + "'shape': (4,), }", Doubles({1, 2, 3, 4})),
       "the array has 1 dimensions; a matrix has 2"},
      {WithHeader("{'descr': '<f8', " + ok + "'shape': (99999999999, 99999999999), }", ""),
       "the file ends before the (99999999999, 99999999999) values its header states"},
      {WithHeader("{'descr': '<f8', " + ok + "'shape': (99999999999999999999, 1), }", ""),
       "the shape is too large: (99999999999999999999, 1)"},
      {WithHeader("{'descr': '<f8', " + ok + "'shape': (2, x), }", ""),
       "the shape is not a tuple of counts: (2, x)"},
      {WithHeader("{'descr': '<f8', 'shape': (1, 1), }", Doubles({1})),
       "the header has no 'fortran_order'"},
      {WithHeader("{'descr': '<f8', " + ok + "'shape': (1, 1), }", Doubles({1}), 4),
       "the .npy version 4 is not known"},
  };
  for (const auto& c : cases) {
    try {
      ParseNpy(c.bytes);
      ADD_FAILURE() << "no error for " << c.message;
    } catch (const NpyError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

}  // namespace
}  // namespace pelimor::files

namespace pelimor::files {
namespace {

TEST(NpyArrayTest, VolumesOfEitherPrecisionReadBackAsWritten) {
  const std::vector<std::int64_t> shape{2, 3, 4};
  std::vector<double> values(24);
  for (std::size_t j = 0; j < values.size(); ++j)
    values[j] = 0.1 * double(j) - 1;
  for (const bool single : {false, true}) {
    std::vector<float> floats(values.begin(), values.end());
    const std::string bytes =
        single ? EncodeNpyArray(floats, shape) : EncodeNpyArray(values, shape);
    // The header part fills whole blocks of 64 bytes, so the remainder comes from the data: 24 * 4
    // = 96 leaves 32 for floats, 24 * 8 = 192 leaves 0 for doubles.
    EXPECT_EQ(bytes.size() % 64, (24 * (single ? 4u : 8u)) % 64);
    const NpyArrayLayout layout = ParseNpyArrayHeader(bytes);
    EXPECT_EQ(layout.shape, shape);
    EXPECT_EQ(layout.single, single);
    EXPECT_EQ(layout.dataOffset % 64, 0u);
    std::vector<double> back(24);
    DecodeNpyArrayValues(layout, std::string_view(bytes).substr(layout.dataOffset), back);
    // Single precision rounds a value such as -0.9, so the expected number takes the same trip
    // through float; double must come back exactly.
    for (std::size_t j = 0; j < 24; ++j)
      EXPECT_EQ(back[j], single ? double(float(values[j])) : values[j]) << j;
  }
  // The matrix writer's bytes are the array writer's of two dimensions.
  EXPECT_EQ(EncodeNpy(std::span(values).first(12), 3, 4),
            EncodeNpyArray(std::span(values).first(12), std::vector<std::int64_t>{3, 4}));
}

TEST(NpyArrayTest, OtherTypesAndFortranVolumesAreRefused) {
  std::string bytes =
      EncodeNpyArray(std::vector<double>(8, 1.0), std::vector<std::int64_t>{2, 2, 2});
  std::string fortran = bytes;
  // The blank after "True" keeps the header's length, so the refusal is due to the order and not
  // to a shifted header. ParseNpy does accept this order for matrices.
  fortran.replace(fortran.find("False"), 5, "True ");
  EXPECT_THROW(ParseNpyArrayHeader(fortran), NpyError);
  std::string ints = bytes;
  ints.replace(ints.find("<f8"), 3, "<i8");
  try {
    ParseNpyArrayHeader(ints);
    ADD_FAILURE();
  } catch (const NpyError& e) {
    EXPECT_STREQ(e.what(), "the array holds int64, not float64 or float32");
  }
}

}  // namespace
}  // namespace pelimor::files
