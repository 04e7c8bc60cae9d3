// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli/records_cmd.h"

#include <cctype>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>

#include "cli/exit_codes.h"
#include "cli/json_text.h"
#include "records/record_store.h"

namespace zz::cli {
namespace {

using records::LoadRecord;
using records::RecordColumn;

struct RelativeUnit {
  char unit;
  int seconds;
};
// SinceAsUtc compares the last character with these. None is a digit or 'Z', so a well-formed date
// never matches a unit.
constexpr RelativeUnit kUnits[] = {{'s', 1}, {'m', 60}, {'h', 3600}, {'d', 86400}};

// A column points at either a text or an integer member of the record. A negative number in a
// null_when_negative column becomes "", which CSV shows as an empty field and JsonRow turns into
// null.
std::string Cell(const LoadRecord& r, const RecordColumn& c) {
  if (const auto* text = std::get_if<std::string LoadRecord::*>(&c.member)) return r.*(*text);
  const std::int64_t v = r.*std::get<std::int64_t LoadRecord::*>(c.member);
  return c.null_when_negative && v < 0 ? "" : std::to_string(v);
}

// A CSV field: quoted where it must be; one a spreadsheet would take as a
// formula begins with a quote mark.
std::string CsvField(std::string v) {
  // The mark goes in before the quoting below, so both can apply: =A1,B becomes "'=A1,B" with its
  // double quotes. A number cell that starts with a minus sign gets the mark too.
  if (!v.empty() && (v[0] == '=' || v[0] == '+' || v[0] == '-' || v[0] == '@')) v.insert(0, "'");
  if (v.find_first_of(",\"\r\n") == std::string::npos) return v;
  std::string q = "\"";
  // A quote inside a quoted field is doubled, so a"b is written as "a""b".
  for (const char c : v) q += c == '"' ? std::string("\"\"") : std::string(1, c);
  return q + "\"";
}

// Each record is one object on its own line; the event name tells it from the summary object that
// RecordsSummary writes.
std::string JsonRow(const LoadRecord& r) {
  std::string j = "{\"event\":\"record\"";
  for (const RecordColumn& c : records::kRecordColumns) {
    j += std::string(",\"") + c.name + "\":";
    if (std::holds_alternative<std::string LoadRecord::*>(c.member)) {
      j += JsonString(Cell(r, c));
    } else {
      // Numbers go out bare, and an empty cell can only be a suppressed negative. Text columns
      // keep "" when empty and are never null.
      const std::string v = Cell(r, c);
      j += v.empty() ? "null" : v;
    }
  }
  return j + "}\n";
}

std::string Seconds(std::int64_t ms) {
  char t[32];
  std::snprintf(t, sizeof t, "%.1f s", static_cast<double>(ms) / 1000.0);
  return t;
}

// Only pads, never cuts, so callers widen the column first. Width is counted in bytes.
std::string Padded(const std::string& s, std::size_t w) { return s.size() >= w ? s : s + std::string(w - s.size(), ' '); }

std::string BaseName(const std::string& path) { return std::filesystem::path(path).filename().string(); }

// Whether the time `seconds` after the epoch is one the system clock can hold.
bool ClockHolds(long long seconds) {
  // The clock counts in ticks finer than a second, so converting a large time_t would overflow.
  // With 64-bit nanoseconds the limit is 9223372036 seconds, reached in the year 2262. Callers
  // must test before they convert.
  const long long most =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::duration::max()).count();
  return seconds > -most && seconds < most;
}

// The tally of one host and port pair in RecordsSummary.
struct Position {
  std::size_t loads = 0;
  std::size_t completed = 0;
};

}  // namespace

