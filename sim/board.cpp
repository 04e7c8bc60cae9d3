// SPDX-License-Identifier: GPL-2.0-or-later
#include "sim/board.h"

#include <algorithm>
#include <cstdio>

#include "sim/frame.h"

namespace zz::sim {
namespace {

// Simulates a board in virtual time: memory, flash, serial channels and the one program that runs.
// AdvanceTo drives it, handing over received characters and scheduled events in time order, with
// events at the same time in the order they were scheduled. Programs are exchanged through Switch,
// which raises the generation so that events of the earlier program lapse. A program switched out
// stays in retired_ until the loop comes round, since it may still be executing. Reset goes back
// to the memory saved by the constructor.
bool Later(const auto& a, const auto& b) { return a.t != b.t ? a.t > b.t : a.seq > b.seq; }

// A `timing` that is given replaces the whole set, so the times adjusted below for a model count
// only without one.
std::unique_ptr<FlashChip> MakeFlash(FlashModel model, const std::optional<FlashTiming>& timing) {
  FlashTiming t;
  switch (model) {
    case FlashModel::kAmd512Bottom68k:
      return std::make_unique<AmdFlash>("AMD-type 512 KB x16", BottomBootSectors(0x80000), true, timing.value_or(t),
                                        AmdCommandSet{0x5555, 0x2AAA, 0x7FF, 0});
    case FlashModel::kAmd1MBottom68k:
      return std::make_unique<AmdFlash>("AMD-type 1 MB x16", BottomBootSectors(0x100000), true, timing.value_or(t),
                                        AmdCommandSet{0x5555, 0x2AAA, 0x7FF, 0});
    case FlashModel::kPage2M:
      t.chip_erase = 12 * kNanosPerSecond;
      return std::make_unique<PageFlash>("page-program 2 MB x16", 0x200000, true, timing.value_or(t), 0x5555, 0x2AAA,
                                         0x7FFF);
    case FlashModel::kAmd512BottomS1c33:
      return std::make_unique<AmdFlash>("AMD-type 512 KB x16", BottomBootSectors(0x80000), false, timing.value_or(t),
                                        AmdCommandSet{0x555, 0x2AA, 0x7FF, 0});
    case FlashModel::kUniform256:
      t.program_word = 20 * kNanosPerMicro;
      t.sector_erase = 25 * kNanosPerMilli;
      t.block_erase = 25 * kNanosPerMilli;
      t.chip_erase = 100 * kNanosPerMilli;
      return std::make_unique<AmdFlash>("4 KB-sector 256 KB x16", UniformSectors(0x40000, 0x1000), false,
                                        timing.value_or(t), AmdCommandSet{0x5555, 0x2AAA, 0x7FFF, 0x10000});
  }
  return nullptr;
}

// The serial EEPROM of a configured variant-1 board: a count of 12 at word
// 0, a table offset of 0xF0 at word 3, data elsewhere.
std::vector<std::uint16_t> ConfiguredEeprom(std::size_t words) {
  std::vector<std::uint16_t> w(words);
  // Each word shows its own index: word 5 holds 0x1005. The two fixed words need room for at least
  // 4.
  for (std::size_t i = 0; i < words; ++i) w[i] = static_cast<std::uint16_t>(0x1000 + i);
  w[0] = 12;
  w[3] = 0x00F0;
  return w;
}

}  // namespace

// An unknown variant falls back to variant 9, and options_.variant is corrected to match. Old
// firmware and resident code are put in before the save, so Reset brings them back; PowerUp comes
// after it, so what the started program writes is not part of the saved state.
Board::Board(const BoardOptions& options, Nanos start)
    : options_(options),
      spec_(FindVariant(options.variant) != nullptr ? FindVariant(options.variant) : FindVariant(9)),
      now_(start),
      memory_(spec_->family == Family::k68k) {
  options_.variant = spec_->variant;
  if (spec_->low_ram_size != 0) memory_.AddRam(0, spec_->low_ram_size);
  memory_.AddRam(spec_->ram_base, spec_->ram_size);
  memory_.AttachFlash(spec_->flash_base, MakeFlash(spec_->flash, options_.flash_timing));
  if (spec_->image == 'E') {
    eeprom_ = std::make_unique<SerialEeprom>();
    eeprom_->Words() = options_.eeprom.empty() ? ConfiguredEeprom(eeprom_->Words().size()) : options_.eeprom;
    // Fits given contents to the chip: short ones are filled up with 0xFFFF, long ones cut. With 6
    // address bits there would be 64 words.
    eeprom_->Words().resize(std::size_t{1} << eeprom_->AddressBits(), 0xFFFF);
    eeprom_power_up_ = *eeprom_;
  }
  if (options_.old_firmware) FillOldFirmware();
  if (options_.makers.resident) options_.makers.resident(*this);
  power_up_ = memory_.Save();
  PowerUp(start);
}

void Board::PowerUp(Nanos start) {
  const int channels = spec_->family == Family::k68k ? 2 : 1;
  channels_.clear();
  for (int i = 0; i < channels; ++i) channels_.push_back(std::make_unique<Channel>(i, trace_));
  for (auto& ch : channels_) {
    ch->ToBoard().RestartReceiver(start);
    ch->ToHost().RestartReceiver(start);
  }
  // Written before the program starts, so that it can find the word there.
  if (spec_->family == Family::kS1c33) memory_.Write16(0, options_.diag_power_up, start);
  switch (options_.start) {
    case StartIn::kFirmware:
      StartFirmware(start);
      break;
    case StartIn::kBootLoader:
      StartBootLoader(start);
      break;
    case StartIn::kMonitor:
      StartMonitor(start, options_.monitor_baud);
      break;
  }
}

void Board::Reset(Nanos start) {
  // The programs go first: what they scheduled refers to them.
  events_.clear();
  program_.reset();
  retired_.clear();
  // Generation 0 is kept for board events, which run whatever program is loaded.
  generation_ = 1;
  seq_ = 0;
  frames_ = 0;
  restarts_ = 0;
  mode_ = Mode::kStopped;
  faults_ = BoardFaults{};
  now_ = start;
  trace_.Clear();
  memory_.Restore(power_up_);
  if (eeprom_) *eeprom_ = *eeprom_power_up_;
  // Comes last, because it starts a program that needs the restored memory, EEPROM and clock.
  PowerUp(start);
}

Board::~Board() = default;

void Board::FillOldFirmware() {
  FlashChip& f = *memory_.Flash();
  // The same seed gives the same bytes, so a board's old contents can be repeated. The shifts
  // below would keep a state of 0 at 0, hence the variant number in its place.
  std::uint64_t x = options_.flash_seed != 0 ? options_.flash_seed : static_cast<std::uint64_t>(spec_->variant);
  for (std::uint8_t& b : f.MutableArray()) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    b = static_cast<std::uint8_t>(x >> 24);
  }
  if (spec_->family != Family::kS1c33) return;
  // A valid firmware header: summed magic over 256 words of the firmware.
  const std::uint32_t header = spec_->image == 'A' ? 0xC04000 : 0xC05000;
  const std::uint32_t start = header + 0x20;
  const std::uint32_t count = 256;
  // Summed after the fill, over the bytes just made. The header stores the complement, so sum and
  // stored word add up to 0xFFFFFFFF.
  const std::uint32_t sum = memory_.SumWords32(start, count);
  const std::uint32_t words[4] = {0xA5A55A5A, start, count, ~sum};
  std::vector<std::uint8_t> bytes;
  for (std::uint32_t w : words) {
    // Lowest byte first: the count 256 goes in as 00 01 00 00.
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(w >> (8 * i)));
  }
  memory_.Poke(header, bytes);
}

