// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli/station.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "cli/board_job.h"
#include "cli/console.h"
#include "cli/exit_codes.h"
#include "cli/gang_screen.h"
#include "cli/json_text.h"
#include "cli/load_record.h"
#include "cli/output_paths.h"
#include "cli/port_list.h"
#include "cli/terminal_display.h"
#include "records/load_record.h"
#include "records/record_store.h"

namespace zz::cli {
namespace {

// How often a position looks at its port while it waits (for the port, for
// another board, for its key), and how long it lets a board that did not
// answer rest before its wake-up is tried again.
constexpr int kLookEveryMs = 250;
constexpr int kRetryAfterMs = 2000;

constexpr char kKeys[] = "123456789abcdefghijklmnopqrstuvwxyz";

struct Counts {
  int loaded = 0;
  int failed = 0;
  int already = 0;
};

std::string CountsText(const Counts& c) {
  return std::to_string(c.loaded) + " loaded " + std::to_string(c.failed) + " failed" +
         (c.already > 0 ? " " + std::to_string(c.already) + " had" : "");
}

std::string ClockText() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char t[16];
  std::strftime(t, sizeof t, "%H:%M:%S", &local);
  return t;
}

// What the station shows: one line per position on a terminal (redrawn in
// place), else a line or a JSON event for each change of a position and
// each board's result. Every method may be called from any position's thread.
class StationView {
 public:
  StationView(OutputMode mode, std::FILE* out, std::FILE* err, const std::vector<std::string>& ports)
      : mode_(mode), out_(out), err_(err), ports_(ports) {
    if (mode_ == OutputMode::kTerminal) screen_.emplace(out, ports, Columns(out));
  }

  // The position waits: `state` ("absent", "busy", "no board", "done", ...)
  // and why; shown once for each change.
  void State(std::size_t i, const std::string& state, const std::string& text, const Counts& c) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (last_state_.size() < ports_.size()) last_state_.resize(ports_.size());
      const std::string said = state + "\n" + text;
      if (last_state_[i] == said) return;
      last_state_[i] = said;
    }
    if (screen_) {
      screen_->Update(i, {state, CountsText(c), text}, true);
    } else if (mode_ == OutputMode::kJson) {
      Emit("{\"event\":\"position\",\"port\":" + JsonString(ports_[i]) + ",\"state\":" + JsonString(state) +
           ",\"text\":" + JsonString(text) + ",\"at\":" + JsonString(records::UtcText(std::chrono::system_clock::now())) +
           "}\n");
    } else {
      Emit(ports_[i] + ": " + state + (text.empty() ? "" : ": " + text) + "\n");
    }
  }

  // A job under way (a terminal only): its stage, how far it is ("45%" or
  // "") and its last text.
  void Progress(std::size_t i, const std::string& stage, const std::string& done, const std::string& text,
                const Counts& c, bool force) {
    if (screen_) screen_->Update(i, {stage, CountsText(c) + (done.empty() ? "" : " " + done), text}, force);
  }

  // A board's result: "loaded", "failed", "already loaded".
  void Result(std::size_t i, const std::string& result, const BoardResult& r, const Counts& c) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (last_state_.size() < ports_.size()) last_state_.resize(ports_.size());
      last_state_[i].clear();
    }
    const bool good = r.exit_code == kExitOk;
    if (screen_) {
      screen_->Update(i, {result, CountsText(c), ClockText() + " " + r.message}, true, good ? "\x1b[32m" : "\x1b[31m");
      return;
    }
    if (mode_ == OutputMode::kJson) {
      char figures[200];
      std::snprintf(figures, sizeof figures,
                    ",\"exit\":%d,\"bytes\":%llu,\"time\":%.3f,\"loaded\":%d,\"failed\":%d,\"already_loaded\":%d",
                    r.exit_code, static_cast<unsigned long long>(good ? r.bytes : 0),
                    static_cast<double>(r.elapsed) / kMicrosPerSecond, c.loaded, c.failed, c.already);
      Emit("{\"event\":\"board\",\"port\":" + JsonString(ports_[i]) + ",\"result\":" + JsonString(result) +
           ",\"outcome\":" + JsonString(r.outcome_name) + figures + ",\"message\":" + JsonString(r.message) +
           ",\"at\":" + JsonString(records::UtcText(std::chrono::system_clock::now())) + "}\n");
      return;
    }
    Emit(ports_[i] + ": " + result + " at " + ClockText() + ": " + r.message + " [" + CountsText(c) + "]\n");
  }

  void Finish(const std::vector<Counts>& counts, int exit_code) {
    if (screen_) screen_->Finish();
    std::string text;
    if (mode_ == OutputMode::kJson) {
      std::string list;
      for (std::size_t i = 0; i < ports_.size(); ++i) {
        char f[120];
        std::snprintf(f, sizeof f, ",\"loaded\":%d,\"failed\":%d,\"already_loaded\":%d}", counts[i].loaded,
                      counts[i].failed, counts[i].already);
        list += std::string(list.empty() ? "" : ",") + "{\"port\":" + JsonString(ports_[i]) + f;
      }
      text = "{\"event\":\"summary\",\"positions\":[" + list + "],\"exit\":" + std::to_string(exit_code) + "}\n";
    } else {
      std::size_t w = 8;
      for (const std::string& p : ports_) w = std::max(w, p.size());
      const auto row = [w](const std::string& a, const std::string& b, const std::string& c, const std::string& d) {
        char line[512];
        std::snprintf(line, sizeof line, "%-*s  %8s  %8s  %14s\n", static_cast<int>(w), a.c_str(), b.c_str(), c.c_str(),
                      d.c_str());
        return std::string(line);
      };
      text = row("position", "loaded", "failed", "already loaded");
      Counts total;
      for (std::size_t i = 0; i < ports_.size(); ++i) {
        text += row(ports_[i], std::to_string(counts[i].loaded), std::to_string(counts[i].failed),
                    std::to_string(counts[i].already));
        total.loaded += counts[i].loaded;
        total.failed += counts[i].failed;
        total.already += counts[i].already;
      }
      text += "station stopped: " + std::to_string(total.loaded) + " loaded, " + std::to_string(total.failed) +
              " failed, " + std::to_string(total.already) + " already loaded; every port closed (exit " +
              std::to_string(exit_code) + ")\n";
    }
    Emit(text);
  }

 private:
  void Emit(const std::string& text) {
    std::lock_guard<std::mutex> lock(out_mu_);
    errno = 0;
    if (std::fputs(text.c_str(), out_) < 0 || std::fflush(out_) != 0) NoteWriteFailure(out_, err_, errno);
  }

  OutputMode mode_;
  std::FILE* out_;
  std::FILE* err_;
  std::vector<std::string> ports_;
  std::optional<GangScreen> screen_;
  std::mutex mu_;
  std::mutex out_mu_;
  std::vector<std::string> last_state_;
};

