// SPDX-License-Identifier: GPL-2.0-or-later
// The monitor image of a board as its boot loader writes it into RAM: the
// data records of an image text in the stored form, the built-in text of a
// variant's image, and the records poked into the board's memory.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "images/monitor_images.h"
#include "sim/board.h"
#include "srec/sxfile.h"

namespace zz::sim::testing {

// An image's data records, as the boot loader writes them into RAM.
using ImageRecords = std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>>;

// The data records of an image text in the stored form: records back to
// back, no separators.
inline ImageRecords ImageRecordsOf(std::string_view text) {
  ImageRecords out;
  std::size_t i = 0;
  while (i + 4 <= text.size() && text[i] == 'S') {
    const std::size_t count = HexPair(text.data() + i + 2);
    const std::string record(text.substr(i, 4 + 2 * count));
    if (text[i + 1] >= '1' && text[i + 1] <= '3') {
      std::uint32_t address = 0;
      int length = 0;
      std::uint8_t data[kMaxRecordData];
      if (DecodeRecord(record.c_str(), address, length, data) == 0) {
        out.emplace_back(address, std::vector<std::uint8_t>(data, data + length));
      }
    }
    i += record.size();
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
