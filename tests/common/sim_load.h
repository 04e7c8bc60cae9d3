// SPDX-License-Identifier: GPL-2.0-or-later
// A load run against a simulated board of either kind (the behavioural
// monitor or the CPU-level board that runs the real image, S1C33 or 68k) on
// the virtual clock: a load session on a port that reaches the board, a
// display that records what it was shown, small monitor image texts for
// every variant, and ROM files written from records.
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

#include "loader/engine.h"
#include "loader/load_run.h"
#include "loader/load_session.h"
#include "sim/board.h"
#include "sim/sim_backend.h"
#include "sim/sim_boards.h"
#include "tests/common/srec_lines.h"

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
  void SetProgressPosition(int position) override {
    bar_position = position;
    positions.push_back(position);
  }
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
  std::vector<int> positions;  // every position the bar was set to
  std::vector<int> hidden_at;  // the bar's position each time it was hidden
  bool start_enabled = true;
  bool restart_enabled = false;
  bool hand_over = false;
  std::function<void(LoadStage)> on_stage;  // a test's hook as a stage begins
};

// A board reachable as a port of its own, a load session on it (the engine
// and the load run) and its display, on one virtual clock.
class SimLoad {
 public:
  explicit SimLoad(const sim::BoardOptions& options, ImageLookup images = FixtureImages())
      : id_(Next()),
        variant_(options.variant),
        images_(std::move(images)),
        board_(std::make_shared<sim::Board>(options, 0)),
        name_("sim:flow-" + std::to_string(id_)),
        dir_(std::filesystem::temp_directory_path() /
             ("zz_sim_load_" + std::to_string(::getpid()) + "_" + std::to_string(id_))) {
    sim::RegisterSimBackend();
    sim::AttachBoard(name_, board_, 0);
    NewSession();
  }
  explicit SimLoad(int variant) : SimLoad(Options(variant)) {}
  // The board of `variant` of `kind` with the monitor images the loader
  // holds: a CPU-level board runs them.
  SimLoad(int variant, sim::BoardKind kind) : SimLoad(sim::SimBoardOptions(variant, kind), BuiltInImageLookup()) {}
  ~SimLoad() {
    session_.reset();
    sim::DetachBoard(name_);
    std::filesystem::remove_all(dir_);
  }
  SimLoad(const SimLoad&) = delete;
  SimLoad& operator=(const SimLoad&) = delete;

  static sim::BoardOptions Options(int variant) {
    sim::BoardOptions o;
    o.variant = variant;
    return o;
  }

  // A session of its own, as a new start of a front end: a new engine on the
  // same board, the same display, the settings afresh.
  void NewSession() {
    session_.reset();
    session_ = std::make_unique<LoadSession>(clock_, PortMap(), images_);
    session_->SetPortName(name_);
    session_->NewRun(display_);
    session_->SetTargetVariant(variant_);
  }

  // A press of Start and, when the connect stage hands over, the tick 1000 ms
  // later and the erase-and-upload worker. Returns the worker's exit code
  // (-1 when the stage did not hand over).
  int Load(const std::string& rom) {
    session_->SetRomFile(rom);
    if (!session_->Start()) return -1;
    session_->HandOverTick();
    const int code = session_->UploadWorker();
    Settle();
    return code;
  }
  // The whole run at once, as the command line runs it.
  LoadOutcome RunWhole(const std::string& rom) {
    session_->SetRomFile(rom);
    return session_->Run();
  }
  // Time for the board to finish what it was doing: a flash page goes on
  // programming after the monitor has acknowledged it.
  void Settle(int millis = 50) { clock_.SleepMillis(millis); }
  // A scratch file for a ROM (removed with the harness).
  std::string ScratchPath(const std::string& name) {
    std::filesystem::create_directories(dir_);
    return (dir_ / name).string();
  }

  // The board brought to the clock's time.
  sim::Board& Board() {
    board_->AdvanceTo(sim::FromMicros(clock_.Now()));
    board_->Flash();  // an operation that has ended by now is complete
    return *board_;
  }
  VirtualClock& Clock() { return clock_; }
  LoadSession& Session() { return *session_; }
  LoadEngine& Engine() { return session_->Engine(); }
  LoadRun& RunOf() { return session_->Stages(); }
  RecordingDisplay& Display() { return display_; }

 private:
  static int Next() {
    static int n = 0;
    return n++;
  }
  int id_;
  int variant_;
  ImageLookup images_;
  VirtualClock clock_;
  std::shared_ptr<sim::Board> board_;
  std::string name_;
  std::filesystem::path dir_;
  RecordingDisplay display_;
  std::unique_ptr<LoadSession> session_;
};

}  // namespace zz::testing
