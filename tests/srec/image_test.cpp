// SPDX-License-Identifier: GPL-2.0-or-later
// The S-record image read once: every fault of a file with its line, line
// ends, the merged bytes and their CRC-32, and the rule that a file the
// verdict calls clean holds exactly the bytes its records carry.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <span>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "srec/crc32.h"
#include "srec/image.h"
#include "tests/cli/srec_fixture.h"

namespace zz {
namespace {

using testing::Bytes;
using testing::Record;
using testing::S1;
using testing::S2;
using testing::S3;
using testing::S5;
using testing::Join;
using testing::WithChecksum;

// Builds small S-record files as text, reads them back through SrecImage or DecodeSrecAt, and
// compares the result with values worked out separately. Fixture helpers make well-formed lines,
// which the cases then damage, reorder, overlap or join with other line ends. The fault tests
// reduce an image's problems to pairs of line and kind with this helper, keeping the reported
// order, so a missing, extra or misplaced fault fails the comparison. The remaining tests look at
// records, ranges, checksums and single bytes. Clean() is required first wherever the later checks
// depend on a good file.
std::vector<std::pair<long, SrecFault>> Faults(const SrecImage& image) {
  std::vector<std::pair<long, SrecFault>> got;
  for (const SrecProblem& p : image.Problems()) got.emplace_back(p.line, p.fault);
  return got;
}

TEST(SrecImageFaults, HostileFiles) {
  using F = SrecFault;
  // The two good records touch without overlapping: bytes 0 to 7 at 0x100..0x107, then 8 to 15 at
  // 0x108..0x10F. A case can therefore use both without causing a fault, and can make a conflict
  // by writing another value inside either one.
  const std::string good1 = S1(0x100, Bytes(8));
  const std::string good2 = S1(0x108, Bytes(8, 8));
  const std::string kEnd = Record('9', 0, 2, {});
  struct Case {
    const char* what;
    std::vector<std::string> lines;
    std::vector<std::pair<long, F>> faults;
  };
  const Case cases[] = {
      {"checksum", {good1, WithChecksum(good2, '0'), kEnd}, {{2, F::kChecksum}}},
      {"bad hex digit in the data", {"S1050100G10000", good1, kEnd}, {{1, F::kBadHex}}},
      {"bad hex digit in the count", {"S1x50100010000", good1, kEnd}, {{1, F::kBadHex}}},
      {"count too small for the address", {"S1020100FC", good2, kEnd}, {{1, F::kBadCount}}},
      {"line shorter than its count", {good1.substr(0, good1.size() - 4), good2, kEnd}, {{1, F::kBadCount}}},
      {"line longer than its count", {good1 + "00", good2, kEnd}, {{1, F::kBadCount}}},
      {"characters after the checksum", {good1 + ";x", good2, kEnd}, {{1, F::kTrailing}}},
      {"a word after blanks", {good1 + "  end", good2, kEnd}, {{1, F::kTrailing}}},
      {"S4 record", {good1, "S4030000FC", kEnd}, {{2, F::kUnknownType}}},
      {"S and no digit", {"Sx030000FC", good1, kEnd}, {{1, F::kUnknownType}}},
      {"a line that is not a record", {good1, "garbage", kEnd}, {{2, F::kNotRecord}}},
      {"a record indented", {" " + good1}, {{1, F::kNotRecord}, {1, F::kNoData}}},
      {"line over 515 characters", {good1, "S3FF" + std::string(514, '0'), kEnd}, {{2, F::kLineTooLong}}},
      {"S3 data past 0xFFFFFFFF", {S3(0xFFFFFFFF, Bytes(2)), good1, kEnd}, {{1, F::kAddressWrap}}},
      {"S1 data past 0xFFFF", {good1, S1(0xFFFF, Bytes(2)), kEnd}, {{2, F::kAddressWrap}}},
      {"S2 data past 0xFFFFFF", {S2(0xFFFFF0, Bytes(17))}, {{1, F::kAddressWrap}, {1, F::kNoData}}},
      {"data after S5", {good1, S5(1), good2, kEnd}, {{3, F::kAfterEnd}}},
      {"data after S6", {good1, Record('6', 1, 3, {}), good2, kEnd}, {{3, F::kAfterEnd}}},
      {"data after S7", {good1, Record('7', 0, 4, {}), good2}, {{3, F::kAfterEnd}}},
      {"data after S8", {good1, Record('8', 0, 3, {}), good2}, {{3, F::kAfterEnd}}},
      {"data after S9", {good1, Record('9', 0, 2, {}), good2}, {{3, F::kAfterEnd}}},
      {"S5 count differs", {good1, good2, S5(3), kEnd}, {{3, F::kCountMismatch}}},
      {"S6 count differs", {good1, Record('6', 2, 3, {}), kEnd}, {{2, F::kCountMismatch}}},
      {"overlap with different bytes", {good1, S1(0x104, {4, 5, 0xEE}), kEnd}, {{2, F::kOverlap}}},
      {"empty file", {}, {{0, F::kNoData}}},
      {"header and end only", {Record('0', 0, 2, {'H'}), Record('9', 0, 2, {})}, {{2, F::kNoData}}},
      {"only empty data records", {S1(0x100, {}), S3(0xC08000, {}), Record('9', 0, 2, {})}, {{3, F::kNoData}}},
      {"several faults, each listed in line order",
       {good1, WithChecksum(good2, '0'), "", "S1070300zz00000000", S1(0x100, Bytes(8, 1)), "S4030000FC", S5(4)},
       {{2, F::kChecksum}, {4, F::kBadHex}, {5, F::kOverlap}, {6, F::kUnknownType}, {7, F::kNoEnd}}},
      {"cut off after a data line", {good1, good2}, {{2, F::kNoEnd}}},
      {"a count record and no end record", {good1, good2, S5(2)}, {{3, F::kNoEnd}}},
      {"cut off inside the end record", {good1, "S9030000"}, {{2, F::kBadCount}, {2, F::kNoEnd}}},
      {"S5 with a data field", {good1, Record('5', 1, 2, {0x12}), kEnd}, {{2, F::kCountData}}},
      {"S6 with a data field", {good1, Record('6', 1, 3, {0, 0}), kEnd}, {{2, F::kCountData}}},
  };
  for (const Case& c : cases) {
    const SrecImage image = SrecImage::FromText(Join(c.lines));
    EXPECT_EQ(Faults(image), c.faults) << c.what;
    // FirstFault() is dereferenced next, so an image that wrongly passes as clean has to stop the
    // test here.
    ASSERT_FALSE(image.Clean()) << c.what;
    EXPECT_EQ(image.FirstFault()->line, c.faults.front().first) << c.what;
    EXPECT_EQ(image.FirstFault()->fault, c.faults.front().second) << c.what;
  }
}

TEST(SrecImageFaults, MessagesNameTheFaultAndItsPlace) {
  const SrecImage image = SrecImage::FromText(
      Join({S1(0x100, Bytes(4)), S1(0x102, {9, 9}), "S1050100G10000", S5(7), "S104020001F0"}));
  std::vector<std::string> got;
  for (const SrecProblem& p : image.Problems()) got.push_back(DescribeSrecProblem("mx.rom", p));
  const std::vector<std::string> want = {
      "mx.rom line 2: record overwrites earlier data with different bytes: 0x00000102 holds 02 from line 1, this "
      "record writes 09",
      "mx.rom line 3: bad hex digit (column 9)",
      "mx.rom line 4: count record differs from the data records before it: it says 7, 3 precede it",
      "mx.rom line 5: checksum error (column 11: F0, should be F8)",
      "mx.rom line 5: no end record (S7, S8 or S9) after the data: the file may be cut off or still being written",
  };
  // Columns count from 1: the G in S1050100G10000 is the ninth character. Both wording and order
  // are compared, so a changed message needs a change here.
  EXPECT_EQ(got, want);
  // With no lines there is no place to name, so the message goes straight from the file name to
  // the reason.
  EXPECT_EQ(DescribeSrecProblem("mx.rom", *SrecImage::FromText("").FirstFault()),
            "mx.rom: no data record (the file is empty)");
}

// Records that follow each other directly, as in the stored monitor images:
// the count finds each record's end; upper-case digits can be required.
TEST(SrecDecodeAt, WalksRecordsWithNothingBetween) {
  const std::string text = Record('0', 0, 2, {'H'}) + S3(0x10, Bytes(3)) + S5(1) + Record('7', 0, 4, {});
  std::size_t cursor = 0;
  std::vector<std::pair<int, std::uint32_t>> walked;
  SrecDecoded r;
  while (cursor < text.size()) {
    // The decoder moves the cursor past each good record but leaves it in place on a fault. This
    // has to be an ASSERT, since otherwise a fault would make the loop run forever.
    ASSERT_EQ(DecodeSrecAt(text, cursor, r, SrecDigits::kUpper), std::nullopt) << cursor;
    walked.emplace_back(r.type, r.address);
  }
  // The address field of a count record holds its count, so S5(1) comes back as type 5 with
  // address 1.
  EXPECT_EQ(walked, (std::vector<std::pair<int, std::uint32_t>>{{0, 0}, {3, 0x10}, {5, 1}, {7, 0}}));

  struct Case {
    std::string text;
    SrecFault fault;
    std::size_t at;
  };
  std::string lower = S3(0x10, {0xAB});
  // Index 12 is the first data digit: two characters of type, two of count and eight of address
  // come before it. Changing A to a keeps the value and the checksum right, so only the upper-case
  // rule can refuse the record.
  lower[12] = 'a';
  const Case cases[] = {
      {lower, SrecFault::kBadHex, 12},
      {S3(0x10, Bytes(3)).substr(0, 12), SrecFault::kBadCount, 2},  // cut off by the end of the text
      {"X" + S5(1), SrecFault::kNotRecord, 0},
  };
  for (const Case& c : cases) {
    cursor = 0;
    const auto fault = DecodeSrecAt(c.text, cursor, r, SrecDigits::kUpper);
    ASSERT_TRUE(fault.has_value()) << c.text;
    EXPECT_EQ(fault->fault, c.fault) << c.text;
    EXPECT_EQ(fault->at, c.at) << c.text;
    // A failed decode must not move the cursor, so the caller still knows where the bad record
    // starts.
    EXPECT_EQ(cursor, 0u) << c.text;
  }
}

TEST(SrecImageText, LineEndsAndBlanksGiveTheSameImage) {
  const std::vector<std::string> lines = {Record('0', 0, 2, {'H'}), S1(0x10, Bytes(4)), S2(0x20000, Bytes(3, 7)),
                                          S3(0x400000, Bytes(200)), S5(3), Record('9', 0, 2, {})};
  const SrecImage lf = SrecImage::FromText(Join(lines));
  ASSERT_TRUE(lf.Clean());
  struct Case {
    const char* what;
    std::string text;
    long lines;
  };
  // Join puts the separator after the last line too, which is why one case cuts off the final
  // character. CRLF has to count as one line end, or the first case would give 12 lines. In the
  // last case each record brings two blank lines with it, so 6 records make 18 lines.
  const Case cases[] = {
      {"CRLF", Join(lines, "\r\n"), 6},
      {"CR alone", Join(lines, "\r"), 6},
      {"no line end after the last line", Join(lines).substr(0, Join(lines).size() - 1), 6},
      {"blanks after the checksum", Join(lines, " \t\n"), 6},
      {"blank lines between", Join(lines, "\n\n \t\r\n"), 18},
  };
  for (const Case& c : cases) {
    const SrecImage image = SrecImage::FromText(c.text);
    // The streamed message is evaluated only when the assertion fails, so FirstFault() is not
    // dereferenced for a clean image.
    ASSERT_TRUE(image.Clean()) << c.what << ": " << image.FirstFault()->message;
    EXPECT_EQ(image.Lines(), c.lines) << c.what;
    ASSERT_EQ(image.Records().size(), lf.Records().size()) << c.what;
    for (std::size_t i = 0; i < lf.Records().size(); ++i) {
      // Addresses and bytes are compared but not record line numbers, which rightly differ when
      // blank lines are added.
      EXPECT_EQ(image.Records()[i].address, lf.Records()[i].address) << c.what;
      EXPECT_TRUE(std::ranges::equal(image.Data(image.Records()[i]), lf.Data(lf.Records()[i]))) << c.what;
    }
    EXPECT_EQ(image.Crc32(), lf.Crc32()) << c.what;
  }
}

TEST(SrecImageBytes, RangesCrcAndLookups) {
  // Out of address order, an identical overlap, a record touching the run, a
  // one-byte gap, an empty record, and the very last address of S3.
  const SrecImage image = SrecImage::FromText(Join({
      S3(0x1010, Bytes(16, 0x10)), S3(0x1000, Bytes(16, 0x00)), S3(0x1008, Bytes(12, 0x08)),
      S3(0x1020, Bytes(4, 0x20)), S3(0x1025, Bytes(3, 0x50)), S3(0x0FF0, {}), S3(0xFFFFFFFF, {0xAA}),
      Record('7', 0, 4, {}),
  }));
  ASSERT_TRUE(image.Clean()) << image.FirstFault()->message;
  EXPECT_EQ(image.DataRecords(), 7u);
  // Counts the bytes as the records carry them, repeats included: 16+16+12+4+3+0+1 = 52.
  // CoveredBytes() below counts each address once, giving 36+3+1 = 40.
  EXPECT_EQ(image.DataBytes(), 52u);
  // The record at 0x1008 repeats bytes already there: it keeps nothing.
  std::vector<long> kept;
  for (const SrecRecord& r : image.Records()) kept.push_back(r.line);
  EXPECT_EQ(kept, (std::vector<long>{1, 2, 4, 5, 6, 7}));
  EXPECT_EQ(image.CoveredBytes(), 0x24u + 3 + 1);
  ASSERT_EQ(image.Ranges().size(), 3u);
  // Each byte of this run equals the low byte of its address, so the merged records must read 0x00
  // to 0x23 in order, whatever order they came in.
  const std::vector<std::uint8_t> run = Bytes(0x24);
  EXPECT_EQ(image.Ranges()[0].first, 0x1000u);
  EXPECT_EQ(image.Ranges()[0].last, 0x1023u);
  EXPECT_EQ(image.Ranges()[0].crc32, Crc32(run.data(), run.size()));
  EXPECT_EQ(image.Ranges()[1].first, 0x1025u);
  EXPECT_EQ(image.Ranges()[2].first, 0xFFFFFFFFu);
  EXPECT_EQ(image.Ranges()[2].last, 0xFFFFFFFFu);

  std::vector<std::uint8_t> all = run;
  // The CRC of the whole image skips gaps: 0xAA from 0xFFFFFFFF follows directly after 0x52 from
  // 0x1027.
  all.insert(all.end(), {0x50, 0x51, 0x52, 0xAA});
  EXPECT_EQ(image.Crc32(), Crc32(all.data(), all.size()));

  // 0x0FFE..0x1029 with the gaps as 0xFF.
  std::vector<std::uint8_t> window(2, 0xFF);
  window.insert(window.end(), run.begin(), run.end());
  // The first 0xFF is the gap at 0x1024, and the last two are 0x1028 and 0x1029. The end address
  // is exclusive, so the window holds 0x102A - 0x0FFE = 44 bytes.
  window.insert(window.end(), {0xFF, 0x50, 0x51, 0x52, 0xFF, 0xFF});
  EXPECT_EQ(image.Crc32Over(0x0FFE, 0x102A), Crc32(window.data(), window.size()));
  // The exclusive end after the last address is 2^32, which does not fit in 32 bits, hence the
  // 64-bit argument.
  EXPECT_EQ(image.Crc32Over(0xFFFFFFFE, std::uint64_t{1} << 32), Crc32("\xFF\xAA"));
  std::vector<std::uint8_t> copy(window.size());
  // The vector's size sets how much is copied. It starts as zeros, so the 0xFF bytes in the gaps
  // must come from CopyOut.
  image.CopyOut(0x0FFE, copy);
  EXPECT_EQ(copy, window);

  EXPECT_EQ(image.ByteAt(0x1009), std::optional<std::uint8_t>(0x09));
  EXPECT_EQ(image.ByteAt(0x1024), std::nullopt);
  // An empty record is listed among the records but puts no byte at its address.
  EXPECT_EQ(image.ByteAt(0x0FF0), std::nullopt);
  EXPECT_EQ(image.ByteAt(0xFFFFFFFF), std::optional<std::uint8_t>(0xAA));
}

// Files made of slices of one random memory (so every overlap repeats the
// same bytes) are clean, and the image holds exactly the memory's bytes where
// the records put them; one record that disagrees with the memory makes the
// file faulty.
TEST(SrecImageBytes, CleanFilesHoldExactlyTheirRecordsBytes) {
  constexpr std::uint32_t kBase = 0x00FFFF00;  // S3 and S2 records cross 0x01000000
  constexpr std::uint32_t kWindow = 0x300;
  // The fixed seed gives the same files on each run, so a failing round number can be reproduced.
  // Adding or removing a draw changes all the files after it.
  std::mt19937 gen(7);
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::vector<std::uint8_t> memory(kWindow);
    for (auto& b : memory) b = static_cast<std::uint8_t>(gen());
    std::map<std::uint32_t, std::uint8_t> want;
    std::vector<std::string> lines;
    const bool conflict = round % 4 == 3;
    const int records = 1 + static_cast<int>(gen() % 12);
    for (int r = 0; r < records; ++r) {
      // Offsets stay below kWindow - 64 and lengths below 64, so a slice cannot run past the end
      // of memory.
      const auto offset = static_cast<std::uint32_t>(gen() % (kWindow - 64));
      std::vector<std::uint8_t> data(memory.begin() + offset, memory.begin() + offset + gen() % 64);
      const std::uint32_t address = kBase + offset;
      // The test uses the exclusive end, so data ending exactly at 0xFFFFFF may still be an S2
      // record: 0xFFFFF0 + 16 = 0x01000000 passes.
      const bool narrow = address + data.size() <= 0x01000000 && gen() % 2 == 0;
      for (std::size_t i = 0; i < data.size(); ++i) want[address + static_cast<std::uint32_t>(i)] = data[i];
      lines.push_back(narrow ? S2(address, data) : S3(address, data));
    }
    if (conflict) {
      // If all records were empty, the modulus becomes 1 instead of 0 and the iterator stays at
      // end(), which the next branch handles.
      const auto hit = std::next(want.begin(), static_cast<std::ptrdiff_t>(gen() % (want.empty() ? 1 : want.size())));
      if (hit == want.end()) {
        lines.push_back("S4");  // nothing to disagree with; fault the file another way
      } else {
        // XOR with a nonzero constant changes any byte, so this record is certain to disagree with
        // the one already there.
        lines.push_back(S3(hit->first, {static_cast<std::uint8_t>(hit->second ^ 0x5A)}));
      }
    }
    lines.push_back(Record('7', 0, 4, {}));
    const SrecImage image = SrecImage::FromText(Join(lines));
    ASSERT_EQ(image.Clean(), !conflict) << (image.Clean() ? "" : image.FirstFault()->message);
    if (conflict) continue;
    // Runs one address beyond the window on both sides, to catch bytes placed just outside it.
    for (std::uint32_t a = kBase - 1; a <= kBase + kWindow; ++a) {
      const auto it = want.find(a);
      EXPECT_EQ(image.ByteAt(a), it == want.end() ? std::nullopt : std::optional<std::uint8_t>(it->second)) << a;
    }
    std::uint64_t kept = 0;
    // The lengths add up to the number of distinct addresses only if each overlapping byte was
    // dropped from the later record.
    for (const SrecRecord& r : image.Records()) kept += r.length;
    EXPECT_EQ(kept, want.size()) << "each address once in the records";
    std::vector<std::uint8_t> flat;
    // The map iterates in ascending address order, the order in which the image's CRC takes its
    // bytes.
    for (const auto& [a, v] : want) flat.push_back(v);
    EXPECT_EQ(image.Crc32(), Crc32(flat.data(), flat.size()));
    EXPECT_EQ(image.CoveredBytes(), want.size());
  }
}

// Records merge as they are read: a record keeps only the bytes no earlier
// record put there, so a file that repeats itself holds, and sends, its data
// once.
TEST(SrecImageMerge, RepeatedRecordsKeepOnlyTheirNewBytes) {
  const std::string end = Record('7', 0, 4, {});
  {
    std::vector<std::string> once;
    // Makes 0x10000 / 32 = 2048 records. The starting value grows by one per record and wraps
    // after 256, so neighbouring records differ and a misplaced one would change the CRC.
    for (std::uint32_t off = 0; off < 0x10000; off += 32) once.push_back(S3(0xC08000 + off, Bytes(32, static_cast<std::uint8_t>(off >> 5))));
    std::vector<std::string> lines;
    for (int copy = 0; copy < 21; ++copy) lines.insert(lines.end(), once.begin(), once.end());
    lines.push_back(end);
    const SrecImage image = SrecImage::FromText(Join(lines));
    ASSERT_TRUE(image.Clean()) << image.FirstFault()->message;
    // The record and byte totals cover all 21 copies as read, while Records() holds only the first
    // copy.
    EXPECT_EQ(image.DataRecords(), 21u * once.size());
    EXPECT_EQ(image.DataBytes(), 21u * 0x10000);
    EXPECT_EQ(image.Records().size(), once.size());
    EXPECT_EQ(image.Records().back().line, static_cast<long>(once.size()));
    const SrecImage single = SrecImage::FromText(Join(once) + end + "\n");
    EXPECT_EQ(image.Crc32(), single.Crc32());
    ASSERT_EQ(image.Ranges().size(), 1u);
    EXPECT_EQ(image.Ranges()[0].Size(), 0x10000u);
  }
  // Part of a record repeats: only the rest is kept, in pieces around what
  // was there, each with the record's line.
  const std::vector<std::uint8_t> memory = Bytes(0x40, 0x80);
  // The data comes from the same offset in memory as the address, so slices that overlap always
  // agree.
  const auto slice = [&](std::uint32_t first, std::uint32_t n) {
    return S3(0x1000 + first, std::vector<std::uint8_t>(memory.begin() + first, memory.begin() + first + n));
  };
  const SrecImage image = SrecImage::FromText(Join({slice(0x08, 8), slice(0x18, 8), slice(0x04, 0x20), slice(0x08, 8),
                                                    S3(0x1000, {}), S3(0x1000, {}), S3(0x1100, {}), end}));
  ASSERT_TRUE(image.Clean()) << image.FirstFault()->message;
  std::vector<std::tuple<long, std::uint32_t, std::size_t>> got;
  for (const SrecRecord& r : image.Records()) got.emplace_back(r.line, r.address, r.length);
  const std::vector<std::tuple<long, std::uint32_t, std::size_t>> want = {
      {1, 0x1008, 8}, {2, 0x1018, 8}, {3, 0x1004, 4}, {3, 0x1010, 8}, {3, 0x1020, 4}, {5, 0x1000, 0}, {7, 0x1100, 0}};
  EXPECT_EQ(got, want);
  for (const SrecRecord& r : image.Records()) {
    EXPECT_TRUE(std::ranges::equal(image.Data(r), std::span(memory).subspan(r.address - 0x1000, r.length)));
  }

  // A record that disagrees is still a fault, and its bytes are the ones kept.
  const SrecImage conflict = SrecImage::FromText(Join({slice(0x00, 16), S3(0x1004, {1, 2}), end}));
  ASSERT_FALSE(conflict.Clean());
  EXPECT_EQ(conflict.FirstFault()->fault, SrecFault::kOverlap);
  EXPECT_EQ(conflict.FirstFault()->line, 2);
  EXPECT_EQ(conflict.ByteAt(0x1005), std::optional<std::uint8_t>(2));
  EXPECT_EQ(conflict.CoveredBytes(), 16u);
}

}  // namespace
}  // namespace zz
