// SPDX-License-Identifier: GPL-2.0-or-later
// The board-side cases of the 68k monitor (images C, D, E and F), one table
// run against both kinds of board: the test asserts what each case expects,
// and bench/board_agreement_68k compares what the two kinds saw.
#pragma once

#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "sim/cpu32_timing.h"
#include "srec/crc32.h"
#include "tests/common/monitor_host_68k.h"
#include "tests/common/packed_framer.h"

namespace zz::sim::testing {

// What a case saw, check by check: a label, what was seen as text, and
// whether it is what the case expects. Two boards agree on a case when they
// saw the same.
class Seen {
 public:
  void Check(const std::string& label, const std::string& got, bool ok, const std::string& want = {}) {
    lines_.push_back(label + ": " + got);
    if (!ok) failures_ += label + ": saw " + got + (want.empty() ? "" : ", expected " + want) + "\n";
  }
  void Equal(const std::string& label, const Bytes& got, const Bytes& want) {
    Check(label, Hex(got), got == want, Hex(want));
  }
  void Equal(const std::string& label, long long got, long long want) {
    Check(label, std::to_string(got), got == want, std::to_string(want));
  }
  void True(const std::string& label, bool got) { Check(label, got ? "yes" : "no", got, "yes"); }
  // A time in seconds within `tolerance` of `want`: seen as "in time" when it is.
  void Near(const std::string& label, double got, double want, double tolerance) {
    const bool ok = std::fabs(got - want) <= tolerance;
    char text[64];
    std::snprintf(text, sizeof text, "%.4f s", got);
    Check(label, ok ? "in time" : text, ok, std::to_string(want) + " s");
  }

  bool Ok() const { return failures_.empty(); }
  const std::string& Failures() const { return failures_; }
  const std::vector<std::string>& Lines() const { return lines_; }

  static std::string Hex(const Bytes& b) {
    std::string s;
    char t[4];
    for (std::uint8_t x : b) {
      std::snprintf(t, sizeof t, "%02X ", x);
      s += t;
    }
    return s.empty() ? "(nothing)" : s.substr(0, s.size() - 1);
  }

 private:
  std::vector<std::string> lines_;
  std::string failures_;
};

struct MonitorCase {
  const char* name;
  std::vector<int> variants;
  bool cpuOnly;  // a fault only machine code can suffer: run on the CPU-level board alone
  void (*run)(int variant, BoardKind kind, Seen& seen);
};

namespace cases68k {

const Bytes kProbe{0x05, 0x0A, 0x14, 0x28};
const Bytes kEmptyData{0x02, 0x00, 0x92, 0x00, 0x92, 0x03};
const Bytes kAckB{0x06};
const Bytes kNakB{0x15};
constexpr Micros kSec = 1000 * kMs;

// RAM the monitor does not use, on every board.
inline std::uint32_t FreeRam(int variant) { return FindVariant(variant)->ram_base + 0x20000; }

// The flash each image may program and erase, [from, to).
inline std::vector<std::pair<std::uint32_t, std::uint32_t>> FlashAreas(int variant) {
  if (variant == 5) return {{0x400000, 0x406000}, {0x420000, 0x500000}};
  return {{0x400000, 0x480000}};
}

inline Bytes Be32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
          static_cast<std::uint8_t>(v)};
}

inline Bytes CrcFrame(std::uint32_t a, std::uint32_t n) {
  Bytes payload = Be32(a);
  for (std::uint8_t b : Be32(n)) payload.push_back(b);
  return Frame(0x8C, payload);
}

inline Bytes WithChecksumFlipped(Bytes f) {
  f[f.size() - 2] ^= 0x01;
  return f;
}

inline double Seconds(Micros us) { return static_cast<double>(us) / 1e6; }

// Sends `frame` and collects for up to `us`; `took`: from the send to the last byte's arrival.
inline Bytes TimedExchange(SimHost& h, const Bytes& frame, Micros us, Micros& took) {
  h.P().PurgeRx();
  h.Send(frame);
  const Micros sent = h.Now();
  const Micros deadline = sent + us;
  Bytes out;
  took = 0;
  for (;;) {
    std::uint8_t buf[256];
    const int n = h.P().PortRead(buf, 256);
    if (n > 0) {
      out.insert(out.end(), buf, buf + n);
      took = h.Now() - sent;
      continue;
    }
    if (!h.P().WaitInput(deadline)) return out;
  }
}

