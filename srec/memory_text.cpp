// SPDX-License-Identifier: GPL-2.0-or-later
#include "srec/memory_text.h"

#include <algorithm>
#include <array>

#include "srec/record.h"

namespace zz {

// Builds the text in memory through SrecRecordText, one S3 line per chunk, counting the chunks for
// the count record.
std::string MemoryAsSrecText(std::uint32_t address, std::span<const std::uint8_t> bytes, int per_record) {
  // An S3 count of at most 255 covers 4 address bytes, the data and the checksum, leaving 250; the
  // clamp keeps the S3 optional dereferenced below filled and the loop advancing.
  per_record = std::clamp(per_record, 1, 250);
  std::string text = *SrecRecordText('0', 0, std::array<std::uint8_t, 4>{'f', 'l', 'a', 's'}) + "\n";
  std::size_t records = 0;
  for (std::size_t at = 0; at < bytes.size(); at += static_cast<std::size_t>(per_record)) {
    const std::size_t n = std::min(bytes.size() - at, static_cast<std::size_t>(per_record));
    text += *SrecRecordText('3', address + static_cast<std::uint32_t>(at), bytes.subspan(at, n)) + "\n";
    ++records;
  }
  const bool wide = records > 0xFFFF;
  const auto count = static_cast<std::uint32_t>(records);
  text += *SrecRecordText(wide ? '6' : '5', count, {}) + "\n";
  text += *SrecRecordText('7', address, {}) + "\n";
  return text;
}

}  // namespace zz
