// SPDX-License-Identifier: GPL-2.0-or-later
#include "board/board_line.h"

#include <algorithm>

#include "sim/flash_file.h"
#include "sim/sim_boards.h"

namespace zz::board {

BoardLine::BoardLine(int variant, Clock& clock, LineParity parity)
    : clock_(clock),
      board_(std::make_shared<sim::Board>(sim::SimBoardOptions(variant), sim::FromMicros(clock.Now()))),
      parity_(parity) {
  std::lock_guard<std::mutex> lock(board_->Mutex());
  Ch().HostOpen(sim::FromMicros(clock.Now()), format_);
  Advance();
}

sim::Nanos BoardLine::Advance() {
  const sim::Nanos now = sim::FromMicros(clock_.Now());
  board_->AdvanceTo(now);
  // A board that serves for days keeps no record of its wire.
  board_->GetTrace().Clear();
  LineSettings host = format_;
  if (parity_ == LineParity::kNotCarried) host.parity = Ch().BoardFormat().parity;
  if (!(host == Ch().HostFormat())) Ch().SetHostFormat(now, host);
  return now;
}

void BoardLine::SetFormat(const LineSettings& format) {
  if (format == format_ || format.baud == 0) return;
  std::lock_guard<std::mutex> lock(board_->Mutex());
  Advance();
  format_ = format;
  Advance();
}

void BoardLine::FromHost(const std::uint8_t* data, std::size_t count) {
  std::lock_guard<std::mutex> lock(board_->Mutex());
  const sim::Nanos now = Advance();
  for (std::size_t i = 0; i < count; ++i) Ch().HostSend(now, data[i]);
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
  const std::size_t at = out.size();
  out.resize(at + n);
  Ch().HostRead(out.data() + at, n);
}

Micros BoardLine::NextEventAt() {
  std::lock_guard<std::mutex> lock(board_->Mutex());
  Advance();
  const sim::Nanos next = std::min(board_->NextEventAt(), Ch().HostNextReceiveAt());
  return next == sim::kNever ? kForever : sim::ToMicrosCeil(next);
}

Status BoardLine::WriteFlash(const std::string& path) {
  std::lock_guard<std::mutex> lock(board_->Mutex());
  return sim::WriteBoardFlash(*board_, path);
}

}  // namespace zz::board
