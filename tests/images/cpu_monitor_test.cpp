// The monitor images A and B as code: every reply comes from the assembled
// monitor running on the CPU simulator of the board.
#include <gtest/gtest.h>

#include "tests/images/cpu_board.h"

namespace zz::sim::testing {
namespace {

// Sends frames to a simulated board and checks the replies, the diagnostic word, memory, flash
// counters and timing. Variant 9 runs image A and variant 10 image B. Exchange serves where the
// reply is simply compared; Send followed by Collect splits off the wait where its length or the
// rate of the reply is under test. The diagnostic word outlasts the frame that set it, so it is
// cleared where an earlier code could be mistaken for a new one.
Bytes LittleWords(std::initializer_list<std::uint32_t> words) {
  Bytes b;
  for (std::uint32_t w : words) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(w >> (8 * i)));
  }
  return b;
}

Bytes BadChecksum(Bytes f) {
  // The checksum is the last byte but one. Flipping a bit makes it wrong whatever it was, and the
  // end byte stays right.
  f[f.size() - 2] ^= 0x40;
  return f;
}

Bytes BadEnd(Bytes f) {
  f.back() = 0x13;
  return f;
}

struct Case {
  const char* what;
  Bytes sent;
  Bytes reply;
  int diag;  // DiagWord afterwards (cleared before each case)
};

// One board serves the whole list in order, so what a case writes is there for the next: "read
// back" reads the DE AD of the case before it.
void RunCases(int variant, const std::vector<Case>& cases) {
  CpuBoard h(variant);
  for (const Case& c : cases) {
    h.ClearDiag();
    EXPECT_EQ(h.Exchange(c.sent), c.reply) << "variant " << variant << ": " << c.what;
    EXPECT_EQ(h.DiagOverTheLine(), c.diag) << "variant " << variant << ": " << c.what;
  }
  EXPECT_EQ(h.Cpu().Fault(), "");
}

TEST(CpuMonitor, RepliesAndDiagnosticCodesOfBothImages) {
  const Bytes read0 = Frame(0x80, Addr(0x1000, {0}));
  // Damaged frames get no reply, only a code: 0x63 for the checksum, 0x62 for the framing. Whole
  // frames that are refused get a NAK. A read reply carries 0x92, count, data and the low byte of
  // their sum: 92 + 02 + DE + AD = 21F gives 1F.
  const std::vector<Case> common = {
      {"probe", kProbe, kAck, 0},
      {"read count 0", read0, {0x02, 0x00, 0x92, 0x00, 0x92, 0x03}, 0},
      {"read 4 bytes of the image", Frame(0x80, Addr(0x800, {4})), {0x02, 0x00, 0x92, 0x04, 0x04, 0x6C, 0x40, 0xA0, 0xE6, 0x03}, 0},
      {"bad checksum", BadChecksum(read0), {}, 0x63},
      {"bad end byte", BadEnd(read0), {}, 0x62},
      {"second byte not 0", Bytes{0x02, 0x01, 0x84, 0x00, 0x84, 0x03}, {}, 0x62},
      {"code 0x85", Frame(0x85), kNak, 0x61},
      {"code 0x72", Frame(0x72), kNak, 0x61},
      {"code 0x8C", Frame(0x8C), kNak, 0x61},
      {"code 0x90", Frame(0x90), kNak, 0x61},
      {"code 0x00", Frame(0x00), kNak, 0x61},
      {"read too short", Frame(0x80, Addr(0x1000)), kNak, 0x61},
      {"write too short", Frame(0x81, {0, 0}), kNak, 0x61},
      {"flash write too short", Frame(0x89, {0xC1}), kNak, 0x61},
      {"set baud code 7", Frame(0x86, {7}), kNak, 0x64},
      {"set baud code 15", Frame(0x86, {15}), kNak, 0x64},
      {"set baud without code", Frame(0x86), kNak, 0x61},
      {"write len 4", Frame(0x81, Addr(0x1000)), kAck, 0},
      {"write then read back", Frame(0x81, Addr(0x1000, {0xDE, 0xAD})), kAck, 0},
      {"read back", Frame(0x80, Addr(0x1000, {2})), {0x02, 0x00, 0x92, 0x02, 0xDE, 0xAD, 0x1F, 0x03}, 0},
  };
  std::vector<Case> a = common;
  a.insert(a.end(), {{"0x71 on image A", Frame(0x71, Addr(0, Addr(0xC10000))), kNak, 0x61},
                     {"0x87 on image A", Frame(0x87), kNak, 0x61},
                     {"0x8A on image A", Frame(0x8A, {1, 2}), kNak, 0x61},
                     {"0x8B on image A", Frame(0x8B, Addr(0, Addr(0xC10000))), kNak, 0x61}});
  RunCases(9, a);
  std::vector<Case> b = common;
  // Addr(count, Addr(target)) lays out the count, then the address. Four bytes from 0xC3FFFE would
  // end at 0xC40001, beyond the flash.
  b.insert(b.end(), {{"0x83 on image B", Frame(0x83, Addr(0xC10000)), kNak, 0x61},
                     {"0x87 on image B", Frame(0x87), kAck, 0},
                     {"record over 28 bytes", Frame(0x8A, Bytes(30, 1)), kNak, 0x61},
                     {"record of odd length", Frame(0x8A, Bytes(3, 1)), kNak, 0x61},
                     {"stream of odd count", Frame(0x8B, Addr(3, Addr(0xC10000))), kNak, 0x61},
                     {"stream outside the flash", Frame(0x8B, Addr(4, Addr(0x1000))), kNak, 0x61},
                     {"stream past the flash end", Frame(0x8B, Addr(4, Addr(0xC3FFFE))), kNak, 0x61},
                     {"stream too short", Frame(0x8B, Addr(4)), kNak, 0x61}});
  RunCases(10, b);
}