// Tries the relative form first, by its last character, then matches the text against one fixed
// date shape. Every refusal goes through `bad`, which repeats the option as it was given.
Expected<std::string> SinceAsUtc(const std::string& since, std::chrono::system_clock::time_point now) {
  const auto bad = [&since] {
    return Unexpected("--since " + since + ": not a time (2027-01-03, 2027-01-03T10:00, 2027-01-03 10:00:00Z, 30m, 2h, 7d)");
  };
  if (since.empty()) return bad();
  for (const RelativeUnit& u : kUnits) {
    if (since.back() != u.unit || since.size() < 2) continue;
    const std::string digits = since.substr(0, since.size() - 1);
    // Six digits at most keep stoll from throwing and the product small: 999999 days is
    // 86399913600 seconds. That fits a long long but can still lie outside the clock, hence the
    // ClockHolds test.
    if (digits.size() > 6 || digits.find_first_not_of("0123456789") != std::string::npos) return bad();
    const long long back = std::stoll(digits) * u.seconds;
    if (!ClockHolds(static_cast<long long>(std::chrono::system_clock::to_time_t(now)) - back)) return bad();
    return records::UtcText(now - std::chrono::seconds(back));
  }
  // YYYY-MM-DD, then THH:MM or THH:MM:SS (or a space for the T), then Z for UTC.
  const bool utc = since.back() == 'Z';
  // The Z comes off before the length is checked, so it may follow any of the three forms;
  // 2027-01-03Z is midnight UTC.
  const std::string text = utc ? since.substr(0, since.size() - 1) : since;
  constexpr char kShape[] = "dddd-dd-dd?dd:dd:dd";
  // The lengths are those of a date, a time to the minute and a time to the second. None exceeds
  // kShape, which keeps the index in the loop below within it.
  if (text.size() != 10 && text.size() != 16 && text.size() != 19) return bad();
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char want = kShape[i];
    const char c = text[i];
    const bool fits = want == 'd' ? std::isdigit(static_cast<unsigned char>(c)) != 0 : want == '?' ? (c == 'T' || c == ' ') : c == want;
    if (!fits) return bad();
  }
  std::tm t{};
  // stoi cannot throw here, because the loop above has already proved these positions to be
  // digits.
  const auto number = [&text](std::size_t at, std::size_t n) { return std::stoi(text.substr(at, n)); };
  t.tm_year = number(0, 4);
  t.tm_mon = number(5, 2);
  t.tm_mday = number(8, 2);
  if (text.size() >= 16) {
    t.tm_hour = number(11, 2);
    t.tm_min = number(14, 2);
  }
  if (text.size() == 19) t.tm_sec = number(17, 2);
  // mktime and timegm carry excess values over instead of refusing them: 10:75 would become 11:15
  // on the same date, which the date comparison further down could not notice.
  if (t.tm_mon < 1 || t.tm_mon > 12 || t.tm_mday < 1 || t.tm_mday > 31 || t.tm_hour > 23 || t.tm_min > 59 ||
      t.tm_sec > 59) {
    return bad();
  }
  // The conversion rewrites t, so the date as typed is kept for comparison, with its month still
  // counted from 1.
  const std::tm given = t;
  // std::tm counts years from 1900 and months from 0, so 2027-01 becomes 127 and 0. The -1 lets
  // mktime work out whether daylight saving time applies.
  t.tm_year -= 1900;
  t.tm_mon -= 1;
  t.tm_isdst = -1;
  // Local time unless it ends in Z. A day past its month's end (02-30)
  // comes back as another date.
  const std::time_t at = utc ? timegm(&t) : std::mktime(&t);
  // In 2027, 02-30 comes back as 03-02, so its day no longer matches. The month is counted from 0
  // again here, hence the +1.
  if (at == static_cast<std::time_t>(-1) || t.tm_mday != given.tm_mday || t.tm_mon + 1 != given.tm_mon ||
      !ClockHolds(static_cast<long long>(at))) {
    return bad();
  }
  return records::UtcText(std::chrono::system_clock::from_time_t(at));
}

// A row must pass every filter that is set; an empty filter lets all rows through. The order of
// the rows is kept.
std::vector<LoadRecord> Chosen(const std::vector<LoadRecord>& rows, const RecordsOptions& o) {
  std::vector<LoadRecord> chosen;
  for (const LoadRecord& r : rows) {
    if (o.failed && records::Succeeded(r)) continue;
    // The filter may name the recorded port, its target, or the part before the last '@': COM3
    // finds COM3@hostA. Without an '@', substr returns the whole name and the last test merely
    // repeats the first.
    if (!o.port.empty() && r.port != o.port && r.port_target != o.port && r.port.substr(0, r.port.rfind('@')) != o.port) {
      continue;
    }
    // Either the path exactly as recorded or the bare file name matches.
    if (!o.rom.empty() && r.rom_file != o.rom && BaseName(r.rom_file) != o.rom) continue;
    chosen.push_back(r);
  }
  return chosen;
}

