// SPDX-License-Identifier: GPL-2.0-or-later
// A build without the record of loads (the Windows build: no SQLite for it
// there): --record is refused with the reason, before anything is loaded.
#include "cli/load_record.h"

namespace zz::records {
class Recorder {};
struct RowContext {};
}  // namespace zz::records

namespace zz::cli {

RunRecord::RunRecord(std::string, std::string, std::string rom_file, bool) : rom_file_(std::move(rom_file)) {}
RunRecord::~RunRecord() = default;

Expected<std::unique_ptr<RunRecord>> RunRecord::Open(const std::string& db, std::string, std::string,
                                                     const std::string&, bool, std::FILE*) {
  return Unexpected("--record " + db + ": the record of loads is not available on this platform");
}
void RunRecord::Record(const BoardRun&) {}
std::size_t RunRecord::Flush() { return 0; }

}  // namespace zz::cli
