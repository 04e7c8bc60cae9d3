// SPDX-License-Identifier: GPL-2.0-or-later
// CmdStreamPacked on the behavioural 68k monitor: what images C, D and E do
// with it, at the times their code takes.
#include <algorithm>

#include "sim/cpu32_timing.h"
#include "sim/lz4_block.h"
#include "sim/monitor_68k.h"
#include "sim/packed_block.h"

namespace zz::sim {
namespace {

// The monitor's receive ring holds one byte less than its size.
constexpr std::uint32_t kRingHolds = 16384 - 1;

}  // namespace

void Monitor68k::StreamPacked(BusCursor& cpu, std::uint32_t address, std::uint32_t count) {
  const std::uint64_t seq = packed_.silence_seq;  // a silence of an earlier stream never counts
  packed_ = Packed{};
  packed_.silence_seq = seq + 1;
  packed_.active = true;
  packed_.channel = port_;
  packed_.address = address;
  packed_.left = count;
  packed_.rx_left = count;
  SetBusy(kNever);  // no frames until the stream ends
  // Bytes the interrupt stored before are the body's first.
  Ring& r = rx_[static_cast<std::size_t>(port_)];
  while (!r.Empty()) PackedByte(cpu.Now(), r.buf[r.r++]);
  Send(cpu, {kAck});
  PackedAwait(cpu.Now());
}

void Monitor68k::PackedByte(Nanos t, std::uint8_t b) {
  Packed& s = packed_;
  if (s.waiting || s.draining) {
    s.quiet_from = t;
    PackedArmSilence();
  }
  if (s.rx_fault) return;  // dropped
  if (s.held == kRingHolds) {
    s.rx_fault = true;
  } else if (s.in_header && s.rx_left == 0) {
    s.rx_fault = true;  // the range has no more blocks
  } else {
    ++s.held;
    s.coming.push_back(b);
    if (s.in_header) {
      if (s.coming.size() == 2) {
        const std::uint32_t n = std::min(s.rx_left, kPackedBlock);
        const std::optional<std::uint32_t> len =
            PackedPayload(static_cast<std::uint16_t>(s.coming[0] << 8 | s.coming[1]), n);
        if (!len) {
          s.rx_fault = true;
        } else {
          s.need = *len;
          s.rx_left -= n;
          s.in_header = false;
        }
      }
    } else if (--s.need == 0) {
      s.whole.push_back(std::move(s.coming));
      s.coming.clear();
      s.in_header = true;
      if (s.waiting) {
        s.waiting = false;
        PackedBlock(t);
      }
      return;
    }
  }
  if (s.rx_fault && s.waiting) {
    // The wait sees the fault at once and turns to dropping.
    s.waiting = false;
    PackedDrain(t);
  }
}

void Monitor68k::PackedAwait(Nanos t) {
  Packed& s = packed_;
  if (!s.whole.empty()) {
    PackedBlock(t);
    return;
  }
  if (s.rx_fault) {
    PackedDrain(t);
    return;
  }
  s.waiting = true;
  s.quiet_from = t;
  PackedArmSilence();
}

void Monitor68k::PackedArmSilence() {
  Packed& s = packed_;
  const std::uint64_t seq = ++s.silence_seq;
  const Nanos at = s.quiet_from + (s.draining ? kMonitor68kPackedDrain : kMonitor68kPackedSilence);
  board_.Schedule(at, [this, seq, at] {
    if (!packed_.active || seq != packed_.silence_seq) return;
    // Silent while waiting for a block: a fault of the line, and the
    // silence the drop would wait for has passed.
    packed_.rx_fault = true;
    PackedEnd(at);
  });
}

void Monitor68k::PackedBlock(Nanos t) {
  Packed& s = packed_;
  ++s.silence_seq;  // the wait is over
  const std::vector<std::uint8_t> in = std::move(s.whole.front());
  s.whole.pop_front();
  const std::uint32_t n = std::min(s.left, kPackedBlock);
  BusCursor cpu = Cpu(t);
  std::vector<std::uint8_t> block(n);
  const std::uint16_t header = static_cast<std::uint16_t>(in[0] << 8 | in[1]);
  if ((header & kPackedStored) != 0) {
    std::copy(in.begin() + 2, in.end(), block.begin());
    cpu.Wait(static_cast<Nanos>(n) * kMonitor68kPackedCopyNanosPerByte);
  } else {
    s.fault = !UnpackLz4Block(in.data() + 2, in.size() - 2, block.data(), n);
    cpu.Wait(static_cast<Nanos>(n) * kMonitor68kPackedDecodeNanosPerByte);
  }
  // The block's bytes leave the ring once it is decoded, and it is credited
  // then unless something went wrong.
  const auto size = static_cast<std::uint32_t>(in.size());
  const bool decoded = !s.fault;
  const Nanos decode_end = cpu.Now();
  board_.Schedule(decode_end, [this, size, decoded, decode_end] {
    if (!packed_.active) return;
    packed_.held -= size;
    if (decoded && !packed_.rx_fault) {
      BusCursor credit = Cpu(decode_end);
      Send(credit, {kPackedCredit});
    }
  });
  for (std::uint32_t k = 0; k < n && !s.fault; k += 2) {
    const std::uint32_t a = s.address + k;
    const auto w = static_cast<std::uint16_t>(block[k] << 8 | block[k + 1]);
    cpu.Wait(kMonitor68kPackedWordNanos);
    if (cpu.R16(a) != 0xFFFF) {
      s.fault = true;  // not erased
      break;
    }
    if (w == 0xFFFF) continue;
    cpu.Wait(kMonitor68kPackedProgramNanos);
    amd_.StartProgram(cpu, a, w);
    bool hung = false;
    if (!cpu.Poll(a, [w](std::uint16_t v) { return v == w; }, kProgramPolls, hung)) s.fault = true;
  }
  const Nanos done = cpu.Now();
  board_.Schedule(done, [this, done, n] {
    if (packed_.active) PackedBlockDone(done, n);
  });
}

void Monitor68k::PackedBlockDone(Nanos t, std::uint32_t n) {
  Packed& s = packed_;
  s.address += n;
  s.left -= n;
  if (s.fault || s.rx_fault) {
    PackedDrain(t);
  } else if (s.left == 0) {
    PackedEnd(t);
  } else {
    PackedAwait(t);
  }
}

void Monitor68k::PackedDrain(Nanos t) {
  Packed& s = packed_;
  s.rx_fault = true;
  s.draining = true;
  s.whole.clear();
  s.quiet_from = t;
  PackedArmSilence();
}

void Monitor68k::PackedEnd(Nanos t) {
  const bool good = !packed_.rx_fault && !packed_.fault;
  packed_.active = false;
  BusCursor cpu = Cpu(t);
  Send(cpu, {good ? kAck : kNak});
  Finish(cpu);
  SetBusy(cpu.Now());
}

}  // namespace zz::sim
