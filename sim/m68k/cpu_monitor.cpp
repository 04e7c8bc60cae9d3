// SPDX-License-Identifier: GPL-2.0-or-later
#include "sim/m68k/cpu_monitor.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "sim/line.h"

namespace zz::sim {

struct IoRegion {
  Engine68k* engine;
  std::uint32_t base;
};

// An emulator with a board's memory map. `cpu` is the monitor that uses it
// now (the hooks' and the regions' callbacks go there).
struct Engine68k {
  // What the memory map depends on: an engine fits another board only when all of it is the same.
  struct Layout {
    std::uint8_t* ram = nullptr;
    std::uint32_t ram_base = 0;
    std::uint32_t ram_size = 0;
    std::uint32_t flash_base = 0;
    std::uint32_t flash_size = 0;
    bool operator==(const Layout&) const = default;
  };

  ~Engine68k() {
    if (fresh != nullptr) uc_context_free(fresh);
    if (uc != nullptr) uc_close(uc);
  }

  uc_engine* uc = nullptr;
  CpuMonitor68k* cpu = nullptr;
  Layout layout;
  std::vector<std::unique_ptr<IoRegion>> regions;
  uc_context* fresh = nullptr;        // the CPU as opened
  std::vector<std::uint8_t> seen;     // the RAM the translated code came from, while on the shelf
};

// Keeps one emulator between two monitors.
class EngineShelf68k {
 public:
  void Put(std::unique_ptr<Engine68k> engine) {
    const std::lock_guard lock(mutex_);
    spare_ = std::move(engine);
  }
  // The kept engine when it fits `layout` (nullptr: none does; a misfit is closed).
  std::unique_ptr<Engine68k> Take(const Engine68k::Layout& layout) {
    std::unique_ptr<Engine68k> e;
    {
      const std::lock_guard lock(mutex_);
      e = std::move(spare_);
    }
    if (e != nullptr && !(e->layout == layout)) e.reset();
    return e;
  }

