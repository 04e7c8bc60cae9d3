// SPDX-License-Identifier: GPL-2.0-or-later
// Programs for an S1C33 machine on 128 KB of RAM and the machine that runs
// them with its on-chip peripherals: the serial line set-up as the monitor
// writes it, the monitor's counted receive poll, a bitwise CRC-32 routine.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "c33/assembler.h"
#include "sim/s1c33/image.h"
#include "sim/s1c33/io.h"
#include "sim/s1c33/machine.h"

namespace zz::s1c33 {

inline std::string AsmErrors(const c33::AsmResult& r) {
  std::string s;
  for (const auto& d : r.diagnostics) s += d.Text() + "\n";
  return s;
}

// The line set-up's byte writes in the monitor's order; the reload value
// comes in r3, the control value in r9. After it r7 holds the status
// register's address, r8 the receive and r10 the transmit data register's.
constexpr const char* kSerialSetup = R"(
        .org    0x800
_start: xld.w   %r0, 0x20000
        ld.w    %sp, %r0
        xld.w   %r1, 0x402d0
        ld.ub   %r2, [%r1]
        xoor    %r2, 0xf0
        ld.b    [%r1], %r2
        xld.w   %r1, 0x4014e
        bset    [%r1], 7
        xld.w   %r1, 0x4016d
        ld.b    [%r1], %r3
        xld.w   %r1, 0x401e8
        ld.b    [%r1], %r9
        xld.w   %r1, 0x40146
        ld.ub   %r2, [%r1]
        or      %r2, 0x0c
        ld.b    [%r1], %r2
        xld.w   %r1, 0x401e9
        ld.w    %r2, 0x10
        ld.b    [%r1], %r2
        xld.w   %r1, 0x4016c
        ld.w    %r2, 7
        ld.b    [%r1], %r2
        xld.w   %r7, 0x401e7        ; status
        xld.w   %r8, 0x401e6        ; receive data
        xld.w   %r10, 0x401e5       ; transmit data
)";

// The monitor's receive after the line set-up: at most 99,999 status reads,
// then start again; r11 counts the time-outs, r12 sums the bytes.
constexpr const char* kCountedPoll = R"(
outer:  xld.w   %r6, 99999
inner:  btst    [%r7], 0
        jrne    got
        sub     %r6, 1
        jrne    inner
        add     %r11, 1             ; time-outs
        jp      outer
got:    ld.ub   %r4, [%r8]
        add     %r12, %r4
        jp      outer
)";

// crcbit: r10 = CRC-32 (bit by bit) of r13 bytes at r12; r5 holds the
// polynomial 0xEDB88320.
constexpr const char* kCrc32Bitwise = R"(
crcbit: ld.w    %r10, -1
        cmp     %r13, 0
        jreq    bdone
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
bdone:  ret.d
        not     %r10, %r10
)";

// A machine on 128 KB of RAM with its on-chip peripherals; what its serial
// channel sends is kept in `sent`.
struct SerialMachine {
  Machine machine;
  OnChipIo io;
  std::vector<TxByte> sent;
  c33::AsmResult image;

  explicit SerialMachine(bool skip = true) : machine(Config(skip)), io(machine) {
    machine.bus().MapRam(0, 0x20000);
    io.SetTxCallback([this](const TxByte& t) { sent.push_back(t); });
  }
  static MachineConfig Config(bool skip) {
    MachineConfig c;
    c.core.loop_skip = skip;
    return c;
  }
  // Assembles `source` and loads it, pc at its entry; "" or what went wrong.
  std::string LoadSource(const std::string& source, const std::string& name) {
    image = c33::Assemble(source, name);
    if (!image.ok) return AsmErrors(image);
    if (!LoadImage(machine.bus(), image)) return "the image does not fit the machine's memory";
    machine.core().pc() = image.entry;
    return "";
  }
  // The line set-up with `program` after it, the timer reload in r3 and the
  // control value in r9.
  std::string LoadOnLine(const std::string& program, std::uint32_t reload, std::uint32_t control = 0xC3) {
    const std::string errors = LoadSource(std::string(kSerialSetup) + program, "serial.s");
    machine.core().r(3) = reload;
    machine.core().r(9) = control;
    return errors;
  }
};

}  // namespace zz::s1c33
