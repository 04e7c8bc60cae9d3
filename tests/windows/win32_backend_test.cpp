// SPDX-License-Identifier: GPL-2.0-or-later
// The Win32 port, run under wine: ZZ_WINE_COM names a COM port that wine
// maps to a pseudo-terminal whose far end is pty_peer (scripts/wine-test.sh).
#include <gtest/gtest.h>

#include <winerror.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "link/port/port.h"
#include "link/port/serial_io.h"
#include "link/port/win32_backend.h"

namespace zz {
namespace {

constexpr std::uint8_t kAskLine = 0xF1;
constexpr std::uint8_t kSendLate = 0xF2;
constexpr std::uint8_t kSendBurst = 0xF3;
constexpr std::uint8_t kLateByte = 0xA5;

using Bytes = std::vector<std::uint8_t>;

TEST(Win32Names, EveryComNumberOpensItsDevicePath) {
  const struct {
    const char* name;
    const char* path;
  } cases[] = {
      {"COM1", "\\\\.\\COM1"},         {"com9", "\\\\.\\COM9"},   {"\\\\.\\COM10", "\\\\.\\COM10"},
      {"COM21", "\\\\.\\COM21"},       {"COM255", "\\\\.\\COM255"}, {"\\\\.\\CNCA0", "\\\\.\\CNCA0"},
  };
  for (const auto& c : cases) EXPECT_EQ(Win32DevicePath(c.name), c.path) << c.name;
  // Unmapped COMn reach the Windows port itself, beyond the dialog's twenty too.
  const PortMap map;
  EXPECT_EQ(map.Resolve("COM3"), "\\\\.\\COM3");
  EXPECT_EQ(map.Resolve("COM42"), "\\\\.\\COM42");
  EXPECT_EQ(map.Resolve("sim:9"), "sim:9");
}

TEST(Win32Open, AnAbsentPortIsNamedAndEveryOperationFails) {
  RealClock clock;
  Port port(clock, PortMap());
  EXPECT_TRUE(port.OpenPort("COM199", 9600, 0, 8, 0));
  EXPECT_EQ(port.LastError(), "\\\\.\\COM199: no such device");
  EXPECT_FALSE(port.IsOpen());
  EXPECT_TRUE(port.PurgeRx());
  EXPECT_TRUE(port.ConfigurePort(9600, 0, 8, 0));
  const std::uint8_t b = 0x55;
  EXPECT_TRUE(port.PortWrite(&b, 1));
}

// wine opens a COM port twice without complaint, so a busy port is shown by
// what the open's errors say.
TEST(Win32Open, ErrorsOfTheOpenSayWhatIsWrong) {
  const struct {
    unsigned long error;
    const char* text;
  } cases[] = {
      {ERROR_FILE_NOT_FOUND, "COM9: no such device"},
      {ERROR_PATH_NOT_FOUND, "COM9: no such device"},
      {ERROR_ACCESS_DENIED, "COM9: port is busy (in use by another program)"},
      {ERROR_SHARING_VIOLATION, "COM9: port is busy (in use by another program)"},
      {ERROR_GEN_FAILURE, "COM9: the device does not answer (no serial port hardware behind it)"},
  };
  for (const auto& c : cases) EXPECT_EQ(Win32OpenFailure("COM9", c.error), c.text) << c.error;
  // Any other error in the system's words, without the final point.
  const std::string other = Win32OpenFailure("COM9", ERROR_INVALID_NAME);
  EXPECT_TRUE(other.starts_with("COM9: ")) << other;
  EXPECT_GT(other.size(), 8u) << other;
  EXPECT_NE(other.back(), '.') << other;
}

class WinePort : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* com = std::getenv("ZZ_WINE_COM");
    if (com == nullptr) GTEST_SKIP() << "ZZ_WINE_COM is not set: run through scripts/wine-test.sh";
    name_ = com;
    ASSERT_FALSE(port_.OpenPort(name_, 38400, 1, 8, 0)) << port_.LastError();
  }

  void Send(const Bytes& b) { ASSERT_FALSE(port_.PortWrite(b.data(), static_cast<std::uint16_t>(b.size()))); }

  // Reads until `count` bytes (or the byte `end`) came, or a second passed.
  Bytes Receive(std::size_t count, int end = -1) {
    Bytes got;
    const Micros deadline = clock_.Now() + kMicrosPerSecond;
    while (got.size() < count && (got.empty() || got.back() != end) && port_.WaitInput(deadline)) {
      std::uint8_t b = 0;
      if (port_.PortRead(&b, 1) == 1) got.push_back(b);
    }
    return got;
  }

