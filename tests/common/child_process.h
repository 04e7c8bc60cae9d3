// SPDX-License-Identifier: GPL-2.0-or-later
// Programs of the project run as child processes by tests and benchmarks:
// started with their output in files (or descriptors), without the caller's
// port map, and reaped with their exit status (and what they used); a
// server whose first line of output says where it serves.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace zz::testing {

namespace fs = std::filesystem;

struct Finished {
  int status = -1;
  std::string out, err;
};

inline std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Starts `args` in `dir`, standard output to `out_fd` (or the file `out`),
// standard error to the file `err`, standard input from `in_fd` (or the
// caller's). The caller's port map is not passed on.
inline pid_t SpawnIn(const fs::path& dir, std::vector<std::string> args, const fs::path& out, const fs::path& err,
                     int out_fd = -1, int in_fd = -1) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (out_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (in_fd >= 0) posix_spawn_file_actions_adddup2(&actions, in_fd, 0);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) {
    if (!std::string(*e).starts_with("ZOZUZE_PORTS=")) env_text.emplace_back(*e);
  }
  std::vector<char*> env;
  for (auto& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), env.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// How a child ended and what it used.
struct ChildUsage {
  int status = -1;   // the exit status (128 + signal when a signal ended it)
  double cpu = 0;    // user + system, seconds
  long max_rss_kib = 0;
};

inline ChildUsage ReapWithUsage(pid_t pid) {
  ChildUsage u;
  int raw = 0;
  rusage ru{};
  if (pid <= 0 || ::wait4(pid, &raw, 0, &ru) != pid) return u;
  u.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  u.cpu = seconds(ru.ru_utime) + seconds(ru.ru_stime);
  u.max_rss_kib = ru.ru_maxrss;
  return u;
}

// The exit status of a child (128 + signal when a signal ended it).
inline int Reap(pid_t pid) { return ReapWithUsage(pid).status; }

// Runs `args` in `dir` to its end, its outputs in dir/cli.out and dir/cli.err.
inline Finished RunIn(const fs::path& dir, std::vector<std::string> args) {
  Finished f;
  f.status = Reap(SpawnIn(dir, std::move(args), dir / "cli.out", dir / "cli.err"));
  f.out = Slurp(dir / "cli.out");
  f.err = Slurp(dir / "cli.err");
  return f;
}

// A server process whose first line of output says where it serves; its
// standard error goes to `err`.
class Server {
 public:
  Server(const fs::path& dir, std::vector<std::string> args, const fs::path& err) : err_(err) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    pid_ = SpawnIn(dir, std::move(args), {}, err_, fds[1]);
    ::close(fds[1]);
    out_ = fds[0];
    // Its first line, within ten seconds.
    char c = 0;
    pollfd p{out_, POLLIN, 0};
    while (::poll(&p, 1, 10000) > 0 && ::read(out_, &c, 1) == 1 && c != '\n') first_line_ += c;
  }
  ~Server() {
    if (pid_ > 0) Stop();
    if (out_ >= 0) ::close(out_);
  }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  const std::string& FirstLine() const { return first_line_; }
  pid_t Pid() const { return pid_; }
  bool Running() const { return pid_ > 0 && !first_line_.empty(); }
  // Ends it with `signal`; how it ended.
  ChildUsage StopWithUsage(int signal = SIGTERM) {
    if (pid_ <= 0) return {};
    ::kill(pid_, signal);
    const ChildUsage u = ReapWithUsage(pid_);
    pid_ = -1;
    return u;
  }
  int Stop(int signal = SIGTERM) { return StopWithUsage(signal).status; }
  std::string Errors() const { return Slurp(err_); }

 private:
  fs::path err_;
  pid_t pid_ = -1;
  int out_ = -1;
  std::string first_line_;
};

}  // namespace zz::testing
