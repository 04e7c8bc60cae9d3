// SPDX-License-Identifier: GPL-2.0-or-later
#include "tests/common/s1c33_board_cases.h"

#include <algorithm>
#include <cstdio>

#include "images/monitor_images.h"
#include "loader/packed_upload.h"
#include "sim/cpu_monitor_s1c33.h"
#include "sim/monitor_s1c33.h"
#include "srec/crc32.h"

namespace zz::sim::testing {
namespace {

// Drives a board's S1C33 monitor over a simulated serial line, one scripted exchange per case, and
// judges replies, DiagWord and flash contents. RunS1c33Case builds a fresh S1c33Host, which starts
// the monitor from the built-in image, then calls the case's function from kCases. A failed check
// is added to the host's CaseSeen and the case goes on. The replies, the last DiagWord and a
// digest of the flash changes go into the same record. Cases share no board, but steps within one
// build on the line rate, flash contents and arming left by earlier steps.
const Bytes kProbe{0x05, 0x0A, 0x14, 0x28};
const Bytes kAck{0x06};
const Bytes kNak{0x15};

// The monitor's constant is in nanoseconds and the host's clock in microseconds, so it is divided
// once here.
constexpr Micros kByteTimeout = MonitorS1c33::kByteTimeout / kNanosPerMicro;
constexpr std::uint8_t kCrc = kCmdFlashCrc;
constexpr int kDiagArea = MonitorS1c33::kDiagArea;
constexpr int kDiagNoFunction = MonitorS1c33::kDiagNoFunction;

// Formats bytes for failure texts: {0x06, 0x15} becomes "06 15 " with a trailing space. The buffer
// of 4 holds two digits, the space and the terminator.
std::string Hex(const Bytes& b) {
  std::string s;
  char x[4];
  for (std::uint8_t v : b) {
    std::snprintf(x, sizeof x, "%02X ", v);
    s += x;
  }
  return s.empty() ? "(nothing)" : s;
}

Bytes BigEndian(std::uint32_t v) { return Addr(v); }

// Lays each word out low byte first, as the monitor's firmware header and rate table hold them:
// 0xA5A55A5A becomes 5A 5A A5 A5.
Bytes LittleWords(std::initializer_list<std::uint32_t> words) {
  Bytes b;
  for (std::uint32_t w : words) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(w >> (8 * i)));
  }
  return b;
}

Bytes Crc32Bytes(const Bytes& data) { return BigEndian(Crc32(data.data(), data.size())); }

// A linear congruential sequence from a fixed start, so each call gives the same bytes and
// failures repeat. Bits 16 to 23 are taken because the low bits of such a generator, with its
// modulus of 2^32, repeat after short periods.
Bytes Seeded(std::size_t n) {
  Bytes b(n);
  std::uint32_t x = 0x9E3779B9;
  for (std::uint8_t& v : b) {
    x = x * 1103515245u + 12345u;
    v = static_cast<std::uint8_t>(x >> 16);
  }
  return b;
}

}  // namespace

const char* KindName(BoardKind kind) { return kind == BoardKind::kCpu ? "CPU-level" : "behavioural"; }

// The board of a case, its monitor started, and what the case saw.
class S1c33Host : public BoardHost {
 public:
  // The base builds the board first, so Letter() can already ask it which image it needs. If no
  // built-in image has that letter, the failure is recorded and the monitor is not started.
  S1c33Host(int variant, BoardKind kind, bool erased) : BoardHost(Options(variant, kind, erased)), kind_(kind) {
    const MonitorImage* image = nullptr;
    for (const MonitorImage& m : BuiltInImages()) {
      // The loop does not stop at a match, so the last image with the letter would win if two
      // shared it.
      if (m.letter == Letter()) image = &m;
    }
    if (image == nullptr) {
      Expect(false, "the image is not built in");
      return;
    }
    image_ = ImageRecordsOf(image->text);
    StartMonitor(image_, Line());
  }

  bool ImageB() { return B().Spec().image == 'B'; }
  char Letter() { return B().Spec().image; }
  BoardKind Kind() const { return kind_; }
  const ImageRecords& Image() const { return image_; }
  // The flash area the monitor programs and erases: [AreaStart, AreaEnd).
  std::uint32_t AreaStart() { return ImageB() ? 0xC05000 : 0xC08000; }
  // The flash starts at 0xC00000, so the end makes it 256 KB with image B and 512 KB with image A.
  std::uint32_t AreaEnd() { return ImageB() ? 0xC40000 : 0xC80000; }
  // With image B the header is the first thing in the programmable area. With image A it lies
  // below AreaStart, so the monitor refuses to erase its sector and the cases change it by poking
  // memory.
  std::uint32_t HeaderAt() { return ImageB() ? 0xC05000 : 0xC04000; }
  // The rate the monitor starts at. Cases that switch rates must move the host's line along with
  // SetLine.
  LineSettings Line() { return LineSettings{ImageB() ? 115200u : 9600u, Parity::kNone, 8, StopBits::kOne}; }

  // A request whose reply belongs to what the case saw.
  Reply Ask(const Bytes& b, Micros us = 200 * kMs) {
    // Diag, ClearDiag and Read call the base's Ask directly, which keeps their housekeeping
    // replies out of the recorded ones.
    Reply r = BoardHost::Ask(b, us);
    seen_.replies.insert(seen_.replies.end(), r.bytes.begin(), r.bytes.end());
    return r;
  }
  // Records the failure and returns, so one run can report several. Later checks in a case must
  // therefore cope with an empty reply.
  void Expect(bool ok, const std::string& what) {
    if (!ok) seen_.failed.push_back(what);
  }
  // An empty `want` means that nothing may arrive within `us`, so such a check takes the whole
  // window to pass.
  void ExpectReply(const Bytes& sent, const Bytes& want, const std::string& what, Micros us = 200 * kMs) {
    const Bytes got = Ask(sent, us).bytes;
    Expect(got == want, what + ": got " + Hex(got) + ", want " + Hex(want));
  }
  // A stream header: the reply is taken as soon as `want.size()` bytes are
  // in (within `us`), so the stream's bytes can follow within the
  // monitor's byte time-out.
  void ExpectHeaderReply(const Bytes& sent, const Bytes& want, const std::string& what, Micros us = 200 * kMs) {
    // Bytes left from an earlier exchange would be counted as this header's reply.
    P().PurgeRx();
    Send(sent);
    Bytes got;
    // One deadline covers the whole reply, so single late bytes cannot stretch the wait.
    const Micros deadline = Now() + us;
    while (got.size() < want.size()) {
      std::uint8_t b = 0;
      if (P().PortRead(&b, 1) == 1) {
        got.push_back(b);
      } else if (!P().WaitInput(deadline)) {
        break;
      }
    }
    // This path bypasses Ask, so the bytes are added to the recorded replies here, including those
    // of an incomplete reply.
    seen_.replies.insert(seen_.replies.end(), got.begin(), got.end());
    Expect(got == want, what + ": got " + Hex(got) + ", want " + Hex(want));
  }
  // A refusal: NAK within the byte time-out and `code` in DiagWord.
  void ExpectRefused(const Bytes& sent, int code, const std::string& what) {
    // Without this a code left by an earlier refusal could pass for the one expected now.
    ClearDiag();
    const Reply r = Ask(sent);
    Expect(r.bytes == kNak, what + ": got " + Hex(r.bytes) + ", want NAK");
    // An answer later than the byte time-out would mean that the monitor was still waiting for
    // more bytes of the frame, not refusing it.
    Expect(!r.Empty() && r.First() - SentAt() < kByteTimeout, what + ": answered within the byte time-out");
    const int d = Diag();
    Expect(d == code, what + ": DiagWord " + std::to_string(d) + ", want " + std::to_string(code));
  }

