// SPDX-License-Identifier: GPL-2.0-or-later
// zozuze-cli run as a process in a folder of its own: its status, what it
// wrote to standard output and standard error, and the files it left.
#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "images/monitor_images.h"
#include "loader/variants.h"
#include "srec/sxfile.h"
#include "tests/common/child_process.h"

namespace zz::testing {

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
    return SpawnIn(dir_, std::move(args), dir_ / "stdout", dir_ / "stderr", stdout_fd_, stdin_fd_);
  }

  Finished Finish(pid_t pid) {
    Finished f;
    f.status = Reap(pid);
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
