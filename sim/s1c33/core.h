// SPDX-License-Identifier: GPL-2.0-or-later
// Instruction-set simulator of the S1C33000 core: every instruction of the
// STD core, ext sequences, delayed branches and their slot, pushn/popn,
// multiply, multiply-accumulate and the step division, flags and a cycle
// count per instruction.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "sim/s1c33/bus.h"
#include "sim/s1c33/loop_skip.h"

namespace zz::s1c33 {

// Why Run() returned. What this core does on an undefined word, a misaligned
// access or a third ext is not documented; the related core raises an
// exception for each, so the simulator stops (or, with faults_to_vectors,
// takes that core's vector) rather than guess a result.
enum class StopReason : std::uint8_t {
  kLimit,          // the cycle limit was reached
  kStopRequested,  // RequestStop()
  kHalt,           // halt or slp: standby (no interrupt source is modelled)
  kBreak,          // brk, with breaks stopping the run
  kUndefined,      // a word this core does not define
  kMisaligned,     // halfword or word access at a misaligned address
  kExtOverflow,    // a third ext in a row
  kBadSlot,        // an instruction not allowed in a delay slot
  kBusError,       // an access nothing is mapped at
};
const char* StopReasonText(StopReason r);

// PSR bits.
namespace psr {
constexpr std::uint32_t kN = 1u << 0;
constexpr std::uint32_t kZ = 1u << 1;
constexpr std::uint32_t kV = 1u << 2;
constexpr std::uint32_t kC = 1u << 3;
constexpr std::uint32_t kIE = 1u << 4;
// Bit positions of DS and MO are not confirmed for this core; they are kept
// as plain storage bits that ld.w %psr and reti round-trip.
constexpr std::uint32_t kDS = 1u << 6;  // dividend sign (step division)
constexpr std::uint32_t kMO = 1u << 7;  // mac overflow
constexpr std::uint32_t kILShift = 8;
constexpr std::uint32_t kMask = 0xFDF;  // bits 0-4, 6-11
}  // namespace psr

// Vector offsets from the table base (TTBR). Only reset and the int vectors
// are certain for this core; the fault vectors follow the related PE core.
namespace vec {
constexpr std::uint32_t kReset = 0x00;
constexpr std::uint32_t kExtOverflow = 0x08;
constexpr std::uint32_t kUndefined = 0x0C;
constexpr std::uint32_t kMisaligned = 0x18;
constexpr std::uint32_t kNmi = 0x1C;
constexpr std::uint32_t kInt0 = 0x30;
}  // namespace vec

struct CoreConfig {
  // Faults (undefined word, misaligned access, ext overflow) enter their
  // exception handler through the vector table instead of stopping the run.
  bool faults_to_vectors = false;
  // brk stops the run (a host breakpoint) instead of entering the debug
  // handler at 0x60000.
  bool brk_stops = true;
  // Fast-forward polling loops (see loop_skip.h).
  bool loop_skip = true;
};

struct SkipStats {
  std::uint64_t skips = 0;
  std::uint64_t instructions = 0;  // instructions accounted without running them
  std::uint64_t cycles = 0;
  std::uint64_t attempts = 0;      // recorded loops analysed
};

class Core {
 public:
  static constexpr std::uint32_t kResetTtbr = 0x0C00000;

  Core(Bus& bus, CoreConfig config = {});
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;

  // Hardware reset: PSR = 0, PC = the reset vector at TTBR.
  bool Reset();

  // Runs until the cycle counter reaches `cycle_limit` or the core stops.
  // kLimit when the limit was reached (also while halted: time passes).
  StopReason Run(std::uint64_t cycle_limit);
  // Lowers (or raises) the limit of the Run in progress.
  void SetLimit(std::uint64_t cycle_limit) { limit_ = cycle_limit; }
  std::uint64_t Limit() const { return limit_; }
  // Ends the Run in progress after the current instruction.
  void RequestStop() { stop_ = StopReason::kStopRequested; }

