// SPDX-License-Identifier: GPL-2.0-or-later
#include "images/image_stats.h"

#include <algorithm>
#include <array>
#include <limits>

#include "srec/crc32.h"

namespace zz {
namespace {

// The record types an image holds, with the width of their address field.
struct ImageRecordType {
  char type;
  int address_bytes;
};
// In an S5 record the count of S3 records stands in the address field, hence its two bytes.
constexpr std::array<ImageRecordType, 4> kImageTypes = {{{'0', 2}, {'3', 4}, {'5', 2}, {'7', 4}}};

constexpr char kUpperDigits[] = "0123456789ABCDEF";

int UpperNibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string HexByte(unsigned b) { return {kUpperDigits[(b >> 4) & 0xF], kUpperDigits[b & 0xF]}; }

std::string Printable(char c) {
  if (c >= 0x20 && c < 0x7F) return std::string("'") + c + "'";
  return "byte 0x" + HexByte(static_cast<unsigned char>(c));
}

}  // namespace

// One pass over the text: each turn of the loop checks one whole record, adds it to the statistics
// and steps to the next. The first violation ends the pass.
Expected<ImageStats> ComputeImageStats(std::string_view text) {
  int index = 0;
  std::size_t pos = 0;
  // Captures by reference, so a message names the record being checked at that moment, counted
  // from 1, and the offset where it begins.
  const auto fail = [&](const std::string& what) -> Expected<ImageStats> {
    return Unexpected("record " + std::to_string(index) + " (offset " + std::to_string(pos) + "): " + what);
  };

  ImageStats stats;
  stats.text_length = text.size();
  stats.crc32 = Crc32(text);
  // Starts at the far end so that the first data record replaces it.
  std::uint64_t lowest = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t highest = 0;
  char previous = '\0';
  // Two hex digits count at most 255 bytes, so a record fits.
  std::uint8_t bytes[256];

  if (text.empty()) return Unexpected("the text is empty");
  while (pos < text.size()) {
    ++index;
    if (previous == '7') return fail("the text goes on after the S7 end record");
    if (text[pos] != 'S') {
      return fail(index == 1 ? "the text does not begin with a record (" + Printable(text[pos]) + ")"
                             : Printable(text[pos]) + " where the next record should begin");
    }
    // The type and count need four characters; this check lets the lines below read them without
    // running off the text.
    if (text.size() - pos < 4) return fail("record cut off by the end of the text");
    const char type = text[pos + 1];
    const auto row = std::find_if(kImageTypes.begin(), kImageTypes.end(),
                                  [&](const ImageRecordType& t) { return t.type == type; });
    if (row == kImageTypes.end()) {
      return fail("S" + std::string(1, type) + " records do not belong in an image (only S0, S3, S5 and S7)");
    }
    if (previous == '5' && type != '7') return fail("the S5 count record must be followed by the S7 end record");

    for (std::size_t i = pos + 2; i < pos + 4; ++i) {
      if (UpperNibble(text[i]) < 0) return fail(Printable(text[i]) + " in the count is not an upper-case hex digit");
    }
    const int count = UpperNibble(text[pos + 2]) * 16 + UpperNibble(text[pos + 3]);
    // The count covers address, data and checksum, two characters each: S705 gives 4 + 2 * 5 = 14
    // characters, the length of the end record.
    const std::size_t end = pos + 4 + 2 * static_cast<std::size_t>(count);
    if (end > text.size()) return fail("record cut off by the end of the text (its count needs " +
                                       std::to_string(end - pos) + " characters)");
    // Also makes sure there is a checksum byte to read and that the data length below cannot be
    // negative.
    if (count < row->address_bytes + 1) return fail("count " + HexByte(static_cast<unsigned>(count)) +
                                                    " is too small for the record's address");
    unsigned sum = static_cast<unsigned>(count);
    for (int b = 0; b < count; ++b) {
      const std::size_t at = pos + 4 + 2 * static_cast<std::size_t>(b);
      const int hi = UpperNibble(text[at]);
      const int lo = UpperNibble(text[at + 1]);
      if (hi < 0 || lo < 0) {
        const std::size_t bad = hi < 0 ? at : at + 1;
        return fail(Printable(text[bad]) + " at offset " + std::to_string(bad) + " is not an upper-case hex digit");
      }
      bytes[b] = static_cast<std::uint8_t>(hi * 16 + lo);
      // The last byte is the checksum itself and stays out of the sum.
      if (b + 1 < count) sum += bytes[b];
    }
    // For the end record the sum is 05, whose complement is FA.
    const unsigned want = ~sum & 0xFFu;
    if (bytes[count - 1] != want) {
      return fail("checksum " + HexByte(bytes[count - 1]) + " should be " + HexByte(want));
    }
    std::uint32_t address = 0;
    for (int b = 0; b < row->address_bytes; ++b) address = (address << 8) | bytes[b];
    // A count of hex 25 is 37, which less 4 address bytes and the checksum leaves 32 data bytes,
    // the most allowed.
    const int data_length = count - row->address_bytes - 1;

    switch (type) {
      case '0':
        if (index != 1) return fail("the S0 header record must be the first record");
        stats.has_header = true;
        break;
      case '3': {
        if (data_length > kImageRecordDataMax) {
          return fail("S3 record with " + std::to_string(data_length) + " data bytes (at most " +
                      std::to_string(kImageRecordDataMax) + ")");
        }
        ++stats.s3_records;
        // A record without data still counts towards S5 but must not move the address bounds.
        if (data_length == 0) break;
        // Worked out in 64 bits so that a run past the end shows: FFFFFFF0 with 32 bytes ends at
        // 10000000F instead of wrapping to 0000000F.
        const std::uint64_t last = std::uint64_t{address} + static_cast<std::uint64_t>(data_length) - 1;
        if (last > std::numeric_limits<std::uint32_t>::max()) return fail("data run past the 32-bit address space");
        // Adds up record lengths, so gaps are left out and addresses written twice count twice.
        stats.data_bytes += static_cast<std::uint32_t>(data_length);
        lowest = std::min<std::uint64_t>(lowest, address);
        highest = std::max(highest, last);
        break;
      }
      case '5':
        if (count != 3) return fail("the S5 record must hold a 16-bit count");
        // The tally is final here, since only the S7 record may follow an S5.
        if (static_cast<int>(address) != stats.s3_records) {
          return fail("the S5 record counts " + std::to_string(address) + " S3 records, the text has " +
                      std::to_string(stats.s3_records));
        }
        stats.has_count = true;
        break;
      case '7':
        // Comparing the whole record also pins its address to zero and rules out extra data.
        if (text.substr(pos, end - pos) != kImageEndRecord) {
          return fail("the S7 end record must be " + std::string(kImageEndRecord));
        }
        break;
      default:
        break;
    }
    previous = type;
    pos = end;
  }
  // Messages from here on point just past the last record, at the end of the text.
  ++index;
  if (previous != '7') return fail("the text does not end with the S7 end record " + std::string(kImageEndRecord));
  // Without data the bounds would still hold their starting values, so this must come before they
  // are stored.
  if (stats.data_bytes == 0) return fail("the text holds no data bytes");
  stats.lowest_address = static_cast<std::uint32_t>(lowest);
  stats.highest_address = static_cast<std::uint32_t>(highest);
  return stats;
}

}  // namespace zz
