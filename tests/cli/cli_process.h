// SPDX-License-Identifier: GPL-2.0-or-later
// zozuze-cli run as a process in a folder of its own: its status, what it
// wrote to standard output and standard error, and the files it left.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "images/monitor_images.h"
#include "loader/variants.h"
#include "srec/sxfile.h"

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

// Each test runs in a folder of its own holding a sound variant-9 mx.rom.
class CliProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("zozuze_cli_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    // The ROM a load without --rom reads (mx.rom in the working folder): a
    // sound variant-9 ROM, so that runs reach the port.
    std::ofstream(dir_ / "mx.rom") << "S31500C08000000102030405060708090A0B0C0D0E0F32\nS70500000000FA\n";
  }
  void TearDown() override { fs::remove_all(dir_); }

  Finished Run(std::vector<std::string> args) { return Finish(Spawn(std::move(args))); }

  // The process reads `input` from a pipe as its standard input.
  Finished RunWithInput(std::vector<std::string> args, const std::string& input) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return {};
    stdin_fd_ = fds[0];
    const pid_t pid = Spawn(std::move(args));
    ::close(fds[0]);
    stdin_fd_ = -1;
    for (std::size_t at = 0; at < input.size();) {
      const ssize_t n = ::write(fds[1], input.data() + at, input.size() - at);
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
    }
    ::close(fds[1]);
    return Finish(pid);
  }

  pid_t Spawn(std::vector<std::string> args) {
    args.insert(args.begin(), ZOZUZE_CLI_EXE);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const fs::path out = dir_ / "stdout", err = dir_ / "stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (stdout_fd_ >= 0) {
      posix_spawn_file_actions_adddup2(&actions, stdout_fd_, 1);
    } else {
      posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addchdir_np(&actions, dir_.c_str());
    if (stdin_fd_ >= 0) posix_spawn_file_actions_adddup2(&actions, stdin_fd_, 0);
    // The port map of the environment is the caller's; these runs name their ports.
    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e) {
      if (std::string(*e).rfind("ZOZUZE_PORTS=", 0) != 0) env_text.emplace_back(*e);
    }
    std::vector<char*> env;
    for (auto& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), env.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
  }

  Finished Finish(pid_t pid) {
    Finished f;
    int raw = 0;
    if (pid > 0 && ::waitpid(pid, &raw, 0) == pid) f.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    f.out = Slurp(dir_ / "stdout");
    f.err = Slurp(dir_ / "stderr");
    return f;
  }

  fs::path Write(const std::string& name, const std::vector<std::string>& lines) {
    std::ofstream o(dir_ / name, std::ios::binary);
    for (const auto& l : lines) o << l << "\r\n";
    return dir_ / name;
  }

  fs::path dir_;
  int stdin_fd_ = -1;
  int stdout_fd_ = -1;  // >= 0: the process writes its standard output here, not to a file
};

// Address -> byte for every data record of an S-record file.
inline std::map<std::uint32_t, std::uint8_t> BytesOf(const fs::path& file) {
  std::map<std::uint32_t, std::uint8_t> bytes;
  SXFILE_T sx(file.string(), std::ios::in);
  EXPECT_EQ(sx.StreamFailed(), 0) << file;
  std::uint32_t address = 0;
  int length = 0;
  std::uint8_t data[kMaxRecordData];
  while (sx.ReadRecord(address, length, data) == 0) {
    for (int i = 0; i < length; ++i) bytes[address + static_cast<std::uint32_t>(i)] = data[i];
  }
  EXPECT_FALSE(sx.Failed()) << file << ": " << SrecErrorText(sx.Error());
  return bytes;
}

inline bool ImageBuilt(int variant) {
  for (const MonitorImage& image : BuiltInImages()) {
    if (image.letter == TraitsOf(variant).image) return true;
  }
  return false;
}

}  // namespace zz::testing
