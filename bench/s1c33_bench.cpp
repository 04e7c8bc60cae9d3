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

#include "tests/common/s1c33_programs.h"

namespace {

using namespace zz;
using namespace zz::s1c33;

// The bitwise CRC-32 over a 4 KB buffer, again and again.
const std::string kCrcProgram = std::string(R"(
        .org 0x800
_start: xld.w   %r0, 0x20000
        ld.w    %sp, %r0
        xld.w   %r5, 0xEDB88320
again:  xld.w   %r12, buffer
        xld.w   %r13, 4096
        call    crcbit
        jp      again
)") + kCrc32Bitwise + R"(
        .align  4
buffer: .fill   4096, 1, 0x5a
)";

// After the serial set-up as the monitor does it (r7 status, r8 receive
// data): a plain poll, and the monitor's counted one.
constexpr const char* kPlainPoll = R"(
poll:   ld.ub   %r4, [%r7]
        and     %r4, 1
        jreq    poll
        ld.ub   %r9, [%r8]
        jp      poll
)";

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// True when the program loaded (a reload of 6 after the line set-up: about
// 111,600 baud); else the assembler's errors are shown.
bool Loaded(const std::string& errors) {
  if (!errors.empty()) std::fprintf(stderr, "%s\n", errors.c_str());
  return errors.empty();
}

int InstructionRate() {
  SerialMachine b(true);
  if (!Loaded(b.LoadSource(kCrcProgram, "bench"))) return 1;
  const auto t0 = std::chrono::steady_clock::now();
  const StopReason r = b.machine.RunUntil(10 * kMicrosPerSecond);  // ten simulated seconds
  const double secs = Seconds(std::chrono::steady_clock::now() - t0);
  const auto n = static_cast<double>(b.machine.core().instructions());
  std::printf("CRC-32 loop: %.0f instructions, %.0f cycles in %.3f s real: %.1f M instructions/s (target >= 20)  [%s]\n",
              n, static_cast<double>(b.machine.core().cycles()), secs, n / secs / 1e6, StopReasonText(r));
  return r == StopReason::kLimit ? 0 : 1;
}

int Poll(const char* name, const char* loop, bool skip, Micros simulated, Micros byte_every) {
  SerialMachine b(skip);
  if (!Loaded(b.LoadOnLine(loop, 6))) return 1;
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
