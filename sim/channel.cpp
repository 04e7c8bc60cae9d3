// SPDX-License-Identifier: GPL-2.0-or-later
#include "sim/channel.h"

#include <algorithm>

namespace zz::sim {

// Connects the board's and the host's end of one serial channel to a line for each direction, and
// traces what passes. Both ends send through SendTraced, which applies the line faults. Reception
// is pulled up to a given time: BoardReceive yields one character per call, while HostPoll drains
// the line into host_rx_, from which HostRead copies without polling itself.
void Channel::SetBoardFormat(Nanos t, const LineSettings& f) {
  board_format_ = f;
  to_board_.SetRxFormat(t, f);
}

Nanos Channel::SendTraced(Line& line, Dir dir, Nanos t, const LineSettings& f, std::uint8_t b, bool muted) {
  LineFaultFilter& filter = dir == Dir::kToBoard ? filter_to_board_ : filter_to_host_;
  const LineFaultFilter::Fate fate = filter.Next(Faults(dir));
  TraceEntry e;
  e.kind = TraceEntry::Kind::kSent;
  e.dir = dir;
  e.channel = static_cast<std::uint8_t>(index_);
  e.format = f;
  e.value = b;
  e.time = std::max(t, line.FreeAt());
  NoiseOut noise;
  if (!muted && fate != LineFaultFilter::Fate::kDrop) {
    std::uint16_t v = b;
    if (fate == LineFaultFilter::Fate::kCorrupt) {
      v = static_cast<std::uint16_t>(v ^ Faults(dir).corrupt_mask);
      e.flags |= TraceEntry::kCorrupted;
    }
    NoiseFilter& nf = dir == Dir::kToBoard ? noise_to_board_ : noise_to_host_;
    noise = nf.Next(Faults(dir).noise, v, f.dataBits);
    if (noise.values[0] != v) e.flags |= TraceEntry::kCorrupted;
    e.value = noise.values[0];
  }
  if (muted || fate == LineFaultFilter::Fate::kDrop || noise.count == 0) {
    e.flags |= TraceEntry::kDropped;
    e.value = b;
    e.end = line.Skip(t, f);
    trace_.Add(e);
    return e.end;
  }
  e.end = line.Send(t, f, e.value);
  trace_.Add(e);
  if (noise.count == 2) {
    // A doubled or stray character, right behind the one sent.
    TraceEntry extra = e;
    extra.flags = TraceEntry::kInserted;
    extra.value = noise.values[1];
    extra.time = e.end;
    extra.end = line.Send(e.end, f, extra.value);
    trace_.Add(extra);
    return extra.end;
  }
  return e.end;
}

void Channel::EnterStage(NoiseStage stage) {
  noise_to_board_.Enter(stage);
  noise_to_host_.Enter(stage);
}

void Channel::TraceReceived(Dir dir, const RxChar& c, const LineSettings& f, bool overrun) {
  TraceEntry e;
  e.kind = TraceEntry::Kind::kReceived;
  e.dir = dir;
  e.channel = static_cast<std::uint8_t>(index_);
  e.value = c.value;
  e.time = c.edge;
  e.end = c.at;
  e.format = f;
  if (c.parity_error) e.flags |= TraceEntry::kParityError;
  if (c.framing_error) e.flags |= TraceEntry::kFramingError;
  if (c.is_break) e.flags |= TraceEntry::kBreak;
  if (overrun) e.flags |= TraceEntry::kOverrun;
  trace_.Add(e);
}

Nanos Channel::BoardSend(Nanos t, std::uint8_t b, bool muted) {
  return SendTraced(to_host_, Dir::kToHost, t, board_format_, b, muted);
}

std::optional<RxChar> Channel::BoardReceive(Nanos limit) {
  std::optional<RxChar> c = to_board_.Receive(limit);
  // Looks up the format at the character's start edge, since the receiver's format may have
  // changed since then.
  if (c) TraceReceived(Dir::kToBoard, *c, to_board_.RxFormatAt(c->edge), false);
  return c;
}

void Channel::HostOpen(Nanos t, const LineSettings& f) {
  host_open_ = true;
  host_rx_.clear();
  adapter_.Clear();
  SetHostFormat(t, f);
  to_host_.RestartReceiver(t);
}

void Channel::SetHostFormat(Nanos t, const LineSettings& f) {
  host_format_ = f;
  to_host_.SetRxFormat(t, f);
}

Nanos Channel::HostSend(Nanos t, std::uint8_t b) {
  return SendTraced(to_board_, Dir::kToBoard, t, host_format_, b, false);
}

void Channel::HostBreak(Nanos t, bool on) {
  // Repeating the present state adds no second trace entry.
  if (on == to_board_.InBreak()) return;
  to_board_.SetBreak(t, on);
  TraceEntry e;
  e.kind = on ? TraceEntry::Kind::kBreakOn : TraceEntry::Kind::kBreakOff;
  e.dir = Dir::kToBoard;
  e.channel = static_cast<std::uint8_t>(index_);
  e.time = t;
  e.end = t;
  e.format = host_format_;
  trace_.Add(e);
}

void Channel::HostPoll(Nanos now) {
  while (std::optional<RxChar> c = to_host_.Receive(now)) {
    TraceReceived(Dir::kToHost, *c, to_host_.RxFormatAt(c->edge), false);
    // A PC UART hands over every character, errors and breaks (as 0x00)
    // included; an adapter holds them first.
    adapter_.Take(static_cast<std::uint8_t>(c->value), c->at, host_rx_);
  }
  adapter_.Release(now, host_rx_);
}

std::size_t Channel::HostRead(std::uint8_t* dest, std::size_t count) {
  std::size_t n = 0;
  while (n < count && !host_rx_.empty()) {
    dest[n++] = host_rx_.front().value;
    host_rx_.pop_front();
  }
  return n;
}

void Channel::HostPurge(Nanos now) {
  // Polls first, so that characters already complete but still on the line are discarded too and
  // do not turn up at the next poll.
  HostPoll(now);
  host_rx_.clear();
  // What an adapter holds is not in the host's buffer yet: it comes later.
}

}  // namespace zz::sim
