// SPDX-License-Identifier: GPL-2.0-or-later
// The device backend on a real pseudo-terminal: the far end is the master.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "link/port/port.h"

namespace zz {
namespace {

class PseudoTerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[128];
    ASSERT_EQ(openpty(&master_, &slave_, name, nullptr, nullptr), 0);
    path_ = name;
    // Keep the slave open here too, so the master never sees a hang-up.
  }
  void TearDown() override {
    if (master_ >= 0) close(master_);
    if (slave_ >= 0) close(slave_);
  }

  std::vector<std::uint8_t> MasterRead(int timeout_ms = 1000) {
    std::vector<std::uint8_t> out;
    pollfd p{master_, POLLIN, 0};
    while (poll(&p, 1, timeout_ms) > 0) {
      std::uint8_t buf[256];
      const ssize_t n = read(master_, buf, sizeof buf);
      if (n <= 0) break;
      out.insert(out.end(), buf, buf + n);
      timeout_ms = 50;
    }
    return out;
  }
  void MasterWrite(const std::vector<std::uint8_t>& b) {
    ASSERT_EQ(write(master_, b.data(), b.size()), static_cast<ssize_t>(b.size()));
  }

  RealClock clock_;
  int master_ = -1;
  int slave_ = -1;
  std::string path_;
};

TEST_F(PseudoTerminal, ConfigureWriteReadWaitPurgeClose) {
  Port port(clock_, PortMap());
  ASSERT_FALSE(port.OpenPort(path_, 38400, 1, 8, 0)) << port.LastError();

  // The far end sees the line change.
  ASSERT_FALSE(port.ConfigurePort(9600, 0, 8, 2));
  termios t{};
  ASSERT_EQ(tcgetattr(master_, &t), 0);
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B9600));
  EXPECT_NE(t.c_cflag & CSTOPB, 0u);
  EXPECT_EQ(port.Format().Text(), "9600 8N2");

  // Binary data crosses unchanged (no CR/LF translation, no XON/XOFF).
  const std::vector<std::uint8_t> frame = {0x02, 0x00, 0x0D, 0x0A, 0x11, 0x13, 0x03, 0xFF};
  ASSERT_FALSE(port.PortWrite(frame.data(), static_cast<std::uint16_t>(frame.size())));
  EXPECT_EQ(MasterRead(), frame);

  // Nothing waiting: a non-waiting read returns at once with nothing.
  std::uint8_t buf[16];
  EXPECT_EQ(port.PortRead(buf, 16), 0);

  // A bounded wait on silence lasts to its deadline and no longer than a slice.
  const Micros t0 = clock_.Now();
  EXPECT_FALSE(port.WaitInput(t0 + 30 * kMicrosPerMilli));
  EXPECT_GE(clock_.Now() - t0, 30 * kMicrosPerMilli);

  // Input wakes the wait.
  MasterWrite({0x06, 0x15, 0x0D});
  EXPECT_TRUE(port.WaitInput(clock_.Now() + kMicrosPerSecond));
  std::vector<std::uint8_t> got;
  while (got.size() < 3 && port.WaitInput(clock_.Now() + kMicrosPerSecond)) {
    const int n = port.PortRead(buf, 16);
    got.insert(got.end(), buf, buf + n);
  }
  EXPECT_EQ(got, (std::vector<std::uint8_t>{0x06, 0x15, 0x0D}));

  // Purge drops what has arrived and was not read.
  MasterWrite({1, 2, 3});
  ASSERT_TRUE(port.WaitInput(clock_.Now() + kMicrosPerSecond));
  EXPECT_FALSE(port.PurgeRx());
  EXPECT_EQ(port.PortRead(buf, 16), 0);

  EXPECT_FALSE(port.ClosePort());
  EXPECT_FALSE(port.IsOpen());
}

// The far end closes (the board's process ends, an adapter is pulled): the
// wait ends at once instead of at its deadline, the port says the line is
// gone (once), and nothing waits on the descriptor again.
TEST_F(PseudoTerminal, AVanishedFarEndEndsTheWaitAtOnce) {
  Port port(clock_, PortMap());
  int told = 0;
  port.SetGoneHandler([&told] { ++told; });
  ASSERT_FALSE(port.OpenPort(path_, 9600, 0, 8, 0)) << port.LastError();
  EXPECT_FALSE(port.Gone());
  close(slave_);
  slave_ = -1;
  close(master_);
  master_ = -1;

  const Micros t0 = clock_.Now();
  EXPECT_FALSE(port.WaitInput(t0 + 5 * kMicrosPerSecond));
  EXPECT_LT(clock_.Now() - t0, 500 * kMicrosPerMilli);
  EXPECT_TRUE(port.Gone());
  EXPECT_EQ(port.LastError(), "the port went away");
  // Every later wait returns at once; writes and reads fail.
  const Micros t1 = clock_.Now();
  for (int i = 0; i < 1000; ++i) EXPECT_FALSE(port.WaitInput(t1 + kMicrosPerSecond));
  EXPECT_LT(clock_.Now() - t1, 100 * kMicrosPerMilli);
  const std::uint8_t probe[] = {0x05};
  EXPECT_TRUE(port.PortWrite(probe, 1));
  std::uint8_t b = 0;
  EXPECT_EQ(port.PortRead(&b, 1), 0);
  EXPECT_EQ(told, 1);
  // A new open of the port (another line) starts with no loss noted.
  EXPECT_FALSE(port.ClosePort());
  EXPECT_FALSE(port.Gone());
}

