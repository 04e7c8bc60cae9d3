// SPDX-License-Identifier: GPL-2.0-or-later
// The record on a PostgreSQL server through a program of its own,
// zozuze-record-pg, which alone links the PostgreSQL client: zozuze-cli
// talks to it over a socket pair on its standard input and output, one
// request and one answer a line (rows as RowLine after them):
//   open              -> open | refused WHY | away WHY
//   insert N, N rows  -> ok | error WHY
//   select SINCE      -> rows N, N rows | error WHY
// WHY and SINCE are escaped as EscapeField.
#pragma once

#include <memory>
#include <string>

#include "records/record_store.h"

namespace zz::records {

inline constexpr char kRecordPgProgram[] = "zozuze-record-pg";
// Names the program to run instead of the one beside this program.
inline constexpr char kRecordPgEnv[] = "ZOZUZE_RECORD_PG";

// The record on a PostgreSQL server, `url` without a password; the program
// runs from the first Open (or write) on.
std::unique_ptr<RecordStore> MakePipedPostgresStore(const std::string& url);

}  // namespace zz::records
