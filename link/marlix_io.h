// SPDX-License-Identifier: GPL-2.0-or-later
// MarlixIO: the link to the target board: the packet link (the frame, its
// acknowledgement and the probe) and the target commands. The register
// writes and the variant-10 erase are faces over the CPU families
// (link/family_m68k.h, link/family_s1c33.h).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>

#include "link/link_command.h"
#include "link/port/serial_io.h"

namespace zz {

constexpr std::uint8_t kStx = 0x02;
constexpr std::uint8_t kEtx = 0x03;
constexpr std::uint8_t kAck = 0x06;
constexpr std::uint8_t kNak = 0x15;
constexpr std::array<std::uint8_t, 4> kProbeBytes = {0x05, 0x0A, 0x14, 0x28};

constexpr int kPacketBufferSize = 260;
constexpr int kMaxPayload = 249;
// Data bytes one write frame carries: 4 address bytes + 245 = 249.
constexpr int kMaxChunk = 245;

// WriteBlock results beyond 0 and -1: every chunk was answered, but the
// target refused (NAK) at least one.
constexpr int kBlockRefused = -2;

// WaitAck results.
constexpr int kGotAck = 1;
constexpr int kGotNak = 10;
constexpr int kGotNothing = 0;

// The timing of one exchange: attempts, the pause before each send, the
// acknowledgement waits per attempt and the pause before each wait.
struct ExchangeTiming {
  int attempts;
  int pause_ms;
  int waits;
  int wait_pause_ms;
};

// What an answer is waited for where each wait is bounded by its work (the
// command line): the frame's characters and the answer's at the line's rate,
// the chip's programming of the bytes a flash write carries, the board's
// reply time with a margin; a sending whose answer has not come by then is
// lost, and the frame goes again. A sector erase waits for the chip's
// longest sector erase and the reply time.
struct AnswerWork {
  int program_unit = 2;         // bytes the chip programs at a time (a word, a page)
  Micros program_per_unit = 0;  // the chip's longest program of one unit
  Micros reply = 0;             // the board's reply time, with a margin
  Micros sector_erase = 0;      // the chip's longest sector erase
};

// Completes a frame in `buffer` (code at 2, length at 3, payload from 4):
// STX, 0, checksum, ETX. Returns the frame length L + 6.
int CompleteFrame(std::uint8_t* buffer);

class MarlixIO : public SerialIO {
 public:
  static constexpr int kProbeAttempts = 5;
  static constexpr int kProbeTenths = 2;
  // Each acknowledgement wait of an exchange.
  static constexpr int kAckWaitTenths = 2;
  // What ProbeAtBaud gives for a silent target: a speed never used.
  static constexpr std::uint32_t kSilentBaud = 300;
  // Sendings of one block frame. Five, as many as a frame nobody answers has
  // always had, so a silent board is given up as soon as before; a NAK costs
  // only the frame's time, and a monitor that refuses a chunk five times
  // running (a word that will not program, an address outside its flash)
  // will not take it on a sixth.
  static constexpr int kBlockAttempts = 5;
  // The longest one sector erase may take: twice the slowest the AMD-type
  // chips of these boards are rated for (8 s for a 64 KB sector).
  static constexpr int kSectorEraseTenths = 160;
  // The rate difference between the two ends a UART receives through.
  static constexpr double kRateTolerance = 0.03;
  // Exchange timings of the block writes and of CmdSetBaud; the pause of
  // ProbeAtBaud before its probe.
  static constexpr ExchangeTiming kWriteTiming{kBlockAttempts, 10, 5, 0};
  static constexpr ExchangeTiming kSetBaudTiming{5, 10, 1, 0};
  static constexpr int kProbeAtBaudPauseMs = 100;
  static constexpr int kRunAtPauseBeforeMs = 10;
  static constexpr int kRunAtPauseAfterMs = 75;
  static constexpr int kSetBaudGiveUpTenths = 2;
  // SwitchBaudConfirmed: the host's line changes this long after the
  // command's characters have had their time on the wire.
  static constexpr int kSwitchMarginMs = 10;

