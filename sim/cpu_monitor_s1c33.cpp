// SPDX-License-Identifier: GPL-2.0-or-later
#include "sim/cpu_monitor_s1c33.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "c33/assembler.h"
#include "sim/board.h"
#include "sim/s1c33/io.h"
#include "sim/s1c33/machine.h"

namespace zz::sim {
namespace {

constexpr std::uint32_t kStackTop = 0x20000;
// Longest stretch the CPU runs ahead of the board without a look at what it
// sent; shorter at fast rates (one character time).
constexpr Nanos kMaxSlice = 2 * kNanosPerMilli;
constexpr Nanos kMinSlice = 20 * kNanosPerMicro;

bool AffectsLine(std::uint32_t a) {
  return a == 0x4016C || a == 0x4016D || a == s1c33::SerialChannel::kControl || a == s1c33::SerialChannel::kIrda;
}

}  // namespace

// The flash chip on the CPU's bus: 16-bit accesses reach the chip at the
// CPU's time; its embedded operations end as machine events.
class CpuMonitorS1c33::FlashPort final : public s1c33::Device, public s1c33::EventSource {
 public:
  FlashPort(FlashChip& chip, std::uint32_t base, s1c33::Machine& machine) : chip_(chip), base_(base), m_(machine) {}
  std::uint16_t Read16(std::uint32_t a) override { return chip_.Read16((a - base_) & ~1u, m_.Now()); }
  std::uint32_t Read32(std::uint32_t a) override {
    const std::uint32_t lo = Read16(a);
    return lo | static_cast<std::uint32_t>(Read16(a + 2)) << 16;
  }
  std::uint8_t Read8(std::uint32_t a) override {
    const std::uint16_t w = Read16(a);
    return static_cast<std::uint8_t>((a & 1u) != 0 ? w >> 8 : w);
  }
  void Write16(std::uint32_t a, std::uint16_t v) override { chip_.Write16((a - base_) & ~1u, v, m_.Now()); }
  void Write32(std::uint32_t a, std::uint32_t v) override {
    Write16(a, static_cast<std::uint16_t>(v));
    Write16(a + 2, static_cast<std::uint16_t>(v >> 16));
  }
  void Write8(std::uint32_t, std::uint8_t) override {}  // the chip sits on a 16-bit bus
  bool ReadIsPure(std::uint32_t) const override { return true; }
  Nanos NextEvent() const override {
    const Nanos end = chip_.BusyUntil();
    return end == 0 ? kNever : end;
  }
  void OnEvent(Nanos now) override { chip_.Settle(now); }

