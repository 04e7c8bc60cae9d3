// SPDX-License-Identifier: GPL-2.0-or-later
// gang_bench [ROM]: one zozuze-cli gang load of 1, 4, 8 and 16 boards at
// once on real time, each board a zozuze-board process of variant 9 (measured
// apart from the loader), first on pseudo-terminals, then as RFC 2217
// servers on loopback (a line of network port servers). Prints per gang the wall
// time, relative to one board, the loader's CPU as a share of one core per
// board and its memory, and the boards' own CPU. The ROM defaults to
// examples/mx.rom. Goals: 8 boards within 1.1x of one; the loader under 2 %
// of a core per board.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr int kVariant = 9;
constexpr int kGangs[] = {1, 4, 8, 16};
constexpr int kFirstLineMillis = 10000;

struct Usage {
  int status = -1;
  double cpu = 0;        // user + system, seconds
  long max_rss_kib = 0;
};

double Seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

pid_t Spawn(const std::vector<std::string>& args, int out_fd) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

Usage Reap(pid_t pid) {
  Usage u;
  int raw = 0;
  rusage ru{};
  if (pid <= 0 || ::wait4(pid, &raw, 0, &ru) != pid) return u;
  u.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  u.cpu = Seconds(ru.ru_utime) + Seconds(ru.ru_stime);
  u.max_rss_kib = ru.ru_maxrss;
  return u;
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

// A zozuze-board process and the port that reaches it.
struct Board {
  pid_t pid = -1;
  std::string path;
};

Board StartBoard(const Transport& t) {
  Board b;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return b;
  std::vector<std::string> args = {ZOZUZE_BOARD_EXE, "--variant", std::to_string(kVariant)};
  args.insert(args.end(), t.serve.begin(), t.serve.end());
  b.pid = Spawn(args, fds[1]);
  ::close(fds[1]);
  pollfd p{fds[0], POLLIN, 0};
  char c = 0;
  std::string line;
  while (::poll(&p, 1, kFirstLineMillis) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') line += c;
  ::close(fds[0]);
  if (!line.empty()) b.path = t.port_prefix + line;
  return b;
}

struct Row {
  int boards = 0;
  double wall = 0;
  Usage loader;
  double board_cpu = 0;  // all board processes, seconds
  bool boards_ok = true;
};

bool RunGang(const Transport& t, int n, const std::string& rom, Row& row) {
  row.boards = n;
  std::vector<Board> boards;
  for (int i = 0; i < n; ++i) boards.push_back(StartBoard(t));
  std::vector<std::string> args = {ZOZUZE_CLI_EXE, "load", "--variant", std::to_string(kVariant), "--rom", rom};
  bool started = true;
  for (const Board& b : boards) {
    if (b.pid <= 0 || b.path.empty()) started = false;
    args.insert(args.end(), {"--port", b.path});
  }
  if (started) {
    // The loader's lines go to a file, as on a line that keeps its logs; a
    // failed gang shows the boards' final lines.
    char log_path[] = "/tmp/gang_bench_XXXXXX";
    const int log = ::mkstemp(log_path);
    const auto t0 = std::chrono::steady_clock::now();
    row.loader = Reap(Spawn(args, log));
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
  for (const Board& b : boards) {
    if (b.pid <= 0) continue;
    ::kill(b.pid, SIGTERM);
    const Usage u = Reap(b.pid);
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