  // The longest each exchange takes with a silent target (`frame_chars`:
  // the frame's length): every attempt's pause, write and waits. Each wait
  // lasts its WaitAck or the link's ReadTimeout, whichever is longer
  // (`read_timeout_tenths`: 1 s after an erase).
  static Micros ExchangeBound(const ExchangeTiming& timing, int frame_chars, int read_timeout_tenths = 0);
  static Micros ProbeBound();
  static Micros ProbeAtBaudBound() { return kProbeAtBaudPauseMs * kMicrosPerMilli + ProbeBound(); }
  // The longest a write of `chars` characters may take (the port's bound).
  static Micros WriteBound(int chars);
  // How long one sending of a frame of `frame_chars` characters that
  // programs `program_bytes` bytes of flash (0: none) waits for its answer
  // by `work`, at `char_micros` a character.
  static Micros AnswerWait(const AnswerWork& work, double char_micros, int frame_chars, int program_bytes);
  // The longest a block frame's sendings take with a silent target when
  // each waits by `work`.
  static Micros BlockBound(const AnswerWork& work, double char_micros, int frame_chars, int program_bytes);

  MarlixIO(Port& port, int portIndex, std::uint32_t regBase = 0, std::uint32_t scratchAddr = 0);
  MarlixIO(Port& port, const std::string& portName, std::uint32_t regBase = 0, std::uint32_t scratchAddr = 0);
  ~MarlixIO() override = default;

  // Completes the frame in `buffer` and writes it; L + 6, or 0 on failure.
  int SendPacket(std::uint8_t* buffer);
  // 1 for ACK, 10 for NAK, 0 when neither came within `tenths`. An ACK or
  // NAK that reached the host before `not_before` answers something else
  // (a byte of the frame itself, taken by a board hunting for a frame): it
  // is dropped and the wait goes on.
  int WaitAck(int tenths, Micros not_before = 0);
  // The same until the clock reaches `deadline`, whatever the read time-out.
  int WaitAckUntil(Micros deadline, Micros not_before = 0);
  // The earliest moment an answer to a frame of `bytes` bytes, written from
  // `sent_at` on, can be whole at the host: the frame's bytes and the
  // answer's own character at the line's rate and format, less the rate
  // difference a UART takes.
  Micros EarliestAnswer(Micros sent_at, int bytes) const;
  int ProbeOnce(int tenths);
  // Up to five probes; 1 at the first ACK or NAK, 0 when all were silent.
  int Probe();

  // Target commands. Results: 0, or -1 when a chunk got no answer at all;
  // WriteBlock also gives kBlockRefused when the target answered every chunk
  // but refused one (the chunks after it are still sent). `on_refused`
  // (optional) learns the address and length of each refused chunk. A
  // chunk answered by NAK or by nothing is sent again, up to
  // kBlockAttempts times in all: a chunk passed over would be a hole.
  using RefusedFn = std::function<void(std::uint32_t address, int length)>;
  int WriteBlock(std::uint32_t address, int count, const void* source, int width, LinkCommand command,
                 const RefusedFn& on_refused = {});
  int WriteMem(std::uint32_t address, int count, const void* source, int width);
  int WriteFlash(std::uint32_t address, int count, const void* source, int width, const RefusedFn& on_refused = {});
  int WriteFlashAlt(std::uint32_t address, int count, const void* source, int width,
                    const RefusedFn& on_refused = {});
  int RunAt(std::uint32_t address);
  int SetTargetBaud(std::uint32_t baud);
  // CmdSetBaud to a monitor that switches before it answers: once each
  // sending has had its time on the wire, the host goes to `baud`
  // (SetHostBaud) and probes there, where an answer (the command's own ACK
  // or the probe's) can be heard. 0 once something answered at `baud`, the
  // host left there; after five sendings unanswered there the host is back
  // on the line it had, and as SetTargetBaud it waits 0.2 s and gives -1.
  int SwitchBaudConfirmed(std::uint32_t baud);
  // The longest SwitchBaudConfirmed takes with a silent target.
  static Micros SwitchBaudConfirmedBound();
  int SetHostBaud(std::uint32_t baud);
  std::uint32_t ProbeAtBaud(std::uint32_t baud);
  int WriteReg16(std::uint32_t reg, std::uint32_t scratch, std::uint16_t value);
  int WriteRegPair(std::int8_t n, std::uint32_t base, std::uint32_t mask);
  int WriteRegQuad(std::int8_t n, std::uint32_t base, std::uint32_t option);
  int WriteRegWord(std::int8_t n, std::uint16_t value);
  // Erases the flash sector holding `address` (CmdEraseSector, or the
  // monitor's own `command` for one sector): 0 when the monitor answered
  // ACK, -1 for NAK or no answer within kSectorEraseTenths.
  int EraseSector(std::uint32_t address, LinkCommand command = LinkCommand::kEraseSector);
  // Flash erase commands of variant 10 (0 or -1).
  int EraseSetup();
  int EraseFlash10();

