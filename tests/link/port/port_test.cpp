// SPDX-License-Identifier: GPL-2.0-or-later
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "link/port/port.h"
#include "link/port/serial_io.h"
#include "tests/link/scripted_peer.h"

namespace zz {
namespace {

using testing::ScriptedPeerScheme;

// Checks the port layer from names to bytes: the COM name table, the map from those names to
// devices, then Port and the SerialIO built on it. A name is resolved through the map, Port opens
// the result, and SerialIO keeps its own settings record and read timeout on top. Port and
// SerialIO calls such as OpenPort and ApplySettings return true on failure, whereas a Status from
// Parse is true on success. Timing runs on a virtual clock, with a scripted peer as the device.
TEST(PortNames, TableEntries) {
  EXPECT_STREQ(PortNames[0], "COM1");
  EXPECT_STREQ(PortNames[8], "COM9");
  EXPECT_STREQ(PortNames[9], "\\\\.\\COM10");
  EXPECT_STREQ(PortNames[14], "\\\\.\\COM15");
  EXPECT_STREQ(PortNames[19], "\\\\.\\COM20");
  // The longest names, such as \\.\COM10, have 9 characters, which leaves one byte of the slot for
  // the terminating zero.
  for (const char* name : PortNames) EXPECT_LT(std::strlen(name), 10u);  // 10-byte slots
}

TEST(PortMap, ResolvesNames) {
  PortMap good;
  const Status parsed = good.Parse("COM3=/dev/ttyUSB0,com12=sim:9");
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(good.Resolve("COM3"), "/dev/ttyUSB0");
  EXPECT_EQ(good.Resolve("\\\\.\\COM12"), "sim:9");
  EXPECT_EQ(good.Resolve("COM1"), "/dev/ttyS0");
  EXPECT_EQ(good.Resolve("\\\\.\\COM20"), "/dev/ttyS19");
  EXPECT_EQ(good.Resolve("/dev/ttyACM0"), "/dev/ttyACM0");
  EXPECT_EQ(good.Resolve("sim:10"), "sim:10");
  EXPECT_EQ(good.Resolve("COMX"), "COMX");
}

TEST(PortMap, RejectsMalformedEntriesAndKeepsTheMap) {
  // The last two lists begin with a valid COM3 entry. It must not take effect either, since Parse
  // applies the whole list or nothing; the space after the comma is enough to spoil the second
  // entry.
  for (const char* bad : {"COM3", "COM3=", "LPT1=/dev/x", "COM0=/dev/x", "=sim:9", "COM3=/dev/a,junk", "COM3=/dev/a, COM4=/dev/b"}) {
    PortMap map;
    map.Set(3, "/dev/keep");
    const Status parsed = map.Parse(bad);
    EXPECT_FALSE(parsed) << bad;
    EXPECT_NE(parsed.error().find("bad port map entry"), std::string::npos) << bad;
    EXPECT_EQ(map.Resolve("COM3"), "/dev/keep") << bad;
  }
}

TEST(PortMap, FromTheEnvironmentOrWhyNot) {
  const char* saved = std::getenv("ZOZUZE_PORTS");
  // Copied because the pointer from getenv may not survive the setenv and unsetenv calls below.
  // Later only its null check is used, to tell an unset variable from an empty one.
  const std::string kept = saved != nullptr ? saved : "";
  unsetenv("ZOZUZE_PORTS");
  const Expected<PortMap> unset = PortMap::FromEnvironment();
  ASSERT_TRUE(unset);
  EXPECT_EQ(unset->Resolve("COM2"), "/dev/ttyS1");
  setenv("ZOZUZE_PORTS", "COM2=sim:4", 1);
  const Expected<PortMap> mapped = PortMap::FromEnvironment();
  ASSERT_TRUE(mapped) << mapped.error();
  EXPECT_EQ(mapped->Resolve("COM2"), "sim:4");
  setenv("ZOZUZE_PORTS", "COM2=sim:4,COM3", 1);
  const Expected<PortMap> refused = PortMap::FromEnvironment();
  EXPECT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("ZOZUZE_PORTS: bad port map entry \"COM3\"")) << refused.error();
  // A Port made without a map takes the empty one then.
  VirtualClock clock;
  // The variable still holds the malformed list here, so COM2 resolves to its default and not to
  // sim:4.
  EXPECT_EQ(Port(clock).Map().Resolve("COM2"), "/dev/ttyS1");
  if (saved != nullptr) {
    setenv("ZOZUZE_PORTS", kept.c_str(), 1);
  } else {
    unsetenv("ZOZUZE_PORTS");
  }
}

TEST(Port, ClosedPortFailsEveryOperation) {
  VirtualClock clock;
  Port port(clock, PortMap());
  std::uint8_t b[4] = {1, 2, 3, 4};
  // True means failure for these calls, while PortRead reports a closed port as 0 bytes, the same
  // as a silent line.
  EXPECT_TRUE(port.ConfigurePort(9600, 0, 8, 0));
  EXPECT_TRUE(port.PurgeRx());
  EXPECT_TRUE(port.PortWrite(b, 4));
  EXPECT_EQ(port.PortRead(b, 4), 0);
  EXPECT_TRUE(port.SendBreak(10));
  EXPECT_TRUE(port.ClosePort());
  // A closed port is a silent line: a wait for input lasts to its deadline.
  EXPECT_FALSE(port.WaitInput(5000));
  EXPECT_EQ(clock.Now(), 5000);
}

TEST(Port, OpenFailuresLeaveThePortClosedWithAReason) {
  ScriptedPeerScheme scheme;
  VirtualClock clock;
  Port port(clock, PortMap());
  EXPECT_TRUE(port.OpenPort("peer:absent", 9600, 0, 8, 0));
  EXPECT_FALSE(port.IsOpen());
  EXPECT_EQ(port.LastError(), "no such peer");
  EXPECT_TRUE(port.OpenPort("/dev/zz-no-such-device", 9600, 0, 8, 0));
  EXPECT_NE(port.LastError().find("/dev/zz-no-such-device"), std::string::npos);
  // This device exists and can be opened, so it reaches a later check than the missing path above.
  // Each failure replaces the previous reason.
  EXPECT_TRUE(port.OpenPort("/dev/null", 9600, 0, 8, 0));
  EXPECT_NE(port.LastError().find("not a serial device"), std::string::npos);
}

TEST(SerialIO, OpensTheMappedNameWithDefaults) {
  ScriptedPeerScheme scheme;
  VirtualClock clock;
  PortMap map;
  ASSERT_TRUE(map.Parse("COM15=peer:a"));
  Port port(clock, map);
  {
    // Index 14 is COM15, as the table counts from 0. The inner scope makes the destructor run
    // before the last check.
    SerialIO io(port, 14);  // "\\.\COM15"
    ASSERT_TRUE(io.IsOpen());
    LineSettings s;
    io.GetSettings(s);
    EXPECT_EQ(s, (LineSettings{38400, Parity::kOdd, 8, StopBits::kOne}));
    EXPECT_EQ(io.ReadTimeout(), 0);
    // Opening sets the line format once, with no second configuration afterwards.
    ASSERT_EQ(scheme.log->formats.size(), 1u);
    EXPECT_EQ(scheme.log->formats[0].Text(), "38400 8O1");
  }
  EXPECT_TRUE(scheme.log->closed);  // the destructor closes the port
}

TEST(SerialIO, ApplySettingsStoresARefusedRecord) {
  ScriptedPeerScheme scheme;
  VirtualClock clock;
  Port port(clock, PortMap());
  SerialIO io(port, "peer:a");
  scheme.peer->RefuseBaud(12345);
  const LineSettings wanted{12345, Parity::kNone, 8, StopBits::kOne};
  // The call fails, but the record keeps the refused settings, so GetSettings and the port's real
  // format differ from here on.
  EXPECT_TRUE(io.ApplySettings(wanted));
  LineSettings s;
  io.GetSettings(s);
  EXPECT_EQ(s, wanted);
  EXPECT_EQ(port.Format().Text(), "38400 8O1");  // the line keeps its previous settings
}

TEST(SerialIO, ReadBytesDeadlineCoversTheWholeCall) {
  ScriptedPeerScheme scheme;
  VirtualClock clock(1000 * kMicrosPerSecond);
  Port port(clock, PortMap());
  SerialIO io(port, "peer:a");
  std::uint8_t buf[5] = {};

  // ReadTimeout 0, nothing waiting: at once.
  const Micros t0 = clock.Now();
  EXPECT_EQ(io.ReadBytes(buf, 5), 0);
  EXPECT_LT(clock.Now() - t0, kMicrosPerMilli);

  // Three of five bytes arrive before a 1 s deadline.
  io.SetReadTimeout(10);
  const Micros t1 = clock.Now();
  scheme.peer->Schedule(t1 + 100000, {0xA1, 0xA2});
  scheme.peer->Schedule(t1 + 900000, {0xA3});
  scheme.peer->Schedule(t1 + 1500000, {0xA4, 0xA5});
  // The third byte comes at 0.9 s and the deadline is 1.0 s from the start of the call. If each
  // byte restarted the wait, the pair at 1.5 s would be read as well and the result would be 5.
  EXPECT_EQ(io.ReadBytes(buf, 5), 3);
  EXPECT_EQ(buf[0], 0xA1);
  EXPECT_EQ(buf[2], 0xA3);
  EXPECT_GE(clock.Now() - t1, 900000);
  EXPECT_LE(clock.Now() - t1, 1001000);

  // All bytes waiting: the call returns them without waiting.
  clock.Advance(kMicrosPerSecond);
  // The clock is now about 2 s past t1, so the two bytes left over from the first read have
  // arrived.
  const Micros t2 = clock.Now();
  EXPECT_EQ(io.ReadBytes(buf, 2), 2);
  EXPECT_EQ(buf[1], 0xA5);
  EXPECT_LT(clock.Now() - t2, kMicrosPerMilli);
}

TEST(SerialIO, WriteBytesReportsCountOrZero) {
  ScriptedPeerScheme scheme;
  VirtualClock clock;
  Port port(clock, PortMap());
  const std::uint8_t data[3] = {1, 2, 3};
  {
    // The scope closes the port before the next SerialIO uses it. That one fails to open, and its
    // write returns 0 rather than a negative code.
    SerialIO io(port, "peer:a");
    EXPECT_EQ(io.WriteBytes(data, 3), 3);
  }
  SerialIO closed(port, "peer:absent");
  EXPECT_EQ(closed.WriteBytes(data, 3), 0);
}

}  // namespace
}  // namespace zz