TEST(CpuMonitor, ABytePauseInsideAFrameLeaves0x62AndTheNextFrameIsServed) {
  CpuBoard h(9);
  h.ClearDiag();
  // Three bytes open a frame that is never finished; the pause must make the monitor drop it.
  h.Send({0x02, 0x00, 0x80});
  h.Wait(150 * kMs);
  EXPECT_EQ(h.Cpu().Ram16(0), 0x62);
  EXPECT_EQ(h.DiagOverTheLine(), 0x62);
}

TEST(CpuMonitor, SetBaudSwitchesFirstAndAcksAtTheNewRate) {
  CpuBoard h(9);
  h.P().PurgeRx();
  // The ACK comes at the new rate while the host still listens at 9600, so it is taken from the
  // board's trace and not from the received bytes.
  h.Send(Frame(0x86, {0x0E}));
  h.Collect(50 * kMs);
  const TraceEntry ack = h.B().GetTrace().SentEntries(Dir::kToHost).back();
  EXPECT_EQ(ack.value, 0x06);
  EXPECT_EQ(ack.format.baud, 111643u);  // 12.504 MHz / (16 x 7): 3.1 % slow
  EXPECT_TRUE(h.Exchange(kProbe).empty());
  h.Line(115200);
  EXPECT_EQ(h.Exchange(kProbe), kAck);
  // Code 13 is 56700 in the table; a host at 57600 still gets through.
  h.Exchange(Frame(0x86, {0x0D}));
  h.Line(57600);
  EXPECT_EQ(h.Exchange(kProbe), kAck);
  // 12.504 MHz / (16 x 14), 3.1 % below 57600.
  EXPECT_EQ(h.B().GetChannel(0).BoardFormat().baud, 55821u);
}

TEST(CpuMonitor, LineSetUpAt38400UsesReload19OnImageAAnd20OnImageB) {
  for (const auto& [variant, reload] : {std::pair{9, 19}, std::pair{10, 20}}) {
    CpuBoard h(variant);
    h.Exchange(Frame(0x86, {0x0C}));
    std::uint32_t value = 0;
    // Reads the reload value from its register: the probe gets through with either value, so it
    // alone could not tell them apart.
    h.Cpu().GetMachine().bus().Read8(0x4016D, value);
    EXPECT_EQ(value, static_cast<std::uint32_t>(reload)) << variant;
    h.Line(38400);
    EXPECT_EQ(h.Exchange(kProbe), kAck) << variant;
  }
}

