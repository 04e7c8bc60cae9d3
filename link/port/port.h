// SPDX-License-Identifier: GPL-2.0-or-later
// The port: open by name, configure, purge, write until complete, read
// without waiting, break, close — over a backend — plus a wait for input
// bounded by a deadline. Every operation on a closed port fails without
// reaching the backend. Results are true for "failed".
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "link/port/clock.h"
#include "link/port/port_backend.h"
#include "link/port/port_names.h"

namespace zz {

// What crossed the host's side of the line, for traces.
struct PortEvent {
  enum class Kind { kOpen, kConfigure, kPurge, kWrite, kRead, kBreak, kClose, kNote };
  Kind kind;
  Micros time;
  LineSettings format;               // the line format in force
  std::vector<std::uint8_t> bytes; // kWrite, kRead
  int millis = 0;                  // kBreak
  std::string text;                // kOpen: the name opened; kNote: the note
};

using PortTrace = std::function<void(const PortEvent&)>;

class Port {
 public:
  // Per-byte bound of a write (10 ms a byte, no constant).
  static constexpr Micros kWriteMicrosPerByte = 10 * kMicrosPerMilli;
  static constexpr int kReadChunk = 256;

  // A malformed ZOZUZE_PORTS gives the empty map here: the programs check it
  // at start-up and refuse to run with it.
  explicit Port(Clock& clock, PortMap map = PortMap::FromEnvironment().value_or(PortMap()));
  ~Port();
  Port(const Port&) = delete;
  Port& operator=(const Port&) = delete;

  bool OpenPort(const std::string& name, std::uint32_t baud, std::uint16_t parity,
                std::uint16_t dataBits, std::uint16_t stopBits);
  bool ConfigurePort(std::uint32_t baud, std::uint16_t parity, std::uint16_t dataBits,
                     std::uint16_t stopBits);
  bool PurgeRx();
  // Returns failed; once a stop is requested on the clock nothing more is
  // written (nor a break sent).
  bool PortWrite(const std::uint8_t* buffer, std::uint16_t count);
  // Bytes delivered, 0 to count (count at most 256).
  int PortRead(std::uint8_t* dest, int count);
  // When the first byte of the last PortRead reached the host: the
  // backend's own record where it keeps one, else the time of the read.
  Micros LastArrival() const { return last_arrival_; }
  // Holds a break for `millis`; returns failed.
  bool SendBreak(int millis);
  bool ClosePort();
  // Waits until input is waiting or the clock reaches `deadline`.
  bool WaitInput(Micros deadline);

  bool IsOpen() const { return backend_ != nullptr; }
  // True once the open port's line is gone (the device or the far end went
  // away); `on_gone` (optional) hears of it once per port opened.
  bool Gone() const { return backend_ != nullptr && backend_->Gone(); }
  void SetGoneHandler(std::function<void()> on_gone) { on_gone_ = std::move(on_gone); }
  Clock& GetClock() const { return clock_; }
  const PortMap& Map() const { return map_; }
  void SetMap(PortMap map) { map_ = std::move(map); }
  // The line format last applied successfully.
  const LineSettings& Format() const { return format_; }
  // Why the last open or configuration failed.
  const std::string& LastError() const { return error_; }
  void SetTrace(PortTrace trace) { trace_ = std::move(trace); }
  // A line of the link's own in the trace (a frame sent again, an answer
  // dropped); nothing crosses the line.
  void Note(std::string text);

 private:
  // The backend's own lines into the trace.
  void NoteBackend();
  // Tells the gone handler, the first time the line is found gone.
  void NoteIfGone();
  void Trace(PortEvent::Kind kind, const std::uint8_t* bytes = nullptr, std::size_t n = 0, int millis = 0,
             std::string text = {});

  Clock& clock_;
  PortMap map_;
  std::unique_ptr<PortBackend> backend_;
  LineSettings format_;
  std::string error_;
  PortTrace trace_;
  std::function<void()> on_gone_;
  bool gone_told_ = false;
  Micros last_arrival_ = 0;
};

}  // namespace zz