const char* Board::RunningName() const {
  if (mode_ == Mode::kStopped) return "stopped";
  return program_ ? program_->Name() : "none";
}

FlashChip& Board::Flash() {
  // Brings the chip up to the present first, so a program or erase that has ended by now shows.
  memory_.Flash()->Settle(now_);
  return *memory_.Flash();
}

Nanos Board::ByteTimeout() const {
  if (options_.cpu.byte_timeout != 0) return options_.cpu.byte_timeout;
  return spec_->family == Family::k68k ? 200 * kNanosPerMilli : 100 * kNanosPerMilli;
}

// `board_event` marks an event that outlives a change of program; others carry the present
// generation and are dropped if it has moved on. The heap compares with Later, which puts the
// earliest event at the front.
void Board::Schedule(Nanos t, std::function<void()> fn, bool board_event) {
  events_.push_back({t, ++seq_, board_event ? 0 : generation_, std::move(fn)});
  std::push_heap(events_.begin(), events_.end(), [](const Event& a, const Event& b) { return Later(a, b); });
}

Nanos Board::NextEventAt() const {
  Nanos next = events_.empty() ? kNever : events_.front().t;
  for (const auto& ch : channels_) next = std::min(next, ch->BoardNextReceiveAt());
  return next;
}

void Board::AdvanceTo(Nanos t) {
  memory_.Flash()->SetEraseFactor(faults_.erase_factor);
  for (;;) {
    // Between two steps no program is on the call stack, so those switched out can be destroyed
    // here. Doing it in Switch could destroy the very program that asked for the change.
    retired_.clear();
    const Nanos ev = events_.empty() ? kNever : events_.front().t;
    int best = -1;
    Nanos best_at = kNever;
    for (std::size_t i = 0; i < channels_.size(); ++i) {
      const Nanos at = channels_[i]->BoardNextReceiveAt();
      // Strictly less, so of two channels due at the same time the lower one goes first.
      if (at < best_at) {
        best_at = at;
        best = static_cast<int>(i);
      }
    }
    // A character goes first only when it is strictly earlier: at equal times the scheduled event
    // runs before it.
    if (best >= 0 && best_at <= t && best_at < ev) {
      if (const std::optional<RxChar> c = channels_[static_cast<std::size_t>(best)]->BoardReceive(best_at)) {
        now_ = std::max(now_, c->at);
        if (program_) program_->OnChar(best, *c);
        continue;
      }
    }
    if (ev <= t) {
      std::pop_heap(events_.begin(), events_.end(), [](const Event& a, const Event& b) { return Later(a, b); });
      // Taken out of the heap before it is called, because `fn` may schedule more and so
      // reallocate the vector.
      Event e = std::move(events_.back());
      events_.pop_back();
      // The clock does not run backwards: an event scheduled for a time already past runs at the
      // present one.
      now_ = std::max(now_, e.t);
      if (e.generation == 0 || e.generation == generation_) e.fn();
      continue;
    }
    break;
  }
  retired_.clear();
  now_ = std::max(now_, t);
  // An embedded program or erase that has ended shows in the array even when
  // nothing reads the chip any more (image F acknowledges a page before the
  // chip has programmed it).
  memory_.Flash()->Settle(now_);
}

