// SPDX-License-Identifier: GPL-2.0-or-later
// What the loader puts on the wire, as the simulated boards recorded it:
// byte-exact, with the line format of every burst.
#include <gtest/gtest.h>

#include <algorithm>

#include <map>
#include <set>
#include <sstream>

#include "tests/loader/wire_bursts.h"

namespace zz::testing {
namespace {

const std::string kProbe9600 = "host 9600 8N1: 05 0A 14 28";
const std::string kAck9600 = "board 9600 8N1: 06";

struct Wake {
  int variant;
  std::set<std::uint64_t> drop_replies;  // board bytes lost on the way to the host
  std::vector<std::string> bursts;       // everything up to the first frame
};

class WakeTrace : public ::testing::TestWithParam<Wake> {};

TEST_P(WakeTrace, EachVariantWakesItsBoardAsSpecified) {
  const Wake& w = GetParam();
  SimLoad s(w.variant);
  s.Board().GetChannel(0).Faults(sim::Dir::kToHost).drop_at = w.drop_replies;
  s.Engine().ResetLoadState(w.variant);
  s.Engine().FillVariantProfile();
  ASSERT_EQ(s.Engine().ConnectTarget(), ConnectResult::kAnswered);
  std::vector<std::string> got = Bursts(s.Board().GetTrace());
  const auto first_frame =
      std::find_if(got.begin(), got.end(), [](const std::string& b) { return b.find(": 02 00 ") != std::string::npos; });
  got.erase(first_frame, got.end());
  EXPECT_EQ(got, w.bursts);
}

const std::vector<std::string> kBreakWake = {
    "host break 500 ms",
    "host 9600 8N1: 10 27 10 03 10 1E 54 10 03",  // wake packet, loader request
    "board 9600 8N1: 2A 2A",
    kProbe9600,
    kAck9600,
};

std::vector<std::string> With(std::vector<std::string> head, const std::vector<std::string>& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

INSTANTIATE_TEST_SUITE_P(
    Variants, WakeTrace,
    ::testing::Values(
        // The running firmware listens at 19200: the first probe at 9600
        // (five attempts) is not answered; the break at 19200 brings the sync
        // pair, and the loader request follows at 19200 without another break.
        Wake{1, {},
             {kProbe9600, kProbe9600, kProbe9600, kProbe9600, kProbe9600, "host break 500 ms", "host 19200 8N1: 10 27 10 03", "board 19200 8N1: 00 6E",
              "host 19200 8N1: 10 1E 54 10 03", "board 19200 8N1: 2A 2A", kProbe9600, kAck9600}},
        Wake{2, {}, kBreakWake}, Wake{3, {}, kBreakWake}, Wake{4, {}, kBreakWake},
        Wake{5, {}, With({"host 9600 8N1: 10 3F 8C 10 03"}, kBreakWake)}, Wake{6, {}, kBreakWake},
        Wake{7, {}, kBreakWake}, Wake{8, {}, kBreakWake},
        Wake{9, {},
             {"host 9600 8O1: 10 1E 4D 10 03", "host 9600 8O1: 1E 4D 10 03 00", "host 9600 8O1: 4D 10 03 00 00",
              kProbe9600, kAck9600}},
        // The answers to the first probe's five attempts are lost: string B
        // again at 8O1 and, right behind it, the probes still at 8O1.
        Wake{9, {0, 1, 2, 3, 4},
             {"host 9600 8O1: 10 1E 4D 10 03", "host 9600 8O1: 1E 4D 10 03 00", "host 9600 8O1: 4D 10 03 00 00",
              kProbe9600, kProbe9600, kProbe9600, kProbe9600, kProbe9600, "host 9600 8O1: 10 1E 4D 10 03 05 0A 14 28",
              kAck9600}},
        Wake{10, {}, {"host 38400 8N1: 05 0A 14 28", "board 38400 8N1: 06"}}),
    [](const ::testing::TestParamInfo<Wake>& i) {
      return "Variant" + std::to_string(i.param.variant) + (i.param.drop_replies.empty() ? "" : "ProbeLost");
    });

// The register writes of the frames sent: "W16:FFF004=A206" for a stub that
// is run, "B:FFF021=44" and "L:FFF040=00001F7F" for byte and long writes.
std::string RegisterWrites(const sim::Trace& trace) {
  std::ostringstream out;
  Bytes stub;
  const auto be = [](const Bytes& b, std::size_t at, std::size_t n) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < n; ++i) v = v << 8 | b[at + i];
    return v;
  };
  char line[40];
  for (const Bytes& f : HostFrames(trace)) {
    const std::uint32_t addr = be(f, 4, 4);
    const std::size_t n = f[3] - 4u;
    if (f[2] == 0x81 && addr == 0x810 && n == 18) {
      stub.assign(f.begin() + 8, f.begin() + 26);
    } else if (f[2] == 0x81 && (n == 1 || n == 4) && addr >= 0xFFF000) {
      std::snprintf(line, sizeof line, n == 1 ? " B:%06X=%02X" : " L:%06X=%08X", addr, be(f, 8, n));
      out << line;
    } else if (f[2] == 0x82 && addr == 0x812) {
      std::snprintf(line, sizeof line, " W16:%06X=%04X", be(stub, 4, 4), be(stub, 0, 2));
      out << line;
    }
  }
  return out.str();
}

TEST(RegisterTrace, EachVariantWritesItsRegistersInOrder) {
  const std::string head = " W16:FFF004=A206 W16:FFF000=6208 B:FFF021=44 B:FFF006=48";
  const std::string port_first = " W16:001E0A=0C00";
  const std::string regions = " L:FFF040=00001F7F L:FFF044=00000013 L:FFF048=0007FF7D L:FFF04C=00400013";
  const std::string bytes = " B:FFF011=FF B:FFF013=21 B:FFF015=FF B:FFF019=4A B:FFF01B=4A B:FFF01D=4A B:FFF01F=20";
  const std::string words = " W16:001E38=0A05 W16:001E30=0382 W16:001E32=EFFE W16:001E34=9C35 W16:001E36=00B6"
                            " W16:001E38=0000";
  const std::string group0 = " W16:001F00=F907 W16:001F02=F301 W16:001F04=00E0 W16:001F06=0101";
  const std::string groups = group0 +
                             " W16:001F08=F903 W16:001F0A=F301 W16:001F0C=0049 W16:001F0E=0101"
                             " W16:001F30=F903 W16:001F32=F201 W16:001F34=0049 W16:001F36=0041"
                             " W16:001F38=F907 W16:001F3A=F381 W16:001F3C=0040 W16:001F3E=0141";
  const std::string d_board = head + regions + bytes + words + groups;
  const std::map<int, std::string> expect = {
      {1, head + regions + bytes +
              " W16:001E38=0A05 W16:001E32=6440 W16:001E34=D415 W16:001E36=007A W16:001E38=0000" + groups},
      {2, d_board},
      {3, d_board},
      {4, port_first + head + regions + " L:FFF050=000FFF71 L:FFF054=00490013" + words + groups},
      {5, port_first + head +
              " L:FFF040=00001F7F L:FFF044=00000013 L:FFF048=000FFF7D L:FFF04C=00400013" + bytes +
              " W16:001E38=0A05 W16:001E30=0782 W16:001E32=EFFE W16:001E34=9C35 W16:001E36=00B6 W16:001E38=0000"
              " W16:001F08=F903 W16:001F0A=F301 W16:001F0C=0050 W16:001F0E=0101"
              " W16:001F30=F903 W16:001F32=F201 W16:001F34=0050 W16:001F36=0041"
              " W16:001F38=F90F W16:001F3A=F381 W16:001F3C=0040 W16:001F3E=0141"},
      {6, d_board},
      {7, d_board},
      {8, head + " L:FFF040=00001F7F L:FFF044=00000013 L:FFF048=001FFF71 L:FFF04C=00400011" + bytes +
              " W16:001E38=0A05 W16:001E30=0E82 W16:001E32=EFFE W16:001E34=9C35 W16:001E36=00B6 W16:001E38=0000" +
              group0 +
              " W16:001F08=F903 W16:001F0A=F301 W16:001F0C=0060 W16:001F0E=0101"
              " W16:001F30=F903 W16:001F32=F201 W16:001F34=0060 W16:001F36=0041"
              " W16:001F38=F91F W16:001F3A=F381 W16:001F3C=0040 W16:001F3E=0141"},
      {9, ""},
      {10, ""},
  };
  for (const auto& [variant, writes] : expect) {
    SimLoad s(variant);
    s.Engine().ResetLoadState(variant);
    s.Engine().FillVariantProfile();
    ASSERT_EQ(s.Engine().ConnectTarget(), ConnectResult::kAnswered) << variant;
    EXPECT_EQ(RegisterWrites(s.Board().GetTrace()), writes) << "variant " << variant;
    if (variant <= 8) {
      // The board ran every stub: its last register holds the last value.
      EXPECT_EQ(s.Board().Mem().Reg16(0x1F3E), 0x0141) << variant;
    }
  }
}

// The frames of the commands and their answers in a whole load run.
struct Exchanges {
  int variant;
  std::vector<std::string> bursts;  // in this order, among the rest
};

class ExchangeTrace : public ::testing::TestWithParam<Exchanges> {};

TEST_P(ExchangeTrace, FramesOfAWholeLoadRun) {
  const Exchanges& x = GetParam();
  SimLoad s(x.variant);
  const std::uint32_t base = x.variant >= 9 ? 0xC10000 : 0x400000;
  const RomFile rom(Records(base, 2, 16));
  ASSERT_EQ(s.Load(rom.Path()), 0);
  s.RunOf().RestartReceiver();
  EXPECT_TRUE(InOrder(Bursts(s.Board().GetTrace()), x.bursts));
}

INSTANTIATE_TEST_SUITE_P(
    Variants, ExchangeTrace,
    ::testing::Values(
        Exchanges{2,
                  {// WriteReg16 (0xFFF004, 0x810, 0xA206): the stub, then the run at 0x812.
                   "host 9600 8N1: 02 00 81 16 00 00 08 10 A2 06 20 7C 00 FF F0 04 22 7C 00 00 08 10 30 91 4E 75 20 03",
                   kAck9600, "host 9600 8N1: 02 00 82 04 00 00 08 12 A0 03",
                   // WriteMem (0xFFF021, 1, 0x44, 8).
                   "host 9600 8N1: 02 00 81 05 00 FF F0 21 44 DA 03", kAck9600,
                   // Run the monitor, then 38400: the 68k monitor answers at the old speed.
                   "host 9600 8N1: 02 00 82 04 00 49 00 00 CF 03", "host 9600 8N1: 02 00 86 01 0C 93 03", kAck9600,
                   // Erase: ACK at once, ACK when done.
                   "host 38400 8N1: 02 00 8F 00 8F 03", "board 38400 8N1: 06", "board 38400 8N1: 06",
                   // The upload writes with 0x84; the restart runs the firmware.
                   "host 38400 8N1: 02 00 84 24 00 40 00 00", "board 38400 8N1: 06",
                   "host 38400 8N1: 02 00 82 04 00 40 04 20 EA 03"}},
        Exchanges{5, {"host 9600 8N1: 02 00 82 04 00 50 80 00 56 03"}},
        Exchanges{8, {"host 9600 8N1: 02 00 82 04 00 60 00 00 E6 03", "host 38400 8N1: 02 00 84 84 00 40 00 00"}},
        // Variants 9 and 10: the host keeps its stored odd parity at 115200;
        // the monitor (its line 3 % slow) answers the speed change at its new
        // rate, which the host does not hear, and answers the erase once.
        Exchanges{9,
                  {"host 9600 8N1: 02 00 82 04 00 00 08 00 8E 03", "host 9600 8N1: 02 00 86 01 0E 95 03",
                   "host 115200 8O1: 02 00 8F 00 8F 03", "board 111643 8N1: 06",
                   "host 115200 8O1: 02 00 89 24 00 C1 00 00", "board 111643 8N1: 06",
                   "host 115200 8O1: 02 00 82 04 00 C0 40 20 A6 03"}},
        Exchanges{10,
                  {"host 38400 8N1: 02 00 82 04 00 00 08 00 8E 03", "host 38400 8N1: 02 00 86 01 0E 95 03",
                   "host 115200 8O1: 02 00 87 00 87 03", "board 111643 8N1: 06", "host 115200 8O1: 02 00 8F 00 8F 03",
                   "board 111643 8N1: 06", "host 115200 8O1: 02 00 89 24 00 C1 00 00",
                   "host 115200 8O1: 02 00 82 04 00 C0 50 20 B6 03"}}),
    [](const ::testing::TestParamInfo<Exchanges>& i) { return "Variant" + std::to_string(i.param.variant); });

// The commands on their own, against a boot loader that listens at 9600.
TEST(CommandTrace, WritesChunksWidthsAndSpeedCodes) {
  sim::BoardOptions o = SimLoad::Options(2);
  o.start = sim::StartIn::kBootLoader;
  SimLoad s(o);
  Port port(s.Clock(), PortMap());
  MarlixIO link(port, s.Engine().PortName());
  ASSERT_EQ(link.ProbeAtBaud(9600), 9600u);
  const sim::Nanos from = s.Board().Now();

  const Bytes data = Pattern(600, 3);
  EXPECT_EQ(link.WriteMem(0x1000, 600, data.data(), 8), 0);
  EXPECT_EQ(link.WriteMem(0x1000, 0, data.data(), 8), 0);
  const std::uint32_t value = 0x12345678;
  EXPECT_EQ(link.WriteMem(0x2000, 4, &value, 32), 0);
  EXPECT_EQ(link.SetTargetBaud(57600), -1);  // a boot loader does not answer it
  EXPECT_EQ(link.SetTargetBaud(19200), -1);
  std::vector<std::string> heads;
  for (const Bytes& f : HostFrames(s.Board().GetTrace(), from)) {
    heads.push_back(HexBytes(Bytes(f.begin(), f.begin() + std::min<std::ptrdiff_t>(8, std::ssize(f)))) + " (" +
                    std::to_string(f.size()) + ")");
  }
  const std::vector<std::string> expect = {
      "02 00 81 F9 00 00 10 00 (255)", "02 00 81 F9 00 00 10 F5 (255)", "02 00 81 72 00 00 11 EA (120)",
      "02 00 81 08 00 00 20 00 (14)",
  };
  std::vector<std::string> speed(5, "02 00 86 01 0D 94 03 (7)");
  speed.insert(speed.end(), 5, "02 00 86 01 0B 92 03 (7)");
  EXPECT_EQ(heads, With(expect, speed));
  EXPECT_EQ(s.Board().Mem().PeekBytes(0x1000, 600), data);
  EXPECT_EQ(s.Board().Mem().PeekBytes(0x2000, 4), (Bytes{0x12, 0x34, 0x56, 0x78}));

  // A chunk answered by NAK goes again, byte for byte, and is then taken.
  std::uint64_t second = s.Board().FramesTaken() + 2;
  s.Board().Faults().nak_frames = {second};
  sim::Nanos refused_from = s.Board().Now();
  EXPECT_EQ(link.WriteMem(0x3000, 600, data.data(), 8), 0);
  std::vector<Bytes> frames = HostFrames(s.Board().GetTrace(), refused_from);
  ASSERT_EQ(frames.size(), 4u);
  EXPECT_EQ(frames[1], frames[2]);
  EXPECT_EQ(s.Board().Mem().PeekBytes(0x3000, 600), data);
  EXPECT_EQ(link.ResentFrames(), 1);

  // Refused at every sending: given up after five, reported; the next follows.
  second = s.Board().FramesTaken() + 2;
  s.Board().Faults().nak_frames = {second, second + 1, second + 2, second + 3, second + 4};
  refused_from = s.Board().Now();
  const Bytes untouched = s.Board().Mem().PeekBytes(0x40F5, 245);
  EXPECT_EQ(link.WriteMem(0x4000, 600, data.data(), 8), kBlockRefused);
  frames = HostFrames(s.Board().GetTrace(), refused_from);
  EXPECT_EQ(frames.size(), 2u + MarlixIO::kBlockAttempts);
  EXPECT_EQ(s.Board().Mem().PeekBytes(0x40F5, 245), untouched);
  EXPECT_EQ(s.Board().Mem().PeekBytes(0x41EA, 110), Bytes(data.begin() + 490, data.end()));
  EXPECT_EQ(link.ResentFrames(), 1 + MarlixIO::kBlockAttempts - 1);

  // A silent board: the probe gives up after 100 ms and five attempts of
  // 0.2 s (plus their four bytes each).
  s.Board().Faults().silent = true;
  const Micros t0 = s.Clock().Now();
  EXPECT_EQ(link.ProbeAtBaud(9600), 300u);
  EXPECT_NEAR(static_cast<double>(s.Clock().Now() - t0) / 1e6, 1.12, 0.005);
}

// A board that missed a frame's STX hunts through the rest of it and answers
// each probe byte 0x05 among its data at once. Those ACKs come before the
// frame could be whole at the board: they answer nothing, and the frame,
// unanswered, goes again (taken as its answer, the chunk would be a hole).
TEST(CommandTrace, AnAckBeforeTheFrameCouldArriveIsNotItsAnswer) {
  sim::BoardOptions o = SimLoad::Options(2);
  o.start = sim::StartIn::kBootLoader;
  SimLoad s(o);
  Port port(s.Clock(), PortMap());
  MarlixIO link(port, s.Engine().PortName());
  ASSERT_EQ(link.ProbeAtBaud(9600), 9600u);
  Bytes data = Pattern(300, 7);
  std::replace(data.begin(), data.end(), std::uint8_t{0x02}, std::uint8_t{0x12});  // no frame start inside
  data[0] = data[100] = data[200] = 0x05;
  const sim::Nanos from = s.Board().Now();
  s.Board().GetChannel(0).Faults(sim::Dir::kToBoard).corrupt_at = {
      s.Board().GetTrace().SentEntries(sim::Dir::kToBoard).size()};  // the first frame's STX

  EXPECT_EQ(link.WriteMem(0x1000, 300, data.data(), 8), 0);
  EXPECT_EQ(s.Board().Mem().PeekBytes(0x1000, 300), data);
  EXPECT_GE(link.EarlyAnswers(), 1);
  EXPECT_EQ(link.ResentFrames(), 1);
  // The board did answer inside the first frame.
  const std::vector<sim::TraceEntry> host = s.Board().GetTrace().SentEntries(sim::Dir::kToBoard, 0, from);
  const std::vector<sim::TraceEntry> board = s.Board().GetTrace().SentEntries(sim::Dir::kToHost, 0, from);
  ASSERT_FALSE(board.empty());
  EXPECT_LT(board.front().time, host[254].end) << "an ACK while the first frame was on the wire";
}

}  // namespace
}  // namespace zz::testing
