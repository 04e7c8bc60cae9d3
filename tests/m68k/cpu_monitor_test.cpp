// The monitor images C-F as machine code on the emulated CPU of their
// boards, frame by frame from the host's side.
#include <gtest/gtest.h>


#include "tests/m68k/cpu_host.h"

namespace zz::sim::testing {
namespace {

// One ACK answers all four bytes, and the first byte alone is enough to draw it, as the channel B
// test shows.
const Bytes kProbe{0x05, 0x0A, 0x14, 0x28};
// The byte before the closing 0x03 is the low byte of the sum of code, length and data. Here that
// is 0x92 + 0x00 = 0x92; for the reply carrying DE AD it is 0x92 + 0x02 + 0xDE + 0xAD = 0x21F,
// sent as 0x1F.
const Bytes kEmptyData{0x02, 0x00, 0x92, 0x00, 0x92, 0x03};

// The checksum is the last byte but one, so the end byte stays valid and only the sum is wrong.
// The frame comes in by value, which leaves the caller's copy intact; it must hold at least two
// bytes.
Bytes WithChecksumFlipped(Bytes f) {
  f[f.size() - 2] ^= 0x01;
  return f;
}

// Each variant runs the whole table on one host, so the cases share the monitor's state and their
// order counts: a dropped frame that left the monitor stuck would fail the cases after it.
TEST(CpuMonitor, AnswersAndSilenceFrameByFrame) {
  for (int variant : {2, 5, 8}) {
    CpuHost h(variant);
    const std::uint32_t ram = variant == 5 ? 0x520000 : variant == 8 ? 0x620000 : 0x4A1000;
    h.B().Mem().Poke(ram, {0xDE, 0xAD});
    Bytes end_byte = Frame(0x80, Addr(ram, {2}));
    end_byte.back() = 0x04;
    Bytes second_byte = Frame(0x80, Addr(ram, {2}));
    second_byte[1] = 0x01;
    struct Case {
      const char* what;
      Bytes sent;
      Bytes reply;
    };
    // An empty reply means silence, not NAK. In the bad second byte case the length is 4 address
    // bytes plus 1 count byte, 0x05, which is also the first probe byte and so earns an ACK.
    const Case cases[] = {
        {"probe", kProbe, {0x06}},
        {"read 2", Frame(0x80, Addr(ram, {2})), {0x02, 0x00, 0x92, 0x02, 0xDE, 0xAD, 0x1F, 0x03}},
        {"read count 0", Frame(0x80, Addr(ram, {0})), kEmptyData},
        {"write len 4", Frame(0x81, Addr(ram + 0x100)), {0x06}},
        {"write 3 bytes", Frame(0x81, Addr(ram + 0x101, {7, 8, 9})), {0x06}},
        {"0x89", Frame(0x89, Addr(0x400000, {1, 2})), kEmptyData},
        {"bad checksum", WithChecksumFlipped(Frame(0x80, Addr(ram, {2}))), {}},
        {"bad end byte", end_byte, {}},
        {"bad second byte: the hunt then answers the length byte 0x05", second_byte, {0x06}},
        {"read too short", Frame(0x80, Addr(ram)), {}},
        {"write too short", Frame(0x81, {0, 0x49, 0}), {}},
        {"flash write too short", Frame(0x84, {0x40}), {}},
        {"set baud without code", Frame(0x86), {}},
        {"0x85", Frame(0x85, {1}), {}},
        {"0x87", Frame(0x87), {}},
        {"0x88", Frame(0x88), {}},
        {"0x8A", Frame(0x8A, {1, 2}), {}},
        {"0x8E", Frame(0x8E), {}},
        {"0x71", Frame(0x71, Addr(8, Addr(0x400000))), {}},
        {"0x90", Frame(0x90), {}},
        {"probe after it all", kProbe, {0x06}},
    };
    for (const Case& c : cases) EXPECT_EQ(h.Exchange(c.sent), c.reply) << "variant " << variant << ": " << c.what;
    // The write without data at +0x100 must change nothing, and the three bytes from +0x101 must
    // not spill over, so both outer bytes stay 0.
    EXPECT_EQ(h.B().Mem().PeekBytes(ram + 0x100, 5), (Bytes{0x00, 7, 8, 9, 0x00})) << variant;
    EXPECT_FALSE(h.Cpu().Halted()) << h.Cpu().HaltReason();
    EXPECT_GT(h.Cpu().Interrupts(), 0u);
  }
}

TEST(CpuMonitor, AByteTimeOutInsideAFrameDropsIt) {
  CpuHost h(2);
  const Bytes f = Frame(0x80, Addr(0x490000, {0}));
  h.Send(Bytes(f.begin(), f.begin() + 4));
  h.Wait(2000 * kMs);
  EXPECT_TRUE(h.Exchange(Bytes(f.begin() + 4, f.end())).empty());
  // The same frame sent whole is answered, so neither the abandoned head nor the stray tail is
  // still held.
  EXPECT_EQ(h.Exchange(f), kEmptyData);
}

TEST(CpuMonitor, SetBaudAcksAtTheOldRateThenListensAtTheNew) {
  CpuHost h(2);
  // A probe byte right behind the frame arrives before the switch and is lost.
  Bytes f = Frame(0x86, {0x0C});
  f.push_back(0x05);
  // Exactly one ACK is expected: had the trailing 0x05 been heard, a second 0x06 would follow.
  EXPECT_EQ(h.Exchange(f), Bytes{0x06});
  const std::vector<TraceEntry> acks = h.B().GetTrace().SentEntries(Dir::kToHost);
  ASSERT_EQ(acks.size(), 1u);
  EXPECT_EQ(acks[0].format.baud, 9600u);
  EXPECT_TRUE(h.Exchange(kProbe).empty());
  h.Line(38400);
  EXPECT_EQ(h.Exchange(kProbe), Bytes{0x06});
  EXPECT_EQ(h.Exchange(Frame(0x80, Addr(0x490000, {0}))), kEmptyData);
  // The code 0x0C fills both halves of the register, receiver and transmitter alike. Channel B
  // keeps its own setting, so the command changes only the channel it came in on.
  EXPECT_EQ(h.Cpu().GetDuart().ClockSelect(0), 0xCC);
  EXPECT_EQ(h.Cpu().GetDuart().ClockSelect(1), 0xBB);
}

TEST(CpuMonitor, WriteFlashLandsBytesAtTheirAddressesAtOddAndEvenStarts) {
  CpuHost h(2, true);
  // Half-programmed neighbours: their other half must be kept.
  h.B().Mem().Poke(0x400100, {0x5A, 0xFF});
  h.B().Mem().Poke(0x400202, {0xFF, 0xA5});
  EXPECT_EQ(h.Exchange(Frame(0x84, Addr(0x400101, {0x11, 0x22, 0x33}))), Bytes{0x06});
  EXPECT_EQ(h.B().Mem().PeekBytes(0x400100, 4), (Bytes{0x5A, 0x11, 0x22, 0x33}));
  EXPECT_EQ(h.Exchange(Frame(0x84, Addr(0x400200, {0x44, 0x55, 0x66}))), Bytes{0x06});
  EXPECT_EQ(h.B().Mem().PeekBytes(0x400200, 4), (Bytes{0x44, 0x55, 0x66, 0xA5}));
  // Each write touches two words: 0x400100 and 0x400102 for the odd start, 0x400200 and 0x400202
  // for the even one. The pokes that set up the neighbours are not counted.
  EXPECT_EQ(h.B().Flash().Stats().wordsProgrammed, 4u);
  EXPECT_EQ(h.B().Flash().Stats().failedWords, 0u);
}

TEST(CpuMonitor, WriteFlashNaksAtTheFirstFailedWordAndRefusesAddressesOutsideTheFlash) {
  CpuHost h(2);
  // Programming can only clear bits, so 0x1234 cannot be stored over 0x0000. The next word is left
  // erased and would take its data if the monitor went on after the failure.
  h.B().Mem().Poke(0x400000, {0x00, 0x00, 0xFF, 0xFF});
  const Bytes after = h.B().Mem().PeekBytes(0x400004, 2);
  EXPECT_EQ(h.Exchange(Frame(0x84, Addr(0x400000, {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC}))), Bytes{0x15});
  // The one counted word is the failed attempt itself.
  EXPECT_EQ(h.B().Flash().Stats().wordsProgrammed, 1u);
  EXPECT_EQ(h.B().Mem().PeekBytes(0x400002, 4), (Bytes{0xFF, 0xFF, after[0], after[1]}));
  EXPECT_EQ(h.Exchange(Frame(0x84, Addr(0x4A1000, {1, 2}))), Bytes{0x15});
  // The first byte is the last of the flash and the second falls on 0x480000, so the end of the
  // range is checked, not just its start.
  EXPECT_EQ(h.Exchange(Frame(0x84, Addr(0x47FFFF, {1, 2}))), Bytes{0x15});
  EXPECT_EQ(h.Exchange(Frame(0x83, Addr(0x4A1000))), Bytes{0x15});
  EXPECT_EQ(h.B().Mem().PeekBytes(0x4A1000, 2), (Bytes{0, 0}));
  EXPECT_EQ(h.B().Flash().Stats().wordsProgrammed, 1u);
}

// The address 0x404011 is odd and not at a sector start; the sector checked runs from 0x404000 to
// 0x405FFF.
TEST(CpuMonitor, EraseSectorErasesTheSectorHoldingTheAddress) {
  CpuHost h(2);
  const Bytes before = h.B().Mem().PeekBytes(0x40FFFE, 4);
  EXPECT_EQ(h.Exchange(Frame(0x83, Addr(0x404011)), 1000 * kMs), Bytes{0x06});
  EXPECT_EQ(h.B().Mem().PeekBytes(0x404000, 2), (Bytes{0xFF, 0xFF}));
  EXPECT_EQ(h.B().Mem().PeekBytes(0x405FFE, 2), (Bytes{0xFF, 0xFF}));
  EXPECT_EQ(h.B().Mem().PeekBytes(0x40FFFE, 4), before);
  EXPECT_EQ(h.B().Flash().Stats().sectorErases, 1u);
}

// keptTo is exclusive. With both bounds 0 no address is skipped in the scan and the kept bytes
// compare as two empty ranges.
struct EraseCase {
  int variant;
  double seconds;                  // from the erase frame to the second ACK
  std::uint32_t keptFrom, keptTo;  // range left with its old firmware (empty: none)
};

TEST(CpuMonitor, EraseFlashAcksAtOnceAndAgainWhenTheEraseHasEnded) {
  const EraseCase cases[] = {
      {2, 11 * 0.7, 0, 0}, {1, 11 * 0.7, 0, 0}, {5, 16 * 0.7, 0x406000, 0x420000}, {8, 12.0, 0, 0}};
  for (const EraseCase& c : cases) {
    CpuHost h(c.variant);
    h.Wait(500 * kMs);  // image E's EEPROM step
    const Bytes kept = h.B().Mem().PeekBytes(c.keptFrom, c.keptTo - c.keptFrom);
    // Anything received earlier must go, or it would be taken for the first ACK.
    h.P().PurgeRx();
    h.Send(Frame(0x8F));
    const Micros sent = h.Now();
    EXPECT_EQ(h.Collect(10 * kMs), Bytes{0x06}) << "variant " << c.variant;
    // For variant 2 the windows are 10, 7600 and 200 ms, 7810 ms in all. That ends 0.11 s past the
    // nominal 7.7 s, inside the tolerance of 0.15 s below.
    EXPECT_TRUE(h.Collect(static_cast<Micros>(c.seconds * 1e6) - 100 * kMs).empty());
    EXPECT_EQ(h.Collect(200 * kMs), Bytes{0x06}) << "variant " << c.variant;
    EXPECT_NEAR(static_cast<double>(h.Now() - sent) / 1e6, c.seconds, 0.15);
    const FlashChip& f = h.B().Flash();
    std::size_t not_erased = 0;
    for (std::uint32_t i = 0; i < f.Size(); ++i) {
      const std::uint32_t a = 0x400000 + i;
      if (a >= c.keptFrom && a < c.keptTo) continue;
      not_erased += f.Array()[i] != 0xFF;
    }
    EXPECT_EQ(not_erased, 0u) << "variant " << c.variant;
    EXPECT_EQ(h.B().Mem().PeekBytes(c.keptFrom, c.keptTo - c.keptFrom), kept) << "variant " << c.variant;
  }
}

TEST(CpuMonitor, FramesOnChannelBAreAnsweredOnChannelB) {
  CpuHost h(2);
  std::unique_ptr<Port> b = h.OpenChannelB();
  ASSERT_NE(b, nullptr);
  const Bytes read0 = Frame(0x80, Addr(0x490000, {0}));
  b->PortWrite(read0.data(), static_cast<std::uint16_t>(read0.size()));
  EXPECT_EQ(SimHost::CollectOn(*b, 100 * kMs), kEmptyData);
  EXPECT_TRUE(h.Collect(0).empty());
  b->PortWrite(kProbe.data(), 1);
  EXPECT_EQ(SimHost::CollectOn(*b, 100 * kMs), Bytes{0x06});
  // The reply channel follows the input: a frame on A moves the replies back to A, and B must then
  // stay quiet.
  EXPECT_EQ(h.Exchange(read0), kEmptyData);
  EXPECT_TRUE(SimHost::CollectOn(*b, 100 * kMs).empty());
}

TEST(CpuMonitor, ReadMemRepliesLongerThanTheTransmitRingWaitForRoom) {
  CpuHost h(2);
  Bytes ram(255);
  // The XOR gives each of the 255 bytes a different value, so a lost, repeated or swapped byte
  // shows up.
  for (std::size_t i = 0; i < ram.size(); ++i) ram[i] = static_cast<std::uint8_t>(i ^ 0x5A);
  h.B().Mem().Poke(0x4A1000, ram);
  // Framing adds 6 bytes, so 249 data bytes make a 255-byte reply and 255 make 261.
  EXPECT_EQ(h.Exchange(Frame(0x80, Addr(0x4A1000, {249})), 1000 * kMs),
            ReplyFrame(0x92, Bytes(ram.begin(), ram.begin() + 249)));
  EXPECT_EQ(h.Exchange(Frame(0x80, Addr(0x4A1000, {255})), 1000 * kMs), ReplyFrame(0x92, ram));
}

TEST(CpuMonitor, ImageFProgramsOnePageOf128BytesPerWriteFlash) {
  CpuHost h(8, true);
  Bytes page(128);
  for (std::size_t i = 0; i < page.size(); ++i) page[i] = static_cast<std::uint8_t>(i * 7);
  Bytes longer = page;
  longer.push_back(0xEE);  // the length byte is not consulted: 128 bytes are programmed
  EXPECT_EQ(h.Exchange(Frame(0x84, Addr(0x400080, longer))), Bytes{0x06});
  EXPECT_EQ(h.B().Flash().Stats().pagesProgrammed, 1u);
  EXPECT_EQ(h.B().Mem().PeekBytes(0x400080, 128), page);
  // The 129th byte, 0xEE, would have landed here.
  EXPECT_EQ(h.B().Mem().Peek8(0x400100), 0xFF);
  EXPECT_TRUE(h.Exchange(Frame(0x84, Addr(0x400100, Bytes(64, 1)))).empty());  // too short
  EXPECT_EQ(h.Exchange(Frame(0x83, Addr(0x400000))), Bytes{0x15});
  EXPECT_EQ(h.B().Flash().Stats().pagesProgrammed, 1u);
  EXPECT_EQ(h.B().Flash().Stats().chipErases + h.B().Flash().Stats().sectorErases, 0u);
  EXPECT_EQ(h.B().Mem().PeekBytes(0x400080, 128), page);
}

TEST(CpuMonitor, ImageEClearsItsEepromBeforeServingFrames) {
  struct Case {
    std::uint16_t n, m;
    std::vector<int> cleared;  // word addresses
  };
  const Case cases[] = {{12, 0xF0, {4, 5, 6, 7, 8, 9, 10, 120, 121, 122, 123, 124, 125, 126, 127}},
                        {1, 0xFC, {126, 127}},
                        {26, 0xF0, {}},
                        {12, 4097, {}}};
  for (const Case& c : cases) {
    BoardOptions o = CpuBoard(1);
    // The filler differs from 0xFFFF, so cleared words stand out. Words 0 and 3 must be set before
    // the host is built, because its constructor starts the monitor.
    o.eeprom.assign(1024, 0x1234);
    o.eeprom[0] = c.n;
    o.eeprom[3] = c.m;
    CpuHost h(o);
    const Micros started = h.Now();
    // A probe sent at once waits in the ring until the EEPROM step is over.
    EXPECT_EQ(h.Exchange(kProbe, 2000 * kMs), Bytes{0x06});
    // Each cleared word accounts for 5 ms: 15 words need at least 75 ms, 2 words 10 ms.
    EXPECT_GE(h.Now() - started, static_cast<Micros>(c.cleared.size() * 5 * kMs));
    std::vector<int> cleared;
    const std::vector<std::uint16_t>& w = h.B().Eeprom()->Words();
    for (int i = 0; i < static_cast<int>(w.size()); ++i) {
      if (w[static_cast<std::size_t>(i)] == 0xFFFF) cleared.push_back(i);
    }
    EXPECT_EQ(cleared, c.cleared) << "n " << c.n << " m " << c.m;
    // Counting the writes also catches a word written twice or rewritten with its old value.
    EXPECT_EQ(h.B().Eeprom()->WritesDone(), c.cleared.size());
  }
}

}  // namespace
}  // namespace zz::sim::testing