// Which line each position is on: two positions whose names reach one line
// (two links that named nothing when the station began) are one board,
// served by the position that saw it first.
class LineClaims {
 public:
  explicit LineClaims(std::size_t positions) : nodes_(positions) {}
  // Position `i` is on `node` ("": a port no other can reach); the other
  // position that is on it already, or -1.
  int Claim(std::size_t i, const std::string& node) {
    std::lock_guard<std::mutex> lock(mu_);
    for (std::size_t j = 0; j < nodes_.size(); ++j) {
      if (j != i && !node.empty() && nodes_[j] == node) return static_cast<int>(j);
    }
    nodes_[i] = node;
    return -1;
  }
  void Release(std::size_t i) { (void)Claim(i, ""); }

 private:
  std::mutex mu_;
  std::vector<std::string> nodes_;
};

// The display of one position's job: its stage and last text on the
// station's line; the last text kept for the state that follows.
class PositionDisplay final : public SilentLoadDisplay {
 public:
  PositionDisplay(StationView& view, std::size_t index, const Counts& counts)
      : view_(view), index_(index), counts_(counts) {}
  void StageBegins(LoadStage stage) override {
    stage_ = StageName(stage);
    view_.Progress(index_, stage_, "", text_, counts_, true);
  }
  void ShowStatus(const std::string& text) override { Text(text); }
  void Notice(const std::string& text) override { Text(text); }
  void SetProgressRange(int minimum, int maximum) override {
    minimum_ = minimum;
    maximum_ = maximum;
  }
  void SetProgressPosition(int position) override {
    const int span = std::max(1, maximum_ - minimum_);
    const int percent = std::clamp((position - minimum_) * 100 / span, 0, 100);
    view_.Progress(index_, stage_, std::to_string(percent) + "%", text_, counts_, false);
  }
  const std::string& LastText() const { return text_; }
  void Clear() { text_.clear(); }

 private:
  void Text(const std::string& text) {
    text_ = text;
    view_.Progress(index_, stage_, "", text_, counts_, true);
  }

