// SPDX-License-Identifier: GPL-2.0-or-later
#include "srec/record.h"

#include <algorithm>

namespace zz {
namespace {

struct FaultRow {
  SrecFault fault;
  const char* name;
  const char* text;
};
constexpr FaultRow kFaults[] = {
    {SrecFault::kNone, "none", "no error"},
    {SrecFault::kOpen, "unreadable", "cannot be opened or read"},
    {SrecFault::kChecksum, "checksum", "checksum error"},
    {SrecFault::kBadHex, "bad-hex", "bad hex digit"},
    {SrecFault::kBadCount, "bad-count", "record count does not fit its line"},
    {SrecFault::kLineTooLong, "line-too-long", "line too long"},
    {SrecFault::kTrailing, "trailing-characters", "characters after the checksum"},
    {SrecFault::kUnknownType, "unknown-type", "unknown record type"},
    {SrecFault::kNotRecord, "not-a-record", "line is not a record"},
    {SrecFault::kAddressWrap, "address-wrap", "data run past the highest address of the record type"},
    {SrecFault::kAfterEnd, "data-after-end", "data record after the end of the data"},
    {SrecFault::kCountMismatch, "count-mismatch", "count record differs from the data records before it"},
    {SrecFault::kCountData, "count-with-data", "count record with a data field"},
    {SrecFault::kOverlap, "overlap", "record overwrites earlier data with different bytes"},
    {SrecFault::kNoData, "no-data", "no data record"},
    {SrecFault::kNoEnd, "no-end-record", "no end record (S7, S8 or S9)"},
};

// Searches by fault value, so the row order need not follow the enum; a value without a row gives
// null, which both callers replace with a fallback string.
const FaultRow* RowOf(SrecFault f) {
  const auto it = std::find_if(std::begin(kFaults), std::end(kFaults), [f](const FaultRow& r) { return r.fault == f; });
  return it == std::end(kFaults) ? nullptr : it;
}

// Address bytes of each record type 0-9 (0: S4 is no type).
constexpr int kAddressBytes[10] = {2, 2, 3, 4, 0, 2, 3, 4, 3, 2};

constexpr char kUpperDigits[] = "0123456789ABCDEF";

int Digit(char c, SrecDigits digits) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (digits == SrecDigits::kAny && c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

const char* SrecFaultName(SrecFault f) {
  const FaultRow* r = RowOf(f);
  return r != nullptr ? r->name : "unknown";
}

const char* SrecFaultText(SrecFault f) {
  const FaultRow* r = RowOf(f);
  return r != nullptr ? r->text : "unknown error";
}

int SrecAddressBytes(int type) { return type >= 0 && type <= 9 ? kAddressBytes[type] : 0; }

std::optional<SrecDecodeFault> DecodeSrecAt(std::string_view text, std::size_t& cursor, SrecDecoded& out,
                                            SrecDigits digits) {
  const std::size_t pos = cursor;
  const auto fault = [](SrecFault f, std::size_t at) { return std::optional<SrecDecodeFault>({f, at, 0}); };
  const auto at = [&](std::size_t i) { return i < text.size() ? text[i] : '\0'; };
  if (at(pos) != 'S') return fault(SrecFault::kNotRecord, pos);
  const char type_char = at(pos + 1);
  const int type = type_char >= '0' && type_char <= '9' ? type_char - '0' : -1;
  const int address_bytes = SrecAddressBytes(type);
  if (address_bytes == 0) return fault(SrecFault::kUnknownType, pos + 1);
  if (text.size() < pos + 4) return fault(SrecFault::kBadCount, std::min(text.size(), pos + 2));
  // A byte from two digits at `i`; -1 with `bad` set at a bad digit.
  std::size_t bad = 0;
  const auto byte = [&](std::size_t i) {
    const int hi = Digit(text[i], digits);
    const int lo = Digit(text[i + 1], digits);
    if (hi < 0 || lo < 0) bad = hi < 0 ? i : i + 1;
    return hi < 0 || lo < 0 ? -1 : hi * 16 + lo;
  };
  const int count = byte(pos + 2);
  if (count < 0) return fault(SrecFault::kBadHex, bad);
  if (count < address_bytes + 1) return fault(SrecFault::kBadCount, pos + 2);
  const std::size_t end = pos + 4 + 2 * static_cast<std::size_t>(count);
  if (end > text.size()) return fault(SrecFault::kBadCount, pos + 2);
  std::array<std::uint8_t, 255> bytes{};
  unsigned sum = static_cast<unsigned>(count);
  for (int i = 0; i < count; ++i) {
    const int b = byte(pos + 4 + 2 * static_cast<std::size_t>(i));
    if (b < 0) return fault(SrecFault::kBadHex, bad);
    bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(b);
    if (i + 1 < count) sum += static_cast<unsigned>(b);
  }
  if (static_cast<std::uint8_t>(~sum) != bytes[static_cast<std::size_t>(count - 1)]) {
    return SrecDecodeFault{SrecFault::kChecksum, end - 2, static_cast<std::uint8_t>(~sum)};
  }
  std::uint32_t address = 0;
  for (int i = 0; i < address_bytes; ++i) address = (address << 8) | bytes[static_cast<std::size_t>(i)];
  const int length = count - address_bytes - 1;
  const std::uint64_t limit = std::uint64_t{1} << (8 * address_bytes);
  if (SrecIsData(type) && address + static_cast<std::uint64_t>(length) > limit) {
    return fault(SrecFault::kAddressWrap, pos + 4);
  }
  if (SrecIsCount(type) && length > 0) return fault(SrecFault::kCountData, pos + 4 + 2 * static_cast<std::size_t>(address_bytes));
  out.type = type;
  out.address = address;
  out.count = count;
  out.length = length;
  std::copy_n(bytes.begin() + address_bytes, length, out.data.begin());
  cursor = end;
  return std::nullopt;
}

std::optional<SrecDecodeFault> DecodeSrecLine(std::string_view line, SrecDecoded& out) {
  if (line.size() > static_cast<std::size_t>(kMaxRecordLine)) {
    return SrecDecodeFault{SrecFault::kLineTooLong, static_cast<std::size_t>(kMaxRecordLine), 0};
  }
  std::size_t cursor = 0;
  if (auto f = DecodeSrecAt(line, cursor, out)) return f;
  const std::size_t rest = line.find_first_not_of(" \t", cursor);
  if (rest == std::string_view::npos) return std::nullopt;
  // A digit straight after the checksum means the count was too small for the line; the same digit
  // after a blank counts as trailing characters.
  const bool more_digits = Digit(line[rest], SrecDigits::kAny) >= 0 && !IsBlank(line[cursor]);
  return SrecDecodeFault{more_digits ? SrecFault::kBadCount : SrecFault::kTrailing, rest, 0};
}

std::optional<std::string> SrecRecordText(char type, std::uint32_t address, std::span<const std::uint8_t> data) {
  const int address_bytes = type >= '0' && type <= '9' ? SrecAddressBytes(type - '0') : 0;
  if (address_bytes == 0 || data.size() > static_cast<std::size_t>(255 - address_bytes - 1)) return std::nullopt;
  std::string line = {'S', type};
  line.reserve(4 + 2 * (static_cast<std::size_t>(address_bytes) + data.size() + 1));
  unsigned sum = 0;
  const auto put = [&](unsigned b) {
    line += kUpperDigits[(b >> 4) & 0xF];
    line += kUpperDigits[b & 0xF];
    sum += b & 0xFF;
  };
  put(static_cast<unsigned>(address_bytes + static_cast<int>(data.size()) + 1));
  for (int i = address_bytes - 1; i >= 0; --i) put(address >> (8 * i));
  for (const std::uint8_t b : data) put(b);
  // The count byte went through put too, so sum already holds all that the checksum covers; the
  // argument is computed before put adds to it.
  put(~sum & 0xFF);
  return line;
}

}  // namespace zz
