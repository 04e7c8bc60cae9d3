// SPDX-License-Identifier: GPL-2.0-or-later
#include "sim/s1c33/image.h"

#include <algorithm>
#include <cstdio>

namespace zz::s1c33 {

// Resolves each chunk to a pointer covering its whole length before copying, so a chunk is written
// in full or not at all; chunks ahead of a failing one stay loaded.
bool LoadImage(Bus& bus, const c33::AsmResult& image, std::string* error) {
  for (const c33::Chunk& c : image.chunks) {
    std::uint8_t* p = bus.RamPointer(c.address, static_cast<std::uint32_t>(c.bytes.size()));
    if (p == nullptr) {
      if (error) {
        char buf[96];
        std::snprintf(buf, sizeof buf, "%zu bytes at 0x%x are not in RAM", c.bytes.size(), c.address);
        *error = buf;
      }
      return false;
    }
    std::copy(c.bytes.begin(), c.bytes.end(), p);
  }
  return true;
}

}  // namespace zz::s1c33