// `program` is built before this call, so an event its constructor scheduled would carry the old
// generation and be dropped; scheduling belongs in Start. That is why Start comes last, after the
// new generation and mode are set.
void Board::Switch(Nanos t, Mode mode, std::unique_ptr<Program> program) {
  if (program_) retired_.push_back(std::move(program_));
  ++generation_;
  mode_ = mode;
  program_ = std::move(program);
  Note(t, std::string("runs: ") + program_->Name());
  if (mode == Mode::kBootLoader || mode == Mode::kMonitor) {
    // The firmware sets no stage, so the channels keep the one they had.
    for (auto& ch : channels_) ch->EnterStage(mode == Mode::kMonitor ? NoiseStage::kMonitor : NoiseStage::kBootLoader);
  }
  program_->Start(t);
}

void Board::StartFirmware(Nanos t) { Switch(t, Mode::kFirmware, options_.makers.firmware(*this)); }

void Board::StartBootLoader(Nanos t) { Switch(t, Mode::kBootLoader, options_.makers.boot_loader(*this)); }

void Board::StartMonitor(Nanos t, std::uint32_t baud) {
  Switch(t, Mode::kMonitor, options_.makers.monitor(*this, baud));
}

// Leaves no program behind: characters are still taken from the channels but reach nobody, and of
// the pending events only board events run.
void Board::StopAnswering(Nanos t) {
  if (program_) retired_.push_back(std::move(program_));
  ++generation_;
  mode_ = Mode::kStopped;
  Note(t, "stops answering");
}

