// SPDX-License-Identifier: GPL-2.0-or-later
#include "records/row_line.h"

#include <charconv>
#include <vector>

namespace zz::records {
namespace {

// A character and the letter that stands for it after a backslash.
constexpr struct {
  char plain;
  char escaped;
} kEscapes[] = {{'\\', '\\'}, {'\t', 't'}, {'\n', 'n'}, {'\r', 'r'}};

// Views into `line`, so they live no longer than its text. There is one more field than tabs: "a",
// tab, tab, "b" gives "a", "" and "b", and an empty line gives one empty field.
std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> fields;
  for (std::size_t start = 0;;) {
    const std::size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
    if (tab == std::string_view::npos) return fields;
    start = tab + 1;
  }
}

}  // namespace

std::string EscapeField(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    bool done = false;
    for (const auto& e : kEscapes) {
      if (c == e.plain) {
        out += '\\';
        out += e.escaped;
        done = true;
        break;
      }
    }
    if (!done) out += c;
  }
  return out;
}

Expected<std::string> UnescapeField(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] != '\\') {
      out += field[i];
      continue;
    }
    // Steps onto the letter after the backslash; without the check a field ending in a lone
    // backslash would be read past its end.
    if (++i == field.size()) return Unexpected("a backslash at the end of a value");
    bool known = false;
    for (const auto& e : kEscapes) {
      if (field[i] == e.escaped) {
        out += e.plain;
        known = true;
        break;
      }
    }
    if (!known) return Unexpected(std::string("an unknown escape \\") + field[i]);
  }
  return out;
}

std::string RowLine(const LoadRecord& row) {
  std::string line;
  bool first = true;
  for (const RecordColumn& c : kRecordColumns) {
    if (!first) line += '\t';
    first = false;
    if (const auto* member = std::get_if<std::string LoadRecord::*>(&c.member)) {
      line += EscapeField(row.*(*member));
    } else {
      line += std::to_string(row.*std::get<std::int64_t LoadRecord::*>(c.member));
    }
  }
  return line;
}

// Splits before it unescapes: the other way round, a tab restored inside a value would count as a
// separator.
Expected<LoadRecord> RowFromLine(std::string_view line) {
  const std::vector<std::string_view> fields = Fields(line);
  constexpr std::size_t kColumns = std::size(kRecordColumns);
  // Must come before the loop, which indexes `fields` by column number.
  if (fields.size() != kColumns) {
    return Unexpected("a row of " + std::to_string(fields.size()) + " values, not " + std::to_string(kColumns));
  }
  LoadRecord row;
  for (std::size_t i = 0; i < kColumns; ++i) {
    const RecordColumn& c = kRecordColumns[i];
    if (const auto* member = std::get_if<std::string LoadRecord::*>(&c.member)) {
      auto text = UnescapeField(fields[i]);
      if (!text) return Unexpected(std::string(c.name) + ": " + text.error());
      row.*(*member) = std::move(*text);
      continue;
    }
    std::int64_t v = 0;
    const auto [end, ec] = std::from_chars(fields[i].data(), fields[i].data() + fields[i].size(), v);
    // from_chars stops at the first character that is no digit, so "12x" parses as 12 with `end`
    // short of the field's end and is refused here; a number beyond 64 bits sets `ec`.
    if (ec != std::errc() || end != fields[i].data() + fields[i].size() || fields[i].empty()) {
      return Unexpected(std::string(c.name) + ": not a number: " + std::string(fields[i]));
    }
    row.*std::get<std::int64_t LoadRecord::*>(c.member) = v;
  }
  return row;
}

}  // namespace zz::records
