// SPDX-License-Identifier: GPL-2.0-or-later
// One serial channel of a board: the two directions of its cable, the board's
// UART format, the host's end (line format, receive buffer, purge), the
// faults of each direction and the record of everything in the trace.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <optional>

#include "link/port/port_backend.h"
#include "sim/faults.h"
#include "sim/line.h"
#include "sim/trace.h"
#include "sim/usb_adapter.h"

namespace zz::sim {

class Channel {
 public:
  Channel(int index, Trace& trace) : index_(index), trace_(trace) {}
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  int Index() const { return index_; }

  // ---- board side ----
  // The board's UART from t on (receiver and transmitter).
  void SetBoardFormat(Nanos t, const LineSettings& f);
  const LineSettings& BoardFormat() const { return board_format_; }
  // Sends one character at max(t, line free); returns the end of its slot.
  // `muted`: the character is lost (a silent board).
  Nanos BoardSend(Nanos t, std::uint8_t b, bool muted = false);
  Nanos BoardTxFreeAt() const { return to_host_.FreeAt(); }
  std::optional<RxChar> BoardReceive(Nanos limit);
  Nanos BoardNextReceiveAt() const { return to_board_.NextReceiveAt(); }

  // ---- host side ----
  void HostOpen(Nanos t, const LineSettings& f);
  void HostClose() { host_open_ = false; }
  bool HostIsOpen() const { return host_open_; }
  void SetHostFormat(Nanos t, const LineSettings& f);
  const LineSettings& HostFormat() const { return host_format_; }
  Nanos HostTxFreeAt() const { return to_board_.FreeAt(); }
  Nanos HostSend(Nanos t, std::uint8_t b);
  void HostBreak(Nanos t, bool on);
  // Moves every character the host's UART holds by `now` into its buffer.
  void HostPoll(Nanos now);
  std::size_t HostRead(std::uint8_t* dest, std::size_t count);
  std::size_t HostPending() const { return host_rx_.size(); }
  // When the next character HostRead delivers was whole at the host (-1: none waiting).
  Nanos HostNextArrival() const { return host_rx_.empty() ? -1 : host_rx_.front().at; }
  void HostPurge(Nanos now);
  // When the host next receives something: a character whole at its UART,
  // or the adapter's packet released.
  Nanos HostNextReceiveAt() const { return std::min(to_host_.NextReceiveAt(), adapter_.NextReleaseAt()); }
  // The host's end is a USB adapter with this latency timer (0: a UART). A
  // purge leaves what it holds (that reaches the host later); an open
  // resets it.
  void SetAdapterLatency(Nanos latency) { adapter_.SetLatency(latency); }
  const UsbAdapter& Adapter() const { return adapter_; }

  LineFaults& Faults(Dir d) { return d == Dir::kToBoard ? faults_to_board_ : faults_to_host_; }
  // The board now runs the program of `stage`: noise set to start there starts.
  void EnterStage(NoiseStage stage);
  const NoiseFilter& Noise(Dir d) const { return d == Dir::kToBoard ? noise_to_board_ : noise_to_host_; }

  Line& ToBoard() { return to_board_; }
  Line& ToHost() { return to_host_; }

 private:
  Nanos SendTraced(Line& line, Dir dir, Nanos t, const LineSettings& f, std::uint8_t b, bool muted);
  void TraceReceived(Dir dir, const RxChar& c, const LineSettings& f, bool overrun);

  int index_;
  Trace& trace_;
  Line to_board_;
  Line to_host_;
  LineSettings board_format_{9600, Parity::kNone, 8, StopBits::kOne};
  LineSettings host_format_;
  bool host_open_ = false;
  UsbAdapter adapter_;
  std::deque<HostChar> host_rx_;
  LineFaults faults_to_board_;
  LineFaults faults_to_host_;
  LineFaultFilter filter_to_board_;
  LineFaultFilter filter_to_host_;
  NoiseFilter noise_to_board_;
  NoiseFilter noise_to_host_;
};

}  // namespace zz::sim
