// The behavioural monitor of images A and B, frame by frame from the board side.
#include <gtest/gtest.h>

#include "sim/monitor_s1c33.h"
#include "tests/sim/sim_host.h"

namespace zz::sim::testing {
namespace {

const Bytes kProbe{0x05, 0x0A, 0x14, 0x28};
const Bytes kAck{0x06};
// Where these monitors refuse a command they answer with this byte, while the 68k monitor often
// stays silent. The reason is usually left in DiagWord.
const Bytes kNak{0x15};

BoardOptions Monitor(int variant, bool erased = false) {
  BoardOptions o;
  o.variant = variant;
  o.start = StartIn::kMonitor;
  o.oldFirmware = !erased;
  return o;
}

// Throws std::bad_cast if the board is not running this monitor. Fetch it anew for each use rather
// than keeping the reference across a restart.
MonitorS1c33& Mon(SimHost& h) { return dynamic_cast<MonitorS1c33&>(*h.B().Current()); }

// DiagWord as the host reads it: code 0x84 and its RspDiag frame.
int DiagOverTheLine(SimHost& h) {
  const Bytes r = h.Exchange(Frame(0x84));
  if (r.size() != 8 || r[0] != 0x02 || r[2] != 0x94 || r[3] != 0x02 || r[7] != 0x03) return -1;
  // The sum is cut to a byte like the checksum on the line: for code 0x63 it is 0x94 + 0x02 + 0x63
  // + 0x00 = 0xF9.
  if (static_cast<std::uint8_t>(0x94 + 0x02 + r[4] + r[5]) != r[6]) return -1;
  // Low byte first.
  return r[4] | r[5] << 8;
}

struct Case {
  const char* what;
  Bytes sent;
  Bytes reply;
  int diag;  // DiagWord afterwards (the test clears it first)
};

// One host serves the whole list, so each case also shows that the monitor recovered from the one
// before.
void RunCases(int variant, const std::vector<Case>& cases) {
  SimHost h(Monitor(variant));
  h.Line(9600);
  for (const Case& c : cases) {
    // DiagWord is the first two bytes of memory. Clearing it ties the code read below to this
    // frame and not to an earlier failure.
    h.B().Mem().Poke(0, {0, 0});
    EXPECT_EQ(h.Exchange(c.sent), c.reply) << "variant " << variant << ": " << c.what;
    EXPECT_EQ(DiagOverTheLine(h), c.diag) << "variant " << variant << ": " << c.what;
  }
}

Bytes BadChecksum(Bytes f) {
  f[f.size() - 2] ^= 0x40;
  return f;
}

// The checksum stays right, so the end byte alone can cause the rejection.
Bytes BadEnd(Bytes f) {
  f.back() = 0x13;
  return f;
}

TEST(MonitorS1c33, RepliesAndDiagnosticCodesOfBothImages) {
  const Bytes read0 = Frame(0x80, Addr(0x1000, {0}));
  // The codes split by stage. A frame broken on the line gets no reply and leaves 0x63 for its
  // checksum or 0x62 for its end byte. A sound frame that cannot be carried out gets a NAK, with
  // 0x64 for an unsupported baud code and 0x61 for an unknown command or bad arguments.
  const std::vector<Case> common = {
      {"probe", kProbe, kAck, 0},
      {"read count 0", read0, {0x02, 0x00, 0x92, 0x00, 0x92, 0x03}, 0},
      {"bad checksum", BadChecksum(read0), {}, 0x63},
      {"bad end byte", BadEnd(read0), {}, 0x62},
      {"code 0x85", Frame(0x85), kNak, 0x61},
      {"code 0x72", Frame(0x72), kNak, 0x61},
      {"code 0x8C", Frame(0x8C), kNak, 0x61},
      {"code 0x90", Frame(0x90), kNak, 0x61},
      {"read too short", Frame(0x80, Addr(0x1000)), kNak, 0x61},
      {"write too short", Frame(0x81, {0, 0}), kNak, 0x61},
      {"flash write too short", Frame(0x89, {0xC1}), kNak, 0x61},
      {"set baud code 7", Frame(0x86, {7}), kNak, 0x64},
      {"set baud code 15", Frame(0x86, {15}), kNak, 0x64},
      {"set baud without code", Frame(0x86), kNak, 0x61},
      {"write len 4", Frame(0x81, Addr(0x1000)), kAck, 0},
  };
  std::vector<Case> a = common;
  // The arguments have the form image B accepts, so on image A it is the command code itself that
  // is refused.
  a.insert(a.end(), {{"0x71 on image A", Frame(0x71, Addr(0, Addr(0xC10000))), kNak, 0x61},
                     {"0x87 on image A", Frame(0x87), kNak, 0x61},
                     {"0x8A on image A", Frame(0x8A, {1, 2}), kNak, 0x61},
                     {"0x8B on image A", Frame(0x8B, Addr(0, Addr(0xC10000))), kNak, 0x61}});
  RunCases(9, a);
  std::vector<Case> b = common;
  // Each frame breaks one rule: 30 bytes is an even length but over the limit, 3 is within it but
  // odd, and the streams fail on count, address or a missing address in turn.
  b.insert(b.end(), {{"0x83 on image B", Frame(0x83, Addr(0xC10000)), kNak, 0x61},
                     {"0x87 on image B", Frame(0x87), kAck, 0},
                     {"record over 28 bytes", Frame(0x8A, Bytes(30, 1)), kNak, 0x61},
                     {"record of odd length", Frame(0x8A, Bytes(3, 1)), kNak, 0x61},
                     {"stream of odd count", Frame(0x8B, Addr(3, Addr(0xC10000))), kNak, 0x61},
                     {"stream outside the flash", Frame(0x8B, Addr(4, Addr(0x1000))), kNak, 0x61},
                     {"stream too short", Frame(0x8B, Addr(4)), kNak, 0x61}});
  RunCases(10, b);
}

TEST(MonitorS1c33, AByteTimeOutInsideAFrameLeaves0x62) {
  SimHost h(Monitor(9));
  h.Line(9600);
  h.Send({0x02, 0x00, 0x80});
  h.Wait(150 * kMs);
  // Read directly first, because the request over the line is itself a new frame. The next check
  // then shows that the monitor takes that frame normally and that the code is still there.
  EXPECT_EQ(Mon(h).DiagWord(), 0x62);
  EXPECT_EQ(DiagOverTheLine(h), 0x62);
}

TEST(MonitorS1c33, SetBaudSwitchesFirstAndAcksAtTheNewRate) {
  SimHost h(Monitor(9));
  h.Line(9600);
  // The host is still at 9600 when the ACK leaves at the new rate, so it cannot read a 0x06. The
  // trace below shows what the board really sent.
  EXPECT_NE(h.Exchange(Frame(0x86, {0x0E})), kAck);
  const TraceEntry ack = h.B().GetTrace().SentEntries(Dir::kToHost).back();
  EXPECT_EQ(ack.value, 0x06);
  EXPECT_EQ(ack.format.baud, 111643u);  // 12.504 MHz / (16 x 7): 3.1 % slow
  EXPECT_TRUE(h.Exchange(kProbe).empty());
  h.Line(115200);
  EXPECT_EQ(h.Exchange(kProbe), kAck);
  // Code 13 is 56700 in the table; a host at 57600 still gets through.
  EXPECT_NE(h.Exchange(Frame(0x86, {0x0D})), kAck);
  h.Line(57600);
  EXPECT_EQ(h.Exchange(kProbe), kAck);
  // 12.504 MHz / (16 x 14) = 55821, about 3.1 % below the host's 57600 and so within what mid-bit
  // sampling tolerates.
  EXPECT_EQ(Mon(h).Rate(), 55821u);
}

TEST(MonitorS1c33, LineSetUpDivisorsOfBothImages) {
  struct Divisors {
    std::uint32_t rate;
    int imageA, imageB;
  };
  // The divisor is one less than the factor that divides the clock: 6 stands for the 7 in 12.504
  // MHz / (16 x 7). The two images differ at 38400.
  for (const Divisors& c :
       {Divisors{38400, 19, 20}, Divisors{115200, 6, 6}, Divisors{9600, 80, 80}, Divisors{56700, 13, 13}}) {
    EXPECT_EQ(MonitorS1c33::DivisorFor(c.rate, true), c.imageA) << c.rate;
    EXPECT_EQ(MonitorS1c33::DivisorFor(c.rate, false), c.imageB) << c.rate;
  }
  SimHost h(Monitor(10));
  h.Line(9600);
  // The reply is ignored because it comes at the new rate, which the host does not use until the
  // Line call below.
  h.Exchange(Frame(0x86, {0x0C}));
  EXPECT_EQ(Mon(h).Divisor(), 20);
  h.Line(38400);
  EXPECT_EQ(h.Exchange(kProbe), kAck);
}

TEST(MonitorS1c33, ImageBErasesOnlyWhenArmedAndAnswersOnceAfterTheErase) {
  SimHost h(Monitor(10));
  h.Line(9600);
  // The first 0x5000 bytes lie below the erased range and must survive.
  const Bytes kept = h.B().Mem().PeekBytes(0xC00000, 0x5000);
  EXPECT_EQ(h.Exchange(Frame(0x8F)), kNak);
  EXPECT_EQ(DiagOverTheLine(h), 0x65);
  EXPECT_EQ(h.Exchange(Frame(0x87)), kAck);
  EXPECT_TRUE(Mon(h).EraseArmed());
  h.P().PurgeRx();
  h.Send(Frame(0x8F));
  const Micros sent = h.Now();
  // The window is far longer than the erase, so a second ACK would be caught as well.
  EXPECT_EQ(h.Collect(2000 * kMs), kAck);
  // Eleven 4 KB sectors and three 64 KB blocks of 25 ms each.
  const std::vector<TraceEntry> out = h.B().GetTrace().SentEntries(Dir::kToHost);
  // Trace times are in nanoseconds and are brought to microseconds here. The ACK's own time is
  // used because Collect may run on well after it: 14 x 25 ms = 350 ms.
  EXPECT_NEAR(static_cast<double>(out.back().time / 1000 - sent), 14 * 25 * kMs, 5 * kMs);
  EXPECT_FALSE(Mon(h).EraseArmed());
  // One 0x87 arms one erase; the next 0x8F is refused again.
  EXPECT_EQ(h.Exchange(Frame(0x8F)), kNak);
  EXPECT_EQ(h.B().Mem().PeekBytes(0xC00000, 0x5000), kept);
  const FlashChip& f = h.B().Flash();
  // Array() is indexed from the start of the chip, so 0x5000 here is address 0xC05000.
  EXPECT_TRUE(std::all_of(f.Array().begin() + 0x5000, f.Array().end(), [](std::uint8_t b) { return b == 0xFF; }));
}

TEST(MonitorS1c33, ImageAErasesItsEightSectorsAndAnswersOnceAfterwards) {
  SimHost h(Monitor(9));
  h.Line(9600);
  const Bytes kept = h.B().Mem().PeekBytes(0xC00000, 0x8000);
  h.P().PurgeRx();
  h.Send(Frame(0x8F));
  // Eight sectors at 0.7 s take 5.6 s. The line must be silent for the first 5.5 s, and the single
  // ACK then falls in the 200 ms window. Unlike image B, no arming frame is needed.
  EXPECT_TRUE(h.Collect(5500 * kMs).empty());
  EXPECT_EQ(h.Collect(200 * kMs), kAck);
  EXPECT_EQ(h.B().Mem().PeekBytes(0xC00000, 0x8000), kept);
  const FlashChip& f = h.B().Flash();
  EXPECT_TRUE(std::all_of(f.Array().begin() + 0x8000, f.Array().end(), [](std::uint8_t b) { return b == 0xFF; }));
  EXPECT_EQ(f.Stats().sectorErases, 8u);
  // Code 0x83 erases one sector.
  h.B().Mem().Poke(0xC10000, {0x12, 0x34});
  EXPECT_EQ(h.Exchange(Frame(0x83, Addr(0xC10000)), 1000 * kMs), kAck);
  EXPECT_EQ(h.B().Mem().PeekBytes(0xC10000, 2), (Bytes{0xFF, 0xFF}));
}

TEST(MonitorS1c33, WriteFlashAltProgramsLittleEndianWordsAtOddAndEvenStarts) {
  SimHost h(Monitor(9, true));
  h.Line(9600);
  // The even half of this word is already programmed. A write starting at the odd address must
  // fill in the other half and keep 0x5A.
  h.B().Mem().Poke(0xC10100, {0x5A, 0xFF});
  EXPECT_EQ(h.Exchange(Frame(0x89, Addr(0xC10101, {0x11, 0x22, 0x33}))), kAck);
  EXPECT_EQ(h.B().Mem().PeekBytes(0xC10100, 4), (Bytes{0x5A, 0x11, 0x22, 0x33}));
  EXPECT_EQ(h.B().Mem().Peek16(0xC10102), 0x3322);  // the even address's byte is the low half
  EXPECT_EQ(h.Exchange(Frame(0x89, Addr(0xC10200, {0x44, 0x55, 0x66}))), kAck);
  EXPECT_EQ(h.B().Mem().PeekBytes(0xC10200, 4), (Bytes{0x44, 0x55, 0x66, 0xFF}));
  // Over old contents a word fails to read back: NAK, no diagnostic code.
  h.B().Mem().Poke(0xC10300, {0x00, 0x00});
  EXPECT_EQ(h.Exchange(Frame(0x89, Addr(0xC10300, {0x12, 0x34}))), kNak);
  EXPECT_EQ(DiagOverTheLine(h), 0);
  EXPECT_EQ(h.Exchange(Frame(0x89, Addr(0x1000, {1, 2}))), kNak);
}

TEST(MonitorS1c33, CheckFirmwareJudgesTheHeader) {
  // Lays out the 16-byte header as four 32-bit words, low byte first.
  auto words = [](std::uint32_t magic, std::uint32_t start, std::uint32_t count, std::uint32_t sum) {
    Bytes b;
    for (std::uint32_t w : {magic, start, count, sum}) {
      for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(w >> (8 * i)));
    }
    return b;
  };
  struct HeaderCase {
    const char* what;
    Bytes header;
    Bytes reply;
    int diag;
  };
  // Four words 1, 2, 3, 4 at 0xC05100 sum to 10.
  const Bytes data{1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0};
  // The count is in words and the stored sum is the complement of the real one. For the data above
  // that is ~10 = 0xFFFFFFF5, so a header holding plain 10 is rejected. The plain magic passes
  // without a sum.
  const HeaderCase cases[] = {
      {"blank", Bytes(16, 0xFF), kNak, 0x44},
      {"plain magic", words(0x5A5AA5A5, 0, 0, 0), kAck, 0},
      {"summed, count 0", words(0xA5A55A5A, 0xC05100, 0, 0), kNak, 0x45},
      {"summed, right", words(0xA5A55A5A, 0xC05100, 4, ~10u), kAck, 0},
      {"summed, wrong", words(0xA5A55A5A, 0xC05100, 4, 10), kNak, 0x43},
      {"other magic", words(0x12345678, 0, 0, 0), kNak, 0x46},
  };
  SimHost h(Monitor(10));
  h.Line(9600);
  EXPECT_EQ(h.Exchange(Frame(0x88)), kAck) << "the old firmware's header";
  h.B().Mem().Poke(0xC05100, data);
  for (const HeaderCase& c : cases) {
    h.B().Mem().Poke(0, {0, 0});
    h.B().Mem().Poke(0xC05000, c.header);
    EXPECT_EQ(h.Exchange(Frame(0x88)), c.reply) << c.what;
    EXPECT_EQ(DiagOverTheLine(h), c.diag) << c.what;
  }
}

// Slots are 32 bytes apart from 0xC02F00: a checksum word, a mark word and up to 28 data bytes. A
// mark of 0xFFFF means free and 0x0000 used, so the test needs erased flash.
TEST(MonitorS1c33, StoreRecordFillsTheFirstFreeSlot) {
  SimHost h(Monitor(10, true));
  h.Line(9600);
  EXPECT_EQ(h.Exchange(Frame(0x8A, {0x01, 0x02, 0x03, 0x04})), kAck);
  // Checksum, used mark, data as little-endian words.
  EXPECT_EQ(h.B().Mem().Peek16(0xC02F00), static_cast<std::uint16_t>(~(0x0201 + 0x0403)));
  EXPECT_EQ(h.B().Mem().Peek16(0xC02F02), 0x0000);
  EXPECT_EQ(h.B().Mem().PeekBytes(0xC02F04, 6), (Bytes{1, 2, 3, 4, 0xFF, 0xFF}));
  EXPECT_EQ(h.Exchange(Frame(0x8A, Bytes(28, 0x11))), kAck);
  // The second record goes into slot 1, at 0xC02F20, and fills its 28 bytes; the mark of slot 2
  // must still read free.
  EXPECT_EQ(h.B().Mem().Peek16(0xC02F22), 0x0000);
  EXPECT_EQ(h.B().Mem().PeekBytes(0xC02F24, 28), Bytes(28, 0x11));
  EXPECT_EQ(h.B().Mem().Peek16(0xC02F42), 0xFFFF);
  // Marks slots 2 to 7 as used by hand. With all eight taken the next record is refused.
  for (std::uint32_t slot = 2; slot < 8; ++slot) h.B().Mem().Poke(0xC02F02 + 32 * slot, {0, 0});
  EXPECT_EQ(h.Exchange(Frame(0x8A, {9, 9})), kNak);
  EXPECT_EQ(DiagOverTheLine(h), 0x74);
}

TEST(MonitorS1c33, StreamFlashProgramsRawWordsAfterItsAck) {
  SimHost h(Monitor(10, true));
  h.Line(9600);
  // A count of zero is acknowledged but opens no stream, so the next bytes are still read as
  // frames.
  EXPECT_EQ(h.Exchange(Frame(0x8B, Addr(0, Addr(0xC10000)))), kAck);
  EXPECT_FALSE(Mon(h).Streaming());
  EXPECT_EQ(h.Exchange(Frame(0x8B, Addr(6, Addr(0xC10000)))), kAck);
  EXPECT_TRUE(Mon(h).Streaming());
  const std::uint64_t before = h.B().Flash().Stats().wordsProgrammed;
  // Six bytes are three words, sent without framing. The monitor sends nothing when they are done
  // and returns to frames by itself once the count is reached.
  EXPECT_TRUE(h.Exchange({0x11, 0x22, 0xFF, 0xFF, 0x33, 0x44}).empty());
  EXPECT_FALSE(Mon(h).Streaming());
  EXPECT_EQ(h.B().Mem().PeekBytes(0xC10000, 6), (Bytes{0x11, 0x22, 0xFF, 0xFF, 0x33, 0x44}));
  EXPECT_EQ(h.B().Flash().Stats().wordsProgrammed - before, 2u);  // 0xFFFF is not programmed
  EXPECT_EQ(h.Exchange(kProbe), kAck);
  // A target word that is not erased stops the stream, even where the word
  // received is 0xFFFF and nothing would be programmed; the words before stay.
  h.B().Mem().Poke(0xC10102, {0x00, 0xFF});
  EXPECT_EQ(h.Exchange(Frame(0x8B, Addr(8, Addr(0xC10100)))), kAck);
  // The word 1, 2 is programmed, then the second target word is found not to be erased and the
  // stream ends. None of the four bytes left over is 0x02 or 0x05, which could be taken for a
  // frame start or a probe, so the NAK is the whole reply.
  EXPECT_EQ(h.Exchange({1, 2, 0xFF, 0xFF, 9, 6, 7, 8}), kNak);
  EXPECT_EQ(DiagOverTheLine(h), 0x72);
  EXPECT_EQ(h.B().Mem().PeekBytes(0xC10100, 6), (Bytes{1, 2, 0x00, 0xFF, 0xFF, 0xFF}));
  EXPECT_FALSE(Mon(h).Streaming());
}

TEST(MonitorS1c33, EraseAndStreamErasesWithoutArmingThenStreams) {
  SimHost h(Monitor(10));
  h.Line(9600);
  // The erase's ACK, then the stream's ACK.
  EXPECT_EQ(h.Exchange(Frame(0x71, Addr(4, Addr(0xC20000))), 1000 * kMs), (Bytes{0x06, 0x06}));
  EXPECT_EQ(h.B().Flash().Stats().blockErases, 3u);
  EXPECT_TRUE(h.Exchange({0xAB, 0xCD, 0xEF, 0x01}).empty());
  EXPECT_EQ(h.B().Mem().PeekBytes(0xC20000, 6), (Bytes{0xAB, 0xCD, 0xEF, 0x01, 0xFF, 0xFF}));
  // The combined command leaves the separate erase unarmed, so 0x8F still needs its own 0x87.
  EXPECT_EQ(h.Exchange(Frame(0x8F)), kNak);
}

}  // namespace
}  // namespace zz::sim::testing
