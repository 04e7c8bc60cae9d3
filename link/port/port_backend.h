// SPDX-License-Identifier: GPL-2.0-or-later
// The backend interface under the port operations: one implementation per kind
// of line (a POSIX device, a network serial server over RFC 2217, an
// in-process simulated board, later Win32). Backends are opened by name through BackendRegistry, so link/
// never depends on the simulator: the simulator registers its "sim:" scheme.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/expected.h"
#include "link/port/clock.h"

namespace zz {

enum class Parity : std::uint16_t { kNone = 0, kOdd = 1, kEven = 2 };
enum class StopBits : std::uint16_t { kOne = 0, kOneAndHalf = 1, kTwo = 2 };

// The line settings: what a SerialIO keeps, what the port applies, and the
// format a UART sends and receives with (the codes are the platform's).
struct LineSettings {
  std::uint32_t baud = 38400;
  Parity parity = Parity::kOdd;
  std::uint16_t dataBits = 8;
  StopBits stopBits = StopBits::kOne;

  // Bits one character occupies on the wire (start + data + parity + stop).
  double BitsPerChar() const;
  // Microseconds one character occupies on the wire.
  double CharMicros() const;
  // "9600 8O1" and the like.
  std::string Text() const;
  bool operator==(const LineSettings&) const = default;
};

class PortBackend {
 public:
  virtual ~PortBackend() = default;

  // Each returns true for "failed" (as the port operations do).
  virtual bool Configure(const LineSettings& format) = 0;
  virtual bool Purge(bool rx, bool tx) = 0;
  // Writes all `count` bytes; fails when they are not all accepted by
  // `deadline`. A write that completes short is a failure.
  virtual bool Write(const std::uint8_t* data, std::size_t count, Micros deadline) = 0;
  // Non-waiting read: returns the bytes waiting now, up to `count`.
  virtual std::size_t Read(std::uint8_t* dest, std::size_t count) = 0;
  // When the byte the next Read delivers first reached the host (clock
  // time), or -1 when the backend cannot tell (or nothing is waiting).
  virtual Micros NextArrival() { return -1; }
  // Waits until input is waiting or the clock reaches `deadline` (or a stop is
  // requested). Returns true when input is waiting. Never spins.
  virtual bool WaitInput(Micros deadline) = 0;
  virtual bool SetBreak(bool on) = 0;
  virtual bool Close() = 0;
  // True once the line is gone for good (the device unplugged or removed,
  // the other end of a pseudo-terminal or of the connection closed): every
  // operation fails and a wait for input returns at once, without looking at
  // the descriptor again.
  virtual bool Gone() const { return false; }
  // Lines of the backend's own for the trace since the last call (what the
  // open and the close did to the driver's settings).
  virtual std::vector<std::string> TakeNotes() { return {}; }
};

// An opened backend, or why the port could not be opened.
using OpenedBackend = Expected<std::unique_ptr<PortBackend>>;

// Opens a backend for a resolved port name (a device path, "sim:9", ...).
using BackendFactory = std::function<OpenedBackend(const std::string& name, Clock& clock)>;

class BackendRegistry {
 public:
  // The process-wide registry. The device and RFC 2217 backends are always there; other
  // schemes ("sim:") are added by the programs that link them.
  static BackendRegistry& Instance();

  // Names starting with `prefix` go to `factory` (the longest prefix wins).
  void Register(const std::string& prefix, BackendFactory factory);
  void Unregister(const std::string& prefix);

  OpenedBackend Open(const std::string& name, Clock& clock) const;

 private:
  std::vector<std::pair<std::string, BackendFactory>> factories_;
};

}  // namespace zz
