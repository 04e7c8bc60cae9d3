// SPDX-License-Identifier: GPL-2.0-or-later
// The monitor image of a board as its boot loader writes it into RAM: the
// data records of an image text in the stored form, the built-in text of a
// variant's image, and the records poked into the board's memory.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "images/monitor_images.h"
#include "sim/board.h"
#include "srec/image.h"

namespace zz::sim::testing {

// An image's data records, as the boot loader writes them into RAM.
using ImageRecords = std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>>;

inline ImageRecords ImageRecordsOf(std::string_view text) {
  const SrecImage image = SrecImage::FromText(text);
  ImageRecords out;
  for (const SrecRecord& r : image.Records()) {
    const auto data = image.Data(r);
    out.emplace_back(r.address, std::vector<std::uint8_t>(data.begin(), data.end()));
  }
  return out;
}

// The text of the image `letter` the loader holds ("" when it holds none).
inline std::string_view BuiltInImageText(char letter) {
  for (const MonitorImage& m : BuiltInImages()) {
    if (m.letter == letter) return m.text;
  }
  return {};
}

inline void PokeImage(Board& board, const ImageRecords& image) {
  for (const auto& [address, data] : image) board.Mem().Poke(address, data);
}

// The built-in image of the board's variant written into its RAM.
inline void PokeBuiltInImage(Board& board) { PokeImage(board, ImageRecordsOf(BuiltInImageText(board.Spec().image))); }

}  // namespace zz::sim::testing