// Frames and silence: the replies of the command table, bad frames and codes
// without a function dropped, frames too short for their command dropped.
inline void FramesAndSilence(int variant, BoardKind kind, Seen& seen) {
  MonitorHost h(variant, kind);
  const std::uint32_t ram = FreeRam(variant);
  h.B().Mem().Poke(ram, {0xDE, 0xAD});
  Bytes end_byte = Frame(0x80, Addr(ram, {2}));
  end_byte.back() = 0x04;
  Bytes second_byte = Frame(0x80, Addr(ram, {2}));
  second_byte[1] = 0x01;
  struct Step {
    const char* what;
    Bytes sent;
    Bytes reply;
  };
  const Step steps[] = {
      {"probe", kProbe, kAckB},
      {"read 2", Frame(0x80, Addr(ram, {2})), {0x02, 0x00, 0x92, 0x02, 0xDE, 0xAD, 0x1F, 0x03}},
      {"read count 0", Frame(0x80, Addr(ram, {0})), kEmptyData},
      {"write len 4", Frame(0x81, Addr(ram + 0x100)), kAckB},
      {"write 3 bytes", Frame(0x81, Addr(ram + 0x101, {7, 8, 9})), kAckB},
      {"0x89", Frame(0x89, Addr(0x400000, {1, 2})), kEmptyData},
      {"bad checksum", WithChecksumFlipped(Frame(0x80, Addr(ram, {2}))), {}},
      {"bad end byte", end_byte, {}},
      {"bad second byte: the hunt then answers the length byte 0x05", second_byte, kAckB},
      {"read too short", Frame(0x80, Addr(ram)), {}},
      {"write too short", Frame(0x81, {0, 0x49, 0}), {}},
      {"flash write too short", Frame(0x84, {0x40}), {}},
      {"crc too short", Frame(0x8C, Addr(0x400000, {0, 0, 1})), {}},
      {"set baud without code", Frame(0x86), {}},
      {"0x85", Frame(0x85, {1}), {}},
      {"0x87", Frame(0x87), {}},
      {"0x88", Frame(0x88), {}},
      {"0x8A", Frame(0x8A, {1, 2}), {}},
      {"0x8B", Frame(0x8B, Addr(8, Addr(0x400000))), {}},
      {"0x8D", Frame(0x8D), {}},
      {"0x8E too short", Frame(0x8E), {}},
      {"0x71", Frame(0x71, Addr(8, Addr(0x400000))), {}},
      {"0x90", Frame(0x90), {}},
      {"probe after it all", kProbe, kAckB},
  };
  for (const Step& s : steps) seen.Equal(s.what, h.Exchange(s.sent), s.reply);
  seen.Equal("written", h.B().Mem().PeekBytes(ram + 0x100, 5), Bytes{0x00, 7, 8, 9, 0x00});
}

// A byte that does not come within the monitor's poll count ends the frame.
inline void ByteTimeOut(int variant, BoardKind kind, Seen& seen) {
  MonitorHost h(variant, kind);
  const double timeout = static_cast<double>(kMonitor68kByteTimeout) / 1e9;
  const Bytes f = Frame(0x80, Addr(FreeRam(variant), {0}));
  const Bytes head(f.begin(), f.begin() + 4);
  const Bytes tail(f.begin() + 4, f.end());
  for (double factor : {0.97, 1.03}) {
    h.Send(head);
    h.Wait(static_cast<Micros>(factor * timeout * 1e6));
    const bool late = factor > 1;
    seen.Equal(late ? "rest after the time-out" : "rest just in time", h.Exchange(tail), late ? Bytes{} : kEmptyData);
  }
  seen.Equal("next frame", h.Exchange(f), kEmptyData);
}

inline void SetBaud(int variant, BoardKind kind, Seen& seen) {
  MonitorHost h(variant, kind);
  // A probe byte right behind the frame arrives before the switch and is lost.
  Bytes f = Frame(0x86, {0x0C});
  f.push_back(0x05);
  seen.Equal("ack", h.Exchange(f), kAckB);
  const std::vector<TraceEntry> acks = h.B().GetTrace().SentEntries(Dir::kToHost);
  seen.Equal("ack at baud", acks.empty() ? 0 : acks[0].format.baud, 9600);
  seen.Equal("probe at the old rate", h.Exchange(kProbe), {});
  h.Line(38400);
  seen.Equal("probe at 38400", h.Exchange(kProbe), kAckB);
  seen.Equal("frame at 38400", h.Exchange(Frame(0x80, Addr(FreeRam(variant), {0}))), kEmptyData);
  // A code without a usable rate leaves the channel deaf at every rate.
  seen.Equal("ack of code 0x0E", h.Exchange(Frame(0x86, {0x0E})), kAckB);
  for (std::uint32_t baud : {9600u, 38400u, 57600u, 115200u}) {
    h.Line(baud);
    seen.Equal("probe after code 0x0E at " + std::to_string(baud), h.Exchange(kProbe), {});
  }
}

