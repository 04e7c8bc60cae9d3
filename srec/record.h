// SPDX-License-Identifier: GPL-2.0-or-later
// One S-record: the faults a record or a file can have, the one record
// decoder (every reader of S-records goes through it) and the one record
// writer.
//
// Record types and their address widths: S0 2 bytes (header), S1 2, S2 3,
// S3 4 (data), S5 2, S6 3 (count of the data records before it), S7 4, S8 3,
// S9 2 (start address; the data end). S4 is no record type.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zz {

// The longest data a record can carry: an S1 record with count 0xFF.
constexpr int kMaxRecordData = 252;
// The longest line the readers accept, without its line end (an S3 line with
// count 0xFF has 514 characters).
constexpr int kMaxRecordLine = 515;

// What can be wrong with a record or a whole file. kNone and kOpen serve the
// record-file classes (sxfile.h); the rest are faults of the text.
enum class SrecFault {
  kNone = 0,
  kOpen,           // the file could not be opened or read
  kChecksum,       // the checksum does not match
  kBadHex,         // a character that is no hex digit inside the record
  kBadCount,       // the count does not fit the address, or the line is shorter or longer than its count
  kLineTooLong,    // over kMaxRecordLine characters
  kTrailing,       // characters other than spaces and tabs after the checksum
  kUnknownType,    // "S4", or "S" and no digit
  kNotRecord,      // a non-blank line that does not begin with 'S'
  kAddressWrap,    // the data runs past the highest address of the record's type
  kAfterEnd,       // a data record after the S5-S9 record that ends the data
  kCountMismatch,  // an S5/S6 count that differs from the data records before it
  kCountData,      // an S5/S6 record with a data field (a count record has none)
  kOverlap,        // a record that overwrites earlier data with different bytes
  kNoData,         // an empty file, or one without a data record
  kNoEnd,          // data records and no S7, S8 or S9 record after them: a file cut off
};

// The record-file classes' name for it.
using SrecError = SrecFault;

// Stable name of a fault (the JSON "kind" of `srec info`): "checksum", ...
const char* SrecFaultName(SrecFault f);
// Short text of a fault: "checksum error", ...
const char* SrecFaultText(SrecFault f);
inline const char* SrecErrorText(SrecError e) { return SrecFaultText(e); }

// Address bytes of record type `type` (0-9); 0 for S4 and anything else.
int SrecAddressBytes(int type);
inline bool SrecIsData(int type) { return type >= 1 && type <= 3; }
inline bool SrecEndsData(int type) { return type >= 5 && type <= 9; }
inline bool SrecIsCount(int type) { return type == 5 || type == 6; }
inline bool SrecIsTermination(int type) { return type >= 7 && type <= 9; }

struct SrecDecoded {
  int type = 0;  // 0-9
  std::uint32_t address = 0;
  int count = 0;   // the count byte: address + data + checksum
  int length = 0;  // data bytes
  std::array<std::uint8_t, kMaxRecordData> data{};
  std::span<const std::uint8_t> Data() const { return {data.data(), static_cast<std::size_t>(length)}; }
};

struct SrecDecodeFault {
  SrecFault fault = SrecFault::kNone;
  std::size_t at = 0;  // offset in the text of the character at fault
  std::uint8_t expected = 0;  // kChecksum: the checksum the record should have
};

enum class SrecDigits {
  kAny,    // 0-9, A-F, a-f
  kUpper,  // 0-9, A-F only (the stored monitor images)
};

// Decodes the record whose 'S' is at `cursor` in `text`; its end follows from
// its count, so records may follow each other directly. On success moves
// `cursor` just past the checksum and returns nullopt; on a fault leaves
// `cursor` alone. Checks, in this order: the 'S', the type, the count's
// digits, the count against the address width and the text, the digits, the
// checksum, the address range of the data, no data in a count record.
std::optional<SrecDecodeFault> DecodeSrecAt(std::string_view text, std::size_t& cursor, SrecDecoded& out,
                                            SrecDigits digits = SrecDigits::kAny);

// Decodes one whole line (without its line end). Spaces and tabs after the
// checksum are allowed; more hex digits there make the line longer than its
// count (kBadCount), anything else is kTrailing. A line over kMaxRecordLine
// characters is kLineTooLong.
std::optional<SrecDecodeFault> DecodeSrecLine(std::string_view line, SrecDecoded& out);

// One record line without line end: "S", the type digit, the count, the
// address with the type's width, the data, the checksum, upper-case hex.
// `type` is '0'-'9' (not '4'); nullopt when the data do not fit one record.
std::optional<std::string> SrecRecordText(char type, std::uint32_t address, std::span<const std::uint8_t> data);

}  // namespace zz
