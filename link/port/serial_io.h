// SPDX-License-Identifier: GPL-2.0-or-later
// SerialIO: owns the port for the lifetime of a link, keeps the line settings
// and a read time-out, and reads bytes under a deadline.
#pragma once

#include <cstdint>
#include <string>

#include "link/port/port.h"
#include "link/port/timer.h"

namespace zz {

class SerialIO {
 public:
  static constexpr int kNoByte = 155;

  // Opens PortNames[portIndex] with the default settings. A failed open is not
  // reported here: the port stays closed and every exchange fails.
  SerialIO(Port& port, int portIndex);
  // The same for any port name ("COM3", "/dev/ttyUSB0", "sim:9").
  SerialIO(Port& port, const std::string& portName);
  virtual ~SerialIO();
  SerialIO(const SerialIO&) = delete;
  SerialIO& operator=(const SerialIO&) = delete;

  // Stores the settings, then configures the port; returns failed.
  bool ApplySettings(const LineSettings& settings);
  int GetSettings(LineSettings& out) const;
  void SetReadTimeout(int tenths) { read_timeout_ = tenths; }
  int ReadTimeout() const { return read_timeout_; }
  void FlushInput();
  // 0 with a byte taken, kNoByte when none was waiting.
  int ReadByte(std::uint8_t& out);
  // Bytes placed in `buffer`; the ReadTimeout deadline covers the whole call.
  int ReadBytes(std::uint8_t* buffer, std::uint16_t count);
  // `count` on success, 0 on failure.
  int WriteBytes(const std::uint8_t* buffer, std::uint16_t count);

  Port& GetPort() const { return port_; }
  Clock& GetClock() const { return port_.GetClock(); }
  int PortIndex() const { return port_index_; }
  bool IsOpen() const { return port_.IsOpen(); }

 private:
  Port& port_;
  LineSettings settings_;
  int read_timeout_ = 0;
  int port_index_ = -1;
};

}  // namespace zz
