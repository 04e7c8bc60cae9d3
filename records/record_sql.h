// SPDX-License-Identifier: GPL-2.0-or-later
// The SQL of the record, written once for both databases: the schema's
// versions (each step upgrades the one before), the insert and the select.
// Where the two differ (the row id, the form of a parameter) the dialect
// says how.
#pragma once

#include <string>
#include <vector>

namespace zz::records {

enum class Dialect { kSqlite, kPostgres };

// The schema this program writes. A database of a later one is refused.
inline constexpr int kSchemaVersion = 1;

// The table holding the schema's version (one row).
inline constexpr char kVersionTable[] = "zozuze_schema";
inline constexpr char kLoadsTable[] = "loads";

// The statements that take a database of version `to - 1` to `to`, its
// rows in `table` (with `extra` columns beyond the record's: ", target TEXT").
std::vector<std::string> UpgradeTo(int to, Dialect dialect, const std::string& table, const std::string& extra = "");

// The statement that records version `to` in the version table (after the
// upgrade to it).
std::string SetVersionSql(int to);

// "INSERT INTO table (columns) VALUES (...)" that skips a row whose uid is
// there already, with one parameter per column of kRecordColumns.
std::string InsertSql(Dialect dialect, const std::string& table);
// "SELECT columns FROM table" with `where` added (its parameters written by Parameter).
std::string SelectSql(const std::string& table, const std::string& where);
// The n-th parameter (from 1) of a statement.
std::string Parameter(Dialect dialect, int n);
// The columns of a table of rows: kRecordColumns with their types.
std::string ColumnsSql();

}  // namespace zz::records
