// SPDX-License-Identifier: GPL-2.0-or-later
#include "link/port/serial_io.h"

namespace zz {

// Keeps a borrowed port open from construction to destruction and builds deadline reads out of
// single-byte polls. The index constructor delegates to the name constructor; an index outside 0
// to kPortCount - 1 turns into an empty name, which opens nothing.
SerialIO::SerialIO(Port& port, int portIndex)
    : SerialIO(port, portIndex >= 0 && portIndex < kPortCount ? std::string(PortNames[static_cast<std::size_t>(portIndex)])
                                                              : std::string()) {
  port_index_ = portIndex;
}

SerialIO::SerialIO(Port& port, const std::string& portName) : port_(port) {
  if (!portName.empty()) {
    port_.OpenPort(portName, settings_.baud, static_cast<std::uint16_t>(settings_.parity), settings_.dataBits,
                   static_cast<std::uint16_t>(settings_.stopBits));
  }
}

SerialIO::~SerialIO() { port_.ClosePort(); }

bool SerialIO::ApplySettings(const LineSettings& s) {
  // Stored before the port is asked, so after a failed configure GetSettings still returns the
  // requested values.
  settings_ = s;
  return port_.ConfigurePort(s.baud, static_cast<std::uint16_t>(s.parity), s.dataBits,
                             static_cast<std::uint16_t>(s.stopBits));
}

int SerialIO::GetSettings(LineSettings& out) const {
  out = settings_;
  return 0;
}

void SerialIO::FlushInput() { port_.PurgeRx(); }

int SerialIO::ReadByte(std::uint8_t& out) { return port_.PortRead(&out, 1) == 1 ? 0 : kNoByte; }

int SerialIO::ReadBytes(std::uint8_t* buffer, std::uint16_t count) {
  TimerT timer(GetClock());
  timer.Start(read_timeout_);
  for (int i = 0; i < count; ++i) {
    while (ReadByte(buffer[i]) != 0) {
      // Reached only after a poll found nothing, so a time-out of 0 still collects the bytes
      // already waiting. A stop request also ends the call with the i bytes read so far.
      if (timer.Expired() || GetClock().StopRequested()) return i;
      // Instead of polling in a loop: sleep until a byte is waiting or the
      // deadline has come.
      port_.WaitInput(timer.DeadlineMicros());
    }
  }
  timer.Clear();
  return count;
}

int SerialIO::WriteBytes(const std::uint8_t* buffer, std::uint16_t count) {
  return port_.PortWrite(buffer, count) ? 0 : count;
}

}  // namespace zz
