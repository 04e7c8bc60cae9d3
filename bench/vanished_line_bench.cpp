// SPDX-License-Identifier: GPL-2.0-or-later
// vanished_line_bench: a variant-9 board (a zozuze-board process on a
// pseudo-terminal) is killed while the loader is in one stage of a load on
// real time, as a USB adapter is pulled out. Per stage: how long the run
// went on after the loss, its outcome, and the loader's CPU time over the
// stage (from its beginning to the run's end, getrusage of the loader's
// thread) against the stage's wall time.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "loader/load_session.h"
#include "srec/memory_text.h"

extern char** environ;

namespace {

using Steady = std::chrono::steady_clock;

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_THREAD, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The board process and the path of its terminal.
struct Board {
  pid_t pid = -1;
  std::string path;
};

Board StartBoard() {
  Board b;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return b;
  std::vector<std::string> args = {ZOZUZE_BOARD_EXE, "--variant", "9", "--pty"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  if (posix_spawn(&b.pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) b.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  char c = 0;
  pollfd p{fds[0], POLLIN, 0};
  while (::poll(&p, 1, 10000) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') b.path += c;
  ::close(fds[0]);
  return b;
}

// Watches the stages on the loader's thread.
class StageWatch final : public zz::SilentLoadDisplay {
 public:
  explicit StageWatch(zz::LoadStage wanted) : wanted_(wanted) {}
  void StageBegins(zz::LoadStage stage) override {
    if (stage == wanted_ && !reached_) {
      cpu_at_stage_ = CpuSeconds();
      at_stage_ = Steady::now();
      reached_ = true;
    }
  }
  void Notice(const std::string& text) override { last_notice_ = text; }
  std::atomic<bool> reached_{false};
  double cpu_at_stage_ = 0;
  Steady::time_point at_stage_;
  std::string last_notice_;

 private:
  zz::LoadStage wanted_;
};

struct Case {
  const char* name;
  zz::LoadStage stage;
  int after_ms;  // the loss this long into the stage
};

}  // namespace

int main() {
  namespace fs = std::filesystem;
  const fs::path rom = fs::temp_directory_path() / ("vanished_line_" + std::to_string(::getpid()) + ".rom");
  {
    // 16 KB in 32-byte records from 0xC08000.
    std::vector<std::uint8_t> data(0x4000);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
    std::ofstream(rom) << zz::MemoryAsSrecText(0xC08000, data);
  }
  const Case cases[] = {
      {"download", zz::LoadStage::kDownload, 500},
      {"erase", zz::LoadStage::kErase, 1000},
      {"upload", zz::LoadStage::kUpload, 500},
      {"verify", zz::LoadStage::kVerify, 20},
  };
  std::printf("%-9s %-22s %14s %16s %14s %10s\n", "stage", "outcome", "loss->end (s)", "stage wall (s)",
              "loader CPU (s)", "CPU %");
  bool all_met = true;
  for (const Case& c : cases) {
    const Board board = StartBoard();
    if (board.pid <= 0 || board.path.empty()) {
      std::fprintf(stderr, "vanished_line_bench: cannot start %s\n", ZOZUZE_BOARD_EXE);
      return 1;
    }
    zz::LoadSession session(zz::SystemClock(), zz::PortMap());
    StageWatch watch(c.stage);
    session.NewRun(watch);
    session.SetPortName(board.path);
    session.SetTargetVariant(9);
    session.SetRomFile(rom.string());
    session.SetWaitBounds(zz::WaitBounds::kByWork);
    zz::LoadOutcome outcome = zz::LoadOutcome::kRunning;
    double cpu_end = 0;
    Steady::time_point end;
    std::thread loader([&] {
      outcome = session.Run();
      cpu_end = CpuSeconds();
      end = Steady::now();
    });
    while (!watch.reached_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(c.after_ms));
    ::kill(board.pid, SIGKILL);
    const Steady::time_point lost = Steady::now();
    ::waitpid(board.pid, nullptr, 0);
    loader.join();
    const double after = std::chrono::duration<double>(end - lost).count();
    const double wall = std::chrono::duration<double>(end - watch.at_stage_).count();
    const double cpu = cpu_end - watch.cpu_at_stage_;
    const double share = wall > 0 ? 100.0 * cpu / wall : 0;
    std::printf("%-9s %-22s %14.3f %16.3f %14.4f %9.2f%%   (%s)\n", c.name, zz::OutcomeName(outcome), after, wall,
                cpu, share, watch.last_notice_.c_str());
    all_met = all_met && after < 2.0 && share < 5.0 && outcome != zz::LoadOutcome::kCompleted;
  }
  fs::remove(rom);
  std::printf("goal (every run ends within 2 s of the loss, loader CPU under 5 %% of the stage): %s\n",
              all_met ? "met" : "NOT met");
  return 0;
}
