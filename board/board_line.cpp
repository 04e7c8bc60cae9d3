// SPDX-License-Identifier: GPL-2.0-or-later
#include "board/board_line.h"

#include <algorithm>

#include "sim/flash_file.h"
#include "sim/line.h"
#include "sim/sim_boards.h"

namespace zz::board {

BoardLine::BoardLine(int variant, Clock& clock, LineParity parity)
    : clock_(clock),
      board_(std::make_shared<sim::Board>(sim::SimBoardOptions(variant), sim::FromMicros(clock.Now()))),
      parity_(parity),
      advanced_to_(sim::FromMicros(clock.Now())) {
  std::lock_guard<std::mutex> lock(board_->Mutex());
  Ch().HostOpen(advanced_to_, format_);
  Advance();
}

sim::Nanos BoardLine::Advance() {
  const sim::Nanos now = sim::FromMicros(clock_.Now());
  // The FIFO went on sending while nobody looked: its bytes go out back to
  // back from where the board's time stands, before the board moves on.
  Feed(advanced_to_, now);
  board_->AdvanceTo(now);
  advanced_to_ = std::max(advanced_to_, now);
  // A board that serves for days keeps no record of its wire.
  board_->GetTrace().Clear();
  LineSettings host = format_;
  if (parity_ == LineParity::kNotCarried) host.parity = Ch().BoardFormat().parity;
  if (!(host == Ch().HostFormat())) Ch().SetHostFormat(now, host);
  return now;
}

void BoardLine::Feed(sim::Nanos from, sim::Nanos until) {
  while (!fifo_.empty() && Ch().HostTxFreeAt() < until) {
    Ch().HostSend(from, fifo_.front());
    fifo_.pop_front();
  }
}

void BoardLine::SetUsbLatency(Micros latency) {
  std::lock_guard<std::mutex> lock(board_->Mutex());
  Advance();
  Ch().SetAdapterLatency(sim::FromMicros(latency));
}

void BoardLine::SetFormat(const LineSettings& format) {
  if (format == format_ || format.baud == 0) return;
  std::lock_guard<std::mutex> lock(board_->Mutex());
  // Time up to now passes under the old format; the second Advance then puts the new one on the
  // channel.
  Advance();
  format_ = format;
  Advance();
}

std::size_t BoardLine::FromHost(const std::uint8_t* data, std::size_t count) {
  std::lock_guard<std::mutex> lock(board_->Mutex());
  const sim::Nanos now = Advance();
  const std::size_t taken = std::min(count, kFifoBytes - fifo_.size());
  fifo_.insert(fifo_.end(), data, data + taken);
  overruns_ += count - taken;
  // A free line starts on the first at once.
  Feed(now, now + 1);
  return taken;
}

std::size_t BoardLine::InputRoom() {
  std::lock_guard<std::mutex> lock(board_->Mutex());
  Advance();
  return fifo_.size() < kTerminalFifoBytes ? kTerminalFifoBytes - fifo_.size() : 0;
}

void BoardLine::DiscardInput() {
  std::lock_guard<std::mutex> lock(board_->Mutex());
  Advance();
  fifo_.clear();
}

void BoardLine::SetBreak(bool on) {
  std::lock_guard<std::mutex> lock(board_->Mutex());
  Ch().HostBreak(Advance(), on);
}

void BoardLine::PurgeToHost() {
  std::lock_guard<std::mutex> lock(board_->Mutex());
  Ch().HostPurge(Advance());
}

void BoardLine::TakeOutput(std::vector<std::uint8_t>& out) {
  std::lock_guard<std::mutex> lock(board_->Mutex());
  Ch().HostPoll(Advance());
  const std::size_t n = Ch().HostPending();
  // Appends behind what the caller still holds: with 10 bytes kept and 3 pending, the size becomes
  // 13 and the read starts at offset 10.
  const std::size_t at = out.size();
  out.resize(at + n);
  Ch().HostRead(out.data() + at, n);
}

Micros BoardLine::NextEventAt() {
  std::lock_guard<std::mutex> lock(board_->Mutex());
  Advance();
  sim::Nanos next = std::min(board_->NextEventAt(), Ch().HostNextReceiveAt());
  // With bytes in the FIFO: when the line is free for the next.
  if (!fifo_.empty()) next = std::min(next, Ch().HostTxFreeAt());
  return next == sim::kNever ? kForever : sim::ToMicrosCeil(next);
}

Status BoardLine::WriteFlash(const std::string& path) {
  std::lock_guard<std::mutex> lock(board_->Mutex());
  return sim::WriteBoardFlash(*board_, path);
}

}  // namespace zz::board
