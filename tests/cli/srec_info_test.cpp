// SPDX-License-Identifier: GPL-2.0-or-later
// The `srec` sub-command: record counts, merged ranges with their CRC-32, and
// every fault of a file, checked on fixtures and against srecord's tools.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "cli/srec_info.h"
#include "srec/crc32.h"
#include "srec/image.h"
#include "tests/cli/json_check.h"
#include "tests/cli/srec_fixture.h"

namespace zz {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::S1;
using testing::S2;
using testing::S3;
using testing::S5;
using testing::Join;
using testing::WithChecksum;

// Gives the eight upper-case digits, padded with zeros, that the expected reports below are built
// from; the ninth char holds the terminator. A CRC of 0x1A2B thus reads "00001A2B".
std::string CrcHex(const std::vector<std::uint8_t>& bytes) {
  char hex[9];
  std::snprintf(hex, sizeof hex, "%08X", Crc32(bytes.data(), bytes.size()));
  return hex;
}

// Each test gets its own directory, named after the process id and the test, so test processes
// running side by side don't overwrite or remove each other's files.
class SrecInfoFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("zz_srec_info_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Binary mode keeps the line ends exactly as the test passes them, "\r\n" included. The
  // temporary stream is closed at the end of its statement, so the file is complete before its
  // path is returned.
  fs::path Write(const std::string& name, const std::string& text) {
    const fs::path p = dir_ / name;
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }
  fs::path dir_;
};

// Comes out as "S9030000FC": count 3 for two address bytes and the checksum, whose value is the
// complement of the sum 3.
const std::string kEnd = testing::Record('9', 0, 2, {});

// Pins the exit status in both output forms: 0 for a file without faults, 1 for a file that was
// read but has faults, 2 for a path that can't be read.
TEST_F(SrecInfoFiles, ExitCodesAndReports) {
  const fs::path good = Write("good.s", Join({S1(0x100, Bytes(4)), S5(1), testing::Record('9', 0x100, 2, {})}));
  const fs::path bad = Write("bad.s", Join({S1(0x100, Bytes(4)), WithChecksum(S1(0x104, Bytes(4)), '0'), kEnd}));
  // Cut off at a line boundary: no count record, no end record.
  const fs::path cut = Write("cut.s", Join({S1(0x100, Bytes(4)), S1(0x104, Bytes(4))}));

  std::ostringstream out, err;
  EXPECT_EQ(RunSrecInfo(good.string(), false, out, err), 0);
  EXPECT_NE(out.str().find("0x00000100 - 0x00000103  4 bytes  CRC-32 "), std::string::npos) << out.str();
  EXPECT_NE(out.str().find("no errors"), std::string::npos) << out.str();
  EXPECT_TRUE(err.str().empty());

  // The stream keeps its text from run to run, so it is emptied here; otherwise the searches below
  // could match the previous report.
  out.str("");
  EXPECT_EQ(RunSrecInfo(bad.string(), false, out, err), 1);
  EXPECT_NE(out.str().find("1 error:\n  line 2: checksum error"), std::string::npos) << out.str();

  out.str("");
  EXPECT_EQ(RunSrecInfo(bad.string(), true, out, err), 1);
  EXPECT_TRUE(testing::JsonSyntax::Valid(out.str())) << out.str();
  // JSON gives addresses in decimal: 256 to 259 is 0x100 to 0x103. The record with the bad
  // checksum adds no bytes, or the range would run on to 263.
  EXPECT_NE(out.str().find("\"ranges\":[{\"first\":256,\"last\":259,\"bytes\":4,"), std::string::npos) << out.str();
  EXPECT_NE(out.str().find("\"errors\":[{\"line\":2,\"kind\":\"checksum\""), std::string::npos) << out.str();

  out.str("");
  EXPECT_EQ(RunSrecInfo(cut.string(), false, out, err), 1);
  // There is no line to blame for a missing end record, so the fault carries the number of the
  // file's last line, here 2.
  EXPECT_NE(out.str().find("1 error:\n  line 2: no end record (S7, S8 or S9) after the data"), std::string::npos)
      << out.str();
  out.str("");
  EXPECT_EQ(RunSrecInfo(cut.string(), true, out, err), 1);
  EXPECT_NE(out.str().find("\"errors\":[{\"line\":2,\"kind\":\"no-end-record\""), std::string::npos) << out.str();

  // A missing file and a directory both count as unreadable: the reason goes to the error stream
  // after the path, and no partial report is printed.
  for (const fs::path& unreadable : {dir_ / "missing.s", dir_}) {
    out.str("");
    err.str("");
    EXPECT_EQ(RunSrecInfo(unreadable.string(), false, out, err), 2) << unreadable;
    EXPECT_TRUE(out.str().empty());
    EXPECT_NE(err.str().find(unreadable.string() + ": "), std::string::npos) << err.str();
  }
}

TEST_F(SrecInfoFiles, CountsEveryKindOfLineAndListsEveryFault) {
  std::string lower = S2(0x123456, {0xAB, 0xCD});
  std::transform(lower.begin(), lower.end(), lower.begin(), [](char ch) { return static_cast<char>(std::tolower(ch)); });
  // The transform lowers the leading S as well. It is put back so that the line tests lower-case
  // hex digits alone.
  lower[0] = 'S';
  const std::vector<std::uint8_t> rom = Bytes(250);
  // The 250 data bytes are the most an S3 record can hold: with four address bytes and the
  // checksum the count byte reaches 255. S5 counts the three data records, not the S0 header, and
  // the blank line is tallied as "not records" without being a fault.
  const fs::path sound = Write("sound.s", Join({testing::Record('0', 0, 2, {'H', 'D', 'R'}), S1(0xFFF0, Bytes(16)),
                                               lower, S3(0x00400000, rom), "", S5(3),
                                               testing::Record('9', 0, 2, {})},
                                              "\r\n"));
  std::ostringstream out, err;
  EXPECT_EQ(RunSrecInfo(sound.string(), false, out, err), 0) << out.str();
  // The overall CRC runs over the bytes of all ranges joined with no filler for the gaps: 16 + 2 +
  // 250 = 268 bytes.
  std::vector<std::uint8_t> all = Bytes(16);
  all.insert(all.end(), {0xAB, 0xCD});
  all.insert(all.end(), rom.begin(), rom.end());
  EXPECT_EQ(out.str(), sound.string() + "\n" +
                           "lines: 7 (S0 1, S1 1, S2 1, S3 1, S5 1, S9 1, not records 1)\n"
                           "data records: 3, data bytes: 268 (268 addresses)\n"
                           "ranges:\n"
                           "  0x0000FFF0 - 0x0000FFFF  16 bytes  CRC-32 " + CrcHex(Bytes(16)) + "\n" +
                           "  0x00123456 - 0x00123457  2 bytes  CRC-32 " + CrcHex({0xAB, 0xCD}) + "\n" +
                           "  0x00400000 - 0x004000F9  250 bytes  CRC-32 " + CrcHex(rom) + "\n" +
                           "CRC-32 of the data in address order: " + CrcHex(all) + "\nno errors\n");

  const fs::path faulty = Write("faulty.s", Join({"; a comment", S1(0x100, Bytes(4)), "S4030000FC",
                                                  S1(0x102, {7}) + "  x", S1(0x102, {7}), kEnd}));
  out.str("");
  EXPECT_EQ(RunSrecInfo(faulty.string(), true, out, err), 1);
  EXPECT_TRUE(testing::JsonSyntax::Valid(out.str())) << out.str();
  for (const char* kind : {"{\"line\":1,\"kind\":\"not-a-record\"", "{\"line\":3,\"kind\":\"unknown-type\"",
                           "{\"line\":4,\"kind\":\"trailing-characters\"", "{\"line\":5,\"kind\":\"overlap\""}) {
    EXPECT_NE(out.str().find(kind), std::string::npos) << kind << "\n" << out.str();
  }
  // With no lines at all, the message has no "line N:" prefix, yet the status is still 1, not 2.
  const fs::path empty = Write("empty.s", "");
  out.str("");
  EXPECT_EQ(RunSrecInfo(empty.string(), false, out, err), 1);
  EXPECT_NE(out.str().find("1 error:\n  no data record (the file is empty)\n"), std::string::npos) << out.str();
}

TEST_F(SrecInfoFiles, JsonEscapesTheFileName) {
  const fs::path odd = Write("odd \"name\"\\.s", Join({S1(0, Bytes(1)), kEnd}));
  std::ostringstream out, err;
  EXPECT_EQ(RunSrecInfo(odd.string(), true, out, err), 0);
  EXPECT_TRUE(testing::JsonSyntax::Valid(out.str())) << out.str();
  // Without the C++ escapes, the text looked for is odd \"name\"\\.s, with each quote and the
  // backslash escaped once.
  EXPECT_NE(out.str().find("odd \\\"name\\\"\\\\.s"), std::string::npos) << out.str();
}

// --- agreement with srecord --------------------------------------------------

bool HaveSrecord() { return std::system("command -v srec_cat >/dev/null 2>&1 && command -v srec_info >/dev/null 2>&1") == 0; }

std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The "Data:" ranges that srecord's srec_info prints, inclusive: "LO - HI"
// pairs of hex numbers from the "Data:" line on.
std::vector<std::pair<std::uint32_t, std::uint32_t>> SrecordRanges(const std::string& report) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges;
  const std::size_t data = report.find("Data:");
  if (data == std::string::npos) return ranges;
  // Skipping the five characters of "Data:" lets a range on that same line parse like those below
  // it: "0100 - 0103" gives {0x100, 0x103}. Lines without a dash as second word are passed over.
  std::istringstream in(report.substr(data + 5));
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string lo, dash, hi;
    if (!(words >> lo >> dash >> hi) || dash != "-") continue;
    ranges.emplace_back(static_cast<std::uint32_t>(std::stoul(lo, nullptr, 16)),
                        static_cast<std::uint32_t>(std::stoul(hi, nullptr, 16)));
  }
  return ranges;
}

