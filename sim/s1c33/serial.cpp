// SPDX-License-Identifier: GPL-2.0-or-later
#include "sim/s1c33/serial.h"

#include <iterator>

namespace zz::s1c33 {
namespace {
constexpr int kSerialTimer = 3;  // timer 3 clocks channel 1
}  // namespace

double Timer8::SerialClockHz(int timer) const {
  if (!Clocking(timer)) return 0;
  // With a reload of 9 the period is 20 input cycles, so 25,008,000 Hz gives 1,250,400 Hz, or
  // 78,150 baud after the division by 16.
  return static_cast<double>(input_hz_) / Period(timer);
}

std::uint8_t SerialChannel::Read(std::uint32_t addr) {
  switch (addr) {
    case kTxd: return txd_;
    case kRxd:
      // This side effect is why ReadIsPure excludes the address. Until it happens, OnEvent treats
      // further characters as overruns.
      status_ &= static_cast<std::uint8_t>(~kRdbf);
      return rxd_;
    case kStatus: return status_;
    case kControl: return control_;
    case kIrda: return irda_;
    default: return 0;
  }
}

void SerialChannel::Write(std::uint32_t addr, std::uint8_t v, Nanos now) {
  switch (addr) {
    case kTxd:
      txd_ = v;
      // With the transmitter off the byte can be read back but is not sent, even if it is enabled
      // later.
      if (!TxEnabled()) return;
      if (!shifting_) {
        // An idle transmitter takes the byte straight into the shift register. The buffer stays
        // empty and kTdbe set, so a second byte can follow at once.
        shift_byte_ = v;
        shifting_ = true;
        StartShift(now);
      } else if (!buffered_) {
        buffer_byte_ = v;
        buffered_ = true;
        status_ &= static_cast<std::uint8_t>(~kTdbe);
      } else {
        buffer_byte_ = v;  // written while full: the waiting byte is replaced
      }
      return;
    case kRxd:
      return;
    case kStatus: {
      // Error flags clear where 0 is written.
      const std::uint8_t errors = kOverrun | kParityError | kFramingError;
      // Status 0x07 with 0x00 written becomes 0x03: the overrun clears, while the two buffer bits
      // stay.
      status_ = static_cast<std::uint8_t>(status_ & (~errors | (v & errors)));
      return;
    }
    case kControl:
      control_ = v;
      // Switching the transmitter off drops both bytes without a callback, and kNever takes the
      // pending end out of NextEvent.
      if (!TxEnabled()) {
        shifting_ = false;
        buffered_ = false;
        shift_end_ = kNever;
        status_ = static_cast<std::uint8_t>((status_ | kTdbe) & ~kTransmitting);
      }
      // The new mode may be the one a parked byte was waiting for.
      ClockChanged(now);
      return;
    case kIrda:
      irda_ = v;
      return;
    default:
      return;
  }
}

int SerialChannel::FrameBits() const {
  const int data = (control_ & 0x03) == 0x02 ? 7 : 8;
  const int parity = (control_ & 0x20) ? 1 : 0;
  const int stop = (control_ & 0x08) ? 2 : 1;
  // The leading 1 is the start bit: control 0x2A gives 1 + 7 + 1 + 2 = 11 bits.
  return 1 + data + parity + stop;
}

double SerialChannel::BitRate() const {
  if (!Async()) return 0;
  const int divider = (irda_ & 0x10) ? 16 : 8;
  return clock_.SerialClockHz(kSerialTimer) / divider;
}

LineSettings SerialChannel::Format() const {
  LineSettings f;
  f.baud = static_cast<std::uint32_t>(BitRate() + 0.5);
  f.dataBits = (control_ & 0x03) == 0x02 ? 7 : 8;
  f.parity = (control_ & 0x20) == 0 ? Parity::kNone : (control_ & 0x10) ? Parity::kOdd : Parity::kEven;
  f.stopBits = (control_ & 0x08) ? StopBits::kTwo : StopBits::kOne;
  return f;
}

Nanos SerialChannel::CharTimeNs() const {
  if (!Async() || !clock_.Clocking(kSerialTimer)) return 0;
  const std::int64_t divider = (irda_ & 0x10) ? 16 : 8;
  const std::int64_t input_cycles = FrameBits() * divider * clock_.Period(kSerialTimer);
  // Integer arithmetic with a single division at the end: 10 bits x 16 x 20 is 3200 input cycles,
  // or 127,959 ns at 25,008,000 Hz.
  return input_cycles * kNanosPerSecond / clock_.input_hz();
}

// Starts the byte in the shift register at `at`, if the channel is clocked;
// otherwise it waits for ClockChanged.
void SerialChannel::StartShift(Nanos at) {
  const Nanos duration = CharTimeNs();
  // Set even without a clock, as the byte already occupies the shift register.
  status_ |= kTransmitting;
  if (duration == 0) {
    shift_end_ = kNever;
    return;
  }
  shift_start_ = at;
  // The end is fixed here, so a later change of rate does not affect a character already under
  // way.
  shift_end_ = at + duration;
}

void SerialChannel::ClockChanged(Nanos now) {
  // Shifting with no end time marks a parked byte; one with an end keeps running undisturbed.
  if (shifting_ && shift_end_ == kNever) StartShift(now);
}

// Keeps the queue sorted by time, since NextEvent and OnEvent look only at its front. Characters
// with equal times stay in the order announced.
void SerialChannel::Receive(std::uint8_t byte, Nanos at, bool parity_error, bool framing_error) {
  Incoming in{byte, at, parity_error, framing_error};
  auto it = incoming_.end();
  while (it != incoming_.begin() && std::prev(it)->at > at) --it;
  incoming_.insert(it, in);
}

Nanos SerialChannel::NextEvent() const {
  Nanos next = shift_end_;
  if (!incoming_.empty() && incoming_.front().at < next) next = incoming_.front().at;
  return next;
}

void SerialChannel::OnEvent(Nanos now) {
  while (!incoming_.empty() && incoming_.front().at <= now) {
    const Incoming in = incoming_.front();
    incoming_.pop_front();
    if (!RxEnabled() || !Async()) continue;  // not listening: the character is lost
    if (status_ & kRdbf) {
      status_ |= kOverrun;  // the unread byte stays; the new one is lost
      continue;
    }
    rxd_ = in.byte;
    status_ |= kRdbf;
    if (in.parity_error && (control_ & 0x20)) status_ |= kParityError;
    if (in.framing_error) status_ |= kFramingError;
  }
  if (shifting_ && shift_end_ <= now) {
    // Filled in before the buffered byte takes over the shift fields.
    TxByte tx;
    tx.byte = shift_byte_;
    tx.start_ns = shift_start_;
    tx.end_ns = shift_end_;
    // Start rounds down and end rounds up, so the microsecond span covers the whole character.
    tx.start = shift_start_ / 1000;
    tx.end = (shift_end_ + 999) / 1000;
    tx.baud = BitRate();
    tx.data_bits = (control_ & 0x03) == 0x02 ? 7 : 8;
    tx.parity = (control_ & 0x20) != 0;
    tx.odd_parity = (control_ & 0x10) != 0;
    tx.stop_bits = (control_ & 0x08) ? 2 : 1;
    // The next byte starts at this end and not at `now`, so a late call leaves no gap on the wire.
    const Nanos end = shift_end_;
    shifting_ = false;
    shift_end_ = kNever;
    status_ &= static_cast<std::uint8_t>(~kTransmitting);
    if (buffered_) {
      buffered_ = false;
      shift_byte_ = buffer_byte_;
      shifting_ = true;
      status_ |= kTdbe;
      StartShift(end);  // back to back
    }
    // Called last, when the channel is already in its next state, so a callback may write to it.
    if (on_tx_) on_tx_(tx);
  }
}

}  // namespace zz::s1c33
