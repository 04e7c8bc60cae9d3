// SPDX-License-Identifier: GPL-2.0-or-later
// s1c33_bench: speed of the S1C33 simulator.
//
// 1. Simulated instructions per real second on a CRC-32 loop (no idle time).
// 2. Real time a polling loop takes to cover one simulated second, with and
//    without fast-forwarding, for a plain status poll and for a poll bounded
//    by an attempt counter (the monitor's receive routine).
// 3. The same with characters arriving on the serial line every 10 ms.
#include <chrono>
#include <cstdio>
#include <string>

#include "c33/assembler.h"
#include "sim/s1c33/image.h"
#include "sim/s1c33/io.h"
#include "sim/s1c33/machine.h"

namespace {

using namespace zz;
using namespace zz::s1c33;

constexpr const char* kCrcProgram = R"(
        .org 0x800
_start: xld.w   %r0, 0x20000
        ld.w    %sp, %r0
again:  xld.w   %r12, buffer
        xld.w   %r13, 4096
        call    crc32
        jp      again

; r10 = CRC-32 of r13 bytes at r12
crc32:  ld.w    %r10, -1
        xld.w   %r5, 0xEDB88320
byte:   ld.ub   %r4, [%r12]+
        xor     %r10, %r4
        ld.w    %r6, 8
bit:    ld.w    %r7, %r10
        and     %r7, 1
        jreq.d  skip
        srl     %r10, 1
        xor     %r10, %r5
skip:   sub     %r6, 1
        jrne    bit
        sub     %r13, 1
        jrne    byte
        ret.d
        not     %r10, %r10
        .align  4
buffer: .fill   4096, 1, 0x5a
)";

// Serial set-up as the monitor does it, then a poll loop.
constexpr const char* kSetup = R"(
        .org 0x800
_start: xld.w   %r0, 0x20000
        ld.w    %sp, %r0
        xld.w   %r1, 0x4016d
        ld.w    %r2, 6
        ld.b    [%r1], %r2          ; reload 6: about 111,600 baud
        xld.w   %r1, 0x401e8
        xld.w   %r2, 0xc3
        ld.b    [%r1], %r2
        xld.w   %r1, 0x401e9
        ld.w    %r2, 0x10
        ld.b    [%r1], %r2
        xld.w   %r1, 0x4016c
        ld.w    %r2, 7
        ld.b    [%r1], %r2
        xld.w   %r5, 0x401e7        ; status
        xld.w   %r8, 0x401e6        ; receive data
)";

constexpr const char* kPlainPoll = R"(
poll:   ld.ub   %r4, [%r5]
        and     %r4, 1
        jreq    poll
        ld.ub   %r9, [%r8]
        jp      poll
)";

constexpr const char* kCountedPoll = R"(
outer:  xld.w   %r6, 99999
inner:  btst    [%r5], 0
        jrne    got
        sub     %r6, 1
        jrne    inner
        jp      outer
got:    ld.ub   %r9, [%r8]
        jp      outer
)";

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

struct Board {
  Machine machine;
  OnChipIo io;
  explicit Board(bool skip) : machine(Config(skip)), io(machine) { machine.bus().MapRam(0, 0x20000); }
  static MachineConfig Config(bool skip) {
    MachineConfig c;
    c.core.loop_skip = skip;
    return c;
  }
  bool Load(const std::string& source) {
    const c33::AsmResult r = c33::Assemble(source, "bench");
    for (const auto& d : r.diagnostics) std::fprintf(stderr, "%s\n", d.Text().c_str());
    if (!r.ok || !LoadImage(machine.bus(), r)) return false;
    machine.core().pc() = r.entry;
    return true;
  }
};

int InstructionRate() {
  Board b(true);
  if (!b.Load(kCrcProgram)) return 1;
  const auto t0 = std::chrono::steady_clock::now();
  const StopReason r = b.machine.RunUntil(10 * kMicrosPerSecond);  // ten simulated seconds
  const double secs = Seconds(std::chrono::steady_clock::now() - t0);
  const auto n = static_cast<double>(b.machine.core().instructions());
  std::printf("CRC-32 loop: %.0f instructions, %.0f cycles in %.3f s real: %.1f M instructions/s (target >= 20)  [%s]\n",
              n, static_cast<double>(b.machine.core().cycles()), secs, n / secs / 1e6, StopReasonText(r));
  return r == StopReason::kLimit ? 0 : 1;
}

int Poll(const char* name, const char* loop, bool skip, Micros simulated, Micros byte_every) {
  Board b(skip);
  if (!b.Load(std::string(kSetup) + loop)) return 1;
  int received = 0;
  const auto t0 = std::chrono::steady_clock::now();
  StopReason r = StopReason::kLimit;
  if (byte_every == 0) {
    r = b.machine.RunUntil(simulated);
  } else {
    for (Micros t = byte_every; t <= simulated && r == StopReason::kLimit; t += byte_every) {
      b.io.ReceiveByte(static_cast<std::uint8_t>(received++), t);
      r = b.machine.RunUntil(t);
    }
  }
  const double secs = Seconds(std::chrono::steady_clock::now() - t0);
  const SkipStats& s = b.machine.core().skip_stats();
  const double per_second = secs / (static_cast<double>(simulated) / kMicrosPerSecond);
  std::printf("%-34s skip %-3s: %8.3f ms real per simulated second (%llu instructions run, %llu skipped in %llu jumps)  [%s]\n",
              name, skip ? "on" : "off", per_second * 1e3,
              static_cast<unsigned long long>(b.machine.core().instructions() - s.instructions),
              static_cast<unsigned long long>(s.instructions), static_cast<unsigned long long>(s.skips),
              StopReasonText(r));
  return r == StopReason::kLimit ? 0 : 1;
}

}  // namespace

int main() {
#if defined(__SANITIZE_ADDRESS__)
  std::printf("note: built with AddressSanitizer; the speed targets apply to an optimised build without it\n");
#endif
  int fails = InstructionRate();
  // Without fast-forwarding a shorter span is enough to see the rate.
  fails += Poll("status poll, idle line", kPlainPoll, true, kMicrosPerSecond, 0);
  fails += Poll("status poll, idle line", kPlainPoll, false, kMicrosPerSecond / 10, 0);
  fails += Poll("counted poll (99,999), idle line", kCountedPoll, true, kMicrosPerSecond, 0);
  fails += Poll("counted poll (99,999), idle line", kCountedPoll, false, kMicrosPerSecond / 10, 0);
  fails += Poll("counted poll, a byte every 10 ms", kCountedPoll, true, kMicrosPerSecond, 10 * kMicrosPerMilli);
  std::printf("target: under 1 ms real per simulated second of polling with fast-forwarding\n");
  return fails == 0 ? 0 : 1;
}