  // DiagWord over the line: code 0x84 and its RspDiag frame; -1 for a bad reply.
  int Diag() {
    const Bytes r = BoardHost::Ask(Frame(0x84)).bytes;
    // The frame is 02, 00, 94, 02, low byte, high byte, checksum, 03: eight bytes with a data
    // length of 2.
    if (r.size() != 8 || r[0] != 0x02 || r[2] != 0x94 || r[3] != 0x02 || r[7] != 0x03) return -1;
    // The checksum is the sum of code, length and data, cut to a byte. For code 0x63 that is 0x94
    // + 0x02 + 0x63 + 0x00 = 0xF9.
    if (static_cast<std::uint8_t>(0x94 + 0x02 + r[4] + r[5]) != r[6]) return -1;
    return r[4] | r[5] << 8;
  }
  // DiagWord lies at RAM address 0, so a plain memory write of two zero bytes clears it. Two bytes
  // and no more: on image B the start-rate word follows at address 2.
  void ClearDiag() { BoardHost::Ask(Frame(0x81, Addr(0, {0, 0}))); }
  // RAM or flash as the monitor reads it (CmdReadMem); empty on a bad reply.
  Bytes Read(std::uint32_t a, std::uint8_t n) {
    // The count is a single byte, so one request reads 255 bytes at most. A count of 0 gives an
    // empty result, which looks the same as a bad reply.
    const Bytes r = BoardHost::Ask(Frame(0x80, Addr(a, {n}))).bytes;
    // Six bytes surround the data: start, 0, code and length before it, checksum and end byte
    // behind it.
    if (r.size() != n + 6u || r[2] != 0x92) return {};
    return Bytes(r.begin() + 4, r.end() - 2);
  }
  // Looks straight into the board's memory, without the line or the monitor, so it can confirm
  // what the monitor claims to have programmed.
  Bytes FlashBytes(std::uint32_t a, std::size_t n) { return B().Mem().PeekBytes(a, n); }
  // The rate of the last character the board sent.
  std::uint32_t LastSentRate() {
    // Taken from the board's trace, because a host listening at another rate cannot judge the rate
    // from the bytes it receives. 0 if the board has sent nothing.
    const std::vector<TraceEntry> out = B().GetTrace().SentEntries(Dir::kToHost);
    return out.empty() ? 0 : out.back().format.baud;
  }

  CaseSeen& Seen() { return seen_; }

 private:
  // Static because it runs as an argument to the base's constructor, before any member of this
  // class exists.
  static BoardOptions Options(int variant, BoardKind kind, bool erased) {
    BoardOptions o;
    o.variant = variant;
    o.old_firmware = !erased;
    o.cpu_monitor = kind == BoardKind::kCpu;
    return o;
  }
  BoardKind kind_;
  ImageRecords image_;
  CaseSeen seen_;
};