  StationView& view_;
  std::size_t index_;
  const Counts& counts_;
  std::string stage_ = "connect";
  std::string text_;
  int minimum_ = 0;
  int maximum_ = 100;
};

// One position: its port, the board's compare and load, its counts.
class Position {
 public:
  Position(const LoadOptions& o, const RunPort& port, const PortMap& map, std::size_t index, StationView& view,
           RunRecord* record, LineClaims& claims, const std::vector<std::string>& names)
      : compare_options_(o), load_options_(o), port_(port), index_(index), view_(view), record_(record),
        claims_(claims), names_(names), wait_clock_(SystemClock()) {
    compare_options_.job = BoardJob::kVerify;
    // The compare leaves the monitor running for the load that follows (and
    // a board that holds the ROM as a load without --restart leaves it);
    // with --restart the board goes back into its firmware.
    compare_options_.keep_monitor = !o.restart;
    load_options_.job = BoardJob::kLoad;
    compare_ = std::make_unique<BoardSlot>(compare_options_, port_, map, BoardFiles{});
    load_ = std::make_unique<BoardSlot>(load_options_, port_, map, BoardFiles{});
  }

  Status Prepare() {
    if (const Status ready = compare_->Prepare(); !ready) return ready;
    return load_->Prepare();
  }

  void Stop() {
    stopping_.store(true);
    compare_->Stop();
    load_->Stop();
    wait_clock_.RequestStop();
  }
  void Rearm() { rearm_.store(true); }
  const Counts& GetCounts() const { return counts_; }

  void Run(const Expected<LoadedRom::Shared>& rom, const std::function<int()>& signal, std::FILE* out, std::FILE* err) {
    if (record_ != nullptr) {
      load_->OnEnd([this](const BoardRun& run) { Record(run, ""); });
      compare_->OnEnd([this](const BoardRun& run) {
        // A board that holds the ROM is recorded as found; one whose
        // compare failed for a reason the load cannot mend, as failed. The
        // others are loaded next, or were no board at all.
        const LoadOutcome o = run.result.outcome;
        if (o == LoadOutcome::kCompleted) Record(run, "already-loaded");
        if (Unloadable(o)) Record(run, "");
      });
    }
    PositionDisplay display(view_, index_, counts_);
    bool armed = true;
    std::string done_with;  // the port's identity when the last board was done
    while (!stopping_.load()) {
      const PortPresence here = LookAtPort(port_.target, port_.device);
      if (!here.present) {
        // Gone: whatever comes back is another board.
        armed = true;
        claims_.Release(index_);
        view_.State(index_, "absent", here.why, counts_);
        Pause(kLookEveryMs);
        continue;
      }
      if (const int other = claims_.Claim(index_, here.node); other >= 0) {
        view_.State(index_, "same port",
                    "reaches the line of " + names_[static_cast<std::size_t>(other)] + ", whose board is served there",
                    counts_);
        Pause(kLookEveryMs);
        continue;
      }
      if (!armed) {
        const bool key = rearm_.exchange(false);
        if (!key && here.identity == done_with) {
          Pause(kLookEveryMs);
          continue;
        }
        armed = true;
      }
      rearm_.store(false);
      display.Clear();
      // A board that holds the ROM already is not loaded again.
      const BoardResult compared = compare_->Run(rom, display, signal, out, err);
      if (stopping_.load()) break;
      const LoadOutcome c = compared.outcome;
      if (c == LoadOutcome::kPortNotOpened || c == LoadOutcome::kCannotConnect) {
        const bool busy = c == LoadOutcome::kPortNotOpened;
        view_.State(index_, busy ? "busy" : "no board",
                    busy ? display.LastText() : "no answer: waiting for a board", counts_);
        Pause(kRetryAfterMs);
        continue;
      }
      if (c == LoadOutcome::kCompleted) {
        ++counts_.already;
        BoardResult shown = compared;
        shown.outcome_name = "already-loaded";
        shown.message = "already loaded: the flash holds the ROM" + compared.message.substr(std::min(compared.message.size(), compared.message.find(':')));
        view_.Result(index_, "already loaded", shown, counts_);
      } else if (Unloadable(c)) {
        ++counts_.failed;
        view_.Result(index_, "failed", compared, counts_);
      } else {
        display.Clear();
        const BoardResult loaded = load_->Run(rom, display, signal, out, err);
        if (loaded.outcome == LoadOutcome::kStopped) break;
        (loaded.exit_code == kExitOk ? counts_.loaded : counts_.failed) += 1;
        view_.Result(index_, loaded.exit_code == kExitOk ? "loaded" : "failed", loaded, counts_);
      }
      armed = false;
      done_with = LookAtPort(port_.target, port_.device).identity;
    }
  }

