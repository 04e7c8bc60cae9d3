// SPDX-License-Identifier: GPL-2.0-or-later
// S-record lines with correct counts and checksums, for test fixtures.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace zz::testing {

// One S-record line (no line end); type '0'..'9', the address at the type's width.
inline std::string SRecord(char type, std::uint32_t address, const std::vector<std::uint8_t>& data) {
  const int address_bytes = type == '1' || type == '9' || type == '0' ? 2 : type == '2' || type == '8' ? 3 : 4;
  std::vector<std::uint8_t> body;
  body.push_back(static_cast<std::uint8_t>(address_bytes + static_cast<int>(data.size()) + 1));
  for (int i = address_bytes - 1; i >= 0; --i) body.push_back(static_cast<std::uint8_t>(address >> (8 * i)));
  body.insert(body.end(), data.begin(), data.end());
  unsigned sum = 0;
  for (std::uint8_t b : body) sum += b;
  body.push_back(static_cast<std::uint8_t>(~sum));
  std::string line = std::string("S") + type;
  char hex[3];
  for (std::uint8_t b : body) {
    std::snprintf(hex, sizeof hex, "%02X", b);
    line += hex;
  }
  return line;
}

}  // namespace zz::testing