TEST_F(SrecInfoFiles, AgreesWithSrecordOnRandomFiles) {
  if (!HaveSrecord()) GTEST_SKIP() << "srec_cat/srec_info (Debian package srecord) are not installed";
  struct Case {
    int address_length;  // 2: S1, 3: S2, 4: S3
    int block;           // data bytes per record
    std::uint64_t base;  // first block starts at or above this
    bool count_record;
  };
  const Case cases[] = {
      {2, 16, 0x0000, true},        {2, 250, 0x1000, false},    {3, 1, 0x0F0000, true},
      {3, 37, 0x800000, true},      {4, 32, 0x00400000, false}, {4, 250, 0xFFFE0000, true},
  };
  // The fixed seed makes every run build the same files, so a failing case can be repeated. Adding
  // or reordering calls to gen changes all the blocks after that point.
  std::mt19937 gen(20240611);
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE("case " + std::to_string(n));
    // Several separate blocks, some touching the one before.
    std::ostringstream cmd;
    cmd << "srec_cat";
    // Kept in 64 bits because the cursor is an exclusive end, which may reach 2^32 in the
    // four-byte cases.
    std::uint64_t cursor = c.base;
    const int blocks = 3 + static_cast<int>(gen() % 4);
    for (int b = 0; b < blocks; ++b) {
      // About one block in three starts right where the last one ended, so the two must be merged
      // into one range.
      const std::uint64_t gap = gen() % 3 == 0 ? 0 : 1 + gen() % 3000;
      const std::size_t size = 1 + gen() % 2000;
      cursor += gap;
      std::vector<std::uint8_t> bytes(size);
      for (auto& v : bytes) v = static_cast<std::uint8_t>(gen());
      const fs::path bin = dir_ / ("b" + std::to_string(b) + ".bin");
      std::ofstream(bin, std::ios::binary)
          .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(size));
      cmd << " " << bin << " -binary -offset " << cursor;
      cursor += size;
    }
    // Equality is allowed since the cursor is one past the last byte: with two address bytes,
    // 65536 means the last byte is at 0xFFFF.
    ASSERT_LE(cursor, std::uint64_t{1} << (8 * c.address_length));
    const fs::path srec = dir_ / ("case" + std::to_string(n++) + ".s");
    // A start address, so that the file has its end record.
    cmd << " -execution-start-address=0 -o " << srec << " -motorola -address-length=" << c.address_length
        << " -output-block-size=" << c.block << (c.count_record ? "" : " -disable=data-count");
    ASSERT_EQ(std::system(cmd.str().c_str()), 0) << cmd.str();

    const SrecImage ours = SrecImage::FromText(Slurp(srec));
    // Stops here on a fault, as the comparisons below only mean something for a file read in full.
    ASSERT_TRUE(ours.Clean()) << ours.FirstFault()->message;

    const fs::path report = dir_ / "info.txt";
    const std::string info = "srec_info " + srec.string() + " > " + report.string() + " 2>&1";
    ASSERT_EQ(std::system(info.c_str()), 0) << info;
    const auto theirs = SrecordRanges(Slurp(report));
    std::vector<std::pair<std::uint32_t, std::uint32_t>> mine;
    for (const SrecRange& r : ours.Ranges()) mine.emplace_back(r.first, r.last);
    // Compares order as well as values, so both sides must list their ranges in the same sequence.
    EXPECT_EQ(mine, theirs) << Slurp(report);

    for (const SrecRange& r : ours.Ranges()) {
      const fs::path cut = dir_ / "range.bin";
      std::ostringstream crop;
      // The crop's upper bound is exclusive, so 0x100 to 0x103 becomes "-crop 256 260". Widening
      // before adding 1 keeps a last address of 0xFFFFFFFF from wrapping to 0. The negative offset
      // moves the range to address 0, so the binary file doesn't begin with filler up to its first
      // address.
      crop << "srec_cat " << srec << " -motorola -crop " << r.first << " " << std::uint64_t{r.last} + 1
           << " -offset -" << r.first << " -o " << cut << " -binary";
      ASSERT_EQ(std::system(crop.str().c_str()), 0) << crop.str();
      const std::string bytes = Slurp(cut);
      EXPECT_EQ(bytes.size(), r.Size());
      EXPECT_EQ(Crc32(bytes), r.crc32) << crop.str();
    }
  }
}

}  // namespace
}  // namespace zz
