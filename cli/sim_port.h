// SPDX-License-Identifier: GPL-2.0-or-later
// A simulated board behind a "sim:N" port name, for the command line.
#pragma once

#include <memory>
#include <string>

#include "base/expected.h"
#include "link/port/clock.h"

namespace zz::cli {

class SimulatedPort {
 public:
  virtual ~SimulatedPort() = default;
  // Writes the board's flash as S-records, or says why it could not.
  virtual Status WriteFlash(const std::string& path) = 0;
};

// The board that `name` ("sim:N") stands for on `clock`, from the sim:N
// factory that the port opened by that name reaches, or why the name is not
// a board.
Expected<std::unique_ptr<SimulatedPort>> AttachSimulatedPort(const std::string& name, Clock& clock);

}  // namespace zz::cli
