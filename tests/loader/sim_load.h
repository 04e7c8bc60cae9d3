// SPDX-License-Identifier: GPL-2.0-or-later
// A load run against a simulated board on the virtual clock: the engine on
// a port that reaches the board, a display that records what it was shown,
// small monitor image texts for every variant, ROM files written from
// records, and the board's wire trace in readable bursts.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/common/srec_lines.h"
#include "loader/engine.h"
#include "loader/load_run.h"
#include "loader/load_session.h"
#include "sim/board.h"
#include "sim/sim_backend.h"

namespace zz::testing {

using Bytes = std::vector<std::uint8_t>;

inline std::string HexBytes(const Bytes& b) {
  std::string s;
  char hex[4];
  for (std::uint8_t v : b) {
    std::snprintf(hex, sizeof hex, s.empty() ? "%02X" : " %02X", v);
    s += hex;
  }
  return s;
}

// Seeded bytes.
inline Bytes Pattern(std::size_t n, std::uint32_t seed) {
  Bytes b(n);
  std::uint32_t x = seed * 2654435761u + 1;
  for (std::uint8_t& v : b) {
    x = x * 1103515245u + 12345u;
    v = static_cast<std::uint8_t>(x >> 16);
  }
  return b;
}

// Where a variant's monitor image is loaded and run.
inline std::uint32_t ImageBase(char letter) {
  switch (letter) {
    case 'A':
    case 'B': return 0x800;
    case 'C': return 0x508000;
    case 'F': return 0x600000;
    default: return 0x490000;
  }
}

// A small image in the stored form: an S0 record, `records` S3 records of
// 32 bytes at the image's run address, the S7 record, no separators.
inline std::string FixtureImage(char letter, int records = 8) {
  std::string text = SRecord('0', 0, {'m', 'o', 'n'});
  const std::uint32_t base = ImageBase(letter);
  for (int r = 0; r < records; ++r) {
    text += SRecord('3', base + static_cast<std::uint32_t>(32 * r), Pattern(32, static_cast<std::uint32_t>(r)));
  }
  return text + SRecord('7', base, {});
}

inline ImageLookup FixtureImages(int records = 8) {
  auto texts = std::make_shared<std::map<char, std::string>>();
  for (char c = 'A'; c <= 'F'; ++c) (*texts)[c] = FixtureImage(c, records);
  return [texts](char letter) -> std::optional<std::string_view> {
    const auto it = texts->find(letter);
    if (it == texts->end()) return std::nullopt;
    return std::string_view(it->second);
  };
}

struct RomRecord {
  std::uint32_t address;
  Bytes data;
  char type = '3';
};

// A ROM file in a scratch folder: an S0 line, the records in the given
// order, the S7 line.
class RomFile {
 public:
  explicit RomFile(const std::vector<RomRecord>& records, const std::string& extra_lines = "") {
    static int n = 0;
    dir_ = std::filesystem::temp_directory_path() /
           ("zz_flow_" + std::to_string(::getpid()) + "_" + std::to_string(n++));
    std::filesystem::create_directories(dir_);
    std::ofstream out(Path());
    out << SRecord('0', 0, {'m', 'x'}) << "\n";
    lines_ = 1;
    for (const RomRecord& r : records) {
      out << SRecord(r.type, r.address, r.data) << "\n";
      ++lines_;
    }
    out << extra_lines << SRecord('7', 0, {}) << "\n";
    lines_ += 1 + static_cast<int>(std::count(extra_lines.begin(), extra_lines.end(), '\n'));
  }
  ~RomFile() { std::filesystem::remove_all(dir_); }
  RomFile(const RomFile&) = delete;
  RomFile& operator=(const RomFile&) = delete;

  std::string Path() const { return (dir_ / "mx.rom").string(); }
  int Lines() const { return lines_; }

