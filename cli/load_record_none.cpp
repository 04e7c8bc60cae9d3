// SPDX-License-Identifier: GPL-2.0-or-later
// A build without the record (no SQLite for it): --record is refused.
#include "cli/load_record.h"

namespace zz::records {
class Recorder {};
}  // namespace zz::records

namespace zz::cli {

RunRecord::RunRecord(std::string command, std::string version, std::string rom_file, bool verifies)
    : command_(std::move(command)), version_(std::move(version)), rom_file_(std::move(rom_file)), verifies_(verifies) {}
RunRecord::~RunRecord() = default;

Expected<std::unique_ptr<RunRecord>> RunRecord::Open(const std::string& db, std::string, std::string,
                                                     const std::string&, bool, std::FILE*) {
  return Unexpected("--record " + db + ": the record of loads is not built into this program");
}
void RunRecord::Record(const BoardRun&) {}
std::size_t RunRecord::Flush() { return 0; }
std::string PortIdentity(const std::string&) { return ""; }

}  // namespace zz::cli