  std::uint8_t* PacketBuffer() { return packet_.data(); }
  std::uint32_t RegBase() const { return reg_base_; }
  std::uint32_t ScratchAddr() const { return scratch_addr_; }

  // The command code and payload length of the frame in the packet buffer.
  void SetHeader(LinkCommand command, int length);
  // One exchange of the frame in the packet buffer: up to `attempts` times
  // flush, pause, send, then up to `waits` WaitAck (2) each after
  // `wait_pause_ms`. Returns the first ACK/NAK result, or 0 when nothing
  // answered.
  int Exchange(const ExchangeTiming& timing);

  // Where set, block frames and a stream's header and end wait for their
  // answers by their work (see AnswerWork), and a sector erase waits for the
  // chip; without, they wait as the exchange timings say.
  void SetAnswerWork(const std::optional<AnswerWork>& work) { answer_work_ = work; }
  const std::optional<AnswerWork>& GetAnswerWork() const { return answer_work_; }
  // `chars` characters at the line's present rate and format.
  Micros WireMicros(int chars) const;
  // Exchange of a frame whose answer follows its work: with answer work each
  // sending waits once, for AnswerWait of the frame (`program_bytes` of
  // flash), instead of the timing's waits.
  int ExchangeByWork(const ExchangeTiming& timing, int program_bytes = 0);

  // Block frames sent again since the link was made (NAK or no answer).
  int ResentFrames() const { return resent_frames_; }
  // Answers dropped because they came before their frame could be whole at
  // the board.
  int EarlyAnswers() const { return early_answers_; }

 private:
  // One sending of the frame in the packet buffer and the waits for its
  // answer (by work where the link has answer work and `program_bytes` is
  // not negative); the first ACK/NAK result, or 0.
  int Attempt(const ExchangeTiming& timing, int program_bytes = -1);
  // An ACK or NAK byte taken from the line at `at`: kGotAck or kGotNak, or
  // kGotNothing when it came before `not_before` (noted and dropped).
  int TakeAnswer(std::uint8_t b, Micros not_before);
  // The block frame in the packet buffer, sent again on NAK or silence
  // (kBlockAttempts in all); the last attempt's result.
  int SendBlockFrame();

  std::array<std::uint8_t, kPacketBufferSize> packet_{};
  std::uint32_t reg_base_;
  std::uint32_t scratch_addr_;
  int resent_frames_ = 0;
  int early_answers_ = 0;
  std::optional<AnswerWork> answer_work_;
};

}  // namespace zz

namespace zz {
// WriteMem of one byte on a link.
int WriteRegByte(MarlixIO& link, std::uint32_t address, std::uint8_t value);
}  // namespace zz
