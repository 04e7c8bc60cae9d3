// SPDX-License-Identifier: GPL-2.0-or-later
// zozuze-record-pg URL: the PostgreSQL client of zozuze-cli. Answers the
// requests of records/pg_pipe_store.h on its standard input and output
// until its input ends.
#include <iostream>
#include <string>
#include <vector>

#include "records/pg_pipe_store.h"
#include "records/pg_store.h"
#include "records/row_line.h"
#include "zz_version.h"

namespace {

using zz::records::EscapeField;

// Indexed by OpenResult::Kind, so the order must follow that enum: kRefused is 1 and gives
// "refused".
constexpr const char* kKinds[] = {"open", "refused", "away"};

// Handles one request, reading an insert's rows from `in` itself, and returns the answer without
// its last newline, which main adds. Failures come back as answers too, so the program goes on to
// the next request.
std::string Answer(zz::records::RecordStore& store, const std::string& request, std::istream& in) {
  const std::size_t space = request.find(' ');
  const std::string word = request.substr(0, space);
  const std::string rest = space == std::string::npos ? "" : request.substr(space + 1);
  if (word == "open" && rest.empty()) {
    const zz::records::OpenResult r = store.Open();
    const std::string kind = kKinds[static_cast<int>(r.kind)];
    return r.kind == zz::records::OpenResult::Kind::kOpen ? kind : kind + " " + EscapeField(r.why);
  }
  if (word == "insert") {
    std::size_t n = 0;
    try {
      n = std::stoul(rest);
    } catch (const std::exception&) {
      return "error " + EscapeField("insert: not a count: " + rest);
    }
    std::vector<zz::records::LoadRecord> rows;
    std::string bad;
    for (std::size_t i = 0; i < n; ++i) {
      std::string line;
      if (!std::getline(in, line)) return "error " + EscapeField("insert: the rows end early");
      auto row = zz::records::RowFromLine(line);
      if (!row) {
        // Reading goes on after a bad row, since the rows left would otherwise be taken for
        // requests. The first fault is kept, counted from 1, and then no row is inserted.
        if (bad.empty()) bad = "row " + std::to_string(i + 1) + ": " + row.error();
        continue;
      }
      rows.push_back(std::move(*row));
    }
    if (!bad.empty()) return "error " + EscapeField(bad);
    const zz::Status s = store.Insert(rows);
    return s ? "ok" : "error " + EscapeField(s.error());
  }
  if (word == "select") {
    auto since = zz::records::UnescapeField(rest);
    if (!since) return "error " + EscapeField("select: " + since.error());
    auto rows = store.Select({*since});
    if (!rows) return "error " + EscapeField(rows.error());
    // The count goes first, so that the reader knows how many row lines follow.
    std::string out = "rows " + std::to_string(rows->size());
    for (const auto& row : *rows) out += "\n" + zz::records::RowLine(row);
    return out;
  }
  return "error " + EscapeField("not a request: " + request.substr(0, 40));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--version") {
    std::cout << zz::records::kRecordPgProgram << ' ' << ZZ_VERSION << '\n';
    return 0;
  }
  if (argc != 2 || !zz::records::IsServerUrl(argv[1])) {
    std::cerr << "usage: " << zz::records::kRecordPgProgram
              << " postgresql://... (run by zozuze-cli: requests on standard input)\n";
    return 2;
  }
  // Faster input and output, at the price that C stdio must not be mixed with the streams from
  // here on.
  std::ios::sync_with_stdio(false);
  const auto store = zz::records::MakePostgresStore(argv[1]);
  for (std::string request; std::getline(std::cin, request);) {
    // The flush is needed because the other side waits for this answer before it sends its next
    // request.
    std::cout << Answer(*store, request, std::cin) << '\n' << std::flush;
    // Once answers cannot be written, nobody is reading them, so the program ends with status 1.
    if (!std::cout) return 1;
  }
  return 0;
}