// JSON and CSV carry every column of kRecordColumns in its order, so a new column appears in both
// by itself. The table is a fixed choice of columns set out by hand below.
std::string RecordsText(const std::vector<LoadRecord>& rows, RecordsFormat format) {
  std::string text;
  if (format == RecordsFormat::kJson) {
    for (const LoadRecord& r : rows) text += JsonRow(r);
    return text;
  }
  if (format == RecordsFormat::kCsv) {
    std::string header;
    for (const RecordColumn& c : records::kRecordColumns) header += std::string(header.empty() ? "" : ",") + c.name;
    text = header + "\r\n";
    for (const LoadRecord& r : rows) {
      std::string line;
      for (const RecordColumn& c : records::kRecordColumns) line += (line.empty() ? "" : ",") + CsvField(Cell(r, c));
      text += line + "\r\n";
    }
    return text;
  }
  // The starting widths are the lengths of the headings; the loop widens each column to its
  // longest value.
  std::size_t host_w = 4, port_w = 4, rom_w = 3, outcome_w = 7;
  for (const LoadRecord& r : rows) {
    host_w = std::max(host_w, r.host.size());
    port_w = std::max(port_w, r.port.size());
    rom_w = std::max(rom_w, BaseName(r.rom_file).size());
    outcome_w = std::max(outcome_w, r.outcome.size());
  }
  // The first cell is padded to 24, so `l` is empty only before it. The last column has width 0
  // because nothing has to line up after it.
  const auto line = [&](const std::vector<std::pair<std::string, std::size_t>>& cells) {
    std::string l;
    for (const auto& [v, w] : cells) l += (l.empty() ? "" : "  ") + Padded(v, w);
    while (!l.empty() && l.back() == ' ') l.pop_back();
    return l + "\n";
  };
  text = line({{"began", 24}, {"host", host_w}, {"port", port_w}, {"var", 3}, {"rom", rom_w}, {"crc-32", 10},
               {"outcome", outcome_w}, {"exit", 4}, {"verify", 17}, {"time", 0}});
  for (const LoadRecord& r : rows) {
    std::string verify = r.verify;
    // A negative address means none was noted. Address 0x1234 is appended as " 0x001234".
    if (r.first_bad_address >= 0) {
      char at[24];
      std::snprintf(at, sizeof at, " 0x%06llX", static_cast<unsigned long long>(r.first_bad_address));
      verify += at;
    }
    text += line({{r.began, 24}, {r.host, host_w}, {r.port, port_w}, {std::to_string(r.variant), 3},
                  {BaseName(r.rom_file), rom_w}, {r.rom_crc32, 10}, {r.outcome, outcome_w},
                  {std::to_string(r.exit_status), 4}, {verify, 17}, {Seconds(r.duration_ms), 0}});
  }
  return text;
}

// Groups the rows by host and port in one pass. The ordered map lists the positions by host and
// then port, whatever the order of the rows.
std::string RecordsSummary(const std::vector<LoadRecord>& rows, RecordsFormat format) {
  std::map<std::pair<std::string, std::string>, Position> positions;
  std::size_t completed = 0;
  std::int64_t total_ms = 0;
  for (const LoadRecord& r : rows) {
    Position& p = positions[{r.host, r.port}];
    ++p.loads;
    if (records::Succeeded(r)) {
      ++p.completed;
      ++completed;
    }
    total_ms += r.duration_ms;
  }
  // Failed loads count towards the mean too: 10000 ms and 15000 ms give 12.5 s. No rows give 0.0
  // instead of a division by zero.
  const double mean = rows.empty() ? 0.0 : static_cast<double>(total_ms) / 1000.0 / static_cast<double>(rows.size());
  const auto yield = [](const Position& p) { return p.loads == 0 ? 0.0 : 100.0 * static_cast<double>(p.completed) / static_cast<double>(p.loads); };
  // Holds only fixed words and numbers; host and port names, whose length has no bound, are joined
  // on as strings.
  char figures[160];
  if (format == RecordsFormat::kJson) {
    std::string list;
    for (const auto& [key, p] : positions) {
      std::snprintf(figures, sizeof figures, ",\"loads\":%zu,\"completed\":%zu,\"yield\":%.1f}", p.loads, p.completed, yield(p));
      list += std::string(list.empty() ? "" : ",") + "{\"host\":" + JsonString(key.first) + ",\"port\":" + JsonString(key.second) + figures;
    }
    std::snprintf(figures, sizeof figures, "\"loads\":%zu,\"completed\":%zu,\"failed\":%zu,\"mean_time\":%.3f", rows.size(),
                  completed, rows.size() - completed, mean);
    return std::string("{\"event\":\"summary\",") + figures + ",\"positions\":[" + list + "]}\n";
  }
  std::snprintf(figures, sizeof figures, "loads: %zu (%zu completed, %zu failed), mean time %.1f s\n", rows.size(),
                completed, rows.size() - completed, mean);
  std::string text = figures;
  if (positions.empty()) return text;
  // Starts at the length of "position". The 1 added below is the space between host and port.
  std::size_t w = 8;
  for (const auto& [key, p] : positions) w = std::max(w, key.first.size() + 1 + key.second.size());
  text += Padded("position", w) + "  loads  completed  yield\n";
  for (const auto& [key, p] : positions) {
    std::snprintf(figures, sizeof figures, "  %5zu  %9zu  %5.1f%%\n", p.loads, p.completed, yield(p));
    text += Padded(key.first + " " + key.second, w) + figures;
  }
  return text;
}

