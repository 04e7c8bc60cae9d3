// SPDX-License-Identifier: GPL-2.0-or-later
// zozuze-board and zozuze-cli run as processes, as an operator runs them:
// the board server started first, its first line of output read (the path or
// address to reach it), the loader pointed at it.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "srec/file_read.h"
#include "tests/common/child_process.h"
#include "tests/cli/srec_fixture.h"

namespace zz::testing {

namespace fs = std::filesystem;

// A TCP connection to the loopback port, or -1.
inline int ConnectTo(int port) {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return s;
  ::close(s);
  return -1;
}

// What a connection receives within `ms` (until the peer closes or is quiet).
inline std::string ReadFor(int fd, int ms) {
  std::string got;
  pollfd p{fd, POLLIN, 0};
  char buf[256];
  while (::poll(&p, 1, ms) > 0) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  return got;
}

// What a new connection to the port first hears: a served client the telnet
// negotiation (IAC first), a turned-away one the server's reason.
inline std::string Greeting(int port) {
  const int fd = ConnectTo(port);
  if (fd < 0) return "no connection";
  const std::string hello = ReadFor(fd, 300);
  ::close(fd);
  return hello;
}
inline bool Served(const std::string& greeting) {
  return !greeting.empty() && static_cast<std::uint8_t>(greeting[0]) == 0xFF;
}

inline int PortOf(const std::string& address) { return std::stoi(address.substr(address.rfind(':') + 1)); }

// Address -> byte for every data record of an S-record file.
inline std::map<std::uint32_t, std::uint8_t> BytesOf(const fs::path& file) {
  std::map<std::uint32_t, std::uint8_t> bytes;
  const SrecImageRead read = ReadSrecImage(file.string());
  EXPECT_TRUE(read.Readable()) << file << ": " << read.error;
  for (const SrecRecord& r : read.image.Records()) {
    const auto data = read.image.Data(r);
    for (std::size_t i = 0; i < data.size(); ++i) bytes[r.address + static_cast<std::uint32_t>(i)] = data[i];
  }
  return bytes;
}

// The address of the first ROM byte the flash does not hold ("" when it holds them all).
inline std::string FirstMissing(const fs::path& rom, const fs::path& flash) {
  const auto want = BytesOf(rom);
  const auto got = BytesOf(flash);
  if (want.empty()) return "the ROM has no data";
  for (const auto& [address, value] : want) {
    const auto it = got.find(address);
    if (it == got.end() || it->second != value) {
      std::ostringstream s;
      s << std::hex << "0x" << address;
      return s.str();
    }
  }
  return "";
}

class BoardProcesses : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("zozuze_board_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::unique_ptr<Server> StartBoard(std::vector<std::string> args) {
    args.insert(args.begin(), ZOZUZE_BOARD_EXE);
    return std::make_unique<Server>(dir_, std::move(args), dir_ / "board.err");
  }

  Finished Cli(std::vector<std::string> args) {
    args.insert(args.begin(), ZOZUZE_CLI_EXE);
    return RunIn(dir_, std::move(args));
  }

  // A small ROM for the board of `variant` inside the part of its flash the
  // erase clears: a few records, then one after a gap at an odd address.
  fs::path SmallRom(int variant) {
    const std::uint32_t base = variant >= 9 ? 0xC08000 : 0x408000;
    std::ofstream o(dir_ / "small.rom", std::ios::binary);
    for (std::uint32_t off = 0; off < 0x80; off += 32) o << S3(base + off, Bytes(32, static_cast<std::uint8_t>(off + 1))) << "\r\n";
    o << S3(base + 0x401, Bytes(7, 0xA0)) << "\r\nS70500000000FA\r\n";
    return dir_ / "small.rom";
  }

  fs::path dir_;
};

}  // namespace zz::testing
