// SPDX-License-Identifier: GPL-2.0-or-later
// The row of a job on a board that has ended, as every front end writes it
// (the command line's load, verify and station, the window): made from what
// the run showed and how it ended.
#pragma once

#include <string>

#include "loader/run_watch.h"
#include "records/load_record.h"

namespace zz::records {

// What every row of one program's record shares.
struct RowContext {
  std::string command;   // "load", "verify", "station", "window"
  std::string version;   // the program's
  std::string host;      // HostName()
  bool verifies = true;  // the job verifies (no --no-verify): a verify not begun was not reached
};

LoadRecord MakeRow(const RowContext& context, const EndedJob& job);

// The names of the by-id and by-path links that reach `device`, "; " between.
std::string PortIdentity(const std::string& device);

}  // namespace zz::records
