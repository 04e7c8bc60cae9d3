// SPDX-License-Identifier: GPL-2.0-or-later
// The monitor images the program holds: S-record texts in their stored form.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

namespace zz {

struct MonitorImage {
  char letter;  // 'A'..'F'
  std::string_view text;
  std::uint32_t crc32;
};

// The images built into this program (those whose texts exist in images/).
std::span<const MonitorImage> BuiltInImages();

// Finds an image text by letter; nullopt when it is not held.
using ImageLookup = std::function<std::optional<std::string_view>(char letter)>;
ImageLookup BuiltInImageLookup();

}  // namespace zz