// On a run's clock a lost line ends every wait as a stop does, until the
// line is opened again; the operator's stop stays apart from it.
TEST(RunClockLineLost, EndsEveryWaitUntilCleared) {
  VirtualClock source;
  RunClock run(source);
  run.MarkLineLost();
  EXPECT_TRUE(run.StopRequested());
  EXPECT_FALSE(run.SleepMillis(100));
  EXPECT_TRUE(run.LineLost());
  EXPECT_FALSE(source.StopRequested());
  run.ClearLineLost();
  EXPECT_FALSE(run.StopRequested());
  EXPECT_TRUE(run.SleepMillis(100));
}

TEST_F(PseudoTerminal, BusyPortIsRefused) {
  Port first(clock_, PortMap());
  ASSERT_FALSE(first.OpenPort(path_, 38400, 1, 8, 0));
  Port second(clock_, PortMap());
  EXPECT_TRUE(second.OpenPort(path_, 38400, 1, 8, 0));
  EXPECT_NE(second.LastError().find("busy"), std::string::npos) << second.LastError();
  first.ClosePort();
  EXPECT_FALSE(second.OpenPort(path_, 38400, 1, 8, 0)) << second.LastError();
}

// The terminal is held exclusively while open, and given back on close, so
// that the next program (any user's) can open it while another holder, such
// as a board server, keeps the terminal itself open.
TEST_F(PseudoTerminal, ExclusiveUseEndsWithTheClose) {
  const auto exclusive = [this] {
    int excl = -1;
    EXPECT_EQ(ioctl(slave_, TIOCGEXCL, &excl), 0);
    return excl;
  };
  Port port(clock_, PortMap());
  ASSERT_FALSE(port.OpenPort(path_, 9600, 0, 8, 0)) << port.LastError();
  EXPECT_EQ(exclusive(), 1);
  EXPECT_FALSE(port.ClosePort());
  EXPECT_EQ(exclusive(), 0);
}

// A pseudo-terminal has no serial settings: the low-latency mode is noted as
// not available right after the open, the port works as ever, and the close
// has nothing to put back.
TEST_F(PseudoTerminal, LowLatencyRefusedIsNotedAndNothingElseChanges) {
  std::vector<PortEvent> trace;  // outlives the port, whose end is traced
  Port port(clock_, PortMap());
  port.SetTrace([&trace](const PortEvent& e) { trace.push_back(e); });
  ASSERT_FALSE(port.OpenPort(path_, 9600, 0, 8, 0)) << port.LastError();
  const std::uint8_t probe[] = {0x05, 0x0A};
  ASSERT_FALSE(port.PortWrite(probe, 2));
  EXPECT_EQ(MasterRead(), (std::vector<std::uint8_t>{0x05, 0x0A}));
  EXPECT_FALSE(port.ClosePort());

  std::vector<PortEvent::Kind> kinds;
  for (const PortEvent& e : trace) kinds.push_back(e.kind);
  using K = PortEvent::Kind;
  EXPECT_EQ(kinds, (std::vector<K>{K::kOpen, K::kNote, K::kConfigure, K::kWrite, K::kClose}));
  ASSERT_GE(trace.size(), 2u);
  EXPECT_NE(trace[1].text.find("ASYNC_LOW_LATENCY"), std::string::npos) << trace[1].text;
  EXPECT_NE(trace[1].text.find("not available"), std::string::npos) << trace[1].text;

  // Opened again it notes the same, and the line is set up as asked.
  trace.clear();
  ASSERT_FALSE(port.OpenPort(path_, 9600, 0, 8, 0));
  ASSERT_GE(trace.size(), 2u);
  EXPECT_NE(trace[1].text.find("not available"), std::string::npos) << trace[1].text;
  termios after{};
  ASSERT_EQ(tcgetattr(slave_, &after), 0);
  EXPECT_EQ(cfgetospeed(&after), static_cast<speed_t>(B9600));
  EXPECT_EQ(after.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
}

TEST_F(PseudoTerminal, UnsupportedRateIsRefusedAndTheLineKept) {
  Port port(clock_, PortMap());
  ASSERT_FALSE(port.OpenPort(path_, 19200, 0, 8, 0));
  EXPECT_TRUE(port.ConfigurePort(12345, 0, 8, 0));
  EXPECT_EQ(port.Format().Text(), "19200 8N1");
  termios t{};
  ASSERT_EQ(tcgetattr(master_, &t), 0);
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B19200));
}

}  // namespace
}  // namespace zz
