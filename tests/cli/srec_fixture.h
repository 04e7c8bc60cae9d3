// SPDX-License-Identifier: GPL-2.0-or-later
// Builds S-record lines with correct checksums for small fixtures.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zz::testing {

// "S<type>", count, `address_bytes` bytes of address, data, checksum.
inline std::string Record(char type, std::uint32_t address, int address_bytes, const std::vector<std::uint8_t>& data) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::vector<std::uint8_t> bytes;
  bytes.push_back(static_cast<std::uint8_t>(address_bytes + data.size() + 1));
  for (int i = address_bytes - 1; i >= 0; --i) bytes.push_back(static_cast<std::uint8_t>(address >> (8 * i)));
  bytes.insert(bytes.end(), data.begin(), data.end());
  unsigned sum = 0;
  for (const std::uint8_t b : bytes) sum += b;
  bytes.push_back(static_cast<std::uint8_t>(~sum));
  std::string line = std::string("S") + type;
  for (const std::uint8_t b : bytes) {
    line += kDigits[b >> 4];
    line += kDigits[b & 0xF];
  }
  return line;
}

inline std::string S1(std::uint32_t a, const std::vector<std::uint8_t>& d) { return Record('1', a, 2, d); }
inline std::string S2(std::uint32_t a, const std::vector<std::uint8_t>& d) { return Record('2', a, 3, d); }
inline std::string S3(std::uint32_t a, const std::vector<std::uint8_t>& d) { return Record('3', a, 4, d); }
inline std::string S5(std::uint32_t n) { return Record('5', n, 2, {}); }

// `n` bytes counting up from `first`.
inline std::vector<std::uint8_t> Bytes(std::size_t n, std::uint8_t first = 0) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(first + i);
  return v;
}

// Lines joined, each with `end` after it.
inline std::string Join(const std::vector<std::string>& lines, const char* end = "\n") {
  std::string s;
  for (const auto& l : lines) s += l + end;
  return s;
}

// The line with its last checksum digit changed (to `digit`, or next to it).
inline std::string WithChecksum(std::string line, char digit) {
  line.back() = digit == line.back() ? static_cast<char>(digit ^ 1) : digit;
  return line;
}

}  // namespace zz::testing