// Replies longer than the transmit ring holds wait for room: nothing is lost.
inline void LongReplies(int variant, BoardKind kind, Seen& seen) {
  MonitorHost h(variant, kind);
  Bytes ram(255);
  for (std::size_t i = 0; i < ram.size(); ++i) ram[i] = static_cast<std::uint8_t>(i ^ 0x5A);
  h.B().Mem().Poke(FreeRam(variant), ram);
  for (std::uint8_t n : {std::uint8_t{249}, std::uint8_t{250}, std::uint8_t{255}}) {
    seen.Equal("read " + std::to_string(n), h.Exchange(Frame(0x80, Addr(FreeRam(variant), {n})), kSec),
               ReplyFrame(0x92, Bytes(ram.begin(), ram.begin() + n)));
  }
  seen.Equal("probe after", h.Exchange(kProbe), kAckB);
}

inline void FramesOnChannelB(int variant, BoardKind kind, Seen& seen) {
  MonitorHost h(variant, kind);
  std::unique_ptr<Port> b = h.OpenChannelB();
  seen.True("channel B opens", b != nullptr);
  if (!b) return;
  const Bytes read0 = Frame(0x80, Addr(FreeRam(variant), {0}));
  b->PortWrite(read0.data(), static_cast<std::uint16_t>(read0.size()));
  seen.Equal("reply on B", SimHost::CollectOn(*b, 100 * kMs), kEmptyData);
  seen.Equal("nothing on A", h.Collect(0), {});
  // Replies stay on B until a byte arrives on A.
  b->PortWrite(kProbe.data(), 1);
  seen.Equal("probe on B", SimHost::CollectOn(*b, 100 * kMs), kAckB);
  seen.Equal("frame on A", h.Exchange(read0), kEmptyData);
  seen.Equal("nothing more on B", SimHost::CollectOn(*b, 100 * kMs), {});
}

// Bytes land at their own addresses; the other half of a partly written word keeps its value.
inline void WriteFlashOddAndEven(int variant, BoardKind kind, Seen& seen) {
  MonitorHost h(variant, kind, true);
  const std::uint32_t base = FlashAreas(variant).back().first;
  h.B().Mem().Poke(base + 0x100, {0x5A, 0xFF});
  h.B().Mem().Poke(base + 0x202, {0xFF, 0xA5});
  seen.Equal("odd start", h.Exchange(Frame(0x84, Addr(base + 0x101, {0x11, 0x22, 0x33}))), kAckB);
  seen.Equal("odd start lands", h.B().Mem().PeekBytes(base + 0x100, 4), Bytes{0x5A, 0x11, 0x22, 0x33});
  seen.Equal("even start", h.Exchange(Frame(0x84, Addr(base + 0x200, {0x44, 0x55, 0x66}))), kAckB);
  seen.Equal("even start lands", h.B().Mem().PeekBytes(base + 0x200, 4), Bytes{0x44, 0x55, 0x66, 0xA5});
  seen.Equal("words programmed", static_cast<long long>(h.B().Flash().Stats().words_programmed), 4);
}

inline void WriteFlashNaksAtTheFirstFailedWord(int variant, BoardKind kind, Seen& seen) {
  MonitorHost h(variant, kind);
  h.B().Mem().Poke(0x400000, {0x00, 0x00, 0xFF, 0xFF});
  const Bytes after = h.B().Mem().PeekBytes(0x400004, 2);
  seen.Equal("reply", h.Exchange(Frame(0x84, Addr(0x400000, {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC}))), kNakB);
  seen.Equal("words programmed", static_cast<long long>(h.B().Flash().Stats().words_programmed), 1);
  seen.Equal("flash", h.B().Mem().PeekBytes(0x400002, 4), Bytes{0xFF, 0xFF, after[0], after[1]});
}

inline void ImageFProgramsPages(int variant, BoardKind kind, Seen& seen) {
  MonitorHost h(variant, kind, true);
  Bytes page(128);
  for (std::size_t i = 0; i < page.size(); ++i) page[i] = static_cast<std::uint8_t>(i * 7);
  Bytes longer = page;
  longer.push_back(0xEE);  // the length byte is not consulted: 128 bytes are programmed
  seen.Equal("page", h.Exchange(Frame(0x84, Addr(0x400080, longer))), kAckB);
  seen.Equal("page lands", h.B().Mem().PeekBytes(0x400080, 128), page);
  seen.Equal("after the page", h.B().Mem().PeekBytes(0x400100, 1), Bytes{0xFF});
  seen.Equal("last page of the area", h.Exchange(Frame(0x84, Addr(0x47FF80, page))), kAckB);
  seen.Equal("too short", h.Exchange(Frame(0x84, Addr(0x400100, Bytes(64, 1)))), {});
  seen.Equal("sector erase", h.Exchange(Frame(0x83, Addr(0x400000))), kNakB);
  seen.Equal("pages programmed", static_cast<long long>(h.B().Flash().Stats().pages_programmed), 2);
  seen.Equal("page kept", h.B().Mem().PeekBytes(0x400080, 128), page);
}