 private:
  std::mutex mutex_;
  std::unique_ptr<Engine68k> spare_;
};

namespace {

// A private page for the interrupt entry stubs and the return trap.
constexpr std::uint32_t kStubPage = 0xFE0000;
// Stub spacing per interrupt level. A stub is 19 words, 38 bytes, so it fits in 0x40; level 5
// starts at 0xFE0140, and level 7 ends well below the return trap at 0xFE0F00.
constexpr std::uint32_t kStubSize = 0x40;
constexpr std::uint32_t kReturnTrap = kStubPage + 0xF00;
constexpr std::uint32_t kPage = 0x1000;

// The DUART's registers sit on the odd bytes, so register n is at 0xC01 + 2n: address 0xC07 gives
// (0xC07 - 0xC00) / 2 = 3.
constexpr std::uint32_t kDuartBase = 0xC00;
constexpr std::uint32_t kLowRamEnd = 0xC00;
constexpr std::uint32_t kPortB = 0xFFF019;
constexpr std::uint32_t kPortBDir = 0xFFF01D;
constexpr std::uint32_t kAutovector = 0xFFF006;
constexpr std::uint8_t kEepromData = 0x04;
constexpr int kEepromSelectPin = 4;
constexpr int kEepromClockPin = 6;

// A CPU that ran this long in RAM alone, with the DUART quiet, is waiting
// for a character; it is then brought forward in long steps. The stretch must
// outlast the longest computation in RAM of a command (the monitor's CRC
// table, about 5 ms): a command taken for idle would send its reply only at
// the end of the long step, late on the wire.
constexpr Nanos kIdleAfter = 20 * kNanosPerMilli;
// A long step does not delay input, because OnChar runs the CPU up to the character's time and
// books a shorter slice in its place.
constexpr Nanos kIdleStep = 100 * kNanosPerMilli;

// Interrupt entry at level L, on a format-0 frame the harness built with the
// vector offset and the interrupted PC: saves the live status register into
// the frame, raises the mask, and jumps to the handler the vector table (at
// the vector base register) holds for the frame's vector.
std::vector<std::uint8_t> StubCode(int level) {
  // The stub must leave A0, D0 and the stack as it found them. After the two pushes the frame's
  // vector word is at 8 + 6 = 14(%sp). The handler address is then pushed over the saved A0, and
  // rtd pops it as the new PC while its #4 drops that saved A0, so the handler starts with the
  // stack pointer on the frame.
  const std::uint16_t words[] = {
      0x40D7,                                          // move.w %sr,(%sp)
      0x46FC, static_cast<std::uint16_t>(0x2000 | level << 8),  // move.w #0x2L00,%sr
      0x2F08,                                          // move.l %a0,-(%sp)
      0x2F00,                                          // move.l %d0,-(%sp)
      0x4E7A, 0x8801,                                  // movec %vbr,%a0
      0x302F, 0x000E,                                  // move.w 14(%sp),%d0
      0x0240, 0x0FFF,                                  // andi.w #0x0FFF,%d0
      0x2070, 0x0000,                                  // movea.l (0,%a0,%d0.w),%a0
      0x201F,                                          // move.l (%sp)+,%d0
      0x2F08,                                          // move.l %a0,-(%sp)
      0x206F, 0x0004,                                  // movea.l 4(%sp),%a0
      0x4E74, 0x0004,                                  // rtd #4
  };
  std::vector<std::uint8_t> bytes;
  // The 68k is big-endian, so the high byte of each word goes first.
  for (std::uint16_t w : words) {
    bytes.push_back(static_cast<std::uint8_t>(w >> 8));
    bytes.push_back(static_cast<std::uint8_t>(w & 0xFF));
  }
  return bytes;
}

void BlockHook(uc_engine*, std::uint64_t address, std::uint32_t size, void* engine) {
  static_cast<Engine68k*>(engine)->cpu->OnBlock(address, size);
}

void InterruptHook(uc_engine*, std::uint32_t intno, void* engine) {
  static_cast<Engine68k*>(engine)->cpu->OnInterrupt(intno);
}

std::uint64_t MmioRead(uc_engine*, std::uint64_t offset, unsigned size, void* region) {
  const auto* r = static_cast<IoRegion*>(region);
  return r->engine->cpu->IoRead(r->base + static_cast<std::uint32_t>(offset), size);
}

void MmioWrite(uc_engine*, std::uint64_t offset, unsigned size, std::uint64_t value, void* region) {
  const auto* r = static_cast<IoRegion*>(region);
  r->engine->cpu->IoWrite(r->base + static_cast<std::uint32_t>(offset), size, value);
}

// Drops the code translated from RAM pages whose bytes differ from what it was translated from.
void DropChangedCode(Engine68k& e) {
  const std::uint32_t size = e.layout.ram_size;
  for (std::uint32_t at = 0; at < size; at += kPage) {
    const std::uint32_t n = std::min(kPage, size - at);
    if (std::memcmp(e.seen.data() + at, e.layout.ram + at, n) != 0) {
      uc_ctl_remove_cache(e.uc, static_cast<std::uint64_t>(e.layout.ram_base) + at,
                          static_cast<std::uint64_t>(e.layout.ram_base) + at + n);
    }
  }
}

// Unicorn maps whole 4 KiB pages only. A size of 0x1001 becomes 0x2000, and 0x1000 stays as it is.
std::uint32_t PageUp(std::uint32_t n) { return (n + kPage - 1) & ~(kPage - 1); }

}  // namespace

CpuMonitor68k::CpuMonitor68k(Board& board, CpuOptions options, std::shared_ptr<EngineShelf68k> shelf)
    : Program(board), options_(options), duart_(board), shelf_(std::move(shelf)) {}

CpuMonitor68k::~CpuMonitor68k() {
  if (engine_ == nullptr || shelf_ == nullptr || engine_->fresh == nullptr) return;
  engine_->cpu = nullptr;
  engine_->seen.assign(engine_->layout.ram, engine_->layout.ram + engine_->layout.ram_size);
  shelf_->Put(std::move(engine_));
}

MonitorMaker CpuMonitorMaker(CpuOptions options) {
  auto shelf = std::make_shared<EngineShelf68k>();
  return [options, shelf](Board& board, std::uint32_t) -> std::unique_ptr<Program> {
    return std::make_unique<CpuMonitor68k>(board, options, shelf);
  };
}

// Final for this monitor: with halted_ set, RunUntil's loop ends and ScheduleSlice books nothing
// more.
void CpuMonitor68k::Halt(const std::string& why) {
  halted_ = true;
  halt_reason_ = why;
  board_.Note(cpu_t_, "68k CPU stops: " + why);
}

void CpuMonitor68k::Start(Nanos t) {
  cpu_t_ = t;
  const VariantSpec& spec = board_.Spec();
  Memory& mem = board_.Mem();
  Engine68k::Layout layout{mem.RamBytes(spec.ram_base, spec.ram_size), spec.ram_base, spec.ram_size, mem.FlashBase(),
                           mem.Flash()->Size()};
  if (shelf_ != nullptr) engine_ = shelf_->Take(layout);
  if (engine_ != nullptr) {
    engine_->cpu = this;
    uc_ = engine_->uc;
    uc_context_restore(uc_, engine_->fresh);
    DropChangedCode(*engine_);
  } else {
    engine_ = std::make_unique<Engine68k>();
    engine_->cpu = this;
    engine_->layout = layout;
    if (!OpenEngine()) {
      Halt(uc_ == nullptr ? "the emulator cannot be opened" : "the board's memory map cannot be set up");
      return;
    }
  }
  duart_.Attach(t);
  if (SerialEeprom* rom = board_.Eeprom()) {
    duart_.on_output = [rom](Nanos at, std::uint8_t pins) {
      rom->Select(((pins >> kEepromSelectPin) & 1) != 0, at);
      rom->Clock(((pins >> kEepromClockPin) & 1) != 0, at);
    };
  }
  // The boot loader calls the run address with its return address on a stack in RAM.
  const std::uint32_t sp = spec.ram_base + spec.ram_size - 16;
  WriteGuest(sp, kReturnTrap, 4);
  int sr = 0x2700;
  int a7 = static_cast<int>(sp);
  uc_reg_write(uc_, UC_M68K_REG_SR, &sr);
  uc_reg_write(uc_, UC_M68K_REG_A7, &a7);
  pc_ = spec.run_address;
  char note[64];
  std::snprintf(note, sizeof note, "68k CPU runs image %c from 0x%06X", spec.image, pc_);
  board_.Note(t, note);
  idle_since_ = t;
  ScheduleSlice();
}

bool CpuMonitor68k::OpenEngine() {
  Engine68k& e = *engine_;
  if (uc_open(UC_ARCH_M68K, UC_MODE_BIG_ENDIAN, &e.uc) != UC_ERR_OK) {
    e.uc = nullptr;
    return false;
  }
  uc_ = e.uc;
  // This Unicorn's model enum is off by one: "M68000" is its 68020 core.
  uc_ctl_set_cpu_model(uc_, UC_CPU_M68K_M68000);

  e.regions.reserve(8);
  auto mmio = [&e](std::uint32_t base, std::uint32_t size) {
    e.regions.push_back(std::make_unique<IoRegion>(IoRegion{&e, base}));
    return uc_mmio_map(e.uc, base, PageUp(size), MmioRead, e.regions.back().get(), MmioWrite,
                       e.regions.back().get()) == UC_ERR_OK;
  };
  const Engine68k::Layout& l = e.layout;
  bool ok = l.ram != nullptr && uc_mem_map_ptr(uc_, l.ram_base, l.ram_size, UC_PROT_ALL, l.ram) == UC_ERR_OK;
  ok = ok && mmio(0, kPage);                    // low RAM and the DUART
  ok = ok && mmio(kPage, kPage);                // board registers
  ok = ok && mmio(0xFFF000, kPage);             // integration module
  ok = ok && mmio(l.flash_base, l.flash_size);
  ok = ok && uc_mem_map(uc_, kStubPage, kPage, UC_PROT_ALL) == UC_ERR_OK;
  for (int level = 1; level <= 7 && ok; ++level) {
    const std::vector<std::uint8_t> code = StubCode(level);
    ok = uc_mem_write(uc_, kStubPage + static_cast<std::uint32_t>(level) * kStubSize, code.data(), code.size()) ==
         UC_ERR_OK;
  }
  uc_hook hook;
  ok = ok && uc_hook_add(uc_, &hook, UC_HOOK_BLOCK, reinterpret_cast<void*>(BlockHook), &e, 1, 0) == UC_ERR_OK;
  ok = ok && uc_hook_add(uc_, &hook, UC_HOOK_INTR, reinterpret_cast<void*>(InterruptHook), &e, 1, 0) == UC_ERR_OK;
  ok = ok && uc_context_alloc(uc_, &e.fresh) == UC_ERR_OK && uc_context_save(uc_, e.fresh) == UC_ERR_OK;
  if (!ok && e.fresh != nullptr) {
    uc_context_free(e.fresh);  // not kept: the shelf takes set-up engines only
    e.fresh = nullptr;
  }
  return ok;
}

// The slice is the shortest character time of either end of any channel, held between 5
// microseconds and 1 ms. At 9600 baud 8N1 a character takes about 1.04 ms, so the 1 ms cap
// applies; at 38400 baud the slice is about 260 microseconds. Formats with baud 0 have no
// character time and are passed over.
Nanos CpuMonitor68k::SliceLength() const {
  Nanos s = kNanosPerMilli;
  for (int i = 0; i < board_.ChannelCount(); ++i) {
    Channel& ch = board_.GetChannel(i);
    for (const LineSettings* f : {&ch.BoardFormat(), &ch.HostFormat()}) {
      if (f->baud != 0) s = std::min(s, CharNanos(*f));
    }
  }
  return std::max<Nanos>(s, 5 * kNanosPerMicro);
}

void CpuMonitor68k::ScheduleSlice() {
  if (halted_) return;
  // A transmitter interrupt still to come makes irq_at_ finite and so keeps the slices short, even
  // if the CPU itself touches no I/O.
  const bool idle = cpu_t_ - idle_since_ >= kIdleAfter && irq_at_ == kNever && duart_.Quiet(cpu_t_);
  const Nanos at = cpu_t_ + (idle ? kIdleStep : SliceLength());
  // An earlier slice replaces a later one (a long idle step when a character comes in).
  if (scheduled_ && next_at_ <= at) return;
  scheduled_ = true;
  next_at_ = at;
  board_.Schedule(at, [this, at] {
    // A replaced event stays in the board's queue; comparing its time with next_at_ turns it into
    // a no-op.
    if (!scheduled_ || at != next_at_) return;
    scheduled_ = false;
    RunUntil(at);
    ScheduleSlice();
  });
}

void CpuMonitor68k::OnChar(int channel, const RxChar& c) {
  // The CPU catches up before the character enters the FIFO; the other way round, code that runs
  // before the arrival time could already read it.
  RunUntil(c.at);
  if (halted_) return;
  duart_.Receive(channel, c);
  UpdateIrq();
  // Restarts the idle stretch, so the code handling this character gets short slices for at least
  // kIdleAfter.
  idle_since_ = cpu_t_;
  ScheduleSlice();
}

// Runs the CPU until cpu_t_ reaches t, re-entering the emulator after each interrupt. Time moves
// by whole blocks, so cpu_t_ may end slightly past t. A call with t already reached does nothing.
void CpuMonitor68k::RunUntil(Nanos t) {
  while (!halted_ && cpu_t_ < t) {
    limit_ = t;
    UpdateIrq();
    stop_ = Stop::kNone;
    io_seen_ = false;
    // No timeout and no instruction count are set, so a run normally ends through uc_emu_stop in
    // one of the hooks.
    const uc_err err = uc_emu_start(uc_, pc_, 0xFFFFFFFFu, 0, 0);
    if (io_seen_) idle_since_ = cpu_t_;
    // The PC is settled before the error check, so that the halt message names the right address.
    if (stop_ != Stop::kNone) {
      pc_ = stop_pc_;
      uc_reg_write(uc_, UC_M68K_REG_PC, &pc_);
    } else {
      pc_ = Register(UC_M68K_REG_PC);
    }
    if (err != UC_ERR_OK) {
      char why[96];
      std::snprintf(why, sizeof why, "%s near PC 0x%06X", uc_strerror(err), pc_);
      Halt(why);
      return;
    }
    switch (stop_) {
      case Stop::kIrq:
        Inject();
        break;
      case Stop::kLeave:
        Leave(pc_);
        return;
      case Stop::kLimit:
      case Stop::kNone:
        break;
    }
  }
}

void CpuMonitor68k::OnBlock(std::uint64_t address, std::uint32_t size) {
  const auto a = static_cast<std::uint32_t>(address);
  if (a == kReturnTrap || InFlash(a)) {
    stop_ = Stop::kLeave;
  } else if (cpu_t_ >= limit_) {
    stop_ = Stop::kLimit;
  } else if (cpu_t_ >= irq_at_ && (a < kStubPage || a >= kStubPage + kPage)) {
    const int mask = static_cast<int>((Register(UC_M68K_REG_SR) >> 8) & 7);
    if (options_.duart_level > mask || options_.duart_level == 7) stop_ = Stop::kIrq;
  }
  if (stop_ != Stop::kNone) {
    // The block has not run: PC is set back to it after the emulator returns.
    stop_pc_ = a;
    uc_emu_stop(uc_);
    return;
  }
  cpu_t_ += static_cast<Nanos>(size) * options_.per_code_byte;
}

void CpuMonitor68k::Inject() {
  if (!duart_.Irq(cpu_t_)) return;
  const int level = options_.duart_level;
  const int avr = board_.Mem().Reg8(kAutovector);
  const std::uint32_t vector =
      avr >= 0 && ((avr >> level) & 1) != 0 ? static_cast<std::uint32_t>(24 + level) : duart_.Vector();
  const std::uint32_t sp = Register(UC_M68K_REG_A7) - 8;
  WriteGuest(sp + 6, vector * 4, 2);  // format 0, vector offset
  WriteGuest(sp + 2, pc_, 4);
  int a7 = static_cast<int>(sp);
  uc_reg_write(uc_, UC_M68K_REG_A7, &a7);
  pc_ = kStubPage + static_cast<std::uint32_t>(level) * kStubSize;
  ++interrupts_;
}

void CpuMonitor68k::OnInterrupt(std::uint32_t intno) {
  if (intno == 0x100) {
    // RTE: the emulator leaves the frame to us.
    const std::uint32_t sp = Register(UC_M68K_REG_A7);
    const int sr = static_cast<int>(ReadGuest(sp, 2));
    const int pc = static_cast<int>(ReadGuest(sp + 2, 4));
    const std::uint32_t format = ReadGuest(sp + 6, 2) >> 12;
    // A format 2 frame is 12 bytes long; others are taken as 8.
    int a7 = static_cast<int>(sp + (format == 2 ? 12 : 8));
    // A7 moves past the frame before SR is restored, because the restored SR may switch to the
    // other stack pointer.
    uc_reg_write(uc_, UC_M68K_REG_A7, &a7);
    uc_reg_write(uc_, UC_M68K_REG_SR, &sr);
    uc_reg_write(uc_, UC_M68K_REG_PC, &pc);
    return;
  }
  char why[64];
  std::snprintf(why, sizeof why, "exception %u", intno);
  halt_reason_ = why;
  halted_ = true;
  board_.Note(cpu_t_, std::string("68k CPU stops: ") + why);
  uc_emu_stop(uc_);
}

void CpuMonitor68k::Leave(std::uint32_t address) {
  if (address == kReturnTrap) {
    board_.Note(cpu_t_, "68k CPU: the monitor returned to the boot loader");
    halted_ = true;
    board_.StartBootLoader(cpu_t_);
    return;
  }
  // Code in flash: the board's firmware (or nothing modelled, which returns).
  if (!board_.RunCode(cpu_t_, address, false)) {
    halted_ = true;
    return;
  }
  const std::uint32_t sp = Register(UC_M68K_REG_A7);
  pc_ = ReadGuest(sp, 4);
  int a7 = static_cast<int>(sp + 4);
  uc_reg_write(uc_, UC_M68K_REG_A7, &a7);
}

std::uint32_t CpuMonitor68k::Register(int id) {
  std::uint32_t v = 0;
  uc_reg_read(uc_, id, &v);
  return v;
}

bool CpuMonitor68k::InFlash(std::uint64_t a) const {
  const Memory& m = board_.Mem();
  // The range check comes before the cast, which would otherwise fold a larger address onto a
  // 32-bit one.
  return a <= 0xFFFFFFFFu && m.InFlash(static_cast<std::uint32_t>(a));
}

// Reads a big-endian value; bytes may be at most 4, the size of the buffer. The bytes 12 34 give
// 0x1234.
std::uint32_t CpuMonitor68k::ReadGuest(std::uint32_t a, int bytes) {
  std::uint8_t b[4] = {};
  uc_mem_read(uc_, a, b, static_cast<std::size_t>(bytes));
  std::uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) v = v << 8 | b[i];
  return v;
}

