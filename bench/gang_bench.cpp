// SPDX-License-Identifier: GPL-2.0-or-later
// gang_bench [ROM]: one zozuze-cli gang load of 1, 4, 8 and 16 boards at
// once on real time, each board a zozuze-board process of variant 9 (measured
// apart from the loader), first on pseudo-terminals, then as RFC 2217
// servers on loopback (a line of network port servers). Prints per gang the wall
// time, relative to one board, the loader's CPU as a share of one core per
// board and its memory, and the boards' own CPU. The ROM defaults to
// examples/mx.rom. Goals: 8 boards within 1.1x of one; the loader under 2 %
// of a core per board.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tests/common/child_process.h"

namespace {

constexpr int kVariant = 9;
constexpr int kGangs[] = {1, 4, 8, 16};

using zz::testing::ChildUsage;
using zz::testing::Server;

// A program of the project with its output to `out_fd`, its errors dropped.
pid_t Spawn(const std::vector<std::string>& args, int out_fd) {
  return zz::testing::SpawnIn(std::filesystem::current_path(), args, {}, "/dev/null", out_fd);
}

// How the boards are reached: zozuze-board's option and the port name made
// of the first line it prints.
struct Transport {
  const char* name;
  std::vector<std::string> serve;
  const char* port_prefix;
};
const Transport kTransports[] = {
    {"pty", {"--pty"}, ""},
    {"rfc2217", {"--listen", "0"}, "rfc2217://"},
};

// A zozuze-board process; the port that reaches it is made of its first line.
std::unique_ptr<Server> StartBoard(const Transport& t) {
  std::vector<std::string> args = {ZOZUZE_BOARD_EXE, "--variant", std::to_string(kVariant)};
  args.insert(args.end(), t.serve.begin(), t.serve.end());
  return std::make_unique<Server>(std::filesystem::current_path(), std::move(args), "/dev/null");
}

struct Row {
  int boards = 0;
  double wall = 0;
  ChildUsage loader;
  double board_cpu = 0;  // all board processes, seconds
  bool boards_ok = true;
};

bool RunGang(const Transport& t, int n, const std::string& rom, Row& row) {
  row.boards = n;
  std::vector<std::unique_ptr<Server>> boards;
  for (int i = 0; i < n; ++i) boards.push_back(StartBoard(t));
  std::vector<std::string> args = {ZOZUZE_CLI_EXE, "load", "--variant", std::to_string(kVariant), "--rom", rom};
  bool started = true;
  for (const auto& b : boards) {
    if (!b->Running()) started = false;
    args.insert(args.end(), {"--port", t.port_prefix + b->FirstLine()});
  }
  if (started) {
    // The loader's lines go to a file, as on a line that keeps its logs; a
    // failed gang shows the boards' final lines.
    char log_path[] = "/tmp/gang_bench_XXXXXX";
    const int log = ::mkstemp(log_path);
    const auto t0 = std::chrono::steady_clock::now();
    row.loader = zz::testing::ReapWithUsage(Spawn(args, log));
    row.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    ::close(log);
    if (row.loader.status != 0) {
      std::ifstream in(log_path);
      for (std::string line; std::getline(in, line);) {
        if (line.find(": result:") != std::string::npos || line.find(": note:") != std::string::npos) {
          std::printf("  %s\n", line.c_str());
        }
      }
    }
    ::unlink(log_path);
  }
  for (const auto& b : boards) {
    if (!b->Running()) continue;
    const ChildUsage u = b->StopWithUsage();
    row.board_cpu += u.cpu;
    if (u.status != 0) row.boards_ok = false;
  }
  return started;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string rom = argc > 1 ? argv[1] : ZZ_SOURCE_DIR "/examples/mx.rom";
  std::printf("gang load of variant-%d boards (zozuze-board processes), ROM %s, real time\n", kVariant, rom.c_str());
  std::printf("%-8s %6s %9s %8s %11s %13s %9s %11s %12s %5s\n", "line", "boards", "wall (s)", "x one", "loader CPU",
              "% core/board", "RSS MiB", "+KiB/board", "board CPU %", "exit");
  int failures = 0;
  for (const Transport& t : kTransports) {
    Row one;
    for (const int n : kGangs) {
      Row row;
      if (!RunGang(t, n, rom, row)) {
        std::printf("%-8s %6d  zozuze-board did not start\n", t.name, n);
        ++failures;
        continue;
      }
      if (n == 1) one = row;
      const double per_board_cpu = row.wall > 0 ? 100.0 * row.loader.cpu / row.wall / n : 0;
      const double board_cpu = row.wall > 0 ? 100.0 * row.board_cpu / row.wall / n : 0;
      std::string marginal = "-";
      if (n > 1 && one.loader.max_rss_kib > 0) {
        marginal = std::to_string((row.loader.max_rss_kib - one.loader.max_rss_kib) / (n - 1));
      }
      std::printf("%-8s %6d %9.2f %8.3f %10.2fs %12.2f%% %9.1f %11s %11.2f%% %5d\n", t.name, n, row.wall,
                  one.wall > 0 ? row.wall / one.wall : 0, row.loader.cpu, per_board_cpu,
                  static_cast<double>(row.loader.max_rss_kib) / 1024, marginal.c_str(), board_cpu, row.loader.status);
      std::fflush(stdout);
      if (row.loader.status != 0 || !row.boards_ok) ++failures;
    }
  }
  std::printf("goals: 8 boards within 1.1x of one; the loader under 2%% of a core per board\n");
  return failures == 0 ? 0 : 1;
}