  std::string LineAtFarEnd() {
    Send({kAskLine});
    const Bytes line = Receive(16, '\n');
    if (line.empty() || line.back() != '\n') return "(no answer)";
    return std::string(line.begin(), line.end() - 1);
  }

  RealClock clock_;
  Port port_{clock_, PortMap()};
  std::string name_;
};

TEST_F(WinePort, SpeedAndStopBitsReachTheLine) {
  const struct {
    std::uint32_t baud;
    std::uint16_t parity;
    std::uint16_t stop;
    const char* far_end;
  } cases[] = {
      {9600, 1, 0, "9600 1"}, {9600, 0, 2, "9600 2"}, {115200, 0, 0, "115200 1"}, {38400, 2, 0, "38400 1"},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(port_.ConfigurePort(c.baud, c.parity, 8, c.stop)) << c.far_end << ": " << port_.LastError();
    EXPECT_EQ(LineAtFarEnd(), c.far_end);
  }
}

TEST_F(WinePort, BinaryBytesCrossUnchanged) {
  // CR/LF, XON/XOFF and the top bit: no translation, no flow control.
  Bytes frame = {0x02, 0x00, 0x0D, 0x0A, 0x11, 0x13, 0x03, 0xFF, 0x7F, 0x80};
  for (int i = 0; i < 200; ++i) frame.push_back(static_cast<std::uint8_t>(i));
  Send(frame);
  EXPECT_EQ(Receive(frame.size()), frame);
}

TEST_F(WinePort, WaitsEndAtTheirDeadlineOrAtInput) {
  // Nothing waiting: a read returns at once with nothing.
  std::uint8_t buf[16];
  EXPECT_EQ(port_.PortRead(buf, 16), 0);

  // Silence: the wait lasts to its deadline.
  Micros t0 = clock_.Now();
  EXPECT_FALSE(port_.WaitInput(t0 + 120 * kMicrosPerMilli));
  EXPECT_GE(clock_.Now() - t0, 120 * kMicrosPerMilli);

  // A byte 100 ms later ends a two-second wait early, and is read.
  Send({kSendLate, 10});
  t0 = clock_.Now();
  EXPECT_TRUE(port_.WaitInput(t0 + 2 * kMicrosPerSecond));
  EXPECT_LT(clock_.Now() - t0, kMicrosPerSecond);
  EXPECT_EQ(Receive(1), Bytes{kLateByte});

  // A stop request ends a wait at once.
  clock_.RequestStop();
  t0 = clock_.Now();
  EXPECT_FALSE(port_.WaitInput(t0 + 5 * kMicrosPerSecond));
  EXPECT_LT(clock_.Now() - t0, kMicrosPerSecond);
  clock_.ClearStop();
}

TEST_F(WinePort, ReadBytesKeepsWhatCameBeforeItsDeadline) {
  SerialIO io(port_, name_);
  ASSERT_TRUE(io.IsOpen());
  io.SetReadTimeout(3);
  ASSERT_EQ(io.WriteBytes(Bytes{kSendBurst, 3}.data(), 2), 2);
  std::uint8_t buf[5] = {};
  const Micros t0 = clock_.Now();
  EXPECT_EQ(io.ReadBytes(buf, 5), 3);
  EXPECT_GE(clock_.Now() - t0, 300 * kMicrosPerMilli);
  EXPECT_EQ(Bytes(buf, buf + 3), (Bytes{0, 1, 2}));
}

TEST_F(WinePort, PurgeDropsWhatWasNotRead) {
  Send({kSendBurst, 4});
  // The wait for input has taken the first byte already: the purge drops it too.
  ASSERT_TRUE(port_.WaitInput(clock_.Now() + kMicrosPerSecond));
  clock_.SleepMillis(100);
  EXPECT_FALSE(port_.PurgeRx());
  std::uint8_t buf[16];
  EXPECT_EQ(port_.PortRead(buf, 16), 0);
  EXPECT_FALSE(port_.WaitInput(clock_.Now() + 100 * kMicrosPerMilli));
}

TEST_F(WinePort, BreakAndCloseSucceed) {
  EXPECT_FALSE(port_.SendBreak(20));
  EXPECT_FALSE(port_.ClosePort());
  EXPECT_TRUE(port_.ClosePort());
}

}  // namespace
}  // namespace zz