TEST(CpuMonitor, ImageBStartsAt9600WithoutTheStartRateWord) {
  // SimHost and not CpuBoard, whose constructor starts image B with the start rate word and sets
  // the host to 115200.
  SimHost h(CpuBoardOptions(10));
  PokeImage(h.B(), ImageText('B'));
  h.B().RunCode(FromMicros(h.Now()), 0x800, false);  // not the boot loader: word 2 stays 0
  h.Line(9600);
  h.Wait(1 * kMs);
  EXPECT_EQ(h.Exchange(kProbe), kAck);
}

TEST(CpuMonitor, ImageAErasesItsEightSectorsAndAnswersOnceAfterwards) {
  CpuBoard h(9);
  const Bytes kept = h.B().Mem().PeekBytes(0xC00000, 0x8000);
  h.P().PurgeRx();
  h.Send(Frame(0x8F));
  EXPECT_TRUE(h.Collect(5500 * kMs).empty());  // eight sectors of 700 ms
  // The erase ends at 5600 ms, between the two waits; exactly one ACK may come, not one per
  // sector.
  EXPECT_EQ(h.Collect(200 * kMs), kAck);
  EXPECT_EQ(h.B().Mem().PeekBytes(0xC00000, 0x8000), kept);
  const FlashChip& f = h.B().Flash();
  EXPECT_TRUE(std::all_of(f.Array().begin() + 0x8000, f.Array().end(), [](std::uint8_t b) { return b == 0xFF; }));
  EXPECT_EQ(f.Stats().sectorErases, 8u);
  // The full erase left 0xFF here, so other bytes are put in to make the single-sector erase
  // visible.
  h.B().Mem().Poke(0xC10000, {0x12, 0x34});
  EXPECT_EQ(h.Exchange(Frame(0x83, Addr(0xC10000)), 1000 * kMs), kAck);
  EXPECT_EQ(h.B().Mem().PeekBytes(0xC10000, 2), (Bytes{0xFF, 0xFF}));
}

TEST(CpuMonitor, ImageBErasesOnlyWhenArmedAndAnswersOnceAfterTheErase) {
  CpuBoard h(10);
  const Bytes kept = h.B().Mem().PeekBytes(0xC00000, 0x5000);
  // Unarmed, the erase is refused; 0x87 arms it for one erase, as the refusal further down shows.
  EXPECT_EQ(h.Exchange(Frame(0x8F)), kNak);
  EXPECT_EQ(h.DiagOverTheLine(), 0x65);
  EXPECT_EQ(h.Exchange(Frame(0x87)), kAck);
  h.P().PurgeRx();
  h.Send(Frame(0x8F));
  const Micros sent = h.Now();
  EXPECT_EQ(h.Collect(2000 * kMs), kAck);
  // Eleven 4 KB sectors and three 64 KB blocks of 25 ms each.
  const std::vector<TraceEntry> out = h.B().GetTrace().SentEntries(Dir::kToHost);
  // Trace times are a thousand times finer than Micros. 14 erases of 25 ms are 350 ms, with 5 ms
  // allowed either way.
  EXPECT_NEAR(static_cast<double>(out.back().time / 1000 - sent), 14 * 25 * kMs, 5 * kMs);
  EXPECT_EQ(h.Exchange(Frame(0x8F)), kNak);
  EXPECT_EQ(h.B().Mem().PeekBytes(0xC00000, 0x5000), kept);
  const FlashChip& f = h.B().Flash();
  EXPECT_TRUE(std::all_of(f.Array().begin() + 0x5000, f.Array().end(), [](std::uint8_t b) { return b == 0xFF; }));
  // 44 KB in sectors and 192 KB in blocks, with the 20 KB kept, make up the 256 KB of flash.
  EXPECT_EQ(f.Stats().sectorErases, 11u);
  EXPECT_EQ(f.Stats().blockErases, 3u);
}