Nanos Board::Send(int channel, Nanos t, const std::vector<std::uint8_t>& bytes) {
  Nanos end = t;
  // Each byte is handed over with the same `t`; the result is the end of the last one, or `t` when
  // there are none.
  for (std::uint8_t b : bytes) end = GetChannel(channel).BoardSend(t, b, Muted());
  return end;
}

Board::Verdict Board::AdmitFrame(Nanos t, std::uint8_t cmd) {
  ++frames_;
  // With stop_after_frames at 3, frames 1 to 3 get through and the fourth stops the board. Refused
  // frames count too, as the number goes up first.
  if (faults_.stop_after_frames != 0 && frames_ > faults_.stop_after_frames) {
    StopAnswering(t);
    return Verdict::kIgnore;
  }
  if (faults_.nak_frames.contains(frames_) || faults_.nak_codes.contains(cmd)) {
    char note[48];
    std::snprintf(note, sizeof note, "frame %llu (0x%02X): NAK (fault)", static_cast<unsigned long long>(frames_), cmd);
    Note(t, note);
    return Verdict::kNak;
  }
  return Verdict::kServe;
}

bool Board::ApplyRegisterStub(Nanos t, std::uint32_t a) {
  // MOVEA.L #reg,A0; MOVEA.L #scratch,A1; MOVE.W (A1),(A0); RTS
  const std::vector<std::uint8_t> code = memory_.PeekBytes(a, 16);
  if (code[0] != 0x20 || code[1] != 0x7C || code[6] != 0x22 || code[7] != 0x7C || code[12] != 0x30 ||
      code[13] != 0x91 || code[14] != 0x4E || code[15] != 0x75) {
    return false;
  }
  const std::uint32_t reg = BigEndian32(code.data() + 2);
  const std::uint32_t scratch = BigEndian32(code.data() + 8);
  const std::uint16_t value = memory_.Peek16(scratch);
  memory_.Write16(reg, value, t);
  char note[64];
  std::snprintf(note, sizeof note, "register 0x%06X = 0x%04X", reg, value);
  Note(t, note);
  return true;
}

// True when the called code returns to its caller. False when another program has taken over: the
// caller is then retired and its pending events lapse.
bool Board::RunCode(Nanos t, std::uint32_t address, bool from_boot_loader) {
  char note[80];
  if (address == spec_->run_address) {
    // The variant-10 boot loader leaves the start-rate word at 1 for image B.
    if (from_boot_loader && spec_->variant == 10) memory_.Write16(2, 1, t);
    std::snprintf(note, sizeof note, "call 0x%06X: monitor image %c starts", address, spec_->image);
    Note(t, note);
    StartMonitor(t);
    return false;
  }
  if (spec_->family == Family::k68k && ApplyRegisterStub(t, address)) return true;
  if (address == spec_->restart_address) {
    ++restarts_;
    std::snprintf(note, sizeof note, "call 0x%06X: restart into the firmware in flash", address);
    Note(t, note);
    StartFirmware(t);
    return false;
  }
  std::snprintf(note, sizeof note, "call 0x%06X: no code modelled there, returns", address);
  Note(t, note);
  return true;
}

}  // namespace zz::sim
