// SPDX-License-Identifier: GPL-2.0-or-later
// A load record as one line of text: its columns in the order of
// kRecordColumns, separated by tabs, a backslash escaping a tab, a line
// end or itself within a value. How zozuze-cli and zozuze-record-pg pass
// rows to each other.
#pragma once

#include <string>
#include <string_view>

#include "base/expected.h"
#include "records/load_record.h"

namespace zz::records {

// `text` with backslash, tab, line feed and carriage return escaped.
std::string EscapeField(std::string_view text);
// The text EscapeField made, or why `field` is not such a text.
Expected<std::string> UnescapeField(std::string_view field);

// One line, without its line end.
std::string RowLine(const LoadRecord& row);
// The row of a line RowLine made, or why the line is not one.
Expected<LoadRecord> RowFromLine(std::string_view line);

}  // namespace zz::records
