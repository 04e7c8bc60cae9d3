// SPDX-License-Identifier: GPL-2.0-or-later
// The stored form of a monitor image text and the statistics taken from it.
#include <gtest/gtest.h>

#include <string>

#include "images/image_stats.h"
#include "srec/crc32.h"
#include "tests/cli/srec_fixture.h"

namespace zz {
namespace {

using testing::Bytes;
using testing::S3;
using testing::S5;

constexpr char kHeader[] = "S00600004844521B";
// The end record is 14 characters long: type, count 05, a zero address and checksum FA, the
// complement of 05. The offset in the "text after the end" case counts on that length.
constexpr char kEnd[] = "S70500000000FA";

// A 68k-style image: header, two runs out of address order, a short last
// record, count and end.
std::string Image68k() {
  // The first two records join up, since 0x4901C6 + 15 = 0x4901D5. The lowest address comes last
  // and the highest in the middle, so taking the range from the first and last records would fail.
  // The data adds up to 15 + 4 + 15 + 15 = 49 bytes.
  return kHeader + S3(0x4901C6, Bytes(15)) + S3(0x4901D5, Bytes(4, 0x40)) + S3(0x4A0000, Bytes(15, 0x80)) +
         S3(0x490000, Bytes(15, 0xC0)) + S5(4) + kEnd;
}

TEST(ImageStats, HeaderCountAndRunsOutOfOrder) {
  const std::string text = Image68k();
  const auto stats = ComputeImageStats(text);
  ASSERT_TRUE(stats) << stats.error();
  EXPECT_EQ(stats->text_length, text.size());
  EXPECT_EQ(stats->crc32, Crc32(text));
  EXPECT_EQ(stats->s3_records, 4);
  EXPECT_EQ(stats->data_bytes, 49u);
  EXPECT_EQ(stats->lowest_address, 0x490000u);
  EXPECT_EQ(stats->highest_address, 0x4A000Eu);
  EXPECT_TRUE(stats->has_header);
  EXPECT_TRUE(stats->has_count);
}

TEST(ImageStats, PlainImageWithFullRecordsAndAnEmptyOne) {
  // No header and no count record; 32 data bytes is the most a record holds,
  // and a record without data counts as a record but adds no bytes.
  const std::string text = S3(0x800, Bytes(32)) + S3(0x820, Bytes(32, 0x20)) + S3(0x2000, {}) + kEnd;
  const auto stats = ComputeImageStats(text);
  ASSERT_TRUE(stats) << stats.error();
  EXPECT_EQ(stats->s3_records, 3);
  EXPECT_EQ(stats->data_bytes, 64u);
  EXPECT_EQ(stats->lowest_address, 0x800u);
  // The last byte of the record at 0x820 is 0x83F. The empty record at 0x2000 must not widen the
  // range.
  EXPECT_EQ(stats->highest_address, 0x83Fu);
  EXPECT_FALSE(stats->has_header);
  EXPECT_FALSE(stats->has_count);
}

TEST(ImageStats, EachBrokenPropertyIsReportedWithItsPlace) {
  const std::string r1 = S3(0x800, Bytes(16));
  const std::string r2 = S3(0x810, Bytes(16, 0x10));
  std::string lower = r1;
  // Type, count and address take 2 + 2 + 8 characters, so data begins at offset 12. The change
  // upsets the checksum too, so the digit must be checked before the sum.
  lower[12] = 'a';  // first data byte 00 -> a0 in lower case
  lower[13] = '0';
  std::string bad_sum = r2;
  // Swaps the last checksum digit for one that is sure to differ and leaves the data alone.
  bad_sum.back() = bad_sum.back() == '0' ? '1' : '0';
  // Records count from 1 and offsets from 0. r1 has 46 characters (12 before the data, 32 of data,
  // 2 of checksum), so record 2 is at offset 46.
  const std::string at2 = "record 2 (offset " + std::to_string(r1.size()) + "): ";
  struct Case {
    const char* what;
    std::string text;
    std::string expect;  // part of the message
  };
  // Some entries sit right at a limit: 33 data bytes are one too many, a count of 4 can't hold
  // four address bytes and a checksum, and nine bytes from 0xFFFFFFF8 end one past 0xFFFFFFFF.
  const Case cases[] = {
      {"empty", "", "empty"},
      {"leading line end", "\n" + r1 + kEnd, "record 1 (offset 0): the text does not begin with a record"},
      {"line end between records", r1 + "\r\n" + r2 + kEnd, at2 + "byte 0x0D where the next record should begin"},
      {"blank between records", r1 + " " + r2 + kEnd, at2 + "' ' where the next record should begin"},
      {"S1 record", r1 + testing::S1(0x830, Bytes(4)) + kEnd, "S1 records do not belong"},
      {"S2 record", testing::S2(0x800, Bytes(4)) + kEnd, "S2 records do not belong"},
      {"lower-case hex", lower + kEnd, "'a' at offset 12 is not an upper-case hex digit"},
      {"lower-case count", "S3" + std::string("0a") + r1.substr(4) + kEnd, "in the count is not an upper-case"},
      {"bad checksum", r1 + bad_sum + kEnd, at2 + "checksum"},
      {"33 data bytes", S3(0x800, Bytes(33)) + kEnd, "33 data bytes (at most 32)"},
      {"count too small", std::string("S30400000000") + "FB" + kEnd, "too small"},
      {"cut off", r1 + r2.substr(0, 20), at2 + "record cut off"},
      {"cut off in the count", r1 + "S3", "cut off"},
      {"no end record", r1 + r2, "does not end with the S7 end record"},
      {"other end record", r1 + testing::Record('7', 0x800, 4, {}), "must be S70500000000FA"},
      {"text after the end", r1 + kEnd + r2, "record 3 (offset " + std::to_string(r1.size() + 14) + "): the text goes on after the S7"},
      {"wrong S3 count", kHeader + r1 + r2 + S5(3) + kEnd, "counts 3 S3 records, the text has 2"},
      {"S5 with a 24-bit field", r1 + testing::Record('5', 1, 3, {}) + kEnd, "16-bit count"},
      {"S5 not last", r1 + S5(1) + r2 + kEnd, "followed by the S7 end record"},
      {"header not first", r1 + kHeader + kEnd, "S0 header record must be the first"},
      {"no data", std::string(kEnd), "no data bytes"},
      {"data past 4 GiB", S3(0xFFFFFFF8, Bytes(9)) + kEnd, "past the 32-bit address space"},
  };
  for (const Case& c : cases) {
    const auto stats = ComputeImageStats(c.text);
    EXPECT_FALSE(stats) << c.what;
    EXPECT_NE(stats.error().find(c.expect), std::string::npos) << c.what << ": " << stats.error();
  }
}

// Counterpart of the nine-byte case above: 0xFFFFFFF8 + 7 is exactly 0xFFFFFFFF. The highest
// address is inclusive; an exclusive end would wrap to 0 in 32 bits.
TEST(ImageStats, LastByteOfTheAddressSpaceIsFine) {
  const auto stats = ComputeImageStats(S3(0xFFFFFFF8, Bytes(8)) + kEnd);
  ASSERT_TRUE(stats);
  EXPECT_EQ(stats->highest_address, 0xFFFFFFFFu);
}

}  // namespace
}  // namespace zz
