// SPDX-License-Identifier: GPL-2.0-or-later
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "srec/sxfile.h"

namespace zz {
namespace {

namespace fs = std::filesystem;

// Gives each test one file, path_, to write and read. The path is set when the fixture object is
// made, and GoogleTest makes a new one for each test, so the test's name is already known.
class SrecFile : public ::testing::Test {
 protected:
  fs::path Write(const std::string& text) {
    // The temporary stream is closed at the end of this statement, so the text is in the file
    // before the path is returned. Each call replaces the old contents, which lets the loops below
    // use one file for all their cases.
    std::ofstream(path_, std::ios::binary) << text;
    return path_;
  }
  std::string Read() const {
    std::ifstream in(path_, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  void TearDown() override { fs::remove(path_); }
  fs::path path_ = fs::temp_directory_path() /
                   ("zz_srec_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".s");
};

struct Record {
  std::uint32_t address;
  std::vector<std::uint8_t> data;
};

// Reads records until -1; returns them and the reader for its state.
std::vector<Record> ReadAll(SXFILE_T& f, int* last_length = nullptr) {
  std::vector<Record> out;
  std::uint32_t address = 0;
  // No record can have the length -7. It is set again after each record, so if it is still there
  // at the end, the last ReadRecord call did not touch the length.
  int length = -7;
  std::uint8_t data[kMaxRecordData];
  while (f.ReadRecord(address, length, data) == 0) {
    out.push_back({address, std::vector<std::uint8_t>(data, data + length)});
    length = -7;
  }
  if (last_length != nullptr) *last_length = length;
  return out;
}

TEST_F(SrecFile, WritesTheDocumentedExamples) {
  {
    // The inner block closes the file before Read() looks at it, here and in the tests below.
    SXFILE_T f(path_.string(), std::ios::out);
    const std::uint8_t data[] = {0x12, 0x34};
    EXPECT_EQ(f.WriteRecord(0x00400000, 2, data, '3'), 0);
    EXPECT_EQ(f.WriteRecord(0, 0, nullptr, '7'), 0);
  }
  // The '7' record brings an S5 record before it that holds the number of data records, here 1.
  // The first checksum comes from 07 + 40 + 12 + 34 = 8D, whose complement is 72.
  EXPECT_EQ(Read(), "S30700400000123472\nS5030001FB\nS70500000000FA\n");
}

TEST_F(SrecFile, WritesEachTypeWithItsAddressWidth) {
  {
    SXFILE_T f(path_.string(), std::ios::out);
    // One data byte gives count 04 with the two address bytes of S1 and 05 with the three of S2,
    // since the count includes the address and the checksum.
    const std::uint8_t d[] = {0xAB};
    f.WriteRecord(0x1234, 1, d, '1');
    f.WriteRecord(0x123456, 1, d, '2');
    f.WriteRecord(0x0100, 0, nullptr, '9');
    f.WriteRecord(0x123456, 0, nullptr, '8');
  }
  // The second termination record counts the same two data records.
  EXPECT_EQ(Read(),
            "S1041234AB0A\nS205123456ABB3\nS5030002FA\nS9030100FB\nS5030002FA\nS8041234565F\n");
}

TEST_F(SrecFile, CountRecordCountsOnlyThisFile) {
  const std::uint8_t d[] = {1};
  {
    SXFILE_T first(path_.string(), std::ios::out);
    for (int i = 0; i < 3; ++i) first.WriteRecord(static_cast<std::uint32_t>(i), 1, d, '3');
  }
  {
    // Opening the same path for output replaces the first file, so the S5 record found below is
    // this writer's. A counter shared between writers would give 4 instead of 1.
    SXFILE_T second(path_.string(), std::ios::out);
    second.WriteRecord(0, 1, d, '3');
    second.WriteRecord(0, 0, nullptr, '7');
    EXPECT_EQ(second.DataRecordCount(), 1u);
  }
  EXPECT_NE(Read().find("S5030001FB\n"), std::string::npos);
}

// The count is one byte and covers address, data and checksum. S3 leaves 255 - 4 - 1 = 250 data
// bytes and S1 leaves 255 - 2 - 1 = 252, so one more in either must be refused.
TEST_F(SrecFile, RefusesARecordTooLongForItsCount) {
  SXFILE_T f(path_.string(), std::ios::out);
  std::vector<std::uint8_t> d(253, 0);
  EXPECT_EQ(f.WriteRecord(0, 250, d.data(), '3'), 0);
  EXPECT_EQ(f.WriteRecord(0, 251, d.data(), '3'), -1);
  EXPECT_EQ(f.WriteRecord(0, 252, d.data(), '1'), 0);
  EXPECT_EQ(f.WriteRecord(0, 253, d.data(), '1'), -1);
}

TEST_F(SrecFile, ReadsDataRecordsOfEveryWidth) {
  // The S0 header is passed over and not returned, so the first record read is the S1. In the last
  // S3 the count 05 is used up by four address bytes and the checksum.
  Write("S00600004844521B\nS1041234AB0A\r\nS205123456abb3\nS30700400000123472\nS30500400000BA\nS9030000FC\n");
  SXFILE_T f(path_.string(), std::ios::in);
  ASSERT_EQ(f.StreamFailed(), 0);
  const auto recs = ReadAll(f);
  ASSERT_EQ(recs.size(), 4u);
  EXPECT_EQ(recs[0].address, 0x1234u);  // CR before LF ignored
  EXPECT_EQ(recs[0].data, std::vector<std::uint8_t>{0xAB});
  EXPECT_EQ(recs[1].address, 0x123456u);  // lower-case digits accepted
  EXPECT_EQ(recs[1].data, std::vector<std::uint8_t>{0xAB});
  EXPECT_EQ(recs[2].address, 0x00400000u);
  EXPECT_EQ(recs[2].data, (std::vector<std::uint8_t>{0x12, 0x34}));
  EXPECT_TRUE(recs[3].data.empty());  // count 5: no data
  EXPECT_FALSE(f.Failed());
}

TEST_F(SrecFile, EndOfDataCases) {
  struct Case {
    const char* name;
    const char* text;
    std::size_t records;
    int last_length;  // -7: untouched
  };
  // S7 and S5 end the reading and set the length to 0, and the data records after them are not
  // returned. In the other cases, S9 among them, the length is left as it was. None of these ends
  // counts as a failure.
  const Case cases[] = {
      {"header and S9 only", "S00600004844521B\nS9030000FC\n", 0, -7},
      {"S7 ends the data", "S30700400000123472\nS70500000000FA\nS30700400000123472\n", 1, 0},
      {"S5 ends the data", "S5030001FB\nS30700400000123472\n", 0, 0},
      {"last line without LF", "S30700400000123472", 1, -7},
      {"empty file", "", 0, -7},
  };
  for (const Case& c : cases) {
    Write(c.text);
    SXFILE_T f(path_.string(), std::ios::in);
    int last = 0;
    EXPECT_EQ(ReadAll(f, &last).size(), c.records) << c.name;
    EXPECT_EQ(last, c.last_length) << c.name;
    EXPECT_FALSE(f.Failed()) << c.name;
  }
}

TEST_F(SrecFile, DamagedDataLinesAreErrorsNotTheEnd) {
  const std::string long_line = "S0" + std::string(600, '0');
  struct Case {
    std::string text;
    SrecError error;
    long line;
  };
  const Case cases[] = {
      {"S30700400000123472\nS30700400000123473\n", SrecError::kChecksum, 2},
      {"S30700400000123472\nS3070040000012G472\n", SrecError::kBadHex, 2},
      {"S304004000\n", SrecError::kBadCount, 1},          // count below address + checksum
      {"S30700400000\n", SrecError::kBadCount, 1},        // line shorter than its count
      {"S0030000FC\n" + long_line + "\n", SrecError::kLineTooLong, 2},
  };
  for (const Case& c : cases) {
    Write(c.text);
    SXFILE_T f(path_.string(), std::ios::in);
    ReadAll(f);
    // Only the first 40 characters go into the message, to keep the 602 of the long line out of
    // it.
    EXPECT_TRUE(f.Failed()) << c.text.substr(0, 40);
    EXPECT_EQ(f.Error(), c.error) << c.text.substr(0, 40);
    EXPECT_EQ(f.ErrorLine(), c.line) << c.text.substr(0, 40);
  }
}

TEST_F(SrecFile, LongestLegalLineIsRead) {
  // S3 with count 0xFF: 514 characters, and a CR after it.
  std::string line = "S3FF00001000";
  // The sum starts with the count FF and the one address byte that is not zero, 10.
  unsigned sum = 0xFF + 0x10;
  for (int i = 0; i < 250; ++i) {
    line += "A5";
    sum += 0xA5;
  }
  char cs[3];
  // The checksum is the low byte of the complement: the sum is 41521, or 0xA231, so the line ends
  // in CE.
  std::snprintf(cs, sizeof cs, "%02X", ~sum & 0xFF);
  line += cs;
  // 2 characters for the type, 2 for the count, 8 for the address, 500 for the data and 2 for the
  // checksum.
  ASSERT_EQ(line.size(), 514u);
  Write(line + "\r\n");
  SXFILE_T f(path_.string(), std::ios::in);
  const auto recs = ReadAll(f);
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].data.size(), 250u);
  EXPECT_FALSE(f.Failed());
}

TEST(SrecOpen, MissingFileFailsClearly) {
  SXFILE_T f("/nonexistent/dir/mx.rom", std::ios::in);
  EXPECT_EQ(f.StreamFailed(), 1);
  std::uint32_t a = 0;
  int n = 0;
  std::uint8_t d[kMaxRecordData];
  // The return value is the same -1 as at the end of the data, so a caller has to ask Failed() to
  // notice a file that was not opened.
  EXPECT_EQ(f.ReadRecord(a, n, d), -1);
  EXPECT_TRUE(f.Failed());
  EXPECT_EQ(f.Error(), SrecError::kOpen);
}

TEST(HexDecoders, Table) {
  EXPECT_EQ(HexToU8("7f"), 0x7F);
  // A bad digit gives 0, the same as a true zero, so the result alone cannot show the error.
  EXPECT_EQ(HexToU8("G1"), 0);      // bad digit
  EXPECT_EQ(HexToU8("12", 2), 0);   // n above 1
  EXPECT_EQ(HexToU32("DEADbeef"), 0xDEADBEEFu);
  // The second argument counts bytes, not digits: 2 takes all four digits of "0012". Five bytes do
  // not fit in 32 bits and give 0.
  EXPECT_EQ(HexToU32("0012", 2), 0x12u);
  EXPECT_EQ(HexToU32("00000000AA", 5), 0u);
  EXPECT_EQ(HexToU32("12x45678"), 0u);
  EXPECT_EQ(HexPair("A5"), 0xA5);
  // 'a' - 55 is 42, and 42 * 16 + 5 is 0x2A5; the cast keeps the low byte, so the value expected
  // here is 0xA5.
  EXPECT_EQ(HexPair("a5"), static_cast<std::uint8_t>(('a' - 55) * 16 + 5));  // only upper case decodes right
  EXPECT_EQ(Hex8ToU32("00C04020"), 0x00C04020u);
}

}  // namespace
}  // namespace zz
