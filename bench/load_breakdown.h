// SPDX-License-Identifier: GPL-2.0-or-later
// Where a whole load's time goes, from the port's own record of it (the
// session's port trace, on the load's clock): per stage, per kind of
// exchange (a frame by its command, the probe, a wake-up string, the raw
// bytes of a stream), the time from each sending to the next one, split into
// the host's characters on the wire, the board's characters on the wire and
// the rest (pauses, waits for an answer, the board's work); then every stretch
// of 50 ms or more in which nothing crossed the line, with the exchange
// before it.
#pragma once

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "link/link_command.h"
#include "link/port/port.h"
#include "loader/load_display.h"

namespace zz::bench {

class LoadBreakdown {
 public:
  void Event(const PortEvent& e) {
    if (e.kind == PortEvent::Kind::kWrite) {
      const double wire = static_cast<double>(e.bytes.size()) * e.format.CharMicros();
      // Raw bytes before the monitor runs are the wake-up's.
      const bool waking = stages_.empty() || stages_.back().stage == LoadStage::kConnect;
      std::string kind = KindOf(e.bytes);
      if (waking && kind == kRaw) kind = "wake-up string";
      writes_.push_back({e.time, std::move(kind), wire, 0});
      Activity(e.time, e.time + static_cast<Micros>(wire));
    } else if (e.kind == PortEvent::Kind::kRead && !writes_.empty()) {
      const double wire = static_cast<double>(e.bytes.size()) * e.format.CharMicros();
      writes_.back().in += wire;
      Activity(e.time - static_cast<Micros>(wire), e.time);
    }
  }
  void Stage(LoadStage s, Micros at) { stages_.push_back({s, at}); }
  // The load's first and last moment.
  void Span(Micros start, Micros end) {
    start_ = start;
    end_ = end;
  }

  void Print() const {
    const Micros start = start_;
    const Micros end = end_;
    static const char* const kStageNames[] = {"connect", "download", "hand-over", "erase", "upload", "verify"};
    std::printf("    %-10s %6s  %-22s %5s %8s %7s %7s %7s\n", "stage", "s", "exchange", "n", "span s", "out s", "in s",
                "rest s");
    for (std::size_t i = 0; i < stages_.size(); ++i) {
      const int index = static_cast<int>(stages_[i].stage);
      if (index < 0 || index >= 6) continue;
      const Micros from = stages_[i].at;
      const Micros to = i + 1 < stages_.size() ? stages_[i + 1].at : end;
      struct Sum {
        int n = 0;
        double span = 0, out = 0, in = 0;
      };
      std::map<std::string, Sum> sums;
      std::vector<std::string> order;
      // Time in the stage before its first sending.
      Micros first = to;
      for (std::size_t w = 0; w < writes_.size(); ++w) {
        const Write& x = writes_[w];
        if (x.at < from || x.at >= to) continue;
        first = std::min(first, x.at);
        const Micros next = w + 1 < writes_.size() ? std::min(writes_[w + 1].at, to) : to;
        if (!sums.contains(x.kind)) order.push_back(x.kind);
        Sum& s = sums[x.kind];
        ++s.n;
        s.span += static_cast<double>(next - x.at) / 1e6;
        s.out += x.out / 1e6;
        s.in += x.in / 1e6;
      }
      std::printf("    %-10s %6.3f", kStageNames[index], static_cast<double>(to - from) / 1e6);
      bool head = true;
      const auto row = [&](const std::string& kind, const Sum& s) {
        if (!head) std::printf("    %-10s %6s", "", "");
        head = false;
        std::printf("  %-22s %5d %8.3f %7.3f %7.3f %7.3f\n", kind.c_str(), s.n, s.span, s.out, s.in,
                    s.span - s.out - s.in);
      };
      if (first > from) row("(before a sending)", Sum{0, static_cast<double>(first - from) / 1e6, 0, 0});
      for (const std::string& kind : order) row(kind, sums.at(kind));
      if (head) std::printf("\n");
    }
    std::printf("    quiet line for 50 ms or more (nothing crossing it), with the exchange before it:\n");
    Micros last = start;
    std::string before = "(start)";
    std::size_t w = 0;
    for (const Busy& a : activity_) {
      while (w < writes_.size() && writes_[w].at < a.from) before = writes_[w++].kind;
      if (a.from - last >= 50'000) {
        std::printf("      %8.3f s  %6.3f s  after %s\n", static_cast<double>(last - start) / 1e6,
                    static_cast<double>(a.from - last) / 1e6, before.c_str());
      }
      last = std::max(last, a.to);
    }
    if (end - last >= 50'000) {
      std::printf("      %8.3f s  %6.3f s  at the end\n", static_cast<double>(last - start) / 1e6,
                  static_cast<double>(end - last) / 1e6);
    }
  }

 private:
  struct Write {
    Micros at;
    std::string kind;
    double out;  // microseconds on the wire
    double in;   // the answer's characters, until the next sending
  };
  struct StageAt {
    LoadStage stage;
    Micros at;
  };
  struct Busy {
    Micros from, to;
  };

  static constexpr const char* kRaw = "raw bytes (stream)";

  static std::string KindOf(const std::vector<std::uint8_t>& b) {
    if (b.size() == 4 && b[0] == 0x05 && b[1] == 0x0A) return "probe";
    if (b.size() >= 6 && b[0] == 0x02 && b[1] == 0x00 && static_cast<std::size_t>(b[3]) + 6 == b.size()) {
      const char* name = LinkCommandName(b[2]);
      char text[40];
      std::snprintf(text, sizeof text, "%s (%02X)", name != nullptr ? name : "frame", b[2]);
      return text;
    }
    return kRaw;
  }

  void Activity(Micros from, Micros to) { activity_.push_back({from, to}); }

  std::vector<Write> writes_;
  std::vector<StageAt> stages_;
  std::vector<Busy> activity_;
  Micros start_ = 0, end_ = 0;
};

}  // namespace zz::bench
