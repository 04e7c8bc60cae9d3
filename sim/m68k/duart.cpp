// SPDX-License-Identifier: GPL-2.0-or-later
#include "sim/m68k/duart.h"

#include <algorithm>

#include "sim/line.h"

namespace zz::sim {
namespace {

// Baud-rate set 1; 0xD to 0xF take timer and external clocks the boards lack.
constexpr std::uint32_t kRates[16] = {50, 110, 134, 200, 300, 600, 1200, 1050, 2400, 4800, 7200, 9600, 38400, 0, 0, 0};

// Register numbers.
enum : int {
  // One number can name two registers. Reading 1 gives the status, but writing it sets the clock
  // select; reading 5 gives the interrupt status, while writing it sets the mask. Read and Write
  // each pick their own side.
  kMrA = 0, kSrA = 1, kCrA = 2, kDataA = 3, kAcr = 4, kIsr = 5,
  kMrB = 8, kSrB = 9, kCrB = 10, kDataB = 11, kIvr = 12, kOpcr = 13, kOpSet = 14, kOpReset = 15,
};

}  // namespace

// Only the low four bits count, so 0xBB selects entry 11, 9600 baud; codes 0xD to 0xF give 0.
std::uint32_t DuartSet1Rate(std::uint8_t code) { return kRates[code & 0x0F]; }

Duart::Duart(Board& board) : board_(board) {
  for (int i = 0; i < 2; ++i) {
    // The boot loader left both channels running at 9600 baud, 8N1.
    Chan& c = ch_[static_cast<std::size_t>(i)];
    // 0x13 decodes in ApplyFormat to 5 + 3 data bits and parity mode 2 (none); the 0x07 below is
    // under 8, hence one stop bit.
    c.mr[0] = 0x13;
    c.mr[1] = 0x07;
    c.rx_on = c.tx_on = true;
  }
}

std::uint8_t Duart::Status(int channel, Nanos t) const {
  const Chan& c = ch_[static_cast<std::size_t>(channel)];
  std::uint8_t s = 0;
  if (!c.fifo.empty()) s |= 0x01;
  if (c.fifo.size() >= kFifoDepth) s |= 0x02;
  if (TxReady(c, t)) s |= 0x04;
  // TxEmpty looks only at time, so the enable is tested here; TxReady already includes it.
  if (c.tx_on && TxEmpty(c, t)) s |= 0x08;
  if (c.overrun) s |= 0x10;
  return s;
}

// Nothing is latched: each bit follows the FIFOs and transmitter times at t, so it drops once its
// cause is gone.
std::uint8_t Duart::Isr(Nanos t) const {
  std::uint8_t s = 0;
  if (TxReady(ch_[0], t)) s |= kTxRdyA;
  if (!ch_[0].fifo.empty()) s |= kRxRdyA;
  if (TxReady(ch_[1], t)) s |= kTxRdyB;
  if (!ch_[1].fifo.empty()) s |= kRxRdyB;
  return s;
}

// Past the first test, each enabled transmitter whose interrupt is unmasked has last_start after
// t, so the minimum lies in the future. Receive bits have no such moment, since they rise only
// through Receive.
Nanos Duart::IrqAt(Nanos t) const {
  if (Irq(t)) return t;
  Nanos at = kNever;
  if ((imr_ & kTxRdyA) != 0 && ch_[0].tx_on) at = std::min(at, ch_[0].last_start);
  if ((imr_ & kTxRdyB) != 0 && ch_[1].tx_on) at = std::min(at, ch_[1].last_start);
  return at;
}

bool Duart::Quiet(Nanos t) const {
  return ch_[0].fifo.empty() && ch_[1].fifo.empty() && TxEmpty(ch_[0], t) && TxEmpty(ch_[1], t);
}

std::uint8_t Duart::Read(int reg, Nanos t) {
  switch (reg) {
    case kMrA:
    case kMrB: {
      Chan& c = ch_[reg == kMrA ? 0 : 1];
      const std::uint8_t v = c.mr[c.mr_pointer];
      // The pointer stays at the second mode register until command 1 rewinds it.
      c.mr_pointer = 1;
      return v;
    }
    case kSrA:
    case kSrB:
      return Status(reg == kSrA ? 0 : 1, t);
    case kDataA:
    case kDataB: {
      Chan& c = ch_[reg == kDataA ? 0 : 1];
      // An empty FIFO must be caught here, as front and pop_front on an empty deque are undefined.
      if (c.fifo.empty()) return 0;
      const std::uint8_t v = c.fifo.front();
      c.fifo.pop_front();
      return v;
    }
    case kIsr:
      return Isr(t);
    case kIvr:
      return ivr_;
    default:
      return 0xFF;
  }
}

void Duart::Write(int reg, std::uint8_t value, Nanos t) {
  switch (reg) {
    case kMrA:
    case kMrB: {
      const int n = reg == kMrA ? 0 : 1;
      Chan& c = ch_[static_cast<std::size_t>(n)];
      c.mr[c.mr_pointer] = value;
      c.mr_pointer = 1;
      ApplyFormat(n, t);
      return;
    }
    case kSrA:
    case kSrB: {
      const int n = reg == kSrA ? 0 : 1;
      ch_[static_cast<std::size_t>(n)].csr = value;
      ApplyFormat(n, t);
      return;
    }
    case kCrA:
    case kCrB:
      Command(reg == kCrA ? 0 : 1, value, t);
      return;
    case kDataA:
    case kDataB: {
      const int n = reg == kDataA ? 0 : 1;
      Chan& c = ch_[static_cast<std::size_t>(n)];
      // A write while the holding register is full overwrites it: the
      // character waiting there is the one sent, the earlier one is lost.
      if (!c.tx_on || !TxReady(c, t)) return;
      const Nanos end = board_.GetChannel(n).BoardSend(t, value, board_.Muted());
      // The holding register frees when its character starts, one character time before the end;
      // until then TxReady is false.
      c.last_start = end - CharNanos(board_.GetChannel(n).BoardFormat());
      c.last_end = end;
      return;
    }
    case kAcr:
      acr_ = value;
      return;
    case kIsr:
      imr_ = value;
      return;
    case kIvr:
      ivr_ = value;
      return;
    case kOpcr:
      opcr_ = value;
      return;
    case kOpSet:
      SetOutput(static_cast<std::uint8_t>(opr_ | value), t);
      return;
    case kOpReset:
      // Ones clear bits and zeros leave them: 0x10 written over 0xFF gives 0xEF, so pin 4 goes
      // high.
      SetOutput(static_cast<std::uint8_t>(opr_ & ~value), t);
      return;
    default:
      return;
  }
}

void Duart::SetOutput(std::uint8_t opr, Nanos t) {
  // Stored before the callback, so Pin() called from there sees the new state. The callback also
  // runs for a write that changes no bit.
  opr_ = opr;
  if (on_output) on_output(t, static_cast<std::uint8_t>(~opr_));
}

// The three fields apply in order, so a reset beats an enable in the same byte: 0x25 enables both
// sides, then resets the receiver, leaving only the transmitter on.
void Duart::Command(int n, std::uint8_t value, Nanos t) {
  Chan& c = ch_[static_cast<std::size_t>(n)];
  switch (value & 0x03) {
    case 1: c.rx_on = true; break;
    case 2: c.rx_on = false; break;
    default: break;
  }
  switch ((value >> 2) & 0x03) {
    case 1: c.tx_on = true; break;
    case 2: c.tx_on = false; break;
    default: break;
  }
  switch ((value >> 4) & 0x07) {
    case 1: c.mr_pointer = 0; break;
    case 2:  // reset receiver
      c.rx_on = false;
      c.fifo.clear();
      c.overrun = false;
      break;
    case 3:  // reset transmitter
      c.tx_on = false;
      break;
    case 4: c.overrun = false; break;
    default: break;  // break control and the extended rate bits are not modelled
  }
  (void)t;
}

// Runs after each mode or clock-select write, so a change spread over several writes reaches the
// line step by step.
void Duart::ApplyFormat(int n, Nanos t) {
  const Chan& c = ch_[static_cast<std::size_t>(n)];
  LineSettings f;
  f.baud = DuartSet1Rate(c.csr);
  f.dataBits = 5 + (c.mr[0] & 0x03);
  // With parity or forced parity (modelled as odd/even); multidrop and no parity send none.
  f.parity = ((c.mr[0] >> 3) & 0x03) < 2 ? ((c.mr[0] & 0x04) != 0 ? Parity::kOdd : Parity::kEven) : Parity::kNone;
  f.stopBits = (c.mr[1] & 0x0F) >= 0x08 ? StopBits::kTwo : StopBits::kOne;
  board_.GetChannel(n).SetBoardFormat(t, f);
}

// The constructor fills only the registers; the lines get their formats here.
void Duart::Attach(Nanos t) {
  ApplyFormat(0, t);
  ApplyFormat(1, t);
}

void Duart::Receive(int n, const RxChar& rx) {
  Chan& c = ch_[static_cast<std::size_t>(n)];
  if (!c.rx_on) return;
  if (c.fifo.size() >= kFifoDepth) {
    // The new character is dropped and the three waiting stay; the flag holds until command 2 or 4
    // clears it.
    c.overrun = true;
    return;
  }
  // A break comes in as a 0 byte.
  c.fifo.push_back(rx.is_break ? 0 : static_cast<std::uint8_t>(rx.value));
}

}  // namespace zz::sim
