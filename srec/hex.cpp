// SPDX-License-Identifier: GPL-2.0-or-later
#include <cstdint>

#include "srec/sxfile.h"

namespace zz {
namespace {

// Value of one hex digit, or -1.
int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Builds the value of 2n digits, most significant first; false at a bad digit.
bool Decode(const char* text, int n, std::uint32_t& value) {
  value = 0;
  for (int i = 0; i < 2 * n; ++i) {
    const int d = DigitValue(text[i]);
    if (d < 0) return false;
    value = (value << 4) | static_cast<std::uint32_t>(d);
  }
  return true;
}

// The unvalidated digit rule: decimal digits count c - '0', anything else
// c - 55, so only 0-9 and A-F decode correctly.
int LooseDigit(char c) { return (c >= '0' && c <= '9') ? c - '0' : c - 55; }

}  // namespace

bool ParseHexBytes(const char* text, int n, std::uint32_t& value) {
  if (n < 0 || n > 4) return false;
  return Decode(text, n, value);
}

std::uint8_t HexToU8(const char* text, int n) {
  std::uint32_t v = 0;
  if (n > 1 || n < 0 || !Decode(text, n, v)) return 0;
  return static_cast<std::uint8_t>(v);
}

std::uint32_t HexToU32(const char* text, int n) {
  std::uint32_t v = 0;
  if (n > 4 || n < 0 || !Decode(text, n, v)) return 0;
  return v;
}

std::uint8_t HexPair(const char* text) {
  return static_cast<std::uint8_t>(LooseDigit(text[0]) * 16 + LooseDigit(text[1]));
}

std::uint32_t Hex8ToU32(const char* text) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v = (v << 8) | HexPair(text + 2 * i);
  return v;
}

}  // namespace zz
