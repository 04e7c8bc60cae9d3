// SPDX-License-Identifier: GPL-2.0-or-later
// An S-record file read once: its data records in file order, the merged
// address ranges, the bytes, and every fault of the file. The one verdict on
// a file: Clean() (no fault at all), FirstFault() (the fault a load reports).
//
// Lines: LF, CRLF and a lone CR all end a line; the last line needs no line
// end. Blank lines (nothing, or only spaces and tabs) are skipped; spaces and
// tabs after a record's checksum are allowed. Faults, each with its line:
// - per line: every fault of DecodeSrecLine (record.h), and a non-blank line
//   that does not begin with 'S';
// - a data record after the first S5-S9 record (the end of the data);
// - an S5/S6 count that differs from the data lines before it (sound or not);
// - a data record that overwrites bytes of an earlier one with different
//   values (identical overlaps are fine; the later bytes are kept);
// - data records and no S7, S8 or S9 record after them (the file's last
//   line): a file cut off, or one still being written;
// - no data record at all (the line is the file's last line, 0 when empty).
// Data records that are faulty are not part of the image.
//
// The image holds each address once: a record is merged as it is read, and
// keeps only the bytes no earlier record put there. A record repeated whole
// adds nothing, so memory grows with the data, not with the file, and the
// upload, which sends Records(), sends each byte once.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "srec/record.h"

namespace zz {

struct SrecProblem {
  long line = 0;  // 1-based
  SrecFault fault = SrecFault::kChecksum;
  std::string message;  // the fault's text and details: "checksum error (is 73, should be 72)"
};

// "<file> line <n>: <message>" ("<file>: <message>" for line 0).
std::string DescribeSrecProblem(std::string_view file, const SrecProblem& p);

// A data record of the image: the bytes of one record of the file that no
// earlier record put there (a record whose middle repeats earlier bytes
// gives two).
struct SrecRecord {
  int type = 0;  // 1, 2 or 3
  std::uint32_t address = 0;
  long line = 0;  // 1-based line of the file
  std::size_t offset = 0;  // of its data in the image's record bytes
  std::size_t length = 0;  // data bytes
  // One past the last data byte (up to 2^32).
  std::uint64_t End() const { return std::uint64_t{address} + length; }
};

// A run of covered addresses: touching or overlapping records merged.
struct SrecRange {
  std::uint32_t first = 0;
  std::uint32_t last = 0;  // inclusive
  std::uint32_t crc32 = 0;  // of the image's bytes first..last
  std::uint64_t Size() const { return std::uint64_t{last} - first + 1; }
};

// A sound data record of the file as it stands, before merging.
struct SrecFileRecord {
  std::uint32_t address = 0;
  std::size_t length = 0;
  long line = 0;
};
// Told of every sound data record before the end of the data, in file order,
// repeats too.
using SrecRecordSeen = std::function<void(const SrecFileRecord&)>;

class SrecImage {
 public:
  SrecImage() = default;  // an empty file's image: the fault kNoData
  // Reads the whole text of an S-record file.
  static SrecImage FromText(std::string_view text, const SrecRecordSeen& seen = {});

  // --- the verdict
  bool Clean() const { return problems_.empty(); }
  // Every fault, by line (faults of one line in the order found).
  const std::vector<SrecProblem>& Problems() const { return problems_; }
  // The first fault, or nullptr for a clean file.
  const SrecProblem* FirstFault() const { return problems_.empty() ? nullptr : &problems_.front(); }

  // --- the records
  // The new bytes of the sound data records before the end of the data, in
  // file order (SrecRecord).
  const std::vector<SrecRecord>& Records() const { return records_; }
  // Sound data records of the file before the end of the data, repeats too.
  std::uint64_t DataRecords() const { return data_records_; }
  std::span<const std::uint8_t> Data(const SrecRecord& r) const { return {record_bytes_.data() + r.offset, r.length}; }

  // --- the bytes
  // Covered ranges, ascending, with the CRC-32 of each.
  const std::vector<SrecRange>& Ranges() const { return ranges_; }
  // Data bytes of all records (an address written twice counts twice).
  std::uint64_t DataBytes() const { return data_bytes_; }
  // Distinct addresses covered.
  std::uint64_t CoveredBytes() const;
  // CRC-32 (crc32.h) of the covered bytes in ascending address order, the
  // gaps between ranges left out: the ranges' bytes one after the other.
  std::uint32_t Crc32() const;
  // CRC-32 of the addresses [first, end), addresses no record covers counted
  // as `fill`: what a board computes over its flash after writing the image
  // into an erased (0xFF) flash. `end` up to 2^32.
  std::uint32_t Crc32Over(std::uint32_t first, std::uint64_t end, std::uint8_t fill = 0xFF) const;
  // The byte at `address`, nullopt where no record puts one.
  std::optional<std::uint8_t> ByteAt(std::uint32_t address) const;
  // Copies the addresses first, first + 1, ... into `out`; uncovered ones get `fill`.
  void CopyOut(std::uint32_t first, std::span<std::uint8_t> out, std::uint8_t fill = 0xFF) const;

  // --- the file
  // Lines of the file (a last line without line end counts; 0 when empty).
  long Lines() const { return lines_; }
  // Lines of each record type S0-S9, faulty ones included.
  const std::array<long, 10>& TypeLines() const { return type_lines_; }
  // Lines that are not records: blank lines and lines not beginning with 'S'.
  long OtherLines() const { return other_lines_; }

 private:
  struct Span {
    std::uint32_t first = 0;
    std::vector<std::uint8_t> bytes;
  };
  // Covered addresses as read: each piece of a record's new bytes, by its
  // first address.
  struct Piece {
    std::uint64_t end = 0;
    std::size_t offset = 0;  // in record_bytes_
    std::size_t record = 0;  // in records_
  };
  // Merges one sound data record of line `line` into the image.
  void Add(const SrecDecoded& record, long line);
  void Build();
  // Calls each(span, begin, end) for the parts of spans inside [first, end),
  // as offsets into the span's bytes, in ascending order.
  template <typename Each>
  void ForEachPart(std::uint32_t first, std::uint64_t end, Each each) const;

  std::vector<SrecRecord> records_;
  std::vector<std::uint8_t> record_bytes_;
  std::map<std::uint32_t, Piece> pieces_;
  std::set<std::uint32_t> empty_at_;  // addresses of the empty records kept
  std::uint64_t data_records_ = 0;
  std::uint64_t data_bytes_ = 0;
  std::vector<Span> spans_;
  std::vector<SrecRange> ranges_;
  std::vector<SrecProblem> problems_{{0, SrecFault::kNoData, "no data record (the file is empty)"}};
  long lines_ = 0;
  std::array<long, 10> type_lines_{};
  long other_lines_ = 0;
};

}  // namespace zz
