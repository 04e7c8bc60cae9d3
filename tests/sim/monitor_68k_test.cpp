// The behavioural monitor of images C, D, E and F, frame by frame from the
// board side.
#include <gtest/gtest.h>

#include "sim/monitor_68k.h"
#include "tests/sim/sim_host.h"

namespace zz::sim::testing {
namespace {

// Sent bare, without Frame(), and answered by a single 0x06. The tests use it to ask whether the
// monitor is back to waiting for input and hears the host at the current line rate; an empty reply
// means it does not.
const Bytes kProbe{0x05, 0x0A, 0x14, 0x28};
// Data reply with no data. The checksum is the low byte of code plus length plus data, here 0x92 +
// 0x00 = 0x92; for the reply DE AD it is 0x92 + 0x02 + 0xDE + 0xAD = 0x21F, so 0x1F.
const Bytes kEmptyData{0x02, 0x00, 0x92, 0x00, 0x92, 0x03};

// Starts the board inside the monitor, so a test needs no wake-up or download. Pass erased = true
// where a test programs flash: programming can clear bits but not set them, so words over old
// firmware would fail.
BoardOptions Monitor(int variant, bool erased = false) {
  BoardOptions o;
  o.variant = variant;
  o.start = StartIn::kMonitor;
  o.oldFirmware = !erased;
  return o;
}

// The checksum sits just before the end byte. The frame is taken by value, so the caller's good
// copy stays usable.
Bytes WithChecksumFlipped(Bytes f) {
  f[f.size() - 2] ^= 0x01;
  return f;
}

// All cases share one host and run in order, so a rejected frame that left the parser in a wrong
// state would spoil the next case. The closing probe checks the state after the last one.
TEST(Monitor68k, AnswersAndSilenceFrameByFrame) {
  SimHost h(Monitor(2));
  h.Line(9600);
  h.B().Mem().Poke(0x490100, {0xDE, 0xAD});
  Bytes end_byte = Frame(0x80, Addr(0x490100, {2}));
  end_byte.back() = 0x04;
  // Four address bytes and a count make the length byte 0x05, which is also the first byte of
  // kProbe; that is why this broken frame gets an answer while the others stay silent.
  Bytes second_byte = Frame(0x80, Addr(0x490100, {2}));
  second_byte[1] = 0x01;
  struct Case {
    const char* what;
    Bytes sent;
    Bytes reply;
  };
  const Case cases[] = {
      {"probe", kProbe, {0x06}},
      {"read 2", Frame(0x80, Addr(0x490100, {2})), {0x02, 0x00, 0x92, 0x02, 0xDE, 0xAD, 0x1F, 0x03}},
      {"read count 0", Frame(0x80, Addr(0x490100, {0})), kEmptyData},
      {"write len 4", Frame(0x81, Addr(0x490200)), {0x06}},
      {"0x89", Frame(0x89, Addr(0x400000, {1, 2})), kEmptyData},
      {"bad checksum", WithChecksumFlipped(Frame(0x80, Addr(0x490100, {2}))), {}},
      {"bad end byte", end_byte, {}},
      {"bad second byte: the hunt then answers the length byte 0x05", second_byte, {0x06}},
      {"read too short", Frame(0x80, Addr(0x490100)), {}},
      {"write too short", Frame(0x81, {0, 0x49, 0}), {}},
      {"flash write too short", Frame(0x84, {0x40}), {}},
      {"set baud without code", Frame(0x86), {}},
      {"0x85", Frame(0x85, {1}), {}},
      {"0x87", Frame(0x87), {}},
      {"0x88", Frame(0x88), {}},
      {"0x8A", Frame(0x8A, {1, 2}), {}},
      {"0x8B", Frame(0x8B, Addr(8, Addr(0x400000))), {}},
      {"0x8E", Frame(0x8E), {}},
      {"0x71", Frame(0x71, Addr(8, Addr(0x400000))), {}},
      {"0x90", Frame(0x90), {}},
      {"probe after it all", kProbe, {0x06}},
  };
  for (const Case& c : cases) EXPECT_EQ(h.Exchange(c.sent), c.reply) << c.what;
  // The "write len 4" case carried an address and no data: it is acknowledged but must not store
  // anything.
  EXPECT_EQ(h.B().Mem().PeekBytes(0x490200, 1), Bytes{0x00});
}

TEST(Monitor68k, AByteTimeOutInsideAFrameDropsIt) {
  SimHost h(Monitor(2));
  h.Line(9600);
  const Bytes f = Frame(0x80, Addr(0x490000, {0}));
  // These four bytes are 0x02, 0x00, 0x80 and the length 0x05. The rest, sent after the pause,
  // holds neither a 0x02 nor a 0x05, so nothing in it can start a frame or pass for a probe.
  h.Send(Bytes(f.begin(), f.begin() + 4));
  h.Wait(300 * kMs);
  EXPECT_TRUE(h.Exchange(Bytes(f.begin() + 4, f.end())).empty());
  EXPECT_EQ(h.Exchange(f), kEmptyData);
}

TEST(Monitor68k, SetBaudAcksAtTheOldRateThenListensAtTheNew) {
  SimHost h(Monitor(2));
  h.Line(9600);
  // A probe byte right behind the frame arrives before the switch and is lost.
  Bytes f = Frame(0x86, {0x0C});
  f.push_back(0x05);
  // Exactly one ACK: a second 0x06 here would mean that the trailing 0x05 had been answered as a
  // probe.
  EXPECT_EQ(h.Exchange(f), Bytes{0x06});
  const std::vector<TraceEntry> acks = h.B().GetTrace().SentEntries(Dir::kToHost);
  ASSERT_EQ(acks.size(), 1u);
  EXPECT_EQ(acks[0].format.baud, 9600u);
  // The host is still at 9600 while the monitor now listens at 38400, so the probe is not
  // recognised.
  EXPECT_TRUE(h.Exchange(kProbe).empty());
  h.Line(38400);
  EXPECT_EQ(h.Exchange(kProbe), Bytes{0x06});
  EXPECT_EQ(h.Exchange(Frame(0x80, Addr(0x490000, {0}))), kEmptyData);
}

TEST(Monitor68k, SetBaudToACodeWithoutAUsableRateLeavesTheChannelDeaf) {
  SimHost h(Monitor(2));
  h.Line(9600);
  // The ACK goes out before the switch, so the host sees success even though no rate tried below
  // reaches the monitor afterwards.
  EXPECT_EQ(h.Exchange(Frame(0x86, {0x0E})), Bytes{0x06});
  for (std::uint32_t baud : {9600u, 38400u, 57600u, 115200u}) {
    h.Line(baud);
    EXPECT_TRUE(h.Exchange(kProbe).empty()) << baud;
  }
}

TEST(Monitor68k, WriteFlashLandsBytesAtTheirAddressesAtOddAndEvenStarts) {
  SimHost h(Monitor(2, true));
  h.Line(9600);
  // Half-programmed neighbours: their other half must be kept.
  h.B().Mem().Poke(0x400100, {0x5A, 0xFF});
  // The even half is left at 0xFF so that it can take 0x66, the last byte of the second write.
  h.B().Mem().Poke(0x400202, {0xFF, 0xA5});
  EXPECT_EQ(h.Exchange(Frame(0x84, Addr(0x400101, {0x11, 0x22, 0x33}))), Bytes{0x06});
  EXPECT_EQ(h.B().Mem().PeekBytes(0x400100, 4), (Bytes{0x5A, 0x11, 0x22, 0x33}));
  EXPECT_EQ(h.Exchange(Frame(0x84, Addr(0x400200, {0x44, 0x55, 0x66}))), Bytes{0x06});
  EXPECT_EQ(h.B().Mem().PeekBytes(0x400200, 4), (Bytes{0x44, 0x55, 0x66, 0xA5}));
  // Flash is programmed in 16-bit words. Three bytes from 0x400101 touch the words at 0x400100 and
  // 0x400102, three from 0x400200 those at 0x400200 and 0x400202: four in all.
  EXPECT_EQ(h.B().Flash().Stats().wordsProgrammed, 4u);
  EXPECT_EQ(h.B().Flash().Stats().failedWords, 0u);
}

TEST(Monitor68k, WriteFlashOverOldFirmwareNaksAtTheFirstFailedWord) {
  SimHost h(Monitor(2));
  h.Line(9600);
  // The first word is all zeros and cannot become 0x1234. The second is erased and would accept
  // 0x5678, so finding it still 0xFFFF proves that the monitor stopped at the failure.
  h.B().Mem().Poke(0x400000, {0x00, 0x00, 0xFF, 0xFF});
  const Bytes after = h.B().Mem().PeekBytes(0x400004, 2);
  EXPECT_EQ(h.Exchange(Frame(0x84, Addr(0x400000, {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC}))), Bytes{0x15});
  // The failed attempt is counted too.
  EXPECT_EQ(h.B().Flash().Stats().wordsProgrammed, 1u);
  EXPECT_EQ(h.B().Mem().PeekBytes(0x400002, 4), (Bytes{0xFF, 0xFF, after[0], after[1]}));
}

TEST(Monitor68k, FlashCommandsOutsideTheFlashAreRefused) {
  SimHost h(Monitor(2, true));
  h.Line(9600);
  EXPECT_EQ(h.Exchange(Frame(0x84, Addr(0x490000, {1, 2}))), Bytes{0x15});
  // The range starts inside the flash but runs on to 0x480000. It is refused as a whole, with no
  // word programmed for the part that would fit.
  EXPECT_EQ(h.Exchange(Frame(0x84, Addr(0x47FFFF, {1, 2}))), Bytes{0x15});
  EXPECT_EQ(h.Exchange(Frame(0x83, Addr(0x490000))), Bytes{0x15});
  EXPECT_EQ(h.B().Mem().PeekBytes(0x490000, 2), (Bytes{0, 0}));
  EXPECT_EQ(h.B().Flash().Stats().wordsProgrammed, 0u);
}

TEST(Monitor68k, EraseSectorErasesTheSectorHoldingTheAddress) {
  SimHost h(Monitor(2));
  h.Line(9600);
  const Bytes before = h.B().Mem().PeekBytes(0x40FFFE, 4);
  // The address lies 0x10 past the sector start, so the check at 0x404000 shows that the whole
  // sector goes, not just what follows the address. The erase takes about 0.7 s, hence the longer
  // wait.
  EXPECT_EQ(h.Exchange(Frame(0x83, Addr(0x404010)), 1000 * kMs), Bytes{0x06});
  EXPECT_EQ(h.B().Mem().PeekBytes(0x404000, 2), (Bytes{0xFF, 0xFF}));
  EXPECT_EQ(h.B().Mem().PeekBytes(0x405FFE, 2), (Bytes{0xFF, 0xFF}));
  EXPECT_EQ(h.B().Mem().PeekBytes(0x40FFFE, 4), before);
  EXPECT_EQ(h.B().Flash().Stats().sectorErases, 1u);
}

struct EraseCase {
  int variant;
  double seconds;  // from the erase frame to the second ACK
  std::uint32_t keptFrom, keptTo;  // range left with its old firmware (empty: none)
};

TEST(Monitor68k, EraseFlashAcksAtOnceAndAgainWhenTheEraseHasEnded) {
  // Where an erase goes sector by sector each takes 0.7 s, so eleven need 7.7 s. keptTo is
  // exclusive, and 0, 0 gives an empty range that skips no address below.
  const EraseCase cases[] = {
      {2, 11 * 0.7, 0, 0}, {1, 11 * 0.7, 0, 0}, {5, 16 * 0.7, 0x406000, 0x420000}, {8, 12.0, 0, 0}};
  for (const EraseCase& c : cases) {
    SimHost h(Monitor(c.variant));
    h.Line(9600);
    h.Wait(500 * kMs);  // image E's EEPROM step
    const Bytes kept = h.B().Mem().PeekBytes(c.keptFrom, c.keptTo - c.keptFrom);
    h.P().PurgeRx();
    h.Send(Frame(0x8F));
    const Micros sent = h.Now();
    EXPECT_EQ(h.Collect(10 * kMs), Bytes{0x06}) << "variant " << c.variant;
    // For 7.7 s this means silence for 7.6 s after the first ACK, then a 200 ms window that must
    // catch the second.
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

TEST(Monitor68k, FramesOnChannelBAreAnsweredOnChannelB) {
  SimHost h(Monitor(2));
  h.Line(9600);
  std::unique_ptr<Port> b = h.OpenChannelB();
  ASSERT_NE(b, nullptr);
  const Bytes read0 = Frame(0x80, Addr(0x490000, {0}));
  b->PortWrite(read0.data(), static_cast<std::uint16_t>(read0.size()));
  EXPECT_EQ(SimHost::CollectOn(*b, 100 * kMs), kEmptyData);
  EXPECT_TRUE(h.Collect(0).empty());
  // Replies stay on B until a byte arrives on A.
  auto* monitor = dynamic_cast<Monitor68k*>(h.B().Current());
  ASSERT_NE(monitor, nullptr);
  EXPECT_EQ(monitor->Port(), 1);
  EXPECT_EQ(h.Exchange(read0), kEmptyData);
  EXPECT_EQ(monitor->Port(), 0);
  EXPECT_TRUE(SimHost::CollectOn(*b, 100 * kMs).empty());
}

TEST(Monitor68k, ReadMemRepliesBeyondTheTransmitRingAreLost) {
  SimHost h(Monitor(2));
  h.Line(9600);
  // Six framing bytes make this a 255-byte reply, which still fits the ring. At ten bits a
  // character and 9600 baud it takes about 266 ms to send.
  const Bytes full = h.Exchange(Frame(0x80, Addr(0x490000, {249})), 1000 * kMs);
  EXPECT_EQ(full.size(), 255u);
  EXPECT_EQ(full, ReplyFrame(0x92, Bytes(249, 0)));
  // 261 bytes queued at once lap the 256-byte ring.
  EXPECT_NE(h.Exchange(Frame(0x80, Addr(0x490000, {255})), 1000 * kMs).size(), 261u);
}

TEST(Monitor68k, ImageFProgramsOnePageOf128BytesPerWriteFlash) {
  SimHost h(Monitor(8, true));
  h.Line(9600);
  Bytes page(128);
  // The 128 values are all different, so a shifted or repeated byte would show in the comparison.
  for (std::size_t i = 0; i < page.size(); ++i) page[i] = static_cast<std::uint8_t>(i * 7);
  Bytes longer = page;
  longer.push_back(0xEE);  // the length byte is not consulted: 128 bytes are programmed
  EXPECT_EQ(h.Exchange(Frame(0x84, Addr(0x400080, longer))), Bytes{0x06});
  EXPECT_EQ(h.B().Flash().Stats().pagesProgrammed, 1u);
  EXPECT_EQ(h.B().Mem().PeekBytes(0x400080, 128), page);
  // First address after the page, where the extra 0xEE would have landed.
  EXPECT_EQ(h.B().Mem().Peek8(0x400100), 0xFF);
  EXPECT_TRUE(h.Exchange(Frame(0x84, Addr(0x400100, Bytes(64, 1)))).empty());  // too short
  EXPECT_EQ(h.Exchange(Frame(0x83, Addr(0x400000))), Bytes{0x15});
  EXPECT_EQ(h.B().Flash().Stats().pagesProgrammed, 1u);
  EXPECT_EQ(h.B().Flash().Stats().chipErases + h.B().Flash().Stats().sectorErases, 0u);
  EXPECT_EQ(h.B().Mem().PeekBytes(0x400080, 128), page);
}

// Words 0 and 3 of the EEPROM hold n and m. In the first case n = 12 clears words 4 to 10 and m =
// 0xF0, halved to 120, clears from there to 127. With n = 26 or m = 4097 neither range is cleared.
TEST(Monitor68k, ImageEClearsItsEepromBeforeServingFrames) {
  struct Case {
    std::uint16_t n, m;
    std::vector<int> cleared;  // word addresses
  };
  const Case cases[] = {{12, 0xF0, {4, 5, 6, 7, 8, 9, 10, 120, 121, 122, 123, 124, 125, 126, 127}},
                        {1, 0xFC, {126, 127}},
                        {26, 0xF0, {}},
                        {12, 4097, {}}};
  for (const Case& c : cases) {
    BoardOptions o;
    o.variant = 1;
    o.start = StartIn::kBootLoader;
    // A filler other than 0xFFFF, so that cleared words stand out.
    o.eeprom.assign(1024, 0x1234);
    o.eeprom[0] = c.n;
    o.eeprom[3] = c.m;
    SimHost h(o);
    h.Line(9600);
    h.Send(Frame(0x82, Addr(0x490000)));
    const Micros started = h.Now();
    // A probe sent at once waits in the ring until the EEPROM step is over.
    EXPECT_EQ(h.Exchange(kProbe, 2000 * kMs), Bytes{0x06});
    // Each cleared word costs 5 ms: 75 ms for the fifteen words of the first case, nothing for the
    // last two.
    const Micros step = c.cleared.size() * 5 * kMs;
    EXPECT_GE(h.Now() - started, step);
    std::vector<int> cleared;
    const std::vector<std::uint16_t>& w = h.B().Eeprom()->Words();
    for (int i = 0; i < static_cast<int>(w.size()); ++i) {
      if (w[static_cast<std::size_t>(i)] == 0xFFFF) cleared.push_back(i);
    }
    EXPECT_EQ(cleared, c.cleared) << "n " << c.n << " m " << c.m;
    // Equal counts mean that no word was written twice and none was written without being cleared.
    EXPECT_EQ(h.B().Eeprom()->WritesDone(), c.cleared.size());
  }
}

}  // namespace
}  // namespace zz::sim::testing
