// SPDX-License-Identifier: GPL-2.0-or-later
#include "sim/monitor_base.h"

namespace zz::sim {

// Queues received characters and hands them to command code whenever the simulated CPU is free.
// The pump takes one byte at a time and feeds the frame parser or, in raw mode, the command that
// reads the line itself. Time spent on a command moves the busy mark forward, and a scheduled
// resume pumps what queued up meanwhile. Silence after the last byte taken arms a time-out.
void MonitorBase::OnChar(int channel, const RxChar& c) {
  Buffer(channel, c);
  Pump(c.at);
}

void MonitorBase::SetBusy(Nanos until) {
  busy_until_ = until;
  if (until == kNever || resume_scheduled_) return;
  resume_scheduled_ = true;
  board_.Schedule(until, [this, until] {
    resume_scheduled_ = false;
    Pump(until);
  });
}

void MonitorBase::Finish(const BusCursor& cpu) {
  if (cpu.Now() > busy_until_) SetBusy(cpu.Now());
}

void MonitorBase::SetHung(Nanos t, const char* what) {
  hung_ = true;
  busy_until_ = kNever;
  board_.Note(t, std::string("monitor hangs: ") + what);
}

void MonitorBase::ArmTimeOut(Nanos t) {
  // Pump raises this count for each byte it takes, so a time-out armed before a later byte finds a
  // different number and does nothing.
  const std::uint64_t seq = take_seq_;
  if (raw_) {
    if (!RawTimesOut()) return;
    board_.Schedule(t + FrameByteTimeout(), [this, seq] {
      if (seq != take_seq_ || !raw_ || hung_) return;
      ++take_seq_;  // one time-out per silence
      BusCursor cpu = Cpu(board_.Now());
      OnRawTimeOut(cpu);
      Finish(cpu);
      // The command may stay in raw mode after a time-out, and a second silence must then be
      // noticed too.
      if (raw_) ArmTimeOut(cpu.Now());
    });
    return;
  }
  if (!frame_.InFrame()) return;
  board_.Schedule(t + FrameByteTimeout(), [this, seq] {
    if (seq != take_seq_ || !frame_.InFrame() || raw_) return;
    frame_.TimeOut();
    OnBadFrame(board_.Now(), FrameReceiver::Fault::kTimeout);
  });
}

void MonitorBase::Pump(Nanos t) {
  if (hung_) return;
  while (t >= busy_until_) {
    const std::optional<std::uint8_t> b = Take();
    if (!b) {
      ArmTimeOut(t);
      return;
    }
    ++take_seq_;
    BusCursor cpu = Cpu(t);
    if (raw_) {
      OnRawByte(cpu, *b);
    } else {
      switch (frame_.Feed(*b)) {
        case FrameReceiver::Event::kProbe:
          Send(cpu, {kAck});
          break;
        case FrameReceiver::Event::kFrame:
          cpu.Wait(board_.Options().cpu.reply_latency);
          switch (board_.AdmitFrame(t, frame_.Cmd())) {
            case Board::Verdict::kServe:
              Serve(cpu);
              break;
            case Board::Verdict::kNak:
              Send(cpu, {kNak});
              break;
            case Board::Verdict::kIgnore:
              return;  // the board has stopped; this program is gone
          }
          break;
        case FrameReceiver::Event::kBadFrame:
          OnBadFrame(t, frame_.LastFault());
          break;
        case FrameReceiver::Event::kNone:
          break;
      }
    }
    // The handler may have hung the CPU or handed the board to another program, so neither the
    // busy time nor the next byte is touched.
    if (hung_ || board_.Current() != this) return;
    Finish(cpu);
  }
}

}  // namespace zz::sim
