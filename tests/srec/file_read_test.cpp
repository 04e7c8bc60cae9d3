// SPDX-License-Identifier: GPL-2.0-or-later
// Reading an S-record file once from a path, a FIFO, a pipe or standard
// input gives the same image; what cannot be read says why; a FIFO without a
// writer does not hold a stopped read.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "srec/file_read.h"
#include "tests/cli/srec_fixture.h"

namespace zz {
namespace {

namespace fs = std::filesystem;

class SrecFileRead : public ::testing::Test {
 protected:
  // The process id and the test name together keep the directory apart from that of another test
  // or of a second run at the same time.
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("zz_srec_read_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

// Writes `text` into `fd` in small pieces from another thread, then closes it.
std::thread Feed(std::function<int()> open_fd, std::string text) {
  // The descriptor is opened inside the new thread because opening a FIFO for writing blocks until
  // a reader opens it; opened in the caller, it would wait for a read that has not begun.
  return std::thread([open_fd = std::move(open_fd), text = std::move(text)] {
    const int fd = open_fd();
    // A data line of the test below has 80 characters with its CR LF, so pieces of 777 end in the
    // middle of records and the reader has to join them.
    for (std::size_t i = 0; i < text.size(); i += 777) {
      const std::size_t n = std::min<std::size_t>(777, text.size() - i);
      // A short or failed write ends the loop but still reaches close(), without which the reader
      // would wait for more input.
      if (::write(fd, text.data() + i, n) != static_cast<ssize_t>(n)) break;
    }
    ::close(fd);
  });
}

TEST_F(SrecFileRead, EverySourceGivesTheSameImageReadOnce) {
  std::string text;
  for (std::uint32_t a = 0; a < 0x4000; a += 32) text += testing::S3(0x400000 + a, testing::Bytes(32, 0x11)) + "\r\n";
  text += testing::Record('7', 0, 4, {}) + "\r\n";
  const fs::path file = dir_ / "mx.rom";
  std::ofstream(file, std::ios::binary) << text;
  const SrecImageRead from_file = ReadSrecImage(file.string());
  ASSERT_TRUE(from_file.Readable()) << from_file.error;
  ASSERT_TRUE(from_file.image.Clean());

  // An ASSERT in the lambda leaves only the lambda, so the caller still joins its writer;
  // destroying a joinable std::thread would end the whole program.
  const auto same = [&](const SrecImageRead& read, const char* what) {
    ASSERT_TRUE(read.Readable()) << what << ": " << read.error;
    EXPECT_TRUE(read.image.Clean()) << what;
    EXPECT_EQ(read.image.Lines(), from_file.image.Lines()) << what;
    EXPECT_EQ(read.image.Records().size(), from_file.image.Records().size()) << what;
    EXPECT_EQ(read.image.Crc32(), from_file.image.Crc32()) << what;
  };

  const fs::path fifo = dir_ / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::thread writer = Feed([&] { return ::open(fifo.c_str(), O_WRONLY); }, text);
  same(ReadSrecImage(fifo.string()), "FIFO");
  writer.join();

  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  // Feed closes p[1], which gives the reader its end of input, and this test closes p[0]. The join
  // must come before p is filled again, since the thread holds p by reference.
  writer = Feed([&] { return p[1]; }, text);
  same(ReadSrecImage("/dev/fd/" + std::to_string(p[0])), "pipe");
  writer.join();
  ::close(p[0]);

  ASSERT_EQ(::pipe(p), 0);
  // The real standard input is kept in a duplicate and put back before any check on the result.
  const int saved_stdin = ::dup(STDIN_FILENO);
  ::dup2(p[0], STDIN_FILENO);
  ::close(p[0]);
  writer = Feed([&] { return p[1]; }, text);
  const SrecImageRead from_stdin = ReadSrecImage("-");
  writer.join();
  ::dup2(saved_stdin, STDIN_FILENO);
  ::close(saved_stdin);
  same(from_stdin, "standard input");
}

TEST_F(SrecFileRead, UnreadableSourcesSayWhy) {
  struct Case {
    std::string path;
    SrecReadStatus status;
    std::string error;
  };
  // /dev/zero has no end, so only the size limit can finish that read.
  const Case cases[] = {
      {(dir_ / "missing").string(), SrecReadStatus::kCannotOpen,
       (dir_ / "missing").string() + ": cannot be opened: No such file or directory"},
      {dir_.string(), SrecReadStatus::kIsDirectory, dir_.string() + ": is a directory, not an S-record file"},
      {"/dev/zero", SrecReadStatus::kTooLarge, "/dev/zero: larger than 64 MiB, not an S-record file"},
  };
  for (const Case& c : cases) {
    const SrecImageRead read = ReadSrecImage(c.path);
    EXPECT_FALSE(read.Readable()) << c.path;
    EXPECT_EQ(read.status, c.status) << c.path;
    EXPECT_EQ(read.error, c.error);
  }
}

TEST_F(SrecFileRead, AStoppedReadOfAFifoWithoutWriterEnds) {
  const fs::path fifo = dir_ / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The callback asks for a stop from its first call. Nothing ever opens the FIFO for writing, so
  // a read that waited for a writer without asking the callback would hang here.
  const SrecImageRead read = ReadSrecImage(fifo.string(), [] { return true; });
  EXPECT_EQ(read.status, SrecReadStatus::kStopped);
  EXPECT_EQ(read.error, fifo.string() + ": reading stopped");
}

}  // namespace
}  // namespace zz
