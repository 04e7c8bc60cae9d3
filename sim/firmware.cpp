// SPDX-License-Identifier: GPL-2.0-or-later
#include "sim/firmware.h"

namespace zz::sim {

// Listens on channel 0 for the wake-up sequence that spec.wake selects and then schedules the boot
// loader. OnChar filters the characters and feeds the matchers, and a full match calls HandOver,
// which sets leaving_ so that later characters are ignored. In the break variant, break_seen_
// opens the wake matcher and woken_ opens the request matcher, so the steps count only in that
// order.
Firmware::Firmware(Board& board) : Program(board) {}

void Firmware::Start(Nanos t) { board_.GetChannel(0).SetBoardFormat(t, board_.Spec().firmware_format); }

// leaving_ is set now, not at t, so characters arriving in between cannot start a second
// hand-over. The closure holds the board, not this object.
void Firmware::HandOver(Nanos t, bool answer_probe) {
  leaving_ = true;
  Board& b = board_;
  b.Schedule(t, [&b, t, answer_probe] {
    b.StartBootLoader(t);
    if (answer_probe) b.Send(0, t + b.Options().cpu.reply_latency, {kAck});
  }, true);
}

void Firmware::OnChar(int channel, const RxChar& c) {
  if (channel != 0 || leaving_) return;
  // The firmware's UART checks what it receives: a character with a parity
  // or framing error is dropped (a break is taken as a break).
  if (!c.is_break && (c.parity_error || c.framing_error)) return;
  const VariantSpec& spec = board_.Spec();
  const auto byte = static_cast<std::uint8_t>(c.value);
  const Nanos reply = c.at + board_.Options().cpu.firmware_latency;
  switch (spec.wake) {
    case Wake::kStringB:
      if (string_b_.Feed(byte)) {
        board_.Note(c.at, "firmware: string B, boot loader takes over");
        HandOver(reply, false);
      }
      return;
    case Wake::kProbe:
      if (byte == kProbeByte) {
        board_.Note(c.at, "firmware: probe, boot loader takes over");
        HandOver(c.at, true);
      }
      return;
    case Wake::kBreakAndWake:
      break;
  }
  if (c.is_break) {
    // Wake bytes matched before the break do not count.
    wake_.Reset();
    if (!spec.needs_string_a || string_a_seen_) {
      break_seen_ = true;
      board_.Note(c.at, "firmware: break");
    }
    return;
  }
  if (spec.needs_string_a && string_a_.Feed(byte)) {
    string_a_seen_ = true;
    board_.Note(c.at, "firmware: string A");
  }
  if (break_seen_ && !woken_ && wake_.Feed(byte)) {
    woken_ = true;
    board_.Note(c.at, "firmware: woken by break + wake packet");
    if (spec.sync_pair) board_.Send(0, reply, kSyncPair);
    // Returning here keeps the last wake byte out of the request matcher.
    return;
  }
  if (woken_ && request_.Feed(byte)) {
    board_.Note(c.at, "firmware: loader request, echo and hand over");
    const Nanos end = board_.Send(0, reply, kLoaderEcho);
    HandOver(end, false);
  }
}

}  // namespace zz::sim