// Flash commands reaching outside the image's flash area are refused with
// NAK, at once, with no flash cycle; the monitor then serves the next frame.
inline void RefusalsOutsideTheFlashArea(int variant, BoardKind kind, Seen& seen) {
  MonitorHost h(variant, kind);
  const std::uint32_t ram = FreeRam(variant);
  const bool paged = variant == 8;
  auto write = [paged](std::uint32_t a) { return Frame(0x84, Addr(a, paged ? Bytes(128, 0) : Bytes{0, 0})); };
  std::vector<std::pair<std::string, Bytes>> refused = {
      {"write into RAM", write(ram)},
      {"erase in RAM", Frame(0x83, Addr(ram))},
  };
  for (const auto& [from, to] : FlashAreas(variant)) {
    refused.push_back({"write across the area's end", write(paged ? to - 64 : to - 1)});
    refused.push_back({"write past the area", write(to)});
    refused.push_back({"erase past the area", Frame(0x83, Addr(to))});
    if (from > 0x400000) refused.push_back({"write below the area", write(from - 2)});
  }
  if (variant == 5) {
    refused.push_back({"erase in the kept sectors", Frame(0x83, Addr(0x410000))});
    refused.push_back({"write in the kept sectors", write(0x41FFFE)});
  }
  h.B().Flash();
  const std::vector<std::uint8_t> flash = h.B().Flash().Array();
  const Bytes ram_before = h.B().Mem().PeekBytes(ram, 128);
  const FlashStats before = h.B().Flash().Stats();
  for (const auto& [what, frame] : refused) {
    h.P().PurgeRx();
    h.Send(frame);
    seen.Equal(what, h.Collect(kSec), kNakB);
  }
  // The NAK comes at once: well within the byte time-out.
  h.P().PurgeRx();
  h.Send(Frame(0x83, Addr(ram)));
  seen.Equal("refusal within 20 ms", h.Collect(20 * kMs), kNakB);
  seen.Equal("probe after", h.Exchange(kProbe), kAckB);
  seen.True("flash unchanged", h.B().Flash().Array() == flash);
  seen.Equal("RAM unchanged", h.B().Mem().PeekBytes(ram, 128), ram_before);
  const FlashStats after = h.B().Flash().Stats();
  seen.Equal("flash operations", static_cast<long long>(after.words_programmed + after.pages_programmed +
                                                         after.sector_erases + after.chip_erases),
             static_cast<long long>(before.words_programmed + before.pages_programmed + before.sector_erases +
                                    before.chip_erases));
}

inline void EraseSector(int variant, BoardKind kind, Seen& seen) {
  MonitorHost h(variant, kind);
  const Bytes before = h.B().Mem().PeekBytes(0x40FFFE, 4);
  seen.Equal("reply", h.Exchange(Frame(0x83, Addr(0x404011)), kSec), kAckB);
  seen.Equal("sector start", h.B().Mem().PeekBytes(0x404000, 2), Bytes{0xFF, 0xFF});
  seen.Equal("sector end", h.B().Mem().PeekBytes(0x405FFE, 2), Bytes{0xFF, 0xFF});
  seen.Equal("next sectors kept", h.B().Mem().PeekBytes(0x40FFFE, 4), before);
  seen.Equal("sector erases", static_cast<long long>(h.B().Flash().Stats().sector_erases), 1);
}

// ACK at once, ACK again when the erase has ended; image C keeps 0x406000-0x41FFFF.
inline void EraseFlash(int variant, BoardKind kind, Seen& seen) {
  const double seconds = variant == 5 ? 16 * 0.7 : variant == 8 ? 12.0 : 11 * 0.7;
  const std::uint32_t kept_from = variant == 5 ? 0x406000 : 0;
  const std::uint32_t kept_to = variant == 5 ? 0x420000 : 0;
  MonitorHost h(variant, kind);
  h.Wait(500 * kMs);  // image E's EEPROM step
  const Bytes kept = h.B().Mem().PeekBytes(kept_from, kept_to - kept_from);
  h.P().PurgeRx();
  h.Send(Frame(0x8F));
  const Micros sent = h.Now();
  seen.Equal("first ack", h.Collect(10 * kMs), kAckB);
  seen.Equal("quiet while erasing", h.Collect(static_cast<Micros>(seconds * 1e6) - 100 * kMs), {});
  seen.Equal("second ack", h.Collect(200 * kMs), kAckB);
  seen.Near("erase time", Seconds(h.Now() - sent), seconds, 0.15);
  const FlashChip& f = h.B().Flash();
  long long not_erased = 0;
  for (std::uint32_t i = 0; i < f.Size(); ++i) {
    const std::uint32_t a = 0x400000 + i;
    if (a >= kept_from && a < kept_to) continue;
    not_erased += f.Array()[i] != 0xFF;
  }
  seen.Equal("bytes not erased", not_erased, 0);
  seen.True("kept sectors kept", h.B().Mem().PeekBytes(kept_from, kept_to - kept_from) == kept);
}