void CpuMonitor68k::WriteGuest(std::uint32_t a, std::uint32_t v, int bytes) {
  std::uint8_t b[4] = {};
  for (int i = 0; i < bytes; ++i) b[i] = static_cast<std::uint8_t>(v >> (8 * (bytes - 1 - i)));
  uc_mem_write(uc_, a, b, static_cast<std::size_t>(bytes));
}

// ---- peripherals ----

std::uint8_t CpuMonitor68k::Read8(std::uint32_t a) {
  Memory& m = board_.Mem();
  if (a >= kDuartBase && a < kDuartBase + 0x20) {
    if ((a & 1u) == 0) return 0xFF;
    const std::uint8_t v = duart_.Read(static_cast<int>((a - kDuartBase) / 2), cpu_t_);
    // Reading can empty a FIFO and writing can change the mask, so irq_at_ is refreshed at once
    // for OnBlock to see within the same run.
    UpdateIrq();
    return v;
  }
  if (a == kPortB) {
    const int reg = m.Reg8(kPortB);
    const int dir = m.Reg8(kPortBDir);
    std::uint8_t v = static_cast<std::uint8_t>(reg < 0 ? 0xFF : reg);
    SerialEeprom* rom = board_.Eeprom();
    // The EEPROM drives the data bit only while the port has it as an input; a negative direction
    // value counts as input too. The other bits keep the register's value.
    if (rom != nullptr && (dir < 0 || (dir & kEepromData) == 0)) {
      v = static_cast<std::uint8_t>(rom->DataOut(cpu_t_) ? v | kEepromData : v & ~kEepromData);
    }
    return v;
  }
  return m.Read8(a, cpu_t_);
}