namespace {

// ---- frames ----

void Frames(S1c33Host& h) {
  h.ExpectReply(kProbe, kAck, "probe");
  h.ExpectReply(Frame(0x80, Addr(0x1000, {0})), {0x02, 0x00, 0x92, 0x00, 0x92, 0x03}, "read count 0");
  h.ExpectReply(Frame(0x81, Addr(0x1000, {0xDE, 0xAD})), kAck, "write");
  // The checksum runs over code, length and data: 0x92 + 0x02 + 0xDE + 0xAD = 0x21F, of which 0x1F
  // is sent.
  h.ExpectReply(Frame(0x80, Addr(0x1000, {2})), {0x02, 0x00, 0x92, 0x02, 0xDE, 0xAD, 0x1F, 0x03}, "read back");
  // A length of 4 is the address alone. Writing no data is acknowledged, not refused as too short.
  h.ExpectReply(Frame(0x81, Addr(0x1000)), kAck, "write of len 4");
  // The image is loaded at 0x800, so reading there must return the start of its first record. This
  // also shows that a case can read the monitor's own code.
  const Bytes code(h.Image().front().second.begin(), h.Image().front().second.begin() + 4);
  h.Expect(h.Read(0x800, 4) == code, "the image's first bytes read at 0x800");
}

void BadFramesAreDroppedAndNoted(S1c33Host& h) {
  const Bytes good = Frame(0x80, Addr(0x1000, {0}));
  Bytes bad_sum = good;
  // The checksum is the last byte but one. One flipped bit leaves the frame's length and end byte
  // intact, so nothing else can be the reason for the drop.
  bad_sum[bad_sum.size() - 2] ^= 0x40;
  Bytes bad_end = good;
  bad_end.back() = 0x13;
  struct Bad {
    const char* what;
    Bytes frame;
    int diag;
  };
  // The third frame has a correct checksum and end byte for code 0x84, so its second byte alone is
  // at fault.
  for (const Bad& b : {Bad{"bad checksum", bad_sum, 0x63}, Bad{"bad end byte", bad_end, 0x62},
                       Bad{"second byte not 0", {0x02, 0x01, 0x84, 0x00, 0x84, 0x03}, 0x62}}) {
    h.ClearDiag();
    // No NAK comes for a broken frame, in contrast to a whole frame that is refused. The code in
    // DiagWord is the one trace it leaves.
    h.ExpectReply(b.frame, {}, b.what);
    h.Expect(h.Diag() == b.diag, std::string(b.what) + ": DiagWord");
    h.ExpectReply(good, {0x02, 0x00, 0x92, 0x00, 0x92, 0x03}, std::string(b.what) + ": the next frame is served");
  }
}

void CodesWithoutAFunction(S1c33Host& h) {
  std::vector<std::uint8_t> codes{0x85, 0x72, 0x90, 0x00};
  // The two images serve different commands: 0x83 erases a sector on image A, while 0x71, 0x87,
  // 0x8A and the listed erase belong to image B.
  if (h.ImageB()) {
    codes.push_back(0x83);
  } else {
    codes.insert(codes.end(), {0x71, 0x87, 0x8A, kCmdEraseListed});
  }
  for (std::uint8_t c : codes) {
    char what[32];
    std::snprintf(what, sizeof what, "code 0x%02X", c);
    // The payload is a flash address inside the area and a count of 4, so a refusal must come from
    // the code itself and not from its arguments.
    h.ExpectRefused(Frame(c, Addr(0xC10000, Addr(4))), kDiagNoFunction, what);
  }
}

void FramesTooShortForTheirCommand(S1c33Host& h) {
  struct Short {
    const char* what;
    Bytes frame;
  };
  // Each frame is whole with a good checksum but lacks its last arguments, such as a read with an
  // address and no count. The code expected is the one for an unknown command, not the one for a
  // bad address.
  std::vector<Short> cases{{"read", Frame(0x80, Addr(0x1000))},
                           {"write", Frame(0x81, {0, 0})},
                           {"flash write", Frame(0x89, {0xC1})},
                           {"set baud", Frame(0x86)},
                           {"CRC", Frame(kCrc, Addr(h.AreaStart()))}};
  cases.push_back({"stream", Frame(0x8B, Addr(4))});
  cases.push_back({"packed stream", Frame(kCmdStreamPacked, Addr(4))});
  for (const Short& s : cases) h.ExpectRefused(s.frame, kDiagNoFunction, s.what);
}

// A pause between two bytes of a frame: within the byte time-out the frame
// is served, after it dropped with 0x62. (The frame is split behind its len
// byte 0x05, so the rest holds no byte the hunt would answer.)
void BytePauseInsideAFrame(S1c33Host& h) {
  const Bytes f = Frame(0x80, Addr(0x1000, {0}));
  // One pause 8 ms below the limit and one 8 ms above it. LongestPauseServed finds the limit
  // itself more closely.
  for (const Micros pause : {kByteTimeout - 8 * kMs, kByteTimeout + 8 * kMs}) {
    const bool served = pause < kByteTimeout;
    h.ClearDiag();
    h.P().PurgeRx();
    // Start byte, 0, code and length: the monitor now knows that five data bytes must follow.
    h.Send(Bytes(f.begin(), f.begin() + 4));
    h.Wait(pause);
    const Bytes got = h.Ask(Bytes(f.begin() + 4, f.end())).bytes;
    const std::string what = "pause of " + std::to_string(pause / kMs) + " ms";
    h.Expect(got == (served ? Bytes{0x02, 0x00, 0x92, 0x00, 0x92, 0x03} : Bytes{}), what + ": " + Hex(got));
    h.Expect(h.Diag() == (served ? 0 : 0x62), what + ": DiagWord");
  }
}

void SetBaudSwitchesFirstAndAcksAtTheNewRate(S1c33Host& h) {
  h.ExpectRefused(Frame(0x86, {7}), 0x64, "code 7");
  h.ExpectRefused(Frame(0x86, {15}), 0x64, "code 15");
  // The rate is 12.504 MHz / (16 x (reload + 1)): at 38400 image A uses
  // reload 19, image B 20; 115200 runs 3.1 % slow; code 13 is 56700 in the
  // table, and a host at 57600 still gets through.
  struct Switch {
    std::uint8_t code;
    std::uint32_t host, actual;
  };
  // With 12.504 MHz / (16 x (reload + 1)), reload 19 gives 39075, 20 gives 37214, 6 gives 111643
  // and 13 gives 55821.
  const std::vector<Switch> switches =
      h.ImageB() ? std::vector<Switch>{{0x0C, 38400, 37214}, {0x0D, 57600, 55821}}
                 : std::vector<Switch>{{0x0C, 38400, 39075}, {0x0E, 115200, 111643}, {0x0D, 57600, 55821}};
  for (const Switch& s : switches) {
    const std::string what = "code " + std::to_string(s.code);
    // The ACK leaves at the new rate while the host still listens at the old one, so its bytes are
    // not judged here. LastSentRate reads its rate from the trace instead.
    h.Ask(Frame(0x86, {s.code}), 50 * kMs);
    h.Expect(h.LastSentRate() == s.actual, what + ": the ACK leaves at " + std::to_string(h.LastSentRate()));
    // The host moves to the nominal rate, not the board's actual one, and the probe shows that the
    // difference is small enough for both directions.
    h.SetLine({s.host, Parity::kNone, 8, StopBits::kOne});
    h.ExpectReply(kProbe, kAck, what + ": probe at " + std::to_string(s.host));
  }
}

void RunAddressRestartsTheMonitorAtItsStartRate(S1c33Host& h) {
  // Image B reads the start-rate word at 2: 0 gives 9600 baud.
  h.ExpectReply(Frame(0x81, Addr(2, {0, 0})), kAck, "clear the start-rate word");
  // The reply to the run command is not judged. The restart shows in the probe, which is answered
  // at 9600 although image B had been talking at 115200.
  h.Ask(Frame(0x82, Addr(0x800)), 5 * kMs);
  h.SetLine({9600, Parity::kNone, 8, StopBits::kOne});
  h.ExpectReply(kProbe, kAck, "probe at 9600 after the restart");
}

void LongReply(S1c33Host& h) {
  Bytes data(255);
  // 7 is odd, so the 255 values all differ and a lost, doubled or displaced byte shows in the
  // comparison.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 + 1);
  // The length byte of a write also counts the four address bytes, so 255 data bytes do not fit
  // one frame. They go as 200 and 55, with lengths 204 and 59.
  h.ExpectReply(Frame(0x81, Addr(0x2000, Bytes(data.begin(), data.begin() + 200))), kAck, "write 200");
  h.ExpectReply(Frame(0x81, Addr(0x2000 + 200, Bytes(data.begin() + 200, data.end()))), kAck, "write 55");
  const Bytes want = ReplyFrame(kRspData, data);
  // At image A's 9600 baud the reply's 261 bytes of 10 bits each take about 272 ms, more than the
  // default window of 200 ms.
  h.ExpectReply(Frame(0x80, Addr(0x2000, {0xFF})), want, "read 255 bytes", 500 * kMs);
}

// Reads and writes reach only memory the board has: RAM, the on-chip
// registers and the flash.
void MemoryOutsideTheMap(S1c33Host& h) {
  struct Out {
    const char* what;
    Bytes frame;
  };
  // Ranges are judged by their end as well as their start: four bytes from 0x1FFFE run past the
  // RAM's end at 0x20000, and two from 0xFFFFFFFF wrap round to address 0.
  for (const Out& o : {Out{"read unmapped", Frame(0x80, Addr(0x800000, {4}))},
                       Out{"read across the end of RAM", Frame(0x80, Addr(0x1FFFE, {4}))},
                       Out{"read past the flash end", Frame(0x80, Addr(h.AreaEnd(), {1}))},
                       Out{"write unmapped", Frame(0x81, Addr(0x30000, {1, 2}))},
                       Out{"write wrapping the address space", Frame(0x81, Addr(0xFFFFFFFF, {1, 2}))}}) {
    h.ExpectRefused(o.frame, kDiagArea, o.what);
  }
  h.Expect(h.Read(0xC00000, 8) == h.FlashBytes(0xC00000, 8), "the flash reads as it holds");
  h.Expect(h.Read(h.AreaEnd() - 4, 4) == h.FlashBytes(h.AreaEnd() - 4, 4), "up to the flash end");
}

// ---- flash ----

void WriteFlashAltProgramsLittleEndianWords(S1c33Host& h) {
  const std::uint32_t a = h.AreaStart() + 0x100;
  // Sets up a word whose even byte holds data and whose odd byte is erased, so a write from the
  // odd address has a neighbour it must leave alone.
  h.B().Mem().Poke(a, {0x5A, 0xFF});
  h.ExpectReply(Frame(0x89, Addr(a + 1, {0x11, 0x22, 0x33})), kAck, "odd start");
  h.Expect(h.FlashBytes(a, 4) == Bytes{0x5A, 0x11, 0x22, 0x33}, "odd start: " + Hex(h.FlashBytes(a, 4)));
  h.Expect(h.B().Mem().Peek16(a + 2) == 0x3322, "the even address's byte is the low half");
  // Three bytes from an even address end in half a word. The other half goes out as 0xFF, which
  // leaves the erased cell as it was.
  h.ExpectReply(Frame(0x89, Addr(a + 0x100, {0x44, 0x55, 0x66})), kAck, "even start");
  h.Expect(h.FlashBytes(a + 0x100, 4) == Bytes{0x44, 0x55, 0x66, 0xFF}, "even start");
  // Over old contents a word does not read back: NAK, no diagnostic code.
  h.ClearDiag();
  // Programming flash can clear bits but not set them, so over 00 00 the word 12 34 cannot read
  // back.
  h.B().Mem().Poke(a + 0x200, {0x00, 0x00});
  h.ExpectReply(Frame(0x89, Addr(a + 0x200, {0x12, 0x34})), kNak, "over old contents");
  h.Expect(h.Diag() == 0, "a failed word leaves no code");
}

// A block not wholly inside the flash area is refused before any flash
// cycle: nothing changes, and the chip is not left waiting for data.
void WriteFlashAltOutsideTheArea(S1c33Host& h) {
  // A known pattern at the RAM address used below. The refused write would put 0x12 there.
  h.ExpectReply(Frame(0x81, Addr(0x1000, {0x55, 0x55})), kAck, "RAM before");
  const Bytes flash = h.FlashBytes(0xC00000, h.B().Flash().Size());
  const std::uint32_t start = h.AreaStart();
  const std::uint32_t end = h.AreaEnd();
  struct Out {
    const char* what;
    std::uint32_t a;
    std::uint8_t n;
  };
  // Blocks that lie half inside are refused whole: from two bytes below the start, the last two of
  // the four would have been valid. 0xFFFFFFFE plus 4 wraps to 2, which a plain comparison of the
  // end would let through.
  for (const Out& o : {Out{"into RAM", 0x1000, 2}, Out{"into the boot area", 0xC04000, 2},
                       Out{"across the area's start", start - 2, 4}, Out{"across the flash end", end - 2, 4},
                       Out{"past the flash end", end, 2}, Out{"wrapping the address space", 0xFFFFFFFE, 4}}) {
    h.ExpectRefused(Frame(0x89, Addr(o.a, Bytes(o.n, 0x12))), kDiagArea, o.what);
  }
  h.Expect(h.FlashBytes(0xC00000, flash.size()) == flash, "the flash is unchanged");
  h.Expect(h.Read(0x1000, 2) == Bytes{0x55, 0x55}, "RAM is unchanged");
  // A chip left in the middle of a program command would take the next cycles as data, so a normal
  // write has to work straight after the refusals.
  h.ExpectReply(Frame(0x89, Addr(start + 0x10, {0xA1, 0xB2, 0xC3, 0xD4})), kAck, "the next write");
  h.Expect(h.FlashBytes(start + 0x10, 4) == Bytes{0xA1, 0xB2, 0xC3, 0xD4}, "the next write lands as sent");
}

void EraseImageA(S1c33Host& h) {
  const Bytes kept = h.FlashBytes(0xC00000, 0x8000);
  // Sent without Ask, because the reply is watched in two windows, first a silent one and then the
  // one with the ACK.
  h.P().PurgeRx();
  h.Send(Frame(0x8F));
  // Eight erases of 700 ms take 5600 ms. Silence is checked up to 5500 ms, and the ACK must fall
  // in the 200 ms after that.
  h.Expect(h.CollectTimed(5500 * kMs).Empty(), "no reply before eight sectors of 700 ms");
  const Bytes done = h.CollectTimed(200 * kMs).bytes;
  h.Seen().replies.insert(h.Seen().replies.end(), done.begin(), done.end());
  h.Expect(done == kAck, "one ACK after the erase");
  h.Expect(h.FlashBytes(0xC00000, 0x8000) == kept, "the boot sectors are kept");
  const FlashChip& f = h.B().Flash();
  h.Expect(std::all_of(f.Array().begin() + 0x8000, f.Array().end(), [](std::uint8_t b) { return b == 0xFF; }),
           "the rest is erased");
  h.Expect(f.Stats().sector_erases == 8, "eight sector erases");
}

void EraseImageB(S1c33Host& h) {
  const Bytes kept = h.FlashBytes(0xC00000, 0x5000);
  h.ExpectRefused(Frame(0x8F), 0x65, "not armed");
  // The whole erase needs command 0x87 just before it. The refusals on either side show that one
  // arming serves a single erase.
  h.ExpectReply(Frame(0x87), kAck, "arm");
  const Reply r = h.Ask(Frame(0x8F), 2000 * kMs);
  h.Expect(r.bytes == kAck, "one ACK after the erase");
  // Eleven 4 KB sectors and three 64 KB blocks of 25 ms each.
  h.Expect(r.First() - h.SentAt() > 14 * 25 * kMs && r.First() - h.SentAt() < 14 * 25 * kMs + 10 * kMs,
           "the ACK follows the erase");
  h.ExpectRefused(Frame(0x8F), 0x65, "disarmed by the erase");
  h.Expect(h.FlashBytes(0xC00000, 0x5000) == kept, "the boot area is kept");
  const FlashChip& f = h.B().Flash();
  h.Expect(std::all_of(f.Array().begin() + 0x5000, f.Array().end(), [](std::uint8_t b) { return b == 0xFF; }),
           "the rest is erased");
}

void EraseSectorImageA(S1c33Host& h) {
  // Copy of the whole flash, so a refusal that erased some other sector would be noticed too.
  const Bytes flash = h.FlashBytes(0xC00000, h.B().Flash().Size());
  for (const auto& [what, a] : {std::pair{"odd address", 0xC10001u}, std::pair{"RAM", 0x1000u},
                                std::pair{"the firmware header's sector", 0xC04000u}, std::pair{"boot sector 0", 0xC00000u},
                                std::pair{"past the flash end", 0xC80000u}}) {
    h.ExpectRefused(Frame(0x83, Addr(a)), kDiagArea, what);
  }
  h.Expect(h.FlashBytes(0xC00000, flash.size()) == flash, "nothing erased by the refusals");
  // A sector takes 700 ms to erase, so the default window would close before the ACK.
  h.ExpectReply(Frame(0x83, Addr(0xC10000)), kAck, "a sector in the area", 1000 * kMs);
  // Samples the first and last words of the 64 KB sector at 0xC10000, then the start of the sector
  // behind it.
  h.Expect(h.FlashBytes(0xC10000, 2) == Bytes{0xFF, 0xFF} && h.FlashBytes(0xC1FFFE, 2) == Bytes{0xFF, 0xFF},
           "that sector is erased");
  h.Expect(h.FlashBytes(0xC20000, 16) == Bytes(flash.begin() + 0x20000, flash.begin() + 0x20010), "the next is not");
}

// Image B's one-area erase: only where an area of its erase list starts, a
// 4 KB sector or a 64 KB block alone, polled in the area itself, one reply
// when it is done; the arming of the whole erase is neither needed nor
// changed.
void EraseListedImageB(S1c33Host& h) {
  // The word the whole erase polls holds data with bit 7 clear: an erase
  // polled there would never end.
  h.B().Mem().Poke(0xC05554, {0x00, 0x00});
  const Bytes flash = h.FlashBytes(0xC00000, h.B().Flash().Size());
  // Below 0xC10000 the areas are 4 KB and above it 64 KB, so 0xC05800 and 0xC11000 are even and
  // inside the flash, yet start no area.
  for (const auto& [what, a] : {std::pair{"inside a sector", 0xC05800u}, std::pair{"inside a block", 0xC11000u},
                                std::pair{"odd address", 0xC06001u}, std::pair{"the boot area", 0xC00000u},
                                std::pair{"the record slots' sector", 0xC02000u}, std::pair{"RAM", 0x1000u},
                                std::pair{"past the flash end", 0xC40000u}}) {
    h.ExpectRefused(Frame(kCmdEraseListed, Addr(a)), kDiagArea, what);
  }
  h.ExpectRefused(Frame(kCmdEraseListed, {0xC0, 0x60}), kDiagNoFunction, "a frame too short");
  h.Expect(h.FlashBytes(0xC00000, flash.size()) == flash, "nothing erased by the refusals");
  const auto erased = [&h](std::uint32_t a, std::uint32_t n) {
    const Bytes b = h.FlashBytes(a, n);
    return std::all_of(b.begin(), b.end(), [](std::uint8_t v) { return v == 0xFF; });
  };
  // The copy starts at the flash base, so an address becomes an index by taking off 0xC00000.
  const auto kept = [&h, &flash](std::uint32_t a, std::uint32_t n) {
    return h.FlashBytes(a, n) == Bytes(flash.begin() + (a - 0xC00000), flash.begin() + (a - 0xC00000 + n));
  };
  const Reply sector = h.Ask(Frame(kCmdEraseListed, Addr(0xC06000)), 1000 * kMs);
  h.Expect(sector.bytes == kAck, "a 4 KB sector: one ACK");
  h.Expect(!sector.Empty() && sector.First() - h.SentAt() >= 25 * kMs, "the ACK follows the erase");
  h.Expect(erased(0xC06000, 0x1000), "that sector is erased");
  h.Expect(kept(0xC05000, 0x1000) && kept(0xC07000, 0x1000), "its neighbours are not");
  h.ExpectReply(Frame(kCmdEraseListed, Addr(0xC20000)), kAck, "a 64 KB block", 1000 * kMs);
  h.Expect(erased(0xC20000, 0x10000), "that block is erased");
  h.Expect(kept(0xC10000, 0x10000) && kept(0xC30000, 0x10000), "the blocks beside it are not");
  // Two one-area erases have succeeded by now, and neither has armed the whole erase.
  h.ExpectRefused(Frame(0x8F), 0x65, "the whole erase still needs arming");
}

void CheckFirmwareJudgesTheHeader(S1c33Host& h) {
  h.ExpectReply(Frame(0x88), kAck, "the old firmware's header");
  // The summed words lie 0x100 behind the header, so poking a new header for each row leaves them
  // as they are.
  const std::uint32_t data = h.HeaderAt() + 0x100;
  h.B().Mem().Poke(data, LittleWords({1, 2, 3, 4}));  // four words that sum to 10
  struct Header {
    const char* what;
    Bytes header;
    Bytes reply;
    int diag;
  };
  // A header is four words: magic, start, count in words, and checksum. With the summed magic, the
  // sum of the words and the checksum must make 0xFFFFFFFF: 10 + ~10. The plain magic is accepted
  // with the other three words at 0. The last row has 16 bytes left before the flash end and asks
  // for five words, which are 20 bytes.
  const Header cases[] = {
      {"blank", Bytes(16, 0xFF), kNak, 0x44},
      {"plain magic", LittleWords({0x5A5AA5A5, 0, 0, 0}), kAck, 0},
      {"summed, count 0", LittleWords({0xA5A55A5A, data, 0, 0}), kNak, 0x45},
      {"summed, right", LittleWords({0xA5A55A5A, data, 4, ~10u}), kAck, 0},
      {"summed, wrong", LittleWords({0xA5A55A5A, data, 4, 10}), kNak, 0x43},
      {"other magic", LittleWords({0x12345678, 0, 0, 0}), kNak, 0x46},
      {"summed, start not a multiple of 4", LittleWords({0xA5A55A5A, data + 2, 4, 0}), kNak, kDiagArea},
      {"summed, start in RAM", LittleWords({0xA5A55A5A, 0x1000, 4, 0}), kNak, kDiagArea},
      {"summed, start unmapped", LittleWords({0xA5A55A5A, 0x800000, 4, 0}), kNak, kDiagArea},
      {"summed, past the flash end", LittleWords({0xA5A55A5A, h.ImageB() ? 0xC3FFF0u : 0xC7FFF0u, 5, 0}), kNak,
       kDiagArea},
  };
  for (const Header& c : cases) {
    h.ClearDiag();
    // Poked past the flash's program rules, so each header replaces the one before without an
    // erase.
    h.B().Mem().Poke(h.HeaderAt(), c.header);
    h.ExpectReply(Frame(0x88), c.reply, c.what);
    h.Expect(h.Diag() == c.diag, std::string(c.what) + ": DiagWord");
  }
}

void StoreRecordFillsTheFirstFreeSlot(S1c33Host& h) {
  h.ExpectReply(Frame(0x8A, {0x01, 0x02, 0x03, 0x04}), kAck, "first record");
  // A slot is 32 bytes from 0xC02F00: checksum, used mark, then up to 28 bytes of data. Here the
  // checksum is the complement of 0x0201 + 0x0403 = 0x0604, which is 0xF9FB.
  h.Expect(h.B().Mem().Peek16(0xC02F00) == static_cast<std::uint16_t>(~(0x0201 + 0x0403)), "checksum");
  h.Expect(h.B().Mem().Peek16(0xC02F02) == 0x0000, "used mark");
  h.Expect(h.FlashBytes(0xC02F04, 6) == Bytes{1, 2, 3, 4, 0xFF, 0xFF}, "data as little-endian words");
  h.ExpectReply(Frame(0x8A, Bytes(28, 0x11)), kAck, "28 bytes");
  // The second slot starts at 0xC02F20 and its data four bytes further on. 28 bytes fill it
  // exactly, and the next check shows that the third slot's mark was not touched.
  h.Expect(h.FlashBytes(0xC02F24, 28) == Bytes(28, 0x11), "second slot");
  h.Expect(h.B().Mem().Peek16(0xC02F42) == 0xFFFF, "third slot still free");
  h.ExpectRefused(Frame(0x8A, Bytes(30, 1)), kDiagNoFunction, "over 28 bytes");
  h.ExpectRefused(Frame(0x8A, Bytes(3, 1)), kDiagNoFunction, "odd length");
  // Marks slots 2 to 7 as used by hand. With the two stored above, all eight are taken and the
  // next record has nowhere to go.
  for (std::uint32_t slot = 2; slot < 8; ++slot) h.B().Mem().Poke(0xC02F02 + 32 * slot, {0, 0});
  h.ExpectRefused(Frame(0x8A, {9, 9}), 0x74, "no free slot");
}

// Image A starts at 9600 baud: a stream is meant for the full rate.
void AtFullRate(S1c33Host& h) {
  // Image B already runs at 115200 from its start.
  if (h.ImageB()) return;
  // The ACK comes at the new rate and is not judged. The 50 ms let the monitor finish its switch
  // before the host changes its own line.
  h.Ask(Frame(0x86, {0x0E}), 50 * kMs);
  h.SetLine({115200, Parity::kNone, 8, StopBits::kOne});
}

// The count comes before the address, the reverse of the order in a CRC request.
Bytes StreamHeader(std::uint32_t count, std::uint32_t a) { return Frame(0x8B, Addr(count, Addr(a))); }

void StreamFlashProgramsRawWords(S1c33Host& h) {
  // With nothing to stream, the end follows the header at once, so both ACKs arrive in one reply.
  h.ExpectReply(StreamHeader(0, 0xC10000), {0x06, 0x06}, "count 0: the header's ACK and the end's");
  h.ExpectReply(kProbe, kAck, "a count of 0 streams nothing");
  h.ExpectHeaderReply(StreamHeader(6, 0xC10000), kAck, "count 6");
  // Read after the header's ACK and before the data, so the difference below counts the words of
  // this stream alone.
  const std::uint64_t before = h.B().Flash().Stats().words_programmed;
  h.ExpectReply({0x11, 0x22, 0xFF, 0xFF, 0x33, 0x44}, kAck, "the stream, answered at its end");
  h.Expect(h.FlashBytes(0xC10000, 6) == Bytes{0x11, 0x22, 0xFF, 0xFF, 0x33, 0x44}, "streamed words");
  // Three words are streamed and the middle one is 0xFFFF. An erased cell holds that already, so
  // two program cycles are enough.
  h.Expect(h.B().Flash().Stats().words_programmed - before == 2, "0xFFFF is not programmed");
  h.ExpectReply(kProbe, kAck, "frames again after the stream");
  // A target word that is not erased stops the programming; the words
  // before stay, the rest of the count is dropped, NAK at the end.
  h.B().Mem().Poke(0xC10104, {0x00, 0xFF});
  h.ExpectHeaderReply(StreamHeader(10, 0xC10100), kAck, "count 10");
  h.ExpectReply({1, 2, 0xFF, 0xFF, 5, 6, 7, 8, 0x05, 0x05}, kNak, "a word not erased: one NAK, at the end");
  h.Expect(h.Diag() == 0x72, "0x72");
  h.Expect(h.FlashBytes(0xC10100, 10) == Bytes{1, 2, 0xFF, 0xFF, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
           "the word before stays, nothing after it is programmed");
  struct Out {
    const char* what;
    std::uint32_t count, a;
  };
  for (const Out& o : {Out{"odd count", 3, 0xC10000}, Out{"odd address", 4, 0xC10001}, Out{"into RAM", 4, 0x1000},
                       Out{"below the flash area", 4, h.AreaStart() - 4},
                       Out{"across the area's end", 4, h.AreaEnd() - 2}}) {
    h.ExpectRefused(StreamHeader(o.count, o.a), kDiagArea, o.what);
  }
}

// A stream that stops short: the monitor waits one byte time-out, drops
// what may still come for another, answers NAK and hunts frames again.
void StreamCutShort(S1c33Host& h) {
  AtFullRate(h);
  h.ExpectHeaderReply(StreamHeader(8, 0xC10000), kAck, "count 8");
  // One whole word and half of the next. The half word must not be programmed, so 0xC10002 stays
  // erased.
  const Reply r = h.Ask({0x12, 0x34, 0x56});
  h.Expect(r.bytes == kNak, "three bytes of eight: got " + Hex(r.bytes) + ", want NAK");
  // One byte time-out passes before the stream counts as cut and another while the line is
  // drained, which keeps the answer below three.
  h.Expect(!r.Empty() && r.First() - h.SentAt() >= kByteTimeout && r.First() - h.SentAt() < 3 * kByteTimeout,
           "answered after the line fell silent");
  h.Expect(h.Diag() == 0x75, "0x75: a stream byte timed out");
  h.Expect(h.FlashBytes(0xC10000, 4) == Bytes{0x12, 0x34, 0xFF, 0xFF}, "the whole word is programmed");
  h.ExpectReply(Frame(0x80, Addr(0xC10000, {2})), {0x02, 0x00, 0x92, 0x02, 0x12, 0x34, 0xDA, 0x03},
                "the next frame is served");
}

// Each word programs while the next two bytes arrive (191 us at 115200):
// a chip that keeps up gets ACK, a slower one loses bytes to an overrun.
void StreamKeepsUpWithTheWire(S1c33Host& h) {
  AtFullRate(h);
  struct Chip {
    Nanos programWord;
    Bytes answer;
    int diag;
  };
  const Bytes data = Seeded(256);
  std::uint32_t a = 0xC10000;
  for (const Chip& c : {Chip{10 * kNanosPerMicro, kAck, 0}, Chip{150 * kNanosPerMicro, kAck, 0},
                        Chip{250 * kNanosPerMicro, kNak, 0x75}, Chip{1000 * kNanosPerMicro, kNak, 0x75}}) {
    const std::string what = "a word in " + std::to_string(c.programWord / kNanosPerMicro) + " us";
    // Sets the chip's time per word for the rest of the case. The erase and the polling need no
    // change.
    h.B().Flash().Timing().program_word = c.programWord;
    h.ClearDiag();
    h.ExpectHeaderReply(StreamHeader(256, a), kAck, what + ": header");
    h.ExpectReply(data, c.answer, what);
    h.Expect(h.Diag() == c.diag, what + ": DiagWord " + std::to_string(h.Diag()));
    // Holds in both directions: a stream answered with ACK must be in the flash exactly, and one
    // answered with NAK must not be.
    h.Expect((h.FlashBytes(a, data.size()) == data) == (c.diag == 0), what + ": the flash holds the stream");
    // Where an overrun struck differs between the kinds of board: erased again.
    auto& cells = h.B().Flash().MutableArray();
    // The cell array is indexed from the flash base, not by address. Filling it directly is needed
    // because program cycles cannot set bits back to 1.
    std::fill_n(cells.begin() + (a - h.B().Spec().flash_base), data.size(), std::uint8_t{0xFF});
    a += 0x1000;
  }
}

void EraseAndStreamErasesWithoutArming(S1c33Host& h) {
  const Bytes flash = h.FlashBytes(0xC00000, h.B().Flash().Size());
  // The range is judged before the erase begins. A refusal after it would already have cost the
  // old contents.
  h.ExpectRefused(Frame(0x71, Addr(4, Addr(0xC04000))), kDiagArea, "a stream into the boot area");
  h.Expect(h.FlashBytes(0xC00000, flash.size()) == flash, "nothing erased by the refusal");
  // The erase's ACK, then the stream's ACK.
  h.ExpectHeaderReply(Frame(0x71, Addr(4, Addr(0xC20000))), {0x06, 0x06}, "erase and stream", 1000 * kMs);
  // Image B's three 64 KB blocks, so the command has erased the whole area and not just the target
  // at 0xC20000.
  h.Expect(h.B().Flash().Stats().block_erases == 3, "three block erases");
  h.ExpectReply({0xAB, 0xCD, 0xEF, 0x01}, kAck, "the stream, answered at its end");
  h.Expect(h.FlashBytes(0xC20000, 6) == Bytes{0xAB, 0xCD, 0xEF, 0x01, 0xFF, 0xFF}, "streamed words");
  h.ExpectRefused(Frame(0x8F), 0x65, "the erase is disarmed afterwards");
}

// ---- CmdStreamPacked ----

Bytes PackedHeader(std::uint32_t count, std::uint32_t a) { return Frame(kCmdStreamPacked, Addr(count, Addr(a))); }

// A body's blocks, each header and payload.
using Blocks = std::vector<Bytes>;

// `data` packed as the host packs it.
Blocks PackedBlocks(const Bytes& data) {
  PackedBody body;
  PackBlocks(data, body);
  Blocks blocks;
  std::size_t from = 0;
  // block_end holds the offset at which each block stops in the body, so each block runs from the
  // previous end to its own.
  for (std::size_t end : body.block_end) {
    blocks.emplace_back(body.bytes.begin() + static_cast<std::ptrdiff_t>(from),
                        body.bytes.begin() + static_cast<std::ptrdiff_t>(end));
    from = end;
  }
  return blocks;
}

// A block of a two-byte header and `payload`.
Bytes Block(std::uint16_t header, const Bytes& payload) {
  Bytes b{static_cast<std::uint8_t>(header >> 8), static_cast<std::uint8_t>(header)};
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}

// 9000 bytes in three blocks: text that packs, seeded bytes that do not
// (the second block goes stored), erased words between.
Bytes PackedData() {
  Bytes data(9000);
  const Bytes noise = Seeded(4096);
  static constexpr char kText[] = "packed blocks unpacked into RAM and programmed word by word ";
  for (std::size_t i = 0; i < data.size(); ++i) {
    // Blocks are 4096 bytes, so the seeded bytes from 4096 to 8191 fill the second one exactly.
    // The text is 60 characters long, and the remainder by 60 leaves out its terminator.
    data[i] = i >= 4096 && i < 8192 ? noise[i - 4096] : static_cast<std::uint8_t>(kText[i % 60]);
  }
  // 20 erased words inside the third block, which spans 8192 to 8999. The start and the length are
  // even, so no word is half erased.
  std::fill_n(data.begin() + 8200, 40, std::uint8_t{0xFF});
  return data;
}

// Sends `blocks` as the host does after the header's ACK: block i + 2 only
// after the credit of block i (a credit not in within `patience`: nothing
// more is sent). Everything the board sent, to its answer or a silence of
// `patience`.
Bytes SendBlocks(S1c33Host& h, const Blocks& blocks, Micros patience = 300 * kMs) {
  Bytes got;
  int credits = 0;
  bool answered = false;
  // Reads until `want` credits are in, the final ACK or NAK arrives, or `until` passes. The result
  // is true when there are enough credits, even if the answer came with them.
  const auto take = [&](Micros until, int want) {
    while (!answered && credits < want) {
      std::uint8_t b = 0;
      if (h.P().PortRead(&b, 1) == 1) {
        got.push_back(b);
        credits += b == 0x11;
        // 0x11 is a credit, 0x06 and 0x15 are the two final answers. Nothing is read after the
        // answer.
        answered = b == 0x06 || b == 0x15;
      } else if (!h.P().WaitInput(until)) {
        return false;
      }
    }
    return credits >= want;
  };
  for (std::size_t i = 0; i < blocks.size() && !answered; ++i) {
    // Block 2 needs one credit, block 3 two, and so on, so at most two blocks are without a credit
    // at a time.
    if (i >= 2 && !take(h.Now() + patience, static_cast<int>(i) - 1)) break;
    h.Send(blocks[i]);
  }
  // No stream earns 2^30 credits, so this last call ends with the answer or at its deadline. The
  // deadline is set once and is not moved on by arriving credits.
  take(h.Now() + patience, 1 << 30);
  h.Seen().replies.insert(h.Seen().replies.end(), got.begin(), got.end());
  return got;
}

void PackedStreamProgramsItsBlocks(S1c33Host& h) {
  AtFullRate(h);
  const Bytes data = PackedData();
  const Blocks blocks = PackedBlocks(data);
  // Guards the test data: if the packer coded the blocks differently, the case would no longer
  // cover both forms. The top bit of the header marks a stored block.
  h.Expect(blocks.size() == 3 && (blocks[1][0] & 0x80) != 0 && (blocks[0][0] & 0x80) == 0,
           "the first block packed, the second stored");
  // Even but not a multiple of four, so the range need not start on a 32-bit boundary.
  const std::uint32_t a = 0xC10002;
  h.ExpectHeaderReply(PackedHeader(9000, a), kAck, "header");
  const std::uint64_t before = h.B().Flash().Stats().words_programmed;
  const Bytes got = SendBlocks(h, blocks);
  h.Expect(got == Bytes{0x11, 0x11, 0x11, 0x06}, "a credit for each block, ACK at the end: got " + Hex(got));
  h.Expect(h.FlashBytes(a, data.size()) == data, "the flash holds the range");
  std::uint64_t words = 0;
  // The two bytes ANDed give 0xFF just when both are 0xFF, so this counts the words that need
  // programming.
  for (std::size_t i = 0; i < data.size(); i += 2) words += (data[i] & data[i + 1]) != 0xFF;
  // Of 4500 words at least the 20 erased ones must be left out, so the count is 4480 at most. This
  // keeps the comparison from passing on data without erased words.
  h.Expect(words < 4500 - 20 + 1 && h.B().Flash().Stats().words_programmed - before == words,
           "erased words are left as they are");
  h.ExpectReply(kProbe, kAck, "frames again after the packed stream");
  struct Out {
    const char* what;
    std::uint32_t count, a;
  };
  // A count of 0 is refused here, while the plain stream takes it and sends its two ACKs.
  for (const Out& o : {Out{"count 0", 0, 0xC10000}, Out{"odd count", 3, 0xC10000}, Out{"odd address", 4, 0xC10001},
                       Out{"into RAM", 4, 0x1000}, Out{"across the area's end", 4, h.AreaEnd() - 2}}) {
    h.ExpectRefused(PackedHeader(o.count, o.a), kDiagArea, o.what);
  }
}

// The credits hold the host back while the flash programs: a chip slower
// than the wire (where the plain stream loses bytes to an overrun) still
// takes every block, the UART polled while each word programs.
void PackedStreamWaitsForASlowChip(S1c33Host& h) {
  AtFullRate(h);
  const Bytes data = PackedData();
  std::uint32_t a = 0xC10000;
  for (const Nanos word : {250 * kNanosPerMicro, 1000 * kNanosPerMicro}) {
    const std::string what = "a word in " + std::to_string(word / kNanosPerMicro) + " us";
    h.B().Flash().Timing().program_word = word;
    h.ExpectHeaderReply(PackedHeader(9000, a), kAck, what + ": header");
    // At 1000 us a word, the 4500 words take about 4.5 s, so the default patience of 300 ms would
    // give up between credits.
    const Bytes got = SendBlocks(h, PackedBlocks(data), 6000 * kMs);
    h.Expect(got == Bytes{0x11, 0x11, 0x11, 0x06}, what + ": got " + Hex(got));
    h.Expect(h.FlashBytes(a, data.size()) == data, what + ": the flash holds the range");
    // 9000 bytes are 0x2328, below 0x4000, so the next round lands on flash that is still erased.
    a += 0x4000;
  }
}

// Faults inside a packed stream: no credit for the block at fault or after
// it, the rest dropped until the line falls silent, NAK with the fault in
// DiagWord, frames again; the blocks before it are programmed.
void PackedStreamFaults(S1c33Host& h) {
  AtFullRate(h);
  const Bytes data = PackedData();
  const Blocks good = PackedBlocks(data);
  struct Fault {
    const char* what;
    std::size_t block;  // the first block not credited
    int diag;
    // Builds the faulty body from the good blocks, so each row changes what it needs and keeps the
    // rest as the host would send it.
    Blocks (*body)(const Blocks& good);
  };
  // Blocks are numbered from 0. The wrong stored header is 0x8FFE, which announces 4094 bytes for
  // a block of 4096, and the packed one announces 4096, no saving at all. In the row with a match
  // before the block's start, an intact block precedes it, so a match may not reach back into that
  // either.
  static const Fault kFaults[] = {
      {"cut short inside the second block", 1, 0x75,
       [](const Blocks& g) { return Blocks{g[0], Bytes(g[1].begin(), g[1].begin() + 100)}; }},
      {"a stored header with the wrong length", 0, 0x76,
       [](const Blocks& g) { return Blocks{Block(0x8000 | 4094, Bytes(4094, 0x5A)), g[1], g[2]}; }},
      {"a packed length not below the block's", 1, 0x76,
       [](const Blocks& g) { return Blocks{g[0], Block(4096, Bytes(4096, 0x00)), g[2]}; }},
      {"a match before the block's start", 1, 0x76,
       [](const Blocks& g) { return Blocks{g[0], Block(6, {0x10, 'A', 0x05, 0x00, 0x00, 'B'}), g[2]}; }},
      {"a match offset of 0", 2, 0x76,
       [](const Blocks& g) { return Blocks{g[0], g[1], Block(6, {0x10, 'A', 0x00, 0x00, 0x00, 'B'})}; }},
      {"more literals than the block holds", 2, 0x76,
       [](const Blocks& g) { return Blocks{g[0], g[1], Block(5, {0xF0, 255, 255, 255, 0})}; }},
      {"fewer bytes than the block holds", 2, 0x76,
       [](const Blocks& g) { return Blocks{g[0], g[1], Block(4, {0x30, 'a', 'b', 'c'})}; }},
      {"the input ends inside a match", 2, 0x76,
       [](const Blocks& g) { return Blocks{g[0], g[1], Block(3, {0x14, 'a', 0x01})}; }},
  };
  std::uint32_t a = 0xC10000;
  for (const Fault& f : kFaults) {
    h.ClearDiag();
    h.ExpectHeaderReply(PackedHeader(9000, a), kAck, std::string(f.what) + ": header");
    const Bytes got = SendBlocks(h, f.body(good));
    // One credit for each block ahead of the fault, then NAK. A fault in block 1 gives 11 15.
    Bytes want(f.block, 0x11);
    want.push_back(0x15);
    h.Expect(got == want, std::string(f.what) + ": got " + Hex(got) + ", want " + Hex(want));
    h.Expect(h.Diag() == f.diag, std::string(f.what) + ": DiagWord " + std::to_string(h.Diag()));
    // For a fault in block 2 the first 8192 bytes must be in the flash. What the flash holds
    // beyond that is not judged.
    const std::size_t held = std::min<std::size_t>(f.block * 4096, data.size());
    h.Expect(h.FlashBytes(a, held) == Bytes(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(held)),
             std::string(f.what) + ": the blocks before it are programmed");
    h.ExpectReply(kProbe, kAck, std::string(f.what) + ": frames again");
    // The eight rows move on to 0xC30000, and the run after the loop ends at 0xC32328. Image B's
    // flash ends at 0xC40000, which limits how many rows can be added at this step.
    a += 0x4000;
  }
  // A target word that is not erased: the words before it stay.
  h.B().Mem().Poke(a + 4100, {0x00, 0x00});
  h.ClearDiag();
  h.ExpectHeaderReply(PackedHeader(9000, a), kAck, "not erased: header");
  const Bytes got = SendBlocks(h, good);
  // The second block gets its credit although a word of it fails to program. A block whose coding
  // is at fault gets none.
  h.Expect(got == Bytes{0x11, 0x11, 0x15}, "not erased: got " + Hex(got));
  h.Expect(h.Diag() == 0x72, "not erased: 0x72");
  h.Expect(h.FlashBytes(a, 4100) == Bytes(data.begin(), data.begin() + 4100), "not erased: the words before stay");
  // The data there is not FF FF, so erased cells show that programming stopped at the bad word and
  // did not merely skip it.
  h.Expect(h.FlashBytes(a + 4102, 2) == Bytes{0xFF, 0xFF}, "not erased: nothing after it");
}

// ---- CmdFlashCrc ----

Bytes CrcRequest(std::uint32_t a, std::uint32_t n) { return Frame(kCrc, Addr(a, BigEndian(n))); }

Bytes CrcReply(const Bytes& crc) { return ReplyFrame(kRspData, crc); }

void CrcOfTheCheckString(S1c33Host& h) {
  // An odd address with an odd length makes the range start in the middle of a word, which the
  // write and the CRC both have to handle.
  const std::uint32_t a = h.AreaStart() + 0x11;
  const Bytes check{'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  h.ExpectReply(Frame(0x89, Addr(a, check)), kAck, "write \"123456789\"");
  // 0xCBF43926 is the well-known check value of CRC-32 for these nine digits, so this does not
  // depend on the tests' own Crc32.
  h.ExpectReply(CrcRequest(a, 9), CrcReply({0xCB, 0xF4, 0x39, 0x26}), "CRC of \"123456789\"");
  h.ExpectReply(CrcRequest(a, 1), CrcReply(Crc32Bytes({'1'})), "CRC of one byte");
}

void CrcOf64KBTakesTheCpusTime(S1c33Host& h) {
  // 0x10000 is the largest count the command takes, and the range ends exactly at the flash end.
  // Both limits are allowed.
  const std::uint32_t a = h.AreaEnd() - 0x10000;
  const Reply r = h.Ask(CrcRequest(a, 0x10000));
  const Bytes want = CrcReply(Crc32Bytes(h.FlashBytes(a, 0x10000)));
  h.Expect(r.bytes == want, "CRC of the last 64 KB: " + Hex(r.bytes));
  const Micros took = r.First() - h.SentAt();
  // The bounds allow about 1.0 to 1.3 us for each of the 65536 bytes. An answer that comes too
  // early fails as well as one that comes too late.
  h.Expect(took > 65 * kMs && took < 85 * kMs, "64 KB in " + std::to_string(took) + " us");
}

void CrcRefusals(S1c33Host& h) {
  const std::uint32_t start = h.AreaStart();
  const std::uint32_t end = h.AreaEnd();
  struct Out {
    const char* what;
    std::uint32_t a, n;
  };
  // One byte above the largest count is refused although it would fit the area. 0xFFFFFFF8 plus 16
  // wraps to 8.
  for (const Out& o : {Out{"count 0", start, 0}, Out{"count above 64 KB", start, 0x10001},
                       Out{"RAM", 0x1000, 16}, Out{"the boot area", 0xC00000, 16},
                       Out{"across the area's start", start - 8, 16}, Out{"across the flash end", end - 8, 16},
                       Out{"wrapping the address space", 0xFFFFFFF8, 16}}) {
    h.ExpectRefused(CrcRequest(o.a, o.n), kDiagArea, o.what);
  }
}

// A weak cell: the write is acknowledged, then the byte reads back with a
// bit flipped - and both CmdReadMem and CmdFlashCrc show it.
void WeakCell(S1c33Host& h) {
  const std::uint32_t a = h.AreaStart() + 0x200;
  // The cell is given as an offset into the flash, a mask of the bits that flip, and a time of 1
  // ms.
  h.B().Flash().SetWeakCell(sim::WeakCell{a + 3 - h.B().Spec().flash_base, 0x04, kNanosPerMilli});
  const Bytes data{0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87};
  h.ExpectReply(Frame(0x89, Addr(a, data)), kAck, "the write is acknowledged");
  // Well past the cell's 1 ms, so the reads below see the flipped bit while the write's own check
  // still saw the right one.
  h.Wait(5 * kMs);
  Bytes weak = data;
  // Byte 3 goes from 0x43 to 0x47.
  weak[3] ^= 0x04;
  const Bytes read = h.Read(a, 8);
  h.Expect(read == weak, "CmdReadMem sees the flipped bit: " + Hex(read));
  h.ExpectReply(CrcRequest(a, 8), CrcReply(Crc32Bytes(weak)), "CmdFlashCrc sees the flipped bit");
}

// ---- only a CPU can suffer these ----

// The rate table is part of the image in RAM: a write over it changes the
// rate the CPU's line set-up uses (the behavioural model keeps its own).
void WriteOverTheRateTable(S1c33Host& h) {
  // The table has four bytes per code from 0xB6C, so code 14 is at 0xBA4. The word is
  // little-endian, as the CPU reads it.
  h.ExpectReply(Frame(0x81, Addr(0xB6C + 14 * 4, LittleWords({38400}))), kAck, "write over code 14's rate");
  h.Ask(Frame(0x86, {0x0E}), 50 * kMs);
  // 12.504 MHz / (16 x 21) is 37214 and 12.504 MHz / (16 x 20) is 39075, the same rates that code
  // 12 gives for 38400.
  const std::uint32_t want = h.ImageB() ? 37214 : 39075;  // reload 20 on image B, 19 on image A
  h.Expect(h.LastSentRate() == want, "code 14 now gives " + std::to_string(h.LastSentRate()));
}

// Each row has a name, the images it applies to, two flags and its function. The first flag is set
// for the one case that needs the CPU-level board, the second for cases that start on an erased
// flash. Cases that program without erasing need the second, or old contents would make their
// words fail.
const std::vector<S1c33Case> kCases = {
    {"Frames", kImageA | kImageB, false, false, Frames},
    {"BadFramesAreDroppedAndNoted", kImageA | kImageB, false, false, BadFramesAreDroppedAndNoted},
    {"CodesWithoutAFunction", kImageA | kImageB, false, false, CodesWithoutAFunction},
    {"FramesTooShortForTheirCommand", kImageA | kImageB, false, false, FramesTooShortForTheirCommand},
    {"BytePauseInsideAFrame", kImageA | kImageB, false, false, BytePauseInsideAFrame},
    {"SetBaudSwitchesFirstAndAcksAtTheNewRate", kImageA | kImageB, false, false,
     SetBaudSwitchesFirstAndAcksAtTheNewRate},
    {"RunAddressRestartsTheMonitorAtItsStartRate", kImageB, false, false, RunAddressRestartsTheMonitorAtItsStartRate},
    {"LongReply", kImageA | kImageB, false, false, LongReply},
    {"MemoryOutsideTheMap", kImageA | kImageB, false, false, MemoryOutsideTheMap},
    {"WriteFlashAltProgramsLittleEndianWords", kImageA | kImageB, false, true, WriteFlashAltProgramsLittleEndianWords},
    {"WriteFlashAltOutsideTheArea", kImageA | kImageB, false, true, WriteFlashAltOutsideTheArea},
    {"EraseImageA", kImageA, false, false, EraseImageA},
    {"EraseImageB", kImageB, false, false, EraseImageB},
    {"EraseSectorImageA", kImageA, false, false, EraseSectorImageA},
    {"EraseListedImageB", kImageB, false, false, EraseListedImageB},
    {"CheckFirmwareJudgesTheHeader", kImageA | kImageB, false, false, CheckFirmwareJudgesTheHeader},
    {"StoreRecordFillsTheFirstFreeSlot", kImageB, false, true, StoreRecordFillsTheFirstFreeSlot},
    {"StreamFlashProgramsRawWords", kImageA | kImageB, false, true, StreamFlashProgramsRawWords},
    {"StreamCutShort", kImageA | kImageB, false, true, StreamCutShort},
    {"StreamKeepsUpWithTheWire", kImageA | kImageB, false, true, StreamKeepsUpWithTheWire},
    {"EraseAndStreamErasesWithoutArming", kImageB, false, false, EraseAndStreamErasesWithoutArming},
    {"PackedStreamProgramsItsBlocks", kImageA | kImageB, false, true, PackedStreamProgramsItsBlocks},
    {"PackedStreamWaitsForASlowChip", kImageA | kImageB, false, true, PackedStreamWaitsForASlowChip},
    {"PackedStreamFaults", kImageA | kImageB, false, true, PackedStreamFaults},
    {"CrcOfTheCheckString", kImageA | kImageB, false, true, CrcOfTheCheckString},
    {"CrcOf64KBTakesTheCpusTime", kImageA | kImageB, false, false, CrcOf64KBTakesTheCpusTime},
    {"CrcRefusals", kImageA | kImageB, false, false, CrcRefusals},
    {"WeakCell", kImageA | kImageB, false, true, WeakCell},
    {"WriteOverTheRateTable", kImageA | kImageB, true, false, WriteOverTheRateTable},
};

// CRC-32 over (offset, new value) of the bytes that differ.
std::uint32_t Changes(const Bytes& before, const std::vector<std::uint8_t>& after) {
  // Five bytes for each difference: a cell at offset 0x10000 that becomes 0x12 adds 00 01 00 00
  // 12. Two boards with the same starting flash get the same digest when they changed the same
  // cells to the same values.
  Bytes list;
  for (std::size_t i = 0; i < before.size() && i < after.size(); ++i) {
    if (before[i] == after[i]) continue;
    const Bytes at = BigEndian(static_cast<std::uint32_t>(i));
    list.insert(list.end(), at.begin(), at.end());
    list.push_back(after[i]);
  }
  return Crc32(list.data(), list.size());
}

}  // namespace

const std::vector<S1c33Case>& S1c33Cases() { return kCases; }

// Variant 10 stands for image B and the others for image A. The host asks the board's Spec
// instead, so the two must agree. The flags of the case are not looked at here.
bool CaseApplies(const S1c33Case& c, int variant) { return (c.images & (variant == 10 ? kImageB : kImageA)) != 0; }

CaseSeen RunS1c33Case(const S1c33Case& c, int variant, BoardKind kind) {
  S1c33Host h(variant, kind, c.erased);
  // A copy, since the board's own array changes while the case runs.
  const Bytes before(h.B().Flash().Array());
  c.run(h);
  CaseSeen seen = h.Seen();
  // Read over the line after the case, so it is the code left by its last exchanges. The request
  // does not appear among the recorded replies.
  seen.diag = h.Diag();
  seen.flashChanges = Changes(before, h.B().Flash().Array());
  if (kind == BoardKind::kCpu) {
    // A CPU that ran into a fault fails the case even if each reply was right. The cast gives
    // nullptr when something other than the CPU monitor is running, and then there is nothing to
    // ask.
    if (auto* cpu = dynamic_cast<CpuMonitorS1c33*>(h.B().Current()); cpu != nullptr && !cpu->Fault().empty()) {
      seen.failed.push_back(cpu->Fault());
    }
  }
  return seen;
}

Micros CrcReplyTime(int variant, BoardKind kind, std::uint32_t count) {
  S1c33Host h(variant, kind, false);
  // Waits up to a second. The content of the reply is not looked at, so a refused count would give
  // the time of its NAK; `count` must be 1 to 0x10000.
  const Reply r = h.Ask(CrcRequest(h.AreaStart(), count), 1000 * kMs);
  return r.Empty() ? -1 : r.First() - h.SentAt();
}

Micros LongestPauseServed(int variant, BoardKind kind) {
  Micros served = 0;
  Micros dropped = 200 * kMs;
  // Halves the interval between a pause that was served and one that was dropped until it is 50 us
  // or less. From 200 ms that takes 12 rounds, since 200000 / 4096 is about 49. The upper end is
  // assumed to be dropped and is never tried.
  while (dropped - served > 50) {
    const Micros pause = (served + dropped) / 2;
    // A new board for each pause, so a dropped frame leaves nothing behind that could affect the
    // next round.
    S1c33Host h(variant, kind, false);
    const Bytes f = Frame(0x80, Addr(0x1000, {0}));
    h.Send(Bytes(f.begin(), f.begin() + 4));
    h.Wait(pause);
    (h.Ask(Bytes(f.begin() + 4, f.end())).Empty() ? dropped : served) = pause;
  }
  // The longest pause seen to work, at most 50 us below the real limit.
  return served;
}

}  // namespace zz::sim::testing
