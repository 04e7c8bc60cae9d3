// SPDX-License-Identifier: GPL-2.0-or-later
// station_bench [ROUNDS]: the loading station's goals on this machine.
//  1. 8 positions whose ports are absent, and 8 whose lines never answer,
//     for 20 s each: the station's CPU per position.
//  2. Recording a load into a SQLite file: the time a row adds (100 rows).
//  3. 8 positions of zozuze-board processes (variant 10, pseudo-terminals),
//     each board replaced ROUNDS times (20): boards loaded, rows written,
//     none lost, and the wall time.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "records/recorder.h"
#include "records/sqlite_store.h"
#include "tests/common/child_process.h"

namespace {

using namespace zz::testing;
using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

// Shared by the idle and replacement runs: it sets how many ports the station gets, and it divides
// the measured CPU time.
constexpr int kPositions = 8;

// Steps one character past each hit, so overlapping matches count too: "aa" is found twice in
// "aaa".
std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Two S3 records of 16 data bytes each, at 0xC08000 and 0xC08010, then the S7 end record. The
// count 0x15 is 21: 4 address bytes, 16 data bytes and the checksum. The temporary stream closes
// at the end of its statement, so the file is complete before the path is returned.
fs::path TinyRom(const fs::path& dir) {
  const fs::path rom = dir / "tiny.s3";
  std::ofstream(rom) << "S31500C08000000102030405060708090A0B0C0D0E0F32\n"
                        "S31500C08010101112131415161718191A1B1C1D1E1F22\n"
                        "S70500000000FA\n";
  return rom;
}

// The station's standard output goes to station.out, which Replacements polls for events. The
// caller has to end the process and reap it.
pid_t StartStation(const fs::path& dir, const std::vector<std::string>& ports, const std::vector<std::string>& more) {
  std::vector<std::string> args = {ZOZUZE_CLI_EXE, "station", "--rom", TinyRom(dir).string(), "--json"};
  for (const std::string& p : ports) args.insert(args.end(), {"--port", p});
  args.insert(args.end(), more.begin(), more.end());
  return SpawnIn(dir, args, dir / "station.out", dir / "station.err");
}

void IdleCpu(const fs::path& dir) {
  std::vector<std::string> absent;
  for (int i = 0; i < kPositions; ++i) absent.push_back((dir / ("absent" + std::to_string(i))).string() + "@10");
  // Lines that never answer: pseudo-terminals whose far end reads nothing.
  std::vector<int> masters;
  // The far ends stay open in masters for as long as the station runs; closing one would hang up
  // its line instead of leaving it silent.
  std::vector<std::string> silent;
  for (int i = 0; i < kPositions; ++i) {
    const int m = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (m < 0 || ::grantpt(m) != 0 || ::unlockpt(m) != 0) return;
    masters.push_back(m);
    // ptsname returns a static buffer that the next call may overwrite, so the name is copied at
    // once.
    silent.push_back(std::string(::ptsname(m)) + "@10");
  }
  for (const auto& [name, ports] : {std::pair{"absent ports", absent}, std::pair{"lines that never answer", silent}}) {
    const pid_t station = StartStation(dir, ports, {});
    std::this_thread::sleep_for(20s);
    ::kill(station, SIGTERM);
    const ChildUsage u = ReapWithUsage(station);
    // A total of 1.6 s CPU gives 100 x 1.6 / 20 / 8 = 1 % per position.
    std::printf("idle, %s: %d positions, 20 s: CPU %.3f s, %.3f %% of a core per position (goal < 2 %%), exit %d\n", name,
                kPositions, u.cpu, 100.0 * u.cpu / 20.0 / kPositions, u.status);
  }
  for (const int m : masters) ::close(m);
}

void RecordCost(const fs::path& dir) {
  auto recorder = zz::records::Recorder::Open(zz::records::MakeSqliteStore((dir / "cost.db").string()),
                                              zz::records::Spool((dir / "spool.sqlite3").string()),
                                              [](const std::string& s) { std::printf("  %s\n", s.c_str()); });
  if (!recorder) return;
  zz::records::LoadRecord row;
  row.port = "/dev/ttyUSB0";
  row.outcome = "completed";
  row.stages = "connect,monitor,hand-over,erase,upload,verify,ended";
  double worst = 0, total = 0;
  constexpr int kRows = 100;
  for (int i = 0; i < kRows; ++i) {
    // The uid is made before the clock starts, so the figure covers Record alone.
    row.uid = zz::records::NewUid();
    const auto t0 = Steady::now();
    (*recorder)->Record(row);
    const double ms = std::chrono::duration<double, std::milli>(Steady::now() - t0).count();
    worst = std::max(worst, ms);
    total += ms;
  }
  std::printf("record into SQLite: %d rows, mean %.2f ms, worst %.2f ms a row (goal < 50 ms)\n", kRows, total / kRows, worst);
}

// Follows the station through its JSON output: each new board event at a position makes this swap
// the board there, until every position has shown the wanted number of events or 30 minutes pass.
// With 20 rounds that is 8 x 20 = 160 boards and as many rows expected.
void Replacements(const fs::path& dir, int rounds) {
  std::vector<std::unique_ptr<Server>> boards(kPositions);
  std::vector<std::string> ports;
  const auto start_board = [&](int i) {
    boards[i] = std::make_unique<Server>(dir, std::vector<std::string>{ZOZUZE_BOARD_EXE, "--variant", "10", "--pty"},
                                         dir / ("board" + std::to_string(i) + ".err"));
    const fs::path link = dir / ("pos" + std::to_string(i)), fresh = dir / ("pos" + std::to_string(i) + ".new");
    // The link is built under a second name and renamed into place, so the port's name appears
    // complete in one step. A leftover of that second name would make create_symlink fail.
    fs::remove(fresh);
    fs::create_symlink(boards[i]->FirstLine(), fresh);
    fs::rename(fresh, link);
  };
  for (int i = 0; i < kPositions; ++i) {
    start_board(i);
    ports.push_back((dir / ("pos" + std::to_string(i))).string() + "@10");
  }
  const auto t0 = Steady::now();
  const pid_t station = StartStation(dir, ports, {"--record", "line.db"});
  std::vector<int> done(kPositions, 0);
  bool lost = false;
  for (auto until = t0 + std::chrono::minutes(30); Steady::now() < until;) {
    const std::string out = Slurp(dir / "station.out");
    int finished = 0;
    for (int i = 0; i < kPositions; ++i) {
      // The pattern stops before the result's value, so loaded and failed boards both count. It
      // holds the port exactly as passed to the station, suffix included.
      const std::string event = "{\"event\":\"board\",\"port\":\"" + ports[i] + "\",\"result\":\"";
      // The whole output is read again on each pass, so this is a running total; only a rise above
      // done[i] means a new event.
      const int seen = static_cast<int>(Count(out, event));
      if (seen > done[i]) {
        done[i] = seen;
        // Each board once: another comes in its place.
        if (done[i] < rounds) {
          // The old board stops and its name goes before the pause, so the port is absent for at
          // least 300 ms between boards. Events from other positions meanwhile stay in the output
          // file for the next pass.
          boards[i]->Stop();
          fs::remove(dir / ("pos" + std::to_string(i)));
          std::this_thread::sleep_for(300ms);
          start_board(i);
        }
      }
      finished += done[i] >= rounds ? 1 : 0;
    }
    if (finished == kPositions) break;
    std::this_thread::sleep_for(100ms);
  }
  const double wall = std::chrono::duration<double>(Steady::now() - t0).count();
  ::kill(station, SIGTERM);
  const ChildUsage u = ReapWithUsage(station);
  const std::string out = Slurp(dir / "station.out");
  const std::size_t loaded = Count(out, "\"result\":\"loaded\""), failed = Count(out, "\"result\":\"failed\"");
  // Too few events, as after the time limit, and too many both count as lost.
  for (int i = 0; i < kPositions; ++i) lost = lost || done[i] != rounds;
  zz::records::RecordQuery all;
  auto store = zz::records::MakeSqliteStore((dir / "line.db").string());
  // Read only after the station has been reaped, so it can add no more rows. A store that does not
  // open counts as 0 rows, which prints LOST.
  const std::size_t rows = store->Open().kind == zz::records::OpenResult::Kind::kOpen ? store->Select(all)->size() : 0;
  std::printf("%d positions, each board replaced %d times: %zu loaded, %zu failed, %zu rows, %s; wall %.1f s, "
              "station CPU %.1f s, exit %d\n",
              kPositions, rounds, loaded, failed, rows,
              !lost && rows == static_cast<std::size_t>(kPositions * rounds) ? "no board and no row lost" : "LOST",
              wall, u.cpu, u.status);
}

}  // namespace

int main(int argc, char** argv) {
  // atoi gives 0 for text that is no number, which becomes one round.
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  // The process id keeps the directories of simultaneous runs apart.
  const fs::path dir = fs::temp_directory_path() / ("zozuze_station_bench_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  ::setenv("XDG_STATE_HOME", (dir / "state").c_str(), 1);
  RecordCost(dir);
  IdleCpu(dir);
  Replacements(dir, rounds);
  fs::remove_all(dir);
  return 0;
}
