// SPDX-License-Identifier: GPL-2.0-or-later
#include "loader/monitor_check.h"

#include <algorithm>
#include <cstdio>

#include "loader/verify.h"

namespace zz {

MonitorCheck CheckMonitorCode(MarlixIO& link, const std::vector<RomSpan>& image) {
  MonitorCheck c;
  std::vector<std::uint8_t> got;
  for (const RomSpan& span : image) {
    const bool answered = ReadFlash(link, span.address, static_cast<std::uint32_t>(span.bytes.size()), got);
    c.bytes += static_cast<std::uint32_t>(got.size());
    const auto [in_ram, in_image] = std::mismatch(got.begin(), got.end(), span.bytes.begin());
    if (in_ram != got.end()) {
      const auto i = static_cast<std::size_t>(in_ram - got.begin());
      c.kind = MonitorCheck::Kind::kDiffers;
      c.address = span.address + static_cast<std::uint32_t>(i);
      c.expected = *in_image;
      c.read = *in_ram;
      return c;
    }
    if (!answered) {
      c.kind = MonitorCheck::Kind::kNoAnswer;
      c.address = span.address + static_cast<std::uint32_t>(got.size());
      return c;
    }
  }
  return c;
}

std::string MonitorCheckText(const MonitorCheck& check, char image) {
  char text[160];
  switch (check.kind) {
    case MonitorCheck::Kind::kMatch: return "";
    case MonitorCheck::Kind::kDiffers:
      std::snprintf(text, sizeof text, "the monitor in RAM is not image %c: 0x%06X holds 0x%02X where the image has 0x%02X",
                    image, check.address, check.read, check.expected);
      return text;
    case MonitorCheck::Kind::kNoAnswer:
      std::snprintf(text, sizeof text, "the monitor did not answer the read-back of its code at 0x%06X", check.address);
      return text;
  }
  return "";
}

}  // namespace zz
