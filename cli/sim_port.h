// SPDX-License-Identifier: GPL-2.0-or-later
// A simulated board behind a "sim:N" port name, for the command line.
#pragma once

#include <memory>
#include <string>

#include "link/port/clock.h"

namespace zz::cli {

class SimulatedPort {
 public:
  virtual ~SimulatedPort() = default;
  // Writes the board's flash as S-records; false with `error` on failure.
  virtual bool WriteFlash(const std::string& path, std::string& error) = 0;
};

// The board that `name` ("sim:N") stands for on `clock`, from the sim:N
// factory that the port opened by that name reaches. nullptr with `error`
// when the name is not a board.
std::unique_ptr<SimulatedPort> AttachSimulatedPort(const std::string& name, Clock& clock, std::string& error);

}  // namespace zz::cli