// CmdFlashCrc: the CRC-32 of flash bytes in a data reply frame, in the time
// the CPU takes; refused (NAK) for a count of 0 or above 64 KB and outside the area.
inline void FlashCrc(int variant, BoardKind kind, Seen& seen) {
  MonitorHost h(variant, kind);
  const auto areas = FlashAreas(variant);
  const std::uint32_t first = areas.back().first;
  const std::uint32_t first_end = areas.front().second;
  const std::uint32_t last_end = areas.back().second;
  const std::string check = "123456789";
  h.B().Mem().Poke(first + 0x10, Bytes(check.begin(), check.end()));
  h.Wait(500 * kMs);  // image E's EEPROM step
  Micros took = 0;
  seen.Equal("check value", TimedExchange(h, CrcFrame(first + 0x10, 9), kSec, took),
             ReplyFrame(0x92, Be32(0xCBF43926)));
  // The first CRC command makes the table (about 5.2 ms) before its reply's 10 characters.
  seen.Near("first CRC time", Seconds(took), 0.0052 + 10 * 10 / 9600.0, 0.0005);
  for (std::uint32_t from : {first, last_end - 0x10000}) {
    const Bytes bytes = h.B().Mem().PeekBytes(from, 0x10000);
    seen.Equal("64 KB", TimedExchange(h, CrcFrame(from, 0x10000), kSec, took),
               ReplyFrame(0x92, Be32(Crc32(bytes.data(), bytes.size()))));
    // 26 bytes of code a byte at 120 ns, then the reply's 10 characters at 9600 baud.
    seen.Near("64 KB time", Seconds(took), 0.2045 + 10 * 10 / 9600.0, 0.005);
  }
  const std::vector<std::pair<std::string, Bytes>> refused = {
      {"count 0", CrcFrame(first, 0)},
      {"count above 64 KB", CrcFrame(first, 0x10001)},
      {"across the area's end", CrcFrame(first_end - 0x100, 0x200)},
      {"past the area", CrcFrame(last_end, 4)},
      {"in RAM", CrcFrame(FreeRam(variant), 4)},
      {"wrapping the address space", CrcFrame(0xFFFFFFF0, 0x20)},
  };
  for (const auto& [what, frame] : refused) seen.Equal(what, h.Exchange(frame), kNakB);
  if (variant == 5) seen.Equal("in the kept sectors", h.Exchange(CrcFrame(0x410000, 4)), kNakB);
  seen.Equal("probe after", h.Exchange(kProbe), kAckB);
}

// Image E clears parts of the serial EEPROM before it serves frames.
inline void EepromStep(int variant, BoardKind kind, Seen& seen) {
  struct Step {
    std::uint16_t n, m;
    std::vector<int> cleared;  // word addresses
  };
  const Step steps[] = {{12, 0xF0, {4, 5, 6, 7, 8, 9, 10, 120, 121, 122, 123, 124, 125, 126, 127}},
                        {1, 0xFC, {126, 127}},
                        {26, 0xF0, {}},
                        {12, 4097, {}}};
  for (const Step& s : steps) {
    BoardOptions o = MonitorBoard(variant, kind);
    o.eeprom.assign(1024, 0x1234);
    o.eeprom[0] = s.n;
    o.eeprom[3] = s.m;
    MonitorHost h(o);
    const Micros started = h.Now();
    const std::string label = "n " + std::to_string(s.n) + " m " + std::to_string(s.m);
    // A probe sent at once waits in the ring until the EEPROM step is over.
    seen.Equal(label + ": probe", h.Exchange(kProbe, 2 * kSec), kAckB);
    seen.True(label + ": step takes its writes' time",
              h.Now() - started >= static_cast<Micros>(s.cleared.size() * 5 * kMs));
    std::vector<int> cleared;
    const std::vector<std::uint16_t>& w = h.B().Eeprom()->Words();
    for (int i = 0; i < static_cast<int>(w.size()); ++i) {
      if (w[static_cast<std::size_t>(i)] == 0xFFFF) cleared.push_back(i);
    }
    seen.True(label + ": cleared words", cleared == s.cleared);
  }
}