  // Register state (r0-r15, sp, psr, alr, ahr, pc).
  CoreState& state() { return s_; }
  const CoreState& state() const { return s_; }
  std::uint32_t& r(int n) { return s_.r[n]; }
  std::uint32_t& pc() { return s_.pc; }
  std::uint32_t& sp() { return s_.sp; }
  std::uint32_t& psr() { return s_.psr; }
  std::uint32_t& alr() { return s_.alr; }
  std::uint32_t& ahr() { return s_.ahr; }
  std::uint32_t ttbr = kResetTtbr;

  std::uint64_t cycles() const { return cycles_; }
  void AddCycles(std::uint64_t n) { cycles_ += n; }
  std::uint64_t instructions() const { return instructions_; }
  bool halted() const { return halted_; }
  // Leaves standby (an interrupt would do this on hardware).
  void Wake() { halted_ = false; }

  // The fault that stopped the last Run (undefined, misaligned, ...).
  StopReason last_stop() const { return last_stop_; }
  std::uint32_t fault_pc() const { return fault_pc_; }
  std::uint32_t fault_address() const { return fault_addr_; }

  const SkipStats& skip_stats() const { return skip_stats_; }
  CoreConfig& config() { return config_; }

  // Called before each instruction (including delay slots) while set; slows
  // the core down.
  using TraceFn = std::function<void(const Core&, std::uint32_t pc, std::uint16_t word)>;
  void SetTrace(TraceFn fn) { trace_ = std::move(fn); }

 private:
  void Exec(std::uint16_t w);
  void Fault(StopReason r, std::uint32_t addr = 0);
  void Exception(std::uint32_t vector_offset, std::uint32_t return_pc);
  void Branch(std::uint16_t w, bool delayed, bool taken, int n);
  void DelayedJump(bool taken, std::uint32_t target);
  void BackEdge(std::uint32_t target);
  void ApplySkip();
  void AbortRecording(std::uint32_t backoff);
  void RecordInsn(std::uint32_t pc, std::uint16_t w);

  template <int N>
  bool Load(std::uint32_t a, std::uint32_t& v);
  template <int N>
  bool Store(std::uint32_t a, std::uint32_t v);
  bool Push(std::uint32_t v);
  bool Pop(std::uint32_t& v);

  void SetNZ(std::uint32_t v) {
    s_.psr = (s_.psr & ~(psr::kN | psr::kZ)) | (v >> 31) | (v == 0 ? psr::kZ : 0u);
  }
  std::uint32_t Add(std::uint32_t a, std::uint32_t b, std::uint32_t carry);
  std::uint32_t Sub(std::uint32_t a, std::uint32_t b, std::uint32_t borrow);
  void Logic(std::uint32_t& rd, std::uint32_t v) {
    rd = v;
    SetNZ(v);
    s_.psr &= ~psr::kV;
  }
  void Shift(std::uint32_t& rd, int op, int amount);
  void Mac(int rs);

  Bus& bus_;
  CoreConfig config_;
  CoreState s_;
  std::uint64_t cycles_ = 0;
  std::uint64_t instructions_ = 0;
  std::uint64_t limit_ = 0;
  StopReason stop_ = StopReason::kLimit;
  bool running_ = false;
  StopReason last_stop_ = StopReason::kLimit;
  std::uint32_t fault_pc_ = 0;
  std::uint32_t fault_addr_ = 0;
  bool halted_ = false;
  bool in_slot_ = false;
  bool faulted_ = false;
  int ext_n_ = 0;
  std::uint32_t ext_[2] = {};
  std::uint32_t insn_pc_ = 0;  // address of the instruction being executed
  TraceFn trace_;

  // Loop fast-forwarding.
  static constexpr int kBackoffSlots = 64;
  std::uint32_t loop_head_ = 0xFFFFFFFF;
  bool recording_ = false;
  std::uint32_t rec_head_ = 0;
  LoopTrace trace_buf_;
  struct Backoff {
    std::uint32_t head = 0xFFFFFFFF;
    std::uint32_t wait = 0;   // back edges to let pass before trying again
    std::uint32_t next = 0;   // wait after the next failure
  };
  Backoff backoff_[kBackoffSlots];
  SkipStats skip_stats_;
};

}  // namespace zz::s1c33