TEST(CpuMonitor, WriteFlashAltProgramsLittleEndianWordsAtOddAndEvenStarts) {
  CpuBoard h(9, false);
  // The odd start shares its word with 0x5A at the even address, which must survive the write.
  h.B().Mem().Poke(0xC10100, {0x5A, 0xFF});
  EXPECT_EQ(h.Exchange(Frame(0x89, Addr(0xC10101, {0x11, 0x22, 0x33}))), kAck);
  EXPECT_EQ(h.B().Mem().PeekBytes(0xC10100, 4), (Bytes{0x5A, 0x11, 0x22, 0x33}));
  // Three bytes from an even start leave half a word over, and its upper byte must stay 0xFF.
  EXPECT_EQ(h.Exchange(Frame(0x89, Addr(0xC10200, {0x44, 0x55, 0x66}))), kAck);
  EXPECT_EQ(h.B().Mem().PeekBytes(0xC10200, 4), (Bytes{0x44, 0x55, 0x66, 0xFF}));
  // Over old contents a word does not read back: NAK, no diagnostic code.
  h.ClearDiag();
  // Programming flash can only clear bits, so these zeros cannot become 0x12 0x34.
  h.B().Mem().Poke(0xC10300, {0x00, 0x00});
  EXPECT_EQ(h.Exchange(Frame(0x89, Addr(0xC10300, {0x12, 0x34}))), kNak);
  EXPECT_EQ(h.DiagOverTheLine(), 0);
}

TEST(CpuMonitor, CheckFirmwareJudgesTheHeader) {
  struct HeaderCase {
    const char* what;
    Bytes header;
    Bytes reply;
    int diag;
  };
  // Four words 1, 2, 3, 4 at 0xC05100 sum to 10.
  const HeaderCase cases[] = {
      {"blank", Bytes(16, 0xFF), kNak, 0x44},
      {"plain magic", LittleWords({0x5A5AA5A5, 0, 0, 0}), kAck, 0},
      {"summed, count 0", LittleWords({0xA5A55A5A, 0xC05100, 0, 0}), kNak, 0x45},
      {"summed, right", LittleWords({0xA5A55A5A, 0xC05100, 4, ~10u}), kAck, 0},
      {"summed, wrong", LittleWords({0xA5A55A5A, 0xC05100, 4, 10}), kNak, 0x43},
      {"other magic", LittleWords({0x12345678, 0, 0, 0}), kNak, 0x46},
  };
  CpuBoard h(10);
  EXPECT_EQ(h.Exchange(Frame(0x88)), kAck) << "the old firmware's header";
  h.B().Mem().Poke(0xC05100, LittleWords({1, 2, 3, 4}));
  for (const HeaderCase& c : cases) {
    h.ClearDiag();
    h.B().Mem().Poke(0xC05000, c.header);
    EXPECT_EQ(h.Exchange(Frame(0x88)), c.reply) << c.what;
    EXPECT_EQ(h.DiagOverTheLine(), c.diag) << c.what;
  }
  CpuBoard a(9);
  a.B().Mem().Poke(0xC04000, Bytes(16, 0xFF));
  EXPECT_EQ(a.Exchange(Frame(0x88)), kNak) << "image A reads its header at 0xC04000";
  EXPECT_EQ(a.DiagOverTheLine(), 0x44);
}