// CmdWriteMem over the monitor's own code: the CPU runs into what was
// written (here ILLEGAL over its interrupt entry) and stops; nothing answers.
inline void WriteOverOwnCode(int variant, BoardKind kind, Seen& seen) {
  MonitorHost h(variant, kind);
  Bytes illegal;
  for (int i = 0; i < 120; ++i) illegal.insert(illegal.end(), {0x4A, 0xFC});
  seen.Equal("reply", h.Exchange(Frame(0x81, Addr(FindVariant(variant)->run_address, illegal))), {});
  seen.Equal("probe after", h.Exchange(kProbe), {});
  CpuMonitor68k* cpu = h.Cpu();
  seen.True("CPU stopped", cpu != nullptr && cpu->Halted());
}


// ---- CmdStreamPacked (images C, D and E) ----

constexpr std::uint8_t kCredit = 0x11;

inline Bytes PackedFrame(std::uint32_t a, std::uint32_t count) {
  Bytes payload = Be32(count);
  for (std::uint8_t b : Be32(a)) payload.push_back(b);
  return Frame(0x8E, payload);
}

// The header frame, then, once it is acknowledged, the blocks as a host
// sends them: block i + 2 only after the credit of block i. What the monitor
// sent, through its end answer (or up to 3 s of silence); `end`: when the
// last byte came.
inline Bytes PackedExchange(SimHost& h, std::uint32_t a, std::uint32_t count, const PackedBlocks& blocks,
                            Micros* end = nullptr) {
  h.P().PurgeRx();
  h.Send(PackedFrame(a, count));
  Bytes got;
  std::size_t sent = 0;
  std::size_t credits = 0;
  for (;;) {
    if (!got.empty()) {
      while (sent < blocks.size() && sent < credits + 2) h.Send(blocks[sent++]);
    }
    std::uint8_t b = 0;
    const Micros deadline = h.Now() + 3 * kSec;
    while (h.P().PortRead(&b, 1) == 0) {
      if (!h.P().WaitInput(deadline)) return got;
    }
    got.push_back(b);
    if (end != nullptr) *end = h.Now();
    if (got.size() == 1 && b != kAckB[0]) return got;  // refused
    if (got.size() > 1 && b != kCredit) return got;    // the end answer
    if (got.size() > 1) ++credits;
  }
}

// The reply of a stream of `credits` blocks: ACK, the credits, the end answer.
inline Bytes PackedReply(std::size_t credits, std::uint8_t end) {
  Bytes r = kAckB;
  r.insert(r.end(), credits, kCredit);
  r.push_back(end);
  return r;
}

// n bytes in parts of 1 KB: text, erased words, noise, a counting pattern.
inline Bytes PackedData(std::size_t n, std::uint32_t seed) {
  const char text[] = "ZOZUZE packs the ROM in blocks. ";
  Bytes d(n);
  std::uint32_t x = seed;
  for (std::size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    switch ((i / 1024 + seed) % 4) {
      case 0: d[i] = static_cast<std::uint8_t>(text[i % (sizeof text - 1)]); break;
      case 1: d[i] = 0xFF; break;
      case 2: d[i] = static_cast<std::uint8_t>(x >> 16); break;
      default: d[i] = static_cast<std::uint8_t>(i & 0x3F); break;
    }
  }
  return d;
}

inline Bytes Noise(std::size_t n, std::uint32_t seed) {
  Bytes d(n);
  for (std::uint8_t& b : d) {
    seed = seed * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>(seed >> 16);
  }
  return d;
}

inline long long WordsToProgram(const Bytes& d) {
  long long n = 0;
  for (std::size_t i = 0; i + 1 < d.size(); i += 2) n += d[i] != 0xFF || d[i + 1] != 0xFF;
  return n;
}

// The monitor at the rate the loader streams at.
inline void At38400(MonitorHost& h) {
  h.Exchange(Frame(0x86, {0x0C}));
  h.Line(38400);
}