 private:
  // Compare outcomes after which a load is not tried: the board needs the
  // operator (a monitor not ours, a download that failed).
  static bool Unloadable(LoadOutcome o) {
    return o != LoadOutcome::kCompleted && o != LoadOutcome::kPortNotOpened && o != LoadOutcome::kCannotConnect &&
           o != LoadOutcome::kVerifyFailed && o != LoadOutcome::kStopped;
  }

  void Record(const BoardRun& run, const std::string& outcome) {
    // The node the port reaches now (a pseudo-terminal's changes with its board).
    RunPort now = run.port;
    std::error_code ec;
    if (port_.device) now.canonical = std::filesystem::canonical(port_.target, ec).string();
    BoardResult r = run.result;
    if (!outcome.empty()) r.outcome_name = outcome;
    record_->Record(BoardRun{now, run.began, run.ended, r, run.facts, run.monitor_found_running, run.rom});
  }

  void Pause(int ms) { wait_clock_.SleepMillis(ms); }

  LoadOptions compare_options_;
  LoadOptions load_options_;
  RunPort port_;
  std::size_t index_;
  StationView& view_;
  RunRecord* record_;
  LineClaims& claims_;
  const std::vector<std::string>& names_;
  std::unique_ptr<BoardSlot> compare_;
  std::unique_ptr<BoardSlot> load_;
  Counts counts_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> rearm_{false};
  RunClock wait_clock_;
};

// The operator's keys: read as they are typed (a terminal in single-key
// mode), each re-arming its position, until the station stops.
class KeyReader {
 public:
  KeyReader(std::FILE* in, std::vector<std::unique_ptr<Position>>& positions) : positions_(positions) {
    fd_ = in != nullptr ? fileno(in) : -1;
    if (fd_ < 0 || ::pipe2(wake_, O_CLOEXEC) != 0) return;
    if (::isatty(fd_) != 0 && ::tcgetattr(fd_, &saved_) == 0) {
      termios raw = saved_;
      raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
      raw.c_cc[VMIN] = 1;
      raw.c_cc[VTIME] = 0;
      restore_ = ::tcsetattr(fd_, TCSANOW, &raw) == 0;
    }
    thread_ = std::thread([this] { Read(); });
  }
  ~KeyReader() {
    if (thread_.joinable()) {
      const char c = 0;
      (void)!::write(wake_[1], &c, 1);
      thread_.join();
    }
    if (restore_) ::tcsetattr(fd_, TCSANOW, &saved_);
    for (const int fd : wake_) {
      if (fd >= 0) ::close(fd);
    }
  }

 private:
  void Read() {
    for (;;) {
      pollfd p[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      // No time-out: the station's end writes to the wake pipe.
      if (::poll(p, 2, -1) < 0 && errno != EINTR) return;
      if (p[1].revents != 0) return;
      if (p[0].revents == 0) continue;
      char keys[64];
      const ssize_t n = ::read(fd_, keys, sizeof keys);
      if (n <= 0) return;  // no more keys: the station runs on
      for (ssize_t k = 0; k < n; ++k) {
        const int i = PositionOfKey(keys[k]);
        if (i >= 0 && static_cast<std::size_t>(i) < positions_.size()) positions_[static_cast<std::size_t>(i)]->Rearm();
      }
    }
  }

  std::vector<std::unique_ptr<Position>>& positions_;
  int fd_ = -1;
  int wake_[2] = {-1, -1};
  termios saved_{};
  bool restore_ = false;
  std::thread thread_;
};

}  // namespace

PortPresence LookAtPort(const std::string& target, bool device) {
  if (!device) return {true, "", "", ""};
  struct stat st {};
  if (::stat(target.c_str(), &st) != 0) return {false, "", target + ": " + std::strerror(errno), ""};
  // A new node of the same name (a pseudo-terminal's number given again)
  // was made at another time.
  char id[128];
  std::snprintf(id, sizeof id, "%llu:%llu:%llu:%lld.%09ld", static_cast<unsigned long long>(st.st_dev),
                static_cast<unsigned long long>(st.st_ino), static_cast<unsigned long long>(st.st_rdev),
                static_cast<long long>(st.st_ctim.tv_sec), st.st_ctim.tv_nsec);
  // One device has one number whatever node names it.
  char node[64];
  if (S_ISCHR(st.st_mode)) {
    std::snprintf(node, sizeof node, "c%llu", static_cast<unsigned long long>(st.st_rdev));
  } else {
    std::snprintf(node, sizeof node, "f%llu:%llu", static_cast<unsigned long long>(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino));
  }
  return {true, id, "", node};
}