// The checks run from cheap to costly: options, file, open, query. Each failure returns before
// anything is written to `out`, so an export is never begun for a request that fails.
int RunRecords(const RecordsOptions& given, std::FILE* out, std::FILE* err) {
  RecordsOptions o = given;
  if (o.db.empty()) {
    // --db wins over the environment. A variable that is unset and one that is empty are refused
    // alike.
    const char* env = std::getenv("ZOZUZE_RECORD");
    o.db = env != nullptr ? env : "";
  }
  if (o.db.empty()) {
    std::fprintf(err, "zozuze-cli: records: name the record database: --db DB (or ZOZUZE_RECORD=DB)\n");
    return kExitBadArguments;
  }
  records::RecordQuery query;
  if (!o.since.empty()) {
    Expected<std::string> since = SinceAsUtc(o.since, std::chrono::system_clock::now());
    if (!since) {
      std::fprintf(err, "zozuze-cli: %s\n", since.error().c_str());
      return kExitBadArguments;
    }
    query.since = *since;
  }
  std::error_code ec;
  // A local database must already exist as a regular file, which is tested before the store is
  // made. The error_code form returns false on failure instead of throwing.
  if (!records::IsServerUrl(o.db) && !std::filesystem::is_regular_file(o.db, ec)) {
    std::fprintf(err, "zozuze-cli: records: %s: no record database there\n", o.db.c_str());
    return kExitBadArguments;
  }
  Expected<std::unique_ptr<records::RecordStore>> store = records::MakeStore(o.db);
  if (!store) {
    std::fprintf(err, "zozuze-cli: %s\n", store.error().c_str());
    return kExitBadArguments;
  }
  if (const records::OpenResult opened = (*store)->Open(); opened.kind != records::OpenResult::Kind::kOpen) {
    std::fprintf(err, "zozuze-cli: records: %s\n", opened.why.c_str());
    return kExitBadArguments;
  }
  // Only the start time goes into the query; port, ROM and failure are filtered by Chosen
  // afterwards.
  Expected<std::vector<LoadRecord>> rows = (*store)->Select(query);
  if (!rows) {
    std::fprintf(err, "zozuze-cli: records: %s: %s\n", (*store)->Name().c_str(), rows.error().c_str());
    return kExitBadArguments;
  }
  const std::vector<LoadRecord> chosen = Chosen(*rows, o);
  const std::string listing = RecordsText(chosen, o.format);
  // The summary covers the chosen rows only, so with the failed filter set every yield is 0.
  const std::string summary = RecordsSummary(chosen, o.format);
  std::fputs(listing.c_str(), out);
  std::fputs(o.format == RecordsFormat::kTable ? "\n" : "", out);
  std::fputs(summary.c_str(), o.format == RecordsFormat::kCsv ? err : out);
  // Buffered output may reach the file only now, so a full disk can show up here and must not end
  // as success.
  return std::fflush(out) == 0 ? kExitOk : kExitInternal;
}

}  // namespace zz::cli
