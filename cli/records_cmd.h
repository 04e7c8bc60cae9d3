// SPDX-License-Identifier: GPL-2.0-or-later
// zozuze-cli records: the record of loads listed or exported (a table, CSV
// or JSON), chosen by time, port, ROM file and failure, with a summary at
// the end: the loads, the yield of each position (host and port) and the
// mean time of a load.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "base/expected.h"
#include "records/load_record.h"

namespace zz::cli {

enum class RecordsFormat { kTable, kCsv, kJson };

struct RecordsOptions {
  std::string db;     // "": ZOZUZE_RECORD
  std::string since;  // "2027-01-03", "2027-01-03 10:00", "...Z" (UTC), "30m", "2h", "7d"
  std::string port;
  std::string rom;
  bool failed = false;
  RecordsFormat format = RecordsFormat::kTable;
};

// `since` as the UTC text of a record's began, measured from `now` when it
// is relative; why not when it is no time.
Expected<std::string> SinceAsUtc(const std::string& since, std::chrono::system_clock::time_point now);

// The rows `o` asks for out of `rows` (already from `since` on).
std::vector<records::LoadRecord> Chosen(const std::vector<records::LoadRecord>& rows, const RecordsOptions& o);

// The listing, and the summary (for CSV the summary goes apart, so that the
// file holds rows only).
std::string RecordsText(const std::vector<records::LoadRecord>& rows, RecordsFormat format);
std::string RecordsSummary(const std::vector<records::LoadRecord>& rows, RecordsFormat format);

// Returns the exit status: 0 listed (even none), 2 when the database cannot
// be read or the options are wrong.
int RunRecords(const RecordsOptions& o, std::FILE* out, std::FILE* err);

}  // namespace zz::cli