// Good streams: compressed and stored blocks, a short last block, a range
// over a sector boundary; then a one-word stream and an all-erased one.
inline void PackedStreams(int variant, BoardKind kind, Seen& seen) {
  MonitorHost h(variant, kind, true);
  At38400(h);
  const std::uint32_t a = FlashAreas(variant).back().first + 0xF000;  // the next sector starts at + 0x10000
  Bytes data = PackedData(2 * kPackedBlock, 1);
  const Bytes noise = Noise(kPackedBlock, 7);
  data.insert(data.end(), noise.begin(), noise.end());
  const Bytes tail = PackedData(1234, 2);
  data.insert(data.end(), tail.begin(), tail.end());
  const PackedBlocks blocks = PackRange(data);
  seen.True("blocks: compressed, compressed, stored, compressed",
            !IsStored(blocks[0]) && !IsStored(blocks[1]) && IsStored(blocks[2]) && !IsStored(blocks[3]));
  const auto count = static_cast<std::uint32_t>(data.size());
  std::size_t body = 0;
  for (const Bytes& block : blocks) body += block.size();
  const Micros start = h.Now();
  Micros end = 0;
  seen.Equal("replies", PackedExchange(h, a, count, blocks, &end), PackedReply(4, kAckB[0]));
  // The monitor decodes and programs while the next blocks come: the stream
  // takes the wire's time and the last block's work.
  const double wire = static_cast<double>(14 + body + 6) * 10 / 38400;
  seen.True("stream within its wire time + 0.1 s", Seconds(end - start) < wire + 0.1);
  seen.True("stream not before its wire time", Seconds(end - start) > wire);
  seen.Equal("flash holds the range", h.B().Mem().PeekBytes(a, count), data);
  seen.Equal("before the range", h.B().Mem().PeekBytes(a - 2, 2), Bytes{0xFF, 0xFF});
  seen.Equal("after the range", h.B().Mem().PeekBytes(a + count, 2), Bytes{0xFF, 0xFF});
  seen.Equal("words programmed", static_cast<long long>(h.B().Flash().Stats().words_programmed),
             WordsToProgram(data));
  const std::uint32_t b = a + count + 0x100;
  seen.Equal("one word", PackedExchange(h, b, 2, PackRange({0x12, 0x34})), PackedReply(1, kAckB[0]));
  seen.Equal("one word lands", h.B().Mem().PeekBytes(b, 2), Bytes{0x12, 0x34});
  const long long words = static_cast<long long>(h.B().Flash().Stats().words_programmed);
  seen.Equal("erased block", PackedExchange(h, b + 2, 600, PackRange(Bytes(600, 0xFF))), PackedReply(1, kAckB[0]));
  seen.Equal("erased block programs nothing", static_cast<long long>(h.B().Flash().Stats().words_programmed), words);
  seen.Equal("probe after", h.Exchange(kProbe), kAckB);
  seen.Equal("frame after", h.Exchange(Frame(0x80, Addr(b, {2}))), ReplyFrame(0x92, {0x12, 0x34}));
}

// Streams that go wrong: each ends in NAK (after the line has been silent),
// programs no more than the blocks before the fault, and leaves the monitor
// serving frames.
inline void PackedFaults(int variant, BoardKind kind, Seen& seen) {
  const std::uint32_t base = FlashAreas(variant).back().first + 0x20000;
  const Bytes first = PackedData(kPackedBlock, 3);
  const Bytes second = PackedData(kPackedBlock, 4);
  const Bytes stored = Noise(kPackedBlock, 9);
  Bytes three = first;  // compressed, compressed, stored
  three.insert(three.end(), second.begin(), second.end());
  three.insert(three.end(), stored.begin(), stored.end());
  const PackedBlocks good = PackRange(three);
  // A compressed block whose payload stops inside its last sequence.
  PackedBlocks cut = good;
  cut[0].resize(cut[0].size() - 3);
  const auto cut_len = static_cast<std::uint16_t>(cut[0].size() - 2);
  cut[0][0] = static_cast<std::uint8_t>(cut_len >> 8);
  cut[0][1] = static_cast<std::uint8_t>(cut_len & 0xFF);
  // Four literals, then a match 5 bytes back.
  PackedBlocks before_start = good;
  before_start[0] = PackedHeader(20);
  for (std::uint8_t b : Bytes{0x40, 'Z', 'O', 'Z', 'U', 0x05, 0x00}) before_start[0].push_back(b);
  before_start[0].resize(22, 0x00);
  PackedBlocks wrong_stored = good;
  wrong_stored[0] = PackedHeader(static_cast<std::uint16_t>(kPackedStored | (kPackedBlock - 2)));
  wrong_stored[0].insert(wrong_stored[0].end(), first.begin(), first.end() - 2);
  PackedBlocks not_shorter = good;
  not_shorter[0] = PackedHeader(static_cast<std::uint16_t>(kPackedBlock));
  not_shorter[0].insert(not_shorter[0].end(), first.begin(), first.end());
  // A good LZ4 block of 4094 bytes where 4096 are due.
  PackedBlocks short_decode = good;
  short_decode[0] = PackRange(Bytes(first.begin(), first.end() - 2))[0];
  PackedBlocks silent_mid = {good[0], Bytes(good[1].begin(), good[1].begin() + 10)};
  PackedBlocks beyond = {good[0], {0x00}};
  struct Row {
    const char* what;
    std::uint32_t count;
    PackedBlocks blocks;
    std::size_t credits;
    std::uint32_t programmed;  // bytes of the range programmed before the fault
    bool not_erased;           // a word of the second block holds 0x0000 before
  };
  const auto k = kPackedBlock;
  const Row rows[] = {
      {"cut short", 3 * k, {good[0], good[1]}, 2, 2 * k, false},
      {"silent mid-block", 3 * k, silent_mid, 1, k, false},
      {"corrupt block", 3 * k, cut, 0, 0, false},
      {"match before the block's start", 3 * k, before_start, 0, 0, false},
      {"stored header with the wrong length", 3 * k, wrong_stored, 0, 0, false},
      {"compressed header not shorter", 3 * k, not_shorter, 0, 0, false},
      {"block decodes short", 3 * k, short_decode, 0, 0, false},
      {"bytes beyond the range", k, beyond, 0, k, false},
      {"word not erased", 3 * k, good, 2, k + 0x100, true},
  };
  MonitorHost h(variant, kind, true);
  At38400(h);
  std::uint32_t a = base;
  for (const Row& r : rows) {
    const std::string what = r.what;
    if (r.not_erased) h.B().Mem().Poke(a + k + 0x100, {0x00, 0x00});
    const Bytes before = h.B().Mem().PeekBytes(a, r.count);
    seen.Equal(what + ": replies", PackedExchange(h, a, r.count, r.blocks), PackedReply(r.credits, kNakB[0]));
    Bytes want = before;
    std::copy(three.begin(), three.begin() + r.programmed, want.begin());
    seen.True(what + ": programmed only before the fault", h.B().Mem().PeekBytes(a, r.count) == want);
    seen.Equal(what + ": probe after", h.Exchange(kProbe), kAckB);
    a += 0x4000;
  }
  // A line silent from the start: NAK once the monitor has waited its time.
  Micros end = 0;
  const Micros sent = h.Now();
  seen.Equal("silent: replies", PackedExchange(h, a, 2, {}, &end), PackedReply(0, kNakB[0]));
  seen.Near("silent: NAK after", Seconds(end - sent), 15 * 10 / 38400.0 + Seconds(kMonitor68kPackedSilence / 1000),
            0.003);
  seen.Equal("frame after", h.Exchange(Frame(0x80, Addr(a, {2}))), ReplyFrame(0x92, {0xFF, 0xFF}));
}

