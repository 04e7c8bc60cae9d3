// SPDX-License-Identifier: GPL-2.0-or-later
// A SQLite database file holding load records in a table: opened (and
// created), its schema brought to this program's, rows written in one
// transaction and read back. The record database and the spool are both one.
#pragma once

#include <string>
#include <vector>

#include "base/expected.h"
#include "records/load_record.h"
#include "records/record_store.h"

struct sqlite3;

namespace zz::records {

class SqliteFile {
 public:
  // `extra_column`: a text column the table has beyond the record's ("target"), or "".
  SqliteFile(std::string path, std::string table, std::string extra_column = "");
  ~SqliteFile();
  SqliteFile(const SqliteFile&) = delete;
  SqliteFile& operator=(const SqliteFile&) = delete;

  const std::string& Path() const { return path_; }
  // Creates the file when `create`; then the schema.
  OpenResult Open(bool create);
  // `rows` in one transaction; `extra` the extra column's value in each.
  Status Insert(const std::vector<LoadRecord>& rows, const std::string& extra = "");
  // Rows where `where` holds (parameters ?1.. bound to `params`).
  Expected<std::vector<LoadRecord>> Select(const std::string& where, const std::vector<std::string>& params);
  // Runs `sql` with `params` bound (text); the rows it changed.
  Expected<int> Run(const std::string& sql, const std::vector<std::string>& params);

 private:
  std::string Error() const;
  Status Exec(const std::string& sql);
  void Rollback();
  // The names of the tables the file holds (SQLite's own left out).
  Expected<std::vector<std::string>> Tables();
  // Opens the file (made already) when it is not ready.
  Status Ready();

  std::string path_;
  std::string table_;
  std::string extra_column_;
  sqlite3* db_ = nullptr;
  bool ready_ = false;  // the schema is this program's
};

}  // namespace zz::records