 private:
  std::filesystem::path dir_;
  int lines_ = 0;
};

// Records from `base`: `count` records of `size` bytes, contiguous.
inline std::vector<RomRecord> Records(std::uint32_t base, int count, int size, char type = '3', std::uint32_t seed = 0) {
  std::vector<RomRecord> out;
  for (int i = 0; i < count; ++i) {
    const std::uint32_t a = base + static_cast<std::uint32_t>(i * size);
    out.push_back({a, Pattern(static_cast<std::size_t>(size), a + seed), type});
  }
  return out;
}

inline void Append(std::vector<RomRecord>& to, const std::vector<RomRecord>& more) {
  to.insert(to.end(), more.begin(), more.end());
}

// What a window would show, recorded.
class RecordingDisplay final : public LoadDisplay {
 public:
  void ShowStatus(const std::string& text) override { statuses.push_back(text); }
  void PaintLamps(const LampFlags& l) override {
    const bool flags[6] = {l.ConnectionEstablished, l.DaemonRunning,    l.RomFileSelected,
                           l.FlashErased,           l.UploadInProgress, l.UploadCompleted};
    std::copy(std::begin(flags), std::end(flags), std::begin(lamps));
  }
  void PaintUploadLamp(bool green) override {
    lamps[4] = green;
    ++blinks;
  }
  void ShowProgressBar(bool visible) override {
    if (bar_visible && !visible) hidden_at.push_back(bar_position);
    bar_visible = visible;
  }
  void SetProgressRange(int minimum, int maximum) override {
    range_min = minimum;
    range_max = maximum;
    ranges.push_back(maximum);
  }
  void SetProgressPosition(int position) override { bar_position = position; }
  void SetStartEnabled(bool enabled) override { start_enabled = enabled; }
  void EnableRestart() override { restart_enabled = true; }
  void HandOverDue() override { hand_over = true; }
  void Notice(const std::string& text) override { notices.push_back(text); }
  void StageBegins(LoadStage stage) override {
    if (on_stage) on_stage(stage);
  }

  // "GGWWWW": the six lamps, green or white.
  std::string Lamps() const {
    std::string s;
    for (bool on : lamps) s += on ? 'G' : 'W';
    return s;
  }
  bool TakeHandOver() {
    const bool h = hand_over;
    hand_over = false;
    return h;
  }
  std::vector<std::string> StatusesSince(std::size_t from) const {
    return {statuses.begin() + static_cast<std::ptrdiff_t>(std::min(from, statuses.size())), statuses.end()};
  }

  std::vector<std::string> statuses;
  std::vector<std::string> notices;
  bool lamps[6] = {};
  int blinks = 0;
  bool bar_visible = false;
  int range_min = 0, range_max = 0, bar_position = 0;
  std::vector<int> ranges;
  std::vector<int> hidden_at;  // the bar's position each time it was hidden
  bool start_enabled = true;
  bool restart_enabled = false;
  bool hand_over = false;
  std::function<void(LoadStage)> on_stage;  // a test's hook as a stage begins
};

// A board of a variant reachable as a port of its own, a load session on it
// (the engine and the load run) and its display, on one virtual clock.
class SimLoad {
 public:
  explicit SimLoad(const sim::BoardOptions& options, ImageLookup images = FixtureImages())
      : board_(std::make_shared<sim::Board>(options, 0)),
        name_("sim:flow-" + std::to_string(Next())),
        session_(clock_, PortMap(), std::move(images)) {
    sim::RegisterSimBackend();
    sim::AttachBoard(name_, board_, 0);
    session_.SetPortName(name_);
    session_.NewRun(display_);
    session_.SetTargetVariant(options.variant);
  }
  explicit SimLoad(int variant) : SimLoad(Options(variant)) {}
  ~SimLoad() { sim::DetachBoard(name_); }
  SimLoad(const SimLoad&) = delete;
  SimLoad& operator=(const SimLoad&) = delete;

  static sim::BoardOptions Options(int variant) {
    sim::BoardOptions o;
    o.variant = variant;
    return o;
  }

  // A press of Start and, when the connect stage hands over, the tick 1000 ms
  // later and the erase-and-upload worker. Returns the worker's exit code
  // (-1 when the stage did not hand over).
  int Load(const std::string& rom) {
    session_.SetRomFile(rom);
    if (!session_.Start()) return -1;
    session_.HandOverTick();
    const int code = session_.UploadWorker();
    Settle();
    return code;
  }
  // Time for the board to finish what it was doing: a flash page goes on
  // programming after the monitor has acknowledged it.
  void Settle() { clock_.SleepMillis(50); }

  // The board brought to the clock's time.
  sim::Board& Board() {
    board_->AdvanceTo(sim::FromMicros(clock_.Now()));
    board_->Flash();  // an operation that has ended by now is complete
    return *board_;
  }
  VirtualClock& Clock() { return clock_; }
  LoadSession& Session() { return session_; }
  LoadEngine& Engine() { return session_.Engine(); }
  LoadRun& RunOf() { return session_.Stages(); }
  RecordingDisplay& Display() { return display_; }

 private:
  static int Next() {
    static int n = 0;
    return n++;
  }
  VirtualClock clock_;
  std::shared_ptr<sim::Board> board_;
  std::string name_;
  RecordingDisplay display_;
  LoadSession session_;
};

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
