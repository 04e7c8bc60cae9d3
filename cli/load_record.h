// SPDX-License-Identifier: GPL-2.0-or-later
// The record of one command's boards (--record DB): each board's job made
// into a row when it ends and handed to the record, which writes it or
// keeps it in the spool; what the record has to say goes to the error
// stream.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "base/expected.h"
#include "cli/board_job.h"

namespace zz::records {
class Recorder;
struct RowContext;
}  // namespace zz::records

namespace zz::cli {

class RunRecord {
 public:
  // Opens `db` before anything is loaded; the reason when it is refused.
  // `command`: "load", "verify", "station"; `verifies`: the jobs verify (no
  // --no-verify). Notices go to `err`, one whole line at a time (boards end
  // on threads of their own).
  static Expected<std::unique_ptr<RunRecord>> Open(const std::string& db, std::string command, std::string version,
                                                   const std::string& rom_file, bool verifies, std::FILE* err);
  ~RunRecord();

  // The row of a board's job that has ended.
  void Record(const BoardRun& run);
  // Sends what waits in the spool; the rows left waiting.
  std::size_t Flush();

 private:
  RunRecord(std::string command, std::string version, std::string rom_file, bool verifies);

  std::unique_ptr<records::Recorder> recorder_;
  std::unique_ptr<records::RowContext> context_;
  std::string rom_file_;
};

}  // namespace zz::cli