// Headers refused at once: not whole words of one flash area. Image F drops the code.
inline void PackedRefusals(int variant, BoardKind kind, Seen& seen) {
  MonitorHost h(variant, kind, true);
  const auto areas = FlashAreas(variant);
  const std::uint32_t from = areas.back().first;
  const std::uint32_t to = areas.front().second;
  const Bytes want = variant == 8 ? Bytes{} : kNakB;
  const std::vector<std::pair<std::string, Bytes>> refused = {
      {"count 0", PackedFrame(from, 0)},
      {"odd count", PackedFrame(from, 3)},
      {"odd address", PackedFrame(from + 1, 2)},
      {"across the area's end", PackedFrame(to - 2, 4)},
      {"in RAM", PackedFrame(FreeRam(variant), 2)},
      {"wrapping the address space", PackedFrame(0xFFFFFFFE, 4)},
  };
  for (const auto& [what, frame] : refused) seen.Equal(what, h.Exchange(frame), want);
  seen.Equal("too short", h.Exchange(Frame(0x8E, Be32(2))), {});
  seen.Equal("probe after", h.Exchange(kProbe), kAckB);
  seen.Equal("words programmed", static_cast<long long>(h.B().Flash().Stats().words_programmed), 0);
}

const std::vector<int> kAll{1, 2, 5, 8};
const std::vector<int> kAmd{1, 2, 5};

}  // namespace cases68k

inline const std::vector<MonitorCase>& MonitorCases68k() {
  using namespace cases68k;
  static const std::vector<MonitorCase> table = {
      {"frames_and_silence", kAll, false, FramesAndSilence},
      {"byte_time_out", kAll, false, ByteTimeOut},
      {"set_baud", kAll, false, SetBaud},
      {"long_replies", kAll, false, LongReplies},
      {"channel_b", {2}, false, FramesOnChannelB},
      {"write_flash_odd_and_even", kAmd, false, WriteFlashOddAndEven},
      {"write_flash_nak_at_failed_word", kAmd, false, WriteFlashNaksAtTheFirstFailedWord},
      {"page_program", {8}, false, ImageFProgramsPages},
      {"refusals", kAll, false, RefusalsOutsideTheFlashArea},
      {"erase_sector", kAmd, false, EraseSector},
      {"erase_flash", kAll, false, EraseFlash},
      {"flash_crc", kAll, false, FlashCrc},
      {"eeprom_step", {1}, false, EepromStep},
      {"write_over_own_code", {2}, true, WriteOverOwnCode},
      {"packed_streams", kAmd, false, PackedStreams},
      {"packed_faults", kAmd, false, PackedFaults},
      {"packed_refusals", kAll, false, PackedRefusals},
  };
  return table;
}

}  // namespace zz::sim::testing
