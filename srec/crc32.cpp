// SPDX-License-Identifier: GPL-2.0-or-later
#include "srec/crc32.h"

#include <array>
#include <cstdio>

namespace zz {
namespace {

// Computes a CRC-32 one byte at a time from a 256-entry table that is built at compile time.
constexpr std::array<std::uint32_t, 256> MakeTable() {
  std::array<std::uint32_t, 256> t{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[i] = c;
  }
  return t;
}

constexpr auto kTable = MakeTable();

}  // namespace

// The inversion on entry undoes the one on exit, so passing an earlier result as crc continues it
// over the next block. With size 0 the result is crc itself.
std::uint32_t Crc32(const void* data, std::size_t size, std::uint32_t crc) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  crc = ~crc;
  for (std::size_t i = 0; i < size; ++i) crc = kTable[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

std::string Crc32Text(std::uint32_t crc) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", crc);
  return text;
}

}  // namespace zz