int PositionOfKey(char key) {
  const char* at = std::strchr(kKeys, key);
  return at != nullptr && key != '\0' ? static_cast<int>(at - kKeys) : -1;
}

int RunStation(const LoadOptions& o, std::FILE* in, std::FILE* out, std::FILE* err) {
  const auto refuse = [err](const std::string& why) {
    std::fprintf(err, "zozuze-cli: %s\n", why.c_str());
    return kExitBadArguments;
  };
  Expected<PortMap> environment = PortMap::FromEnvironment();
  if (!environment) return refuse(environment.error());
  PortMap map = *std::move(environment);
  if (Status given = o.port_map.empty() ? Status() : map.Parse(o.port_map); !given) {
    return refuse("--port-map: " + given.error());
  }
  if (o.ports.empty()) return refuse("station: name the positions' ports: --port A --port B ...");
  if (o.ports.size() > std::strlen(kKeys)) return refuse("station: at most " + std::to_string(std::strlen(kKeys)) + " positions");
  std::vector<RunPort> ports;
  for (const std::string& name : o.ports) {
    Expected<RunPort> port = ResolvePort(name, map, o.variant, o.variant_given);
    if (!port) return refuse(port.error());
    ports.push_back(*std::move(port));
  }
  if (const Status distinct = DistinctPorts(ports); !distinct) return refuse(distinct.error());
  if (!o.record.empty() && !records::IsServerUrl(o.record)) {
    if (const Status writable = CheckOutputPaths(RecordFileOutputs(o.record), {LoadOptions{}.rom, o.rom}, ports, map);
        !writable) {
      return refuse(writable.error());
    }
  }
  std::unique_ptr<RunRecord> record;
  if (!o.record.empty()) {
    Expected<std::unique_ptr<RunRecord>> opened = RunRecord::Open(o.record, "station", o.version, o.rom, true, err);
    if (!opened) return refuse(opened.error());
    record = *std::move(opened);
  }
  std::vector<std::string> names;
  for (const RunPort& p : ports) names.push_back(p.given);
  const OutputMode mode = o.json ? OutputMode::kJson : IsControlTerminal(out) ? OutputMode::kTerminal : OutputMode::kPlain;
  StationView view(mode, out, err, names);

  std::vector<std::unique_ptr<Position>> positions;
  LineClaims claims(ports.size());
  for (std::size_t i = 0; i < ports.size(); ++i) {
    positions.push_back(std::make_unique<Position>(o, ports[i], map, i, view, record.get(), claims, names));
    if (const Status prepared = positions.back()->Prepare(); !prepared) return refuse(prepared.error());
  }
  StopOnSignal stop([&positions] {
    for (const auto& p : positions) p->Stop();
  });
  const std::function<int()> signal = [&stop] { return stop.Signal(); };

  // The ROM is read once, and checked before any port is opened.
  std::vector<int> variants;
  for (const RunPort& p : ports) {
    if (std::find(variants.begin(), variants.end(), p.variant) == variants.end()) variants.push_back(p.variant);
  }
  const Expected<LoadedRom::Shared> rom =
      LoadedRom::ReadFor(o.rom, variants, true, [&stop] { return stop.Signal() != 0; }, o.allow_missing_end);
  if (!rom) {
    std::fprintf(err, "zozuze-cli: %s\n", rom.error().c_str());
    return stop.Signal() != 0 ? 128 + stop.Signal() : kExitRomFileError;
  }

  {
    KeyReader keys(in, positions);
    std::vector<std::thread> threads;
    for (const auto& p : positions) {
      try {
        threads.emplace_back([&p, &rom, &signal, out, err] { p->Run(rom, signal, out, err); });
      } catch (const std::system_error& e) {
        std::fprintf(err, "zozuze-cli: no thread for a position: %s\n", e.what());
        for (const auto& q : positions) q->Stop();
      }
    }
    for (std::thread& t : threads) t.join();
  }
  if (record) record->Flush();
  const int sig = stop.Signal();
  const int code = sig != 0 ? 128 + sig : kExitInternal;
  std::vector<Counts> counts;
  for (const auto& p : positions) counts.push_back(p->GetCounts());
  view.Finish(counts, code);
  return code;
}

}  // namespace zz::cli
