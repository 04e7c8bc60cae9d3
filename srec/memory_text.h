// SPDX-License-Identifier: GPL-2.0-or-later
// A run of memory as an S-record file text: an S0 header, S3 records of
// `per_record` bytes, the S5 (or, past 65535 records, S6) count and the S7
// end record. What `zozuze-cli read` writes, and what `srec info` reads back.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace zz {

constexpr int kMemoryTextRecordBytes = 32;

std::string MemoryAsSrecText(std::uint32_t address, std::span<const std::uint8_t> bytes,
                             int per_record = kMemoryTextRecordBytes);

}  // namespace zz