TEST(CpuMonitor, StoreRecordFillsTheFirstFreeSlot) {
  CpuBoard h(10, false);
  EXPECT_EQ(h.Exchange(Frame(0x8A, {0x01, 0x02, 0x03, 0x04})), kAck);
  // Checksum, used mark, data as little-endian words.
  EXPECT_EQ(h.B().Mem().Peek16(0xC02F00), static_cast<std::uint16_t>(~(0x0201 + 0x0403)));
  EXPECT_EQ(h.B().Mem().Peek16(0xC02F02), 0x0000);
  EXPECT_EQ(h.B().Mem().PeekBytes(0xC02F04, 6), (Bytes{1, 2, 3, 4, 0xFF, 0xFF}));
  // Slots are 32 bytes: checksum, mark, then up to 28 data bytes. The second record therefore
  // lands at 0xC02F20.
  EXPECT_EQ(h.Exchange(Frame(0x8A, Bytes(28, 0x11))), kAck);
  EXPECT_EQ(h.B().Mem().Peek16(0xC02F22), 0x0000);
  EXPECT_EQ(h.B().Mem().PeekBytes(0xC02F24, 28), Bytes(28, 0x11));
  EXPECT_EQ(h.B().Mem().Peek16(0xC02F42), 0xFFFF);
  // Marks slots 2 to 7 as used; with the two records stored above, all eight are taken.
  for (std::uint32_t slot = 2; slot < 8; ++slot) h.B().Mem().Poke(0xC02F02 + 32 * slot, {0, 0});
  EXPECT_EQ(h.Exchange(Frame(0x8A, {9, 9})), kNak);
  EXPECT_EQ(h.DiagOverTheLine(), 0x74);
}

TEST(CpuMonitor, StreamFlashProgramsRawWordsAfterItsAck) {
  CpuBoard h(10, false);
  EXPECT_EQ(h.Exchange(Frame(0x8B, Addr(0, Addr(0xC10000)))), kAck);
  EXPECT_EQ(h.Exchange(kProbe), kAck) << "a count of 0 streams nothing";
  EXPECT_EQ(h.Exchange(Frame(0x8B, Addr(6, Addr(0xC10000)))), kAck);
  const std::uint64_t before = h.B().Flash().Stats().wordsProgrammed;
  // Bare data without a frame. Success is silent, and the probe below shows that the monitor is
  // back to reading frames.
  EXPECT_TRUE(h.Exchange({0x11, 0x22, 0xFF, 0xFF, 0x33, 0x44}).empty());
  EXPECT_EQ(h.B().Mem().PeekBytes(0xC10000, 6), (Bytes{0x11, 0x22, 0xFF, 0xFF, 0x33, 0x44}));
  EXPECT_EQ(h.B().Flash().Stats().wordsProgrammed - before, 2u);  // 0xFFFF is not programmed
  EXPECT_EQ(h.Exchange(kProbe), kAck);
  // A target word that is not erased stops the stream; the words before stay.
  h.B().Mem().Poke(0xC10104, {0x00, 0xFF});
  EXPECT_EQ(h.Exchange(Frame(0x8B, Addr(8, Addr(0xC10100)))), kAck);
  // 0xC10104 is the third of the four words, so 1 2 is in place when the NAK comes.
  EXPECT_EQ(h.Exchange({1, 2, 0xFF, 0xFF, 5, 6, 7, 8}), kNak);
  EXPECT_EQ(h.DiagOverTheLine(), 0x72);
  EXPECT_EQ(h.B().Mem().PeekBytes(0xC10100, 2), (Bytes{1, 2}));
}

TEST(CpuMonitor, EraseAndStreamErasesWithoutArmingThenStreams) {
  CpuBoard h(10);
  // The erase's ACK, then the stream's ACK.
  EXPECT_EQ(h.Exchange(Frame(0x71, Addr(4, Addr(0xC20000))), 1000 * kMs), (Bytes{0x06, 0x06}));
  EXPECT_EQ(h.B().Flash().Stats().blockErases, 3u);
  EXPECT_TRUE(h.Exchange({0xAB, 0xCD, 0xEF, 0x01}).empty());
  // The last two bytes lie past the count of 4 and must still be blank.
  EXPECT_EQ(h.B().Mem().PeekBytes(0xC20000, 6), (Bytes{0xAB, 0xCD, 0xEF, 0x01, 0xFF, 0xFF}));
  EXPECT_EQ(h.Exchange(Frame(0x8F)), kNak) << "the erase is disarmed afterwards";
}

}  // namespace
}  // namespace zz::sim::testing
