// SPDX-License-Identifier: GPL-2.0-or-later
#include "images/monitor_images.h"

namespace zz {

// Returns a callable that searches BuiltInImages() on each call and gives the first text with that
// letter.
ImageLookup BuiltInImageLookup() {
  return [](char letter) -> std::optional<std::string_view> {
    for (const MonitorImage& m : BuiltInImages()) {
      if (m.letter == letter) return m.text;
    }
    return std::nullopt;
  };
}

}  // namespace zz