void CpuMonitor68k::Write8(std::uint32_t a, std::uint8_t v) {
  Memory& m = board_.Mem();
  if (a >= kDuartBase && a < kDuartBase + 0x20) {
    if ((a & 1u) != 0) duart_.Write(static_cast<int>((a - kDuartBase) / 2), v, cpu_t_);
    UpdateIrq();
    return;
  }
  m.Write8(a, v, cpu_t_);
  if (a == kPortB) {
    const int dir = m.Reg8(kPortBDir);
    if (SerialEeprom* rom = board_.Eeprom(); rom != nullptr && dir >= 0 && (dir & kEepromData) != 0) {
      // The EEPROM gets the data level only while the direction register makes the bit an output.
      rom->SetDataIn((v & kEepromData) != 0);
    }
  }
}

std::uint64_t CpuMonitor68k::IoRead(std::uint32_t a, unsigned size) {
  io_seen_ = true;
  Memory& m = board_.Mem();
  // These areas take a 16-bit access as one bus cycle; elsewhere, as at the DUART, it is split
  // into bytes so that Read8 can pick out the special addresses.
  const bool word_bus = m.InFlash(a) || (a >= kPage && a < 2 * kPage);
  if (size == 1) return Read8(a);
  if (size == 2) {
    if (word_bus) return m.Read16(a, cpu_t_);
    return static_cast<std::uint64_t>(Read8(a)) << 8 | Read8(a + 1);
  }
  return IoRead(a, 2) << 16 | IoRead(a + 2, 2);
}

void CpuMonitor68k::IoWrite(std::uint32_t a, unsigned size, std::uint64_t value) {
  io_seen_ = true;
  Memory& m = board_.Mem();
  const bool word_bus = m.InFlash(a) || (a >= kPage && a < 2 * kPage) || a >= 0xFFF000;
  if (size == 1) {
    Write8(a, static_cast<std::uint8_t>(value));
  } else if (size == 2) {
    // The word holding port B is split although its area is word-wide, because only Write8 passes
    // the data bit on to the EEPROM.
    if (word_bus && a != kPortB - 1) {
      m.Write16(a, static_cast<std::uint16_t>(value), cpu_t_);
    } else {
      Write8(a, static_cast<std::uint8_t>(value >> 8));
      Write8(a + 1, static_cast<std::uint8_t>(value));
    }
  } else {
    // A long goes out as two words, high half first: 0x12345678 writes 0x1234 at a and 0x5678 at a
    // + 2.
    IoWrite(a, 2, value >> 16);
    IoWrite(a + 2, 2, value & 0xFFFF);
  }
}

}  // namespace zz::sim
