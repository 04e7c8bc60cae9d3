// SPDX-License-Identifier: GPL-2.0-or-later
// Builds a monitor image for the S1C33 boards from its assembly sources:
// the sources are assembled as one text (in the order given), and the bytes
// from the lowest address on, padded with 0xFF to whole 32-byte records,
// become S3 records in ascending order followed by the end record, with
// nothing between records.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zz {

struct S1c33Image {
  bool ok = false;
  std::string text;    // the stored form
  std::string errors;  // assembler diagnostics, one per line
  std::uint32_t lowest = 0;
  std::uint32_t code_end = 0;  // one past the last assembled byte
};

constexpr int kS1c33ImageRecordBytes = 32;

// The image of `sources` (file contents, each followed by a line break).
S1c33Image BuildS1c33Image(const std::vector<std::string>& sources, const std::string& name);
// The same from files; a file that cannot be read is an error.
S1c33Image BuildS1c33ImageFromFiles(const std::vector<std::string>& paths);
// One S3 record in the stored form (upper-case hex, checksum).
std::string S3Record(std::uint32_t address, const std::uint8_t* data, int length);

}  // namespace zz
