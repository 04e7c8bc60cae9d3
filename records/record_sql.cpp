// SPDX-License-Identifier: GPL-2.0-or-later
#include "records/record_sql.h"

#include "records/load_record.h"

namespace zz::records {

// Builds the SQL text of the record store from kRecordColumns, so that the table, the insert and
// the select list the same columns in the same order. Callers bind parameters and read results by
// that order. Nothing here runs a statement or quotes a name, so table names and conditions go in
// as given.
std::string Parameter(Dialect dialect, int n) {
  return (dialect == Dialect::kPostgres ? "$" : "?") + std::to_string(n);
}

std::string ColumnsSql() {
  std::string sql;
  for (const RecordColumn& c : kRecordColumns) {
    const bool text = std::holds_alternative<std::string LoadRecord::*>(c.member);
    sql += std::string(sql.empty() ? "" : ", ") + c.name + (text ? " TEXT NOT NULL" : " BIGINT");
    // Only numbers marked null_when_negative may be NULL.
    if (!text && !c.null_when_negative) sql += " NOT NULL";
  }
  return sql;
}

std::vector<std::string> UpgradeTo(int to, Dialect dialect, const std::string& table, const std::string& extra) {
  const std::string id = dialect == Dialect::kPostgres ? "id BIGSERIAL PRIMARY KEY" : "id INTEGER PRIMARY KEY";
  switch (to) {
    case 1:
      // UNIQUE (uid) is what the insert's ON CONFLICT (uid) relies on.
      return {"CREATE TABLE " + table + " (" + id + ", " + ColumnsSql() + extra + ", UNIQUE (uid))",
              "CREATE INDEX " + table + "_began ON " + table + " (began)"};
    default: return {};
  }
}

std::string SetVersionSql(int to) {
  // Version 1 adds the table's single row; later versions change that row.
  return to == 1 ? std::string("INSERT INTO ") + kVersionTable + " (version) VALUES (1)"
                 : std::string("UPDATE ") + kVersionTable + " SET version = " + std::to_string(to);
}

std::string InsertSql(Dialect dialect, const std::string& table) {
  std::string names, values;
  int n = 0;
  for (const RecordColumn& c : kRecordColumns) {
    names += std::string(n == 0 ? "" : ", ") + c.name;
    values += (n == 0 ? "" : ", ") + Parameter(dialect, n + 1);
    ++n;
  }
  return "INSERT INTO " + table + " (" + names + ") VALUES (" + values + ") ON CONFLICT (uid) DO NOTHING";
}

std::string SelectSql(const std::string& table, const std::string& where) {
  std::string names;
  for (const RecordColumn& c : kRecordColumns) names += std::string(names.empty() ? "" : ", ") + c.name;
  // The id settles the order of rows that began at the same time.
  return "SELECT " + names + " FROM " + table + (where.empty() ? "" : " WHERE " + where) + " ORDER BY began, id";
}

}  // namespace zz::records
