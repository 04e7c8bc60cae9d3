// SPDX-License-Identifier: GPL-2.0-or-later
#include "sim/trace.h"

#include <algorithm>
#include <cstdio>

namespace zz::sim {
namespace {

// Searches and prints the recorded traffic of a simulated board. The queries walk the entries in
// stored order and return copies of those that match, with both ends of a time window included.
// FindNote returns a pointer into the stored notes instead, and Dump merges entries and notes into
// one text in time order.
bool Matches(const TraceEntry& e, TraceEntry::Kind kind, Dir dir, int channel, Nanos from, Nanos to) {
  return e.kind == kind && e.dir == dir && e.channel == channel && e.time >= from && e.time <= to;
}

std::string FlagText(std::uint8_t f) {
  std::string s;
  if ((f & TraceEntry::kDropped) != 0) s += " dropped";
  if ((f & TraceEntry::kCorrupted) != 0) s += " corrupted";
  if ((f & TraceEntry::kInserted) != 0) s += " inserted";
  if ((f & TraceEntry::kParityError) != 0) s += " parity-error";
  if ((f & TraceEntry::kFramingError) != 0) s += " framing-error";
  if ((f & TraceEntry::kBreak) != 0) s += " break";
  if ((f & TraceEntry::kOverrun) != 0) s += " overrun";
  return s;
}

}  // namespace

// Dropped bytes are left out here, while SentEntries keeps them with their flag.
std::vector<std::uint8_t> Trace::Sent(Dir dir, int channel, Nanos from, Nanos to) const {
  std::vector<std::uint8_t> out;
  for (const TraceEntry& e : entries_) {
    if (Matches(e, TraceEntry::Kind::kSent, dir, channel, from, to) && (e.flags & TraceEntry::kDropped) == 0) {
      out.push_back(static_cast<std::uint8_t>(e.value));
    }
  }
  return out;
}

std::vector<TraceEntry> Trace::SentEntries(Dir dir, int channel, Nanos from, Nanos to) const {
  std::vector<TraceEntry> out;
  for (const TraceEntry& e : entries_) {
    if (Matches(e, TraceEntry::Kind::kSent, dir, channel, from, to)) out.push_back(e);
  }
  return out;
}

std::vector<TraceEntry> Trace::Received(Dir dir, int channel, Nanos from, Nanos to) const {
  std::vector<TraceEntry> out;
  for (const TraceEntry& e : entries_) {
    if (Matches(e, TraceEntry::Kind::kReceived, dir, channel, from, to)) out.push_back(e);
  }
  return out;
}

std::vector<TraceEntry> Trace::Breaks(Dir dir, int channel) const {
  std::vector<TraceEntry> out;
  for (const TraceEntry& e : entries_) {
    if ((e.kind == TraceEntry::Kind::kBreakOn || e.kind == TraceEntry::Kind::kBreakOff) && e.dir == dir &&
        e.channel == channel) {
      out.push_back(e);
    }
  }
  return out;
}

// Gives the first match in stored order. An empty text matches any note from that time on.
const TraceNote* Trace::FindNote(const std::string& text, Nanos from) const {
  for (const TraceNote& n : notes_) {
    if (n.time >= from && n.text.find(text) != std::string::npos) return &n;
  }
  return nullptr;
}

std::string Trace::Dump(std::size_t max_lines) const {
  struct Line {
    Nanos t;
    std::string text;
  };
  std::vector<Line> lines;
  static constexpr const char* kDir[] = {"host>board", "board>host"};
  char buf[160];
  for (const TraceEntry& e : entries_) {
    const char* dir = kDir[static_cast<int>(e.dir)];
    switch (e.kind) {
      case TraceEntry::Kind::kSent:
        std::snprintf(buf, sizeof buf, "%s ch%d sent %02X %s", dir, e.channel, e.value, e.format.Text().c_str());
        break;
      case TraceEntry::Kind::kReceived:
        std::snprintf(buf, sizeof buf, "%s ch%d took %02X %s", dir, e.channel, e.value, e.format.Text().c_str());
        break;
      case TraceEntry::Kind::kBreakOn:
        std::snprintf(buf, sizeof buf, "%s ch%d break on", dir, e.channel);
        break;
      case TraceEntry::Kind::kBreakOff:
        std::snprintf(buf, sizeof buf, "%s ch%d break off", dir, e.channel);
        break;
    }
    lines.push_back({e.time, buf + FlagText(e.flags)});
  }
  for (const TraceNote& n : notes_) lines.push_back({n.time, "note: " + n.text});
  std::stable_sort(lines.begin(), lines.end(), [](const Line& a, const Line& b) { return a.t < b.t; });
  std::string out;
  std::size_t count = 0;
  for (const Line& l : lines) {
    if (count++ == max_lines) {
      out += "...\n";
      break;
    }
    std::snprintf(buf, sizeof buf, "%12.3f us  ", static_cast<double>(l.t) / 1000.0);
    out += buf + l.text + "\n";
  }
  return out;
}

}  // namespace zz::sim