 private:
  FlashChip& chip_;
  std::uint32_t base_;
  s1c33::Machine& m_;
};

CpuMonitorS1c33::CpuMonitorS1c33(Board& board) : Program(board) {}

CpuMonitorS1c33::~CpuMonitorS1c33() = default;

s1c33::Machine& CpuMonitorS1c33::GetMachine() { return *machine_; }

void CpuMonitorS1c33::Start(Nanos t) {
  s1c33::MachineConfig config;
  config.start = ToMicrosCeil(t);
  machine_ = std::make_unique<s1c33::Machine>(config);
  io_ = std::make_unique<s1c33::OnChipIo>(*machine_);
  const VariantSpec& spec = board_.Spec();
  std::uint8_t* ram = machine_->bus().MapRam(spec.ram_base, spec.ram_size);
  if (const std::uint8_t* image = board_.Mem().RamBytes(spec.ram_base, spec.ram_size)) {
    std::copy(image, image + spec.ram_size, ram);
  } else {
    const std::vector<std::uint8_t> bytes = board_.Mem().PeekBytes(spec.ram_base, spec.ram_size);
    std::copy(bytes.begin(), bytes.end(), ram);
  }
  FlashChip& chip = *board_.Mem().Flash();
  flash_ = std::make_unique<FlashPort>(chip, spec.flash_base, *machine_);
  machine_->bus().MapDevice(spec.flash_base, chip.Size(), flash_.get());
  machine_->AddEventSource(flash_.get());
  io_->SetTxCallback([this](const s1c33::TxByte& b) {
    FollowLineChanges();  // a rate set up within this run applies to the character
    sent_ = true;
    board_.GetChannel(0).BoardSend(b.start_ns, b.byte, board_.Muted());
  });
  // Called by the boot loader: a return address on the loader's stack.
  machine_->core().sp() = kStackTop - 0x100;
  machine_->core().pc() = spec.run_address;
  Plan(t, true);
}

void CpuMonitorS1c33::FollowLineChanges() {
  const auto& writes = io_->writes();
  Nanos changed = -1;
  for (; io_seen_ < writes.size(); ++io_seen_) {
    if (AffectsLine(writes[io_seen_].address)) changed = writes[io_seen_].time;
  }
  if (changed < 0) return;
  const s1c33::SerialChannel& ch = io_->serial();
  const double rate = ch.BitRate();
  if (rate <= 0) return;
  LineSettings f;
  f.baud = static_cast<std::uint32_t>(std::lround(rate));
  const std::uint8_t control = ch.control();
  f.dataBits = (control & 0x03) == 0x02 ? 7 : 8;
  f.parity = (control & 0x20) == 0 ? Parity::kNone : (control & 0x10) != 0 ? Parity::kOdd : Parity::kEven;
  f.stopBits = (control & 0x08) != 0 ? StopBits::kTwo : StopBits::kOne;
  if (f == board_.GetChannel(0).BoardFormat()) return;
  board_.GetChannel(0).SetBoardFormat(changed, f);
  char note[64];
  std::snprintf(note, sizeof note, "serial line %s", f.Text().c_str());
  board_.Note(changed, note);
}

void CpuMonitorS1c33::CatchUp(Nanos t) {
  if (!machine_) return;
  // Also when the CPU is ahead of t: events that are due (a character that
  // has just arrived) take effect now.
  const s1c33::StopReason r = machine_->RunUntilNs(std::max(t, machine_->Now()));
  FollowLineChanges();
  if (r != s1c33::StopReason::kLimit && r != s1c33::StopReason::kHalt && fault_.empty()) {
    char text[96];
    std::snprintf(text, sizeof text, "CPU stopped: %s at 0x%06X", s1c33::StopReasonText(r),
                  machine_->core().fault_pc());
    fault_ = text;
    board_.Note(t, fault_);
  }
}

void CpuMonitorS1c33::Plan(Nanos now, bool active) {
  CatchUp(now);
  if (FirmwareSettled()) {
    // The firmware the restart started has had its say (it sleeps, or it
    // is no code this CPU runs); from here on the board's firmware model
    // answers the wake-ups of the next load.
    board_.Note(now, "the firmware in flash runs on");
    board_.StartFirmware(now);  // this program retires: nothing more here
    return;
  }
  if (!fault_.empty()) return;
  // Until the code has set up its line, and right after traffic, look every
  // character time; while the line stays quiet, look less and less often
  // (what the code sends meanwhile keeps its own times on the wire).
  const Nanos char_time = io_->serial().CharTimeNs();
  const Nanos base = std::clamp(char_time == 0 ? kMinSlice : char_time, kMinSlice, kMaxSlice);
  slice_ = (active || sent_ || char_time == 0) ? base : std::min(2 * std::max(slice_, base), kMaxSlice);
  sent_ = false;
  // Only the serial channel's events reach the outside; the CPU meets its
  // other events (flash operations ending) on its own while it runs.
  const Nanos next = std::max(now + 1, std::min<Nanos>(io_->NextEvent(), now + slice_));
  if (planned_ > now && planned_ <= next) return;  // an earlier step is still due
  planned_ = next;
  board_.Schedule(next, [this, next] {
    if (planned_ == next) planned_ = kNever;
    Plan(next, false);
  });
}

void CpuMonitorS1c33::OnChar(int channel, const RxChar& c) {
  if (channel != 0 || !machine_) return;
  CatchUp(c.at);
  io_->ReceiveByteNs(static_cast<std::uint8_t>(c.value), c.at, c.parity_error, c.framing_error || c.is_break);
  Plan(c.at, true);
}

bool CpuMonitorS1c33::FirmwareSettled() {
  const s1c33::Core& core = machine_->core();
  const bool halted = core.halted();
  if (!halted && fault_.empty()) return false;
  if (io_->serial().NextEvent() != kNever) return false;  // characters still leaving
  const std::uint32_t pc = halted ? machine_->core().state().pc : core.fault_pc();
  const std::uint32_t base = board_.Spec().flash_base;
  return pc >= base && pc - base < board_.Mem().Flash()->Size();
}

std::uint16_t CpuMonitorS1c33::Ram16(std::uint32_t address) {
  std::uint32_t v = 0;
  machine_->bus().Read16(address, v);
  return static_cast<std::uint16_t>(v);
}

void InstallResidentEntry(Board& board) {
  if (board.Spec().image != 'A') return;
  static constexpr char kEntry[] = R"(
        .org    0xC04020
entry:  xld.w   %r4, 0x20000
        ld.w    %sp, %r4
        xld.w   %r4, 0xC08000
        jp      %r4
)";
  const c33::AsmResult r = c33::Assemble(kEntry, "resident entry");
  if (!r.ok) return;
  const std::vector<std::uint8_t> code = r.Flat(0xFF);
  board.Mem().Poke(r.Lowest(), code);
  // Keep the firmware header's sum right over the words it covers.
  const std::uint32_t header = 0xC04000;
  if (board.Mem().Peek32(header) != 0xA5A55A5Au) return;
  const std::uint32_t start = board.Mem().Peek32(header + 4);
  const std::uint32_t count = board.Mem().Peek32(header + 8);
  const std::uint32_t sum = ~board.Mem().SumWords32(start, count);
  board.Mem().Poke(header + 12, {static_cast<std::uint8_t>(sum), static_cast<std::uint8_t>(sum >> 8),
                                 static_cast<std::uint8_t>(sum >> 16), static_cast<std::uint8_t>(sum >> 24)});
}

}  // namespace zz::sim
