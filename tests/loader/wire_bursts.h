// SPDX-License-Identifier: GPL-2.0-or-later
// The wire trace of a simulated board in readable bursts, the host's frames
// in it, and a check that bursts come in a given order.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim/trace.h"
#include "tests/common/sim_load.h"

namespace zz::testing {

// The board's wire trace as bursts: bytes one side sent back to back in one
// line format ("host 9600 8O1: 10 1E 4D 10 03"), and breaks ("host break
// 500 ms"), in the order they began. A pause longer than two character
// times starts a new burst. Bytes lost on the wire are left out.
inline std::vector<std::string> Bursts(const sim::Trace& trace, sim::Nanos from = 0, sim::Nanos to = sim::kNever) {
  struct Burst {
    sim::Nanos start;
    std::string text;
  };
  std::vector<Burst> out;
  for (const bool host : {true, false}) {
    const char* side = host ? "host" : "board";
    const sim::Dir dir = host ? sim::Dir::kToBoard : sim::Dir::kToHost;
    Bytes bytes;
    sim::Nanos start = 0, last_end = 0, break_on = 0;
    LineSettings format;
    const auto flush = [&] {
      if (!bytes.empty()) out.push_back({start, std::string(side) + " " + format.Text() + ": " + HexBytes(bytes)});
      bytes.clear();
    };
    for (const sim::TraceEntry& e : trace.Entries()) {
      if (e.channel != 0 || e.dir != dir || e.time < from || e.time > to) continue;
      if (e.kind == sim::TraceEntry::Kind::kBreakOn) {
        flush();
        break_on = e.time;
      } else if (e.kind == sim::TraceEntry::Kind::kBreakOff) {
        out.push_back({break_on, std::string(side) + " break " + std::to_string((e.time - break_on) / sim::kNanosPerMilli) +
                                     " ms"});
      } else if (e.kind == sim::TraceEntry::Kind::kSent && (e.flags & sim::TraceEntry::kDropped) == 0) {
        if (bytes.empty() || !(e.format == format) || e.time - last_end > 2 * (e.end - e.time)) {
          flush();
          start = e.time;
          format = e.format;
        }
        bytes.push_back(static_cast<std::uint8_t>(e.value));
        last_end = e.end;
      }
    }
    flush();
  }
  std::stable_sort(out.begin(), out.end(), [](const Burst& a, const Burst& b) { return a.start < b.start; });
  std::vector<std::string> texts;
  for (Burst& b : out) texts.push_back(std::move(b.text));
  return texts;
}

// The host's frames (02 00 code length payload checksum 03) in what it sent.
inline std::vector<Bytes> HostFrames(const sim::Trace& trace, sim::Nanos from = 0) {
  const Bytes b = trace.Sent(sim::Dir::kToBoard, 0, from);
  std::vector<Bytes> frames;
  for (std::size_t i = 0; i + 5 < b.size();) {
    const std::size_t n = std::size_t{b[i + 3]} + 6;
    if (b[i] == 0x02 && b[i + 1] == 0x00 && i + n <= b.size() && b[i + n - 1] == 0x03) {
      unsigned sum = 0;
      for (std::size_t k = i + 2; k < i + n - 2; ++k) sum += b[k];
      if (static_cast<std::uint8_t>(sum) == b[i + n - 2]) {
        frames.emplace_back(b.begin() + static_cast<std::ptrdiff_t>(i), b.begin() + static_cast<std::ptrdiff_t>(i + n));
        i += n;
        continue;
      }
    }
    ++i;
  }
  return frames;
}

// True when every one of `wanted` begins a burst of `bursts`, in this order.
inline ::testing::AssertionResult InOrder(const std::vector<std::string>& bursts,
                                          const std::vector<std::string>& wanted) {
  std::size_t at = 0;
  for (const std::string& w : wanted) {
    while (at < bursts.size() && !bursts[at].starts_with(w)) ++at;
    if (at == bursts.size()) {
      std::string shown;
      for (const std::string& b : bursts) shown += "\n  " + b.substr(0, 120);
      return ::testing::AssertionFailure() << "missing (in order): " << w << "\nbursts:" << shown;
    }
    ++at;
  }
  return ::testing::AssertionSuccess();
}

}  // namespace zz::testing
