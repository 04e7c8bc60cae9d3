// SPDX-License-Identifier: GPL-2.0-or-later
#include "records/sqlite_file.h"

#include <sqlite3.h>

#include <algorithm>
#include <memory>

#include "records/record_sql.h"

namespace zz::records {
namespace {

// A writer that holds the file (another program, a backup) is waited for
// this long before the write counts as failed.
constexpr int kBusyWaitMs = 1000;

// Finalizes a statement on every way out of a function, early error returns included.
struct StatementDeleter {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

// Codes that say the file is not a record database at all, or cannot be made.
bool NeverUsable(int code) {
  // Extended codes keep the primary code in the low byte: SQLITE_CANTOPEN_ISDIR is 526, and 526 &
  // 0xFF is 14, SQLITE_CANTOPEN.
  const int primary = code & 0xFF;
  return primary == SQLITE_NOTADB || primary == SQLITE_CANTOPEN || primary == SQLITE_CORRUPT ||
         primary == SQLITE_AUTH;
}

std::string Listed(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& n : names) text += (text.empty() ? "" : ", ") + n;
  return text;
}

}  // namespace

SqliteFile::SqliteFile(std::string path, std::string table, std::string extra_column)
    : path_(std::move(path)), table_(std::move(table)), extra_column_(std::move(extra_column)) {}

SqliteFile::~SqliteFile() {
  if (db_ != nullptr) sqlite3_close(db_);
}

// SQLite leaves the handle null only when it could not allocate one, hence the fixed text.
std::string SqliteFile::Error() const { return db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory"; }

Status SqliteFile::Exec(const std::string& sql) {
  char* message = nullptr;
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) == SQLITE_OK) return {};
  // Copied before sqlite3_free, because the message belongs to SQLite's allocator.
  const std::string why = message != nullptr ? message : Error();
  sqlite3_free(message);
  return Unexpected(why);
}

// Connects if needed, then checks and upgrades the schema inside one transaction. An early return
// after BEGIN rolls back, so a refused or failed file keeps the tables it had. kRefused is for a
// file that cannot serve as this database, kAway for a failure that may pass, such as a lock.
OpenResult SqliteFile::Open(bool create) {
  int moved = 0;
  if (db_ != nullptr && sqlite3_file_control(db_, "main", SQLITE_FCNTL_HAS_MOVED, &moved) == SQLITE_OK && moved != 0) {
    // Deleted or renamed while open (it takes no more writes): the name is opened again.
    sqlite3_close(db_);
    db_ = nullptr;
    ready_ = false;
  }
  if (db_ == nullptr) {
    // Without SQLITE_OPEN_CREATE a missing file is an error and is not made.
    const int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0) | SQLITE_OPEN_FULLMUTEX;
    const int code = sqlite3_open_v2(path_.c_str(), &db_, flags, nullptr);
    if (code != SQLITE_OK) {
      // Read before the close, since the text belongs to the handle; a handle must be closed even
      // when opening failed.
      const std::string why = Error();
      sqlite3_close(db_);
      db_ = nullptr;
      return {NeverUsable(code) ? OpenResult::Kind::kRefused : OpenResult::Kind::kAway, why};
    }
    sqlite3_busy_timeout(db_, kBusyWaitMs);
  }
  // The version and the upgrade in one transaction: a second writer waits,
  // then finds the schema made.
  const auto fail = [this](const std::string& why) {
    // Taken before Rollback, whose own statement would overwrite the connection's error code.
    const int code = sqlite3_extended_errcode(db_);
    Rollback();
    return OpenResult{NeverUsable(code) ? OpenResult::Kind::kRefused : OpenResult::Kind::kAway, why};
  };
  const auto refuse = [this](const std::string& why) {
    Rollback();
    return OpenResult{OpenResult::Kind::kRefused, why};
  };
  // IMMEDIATE takes the write lock at once. A plain BEGIN would let two programs both read the old
  // version and then both try to upgrade.
  if (const Status begun = Exec("BEGIN IMMEDIATE"); !begun) return fail(begun.error());
  // A database of another program is left as it is, and so is one of ours
  // of the other kind (the spool named as the record, or the record as the spool).
  const Expected<std::vector<std::string>> tables = Tables();
  if (!tables) return fail(tables.error());
  const auto holds = [&tables](const std::string& name) {
    return std::find(tables->begin(), tables->end(), name) != tables->end();
  };
  const std::string kind = table_ == kLoadsTable ? "record database" : "spool";
  // No tables at all means a new file, which goes on to be set up. Tables without the version
  // table mean a file that is not ours.
  if (!tables->empty() && !holds(kVersionTable)) {
    return refuse("a database of another program (its tables: " + Listed(*tables) + "), not a " + kind);
  }
  if (const Status made = Exec(std::string("CREATE TABLE IF NOT EXISTS ") + kVersionTable + " (version INTEGER NOT NULL)");
      !made) {
    return fail(made.error());
  }
  const Expected<int> version = [&]() -> Expected<int> {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db_, (std::string("SELECT max(version) FROM ") + kVersionTable).c_str(), -1, &raw,
                           nullptr) != SQLITE_OK) {
      return Unexpected(Error());
    }
    const Statement s(raw);
    if (sqlite3_step(s.get()) != SQLITE_ROW) return Unexpected(Error());
    // max() over an empty table still gives one row, holding NULL, which sqlite3_column_int reads
    // as 0. A file just made therefore has version 0 and gets every upgrade step.
    return sqlite3_column_int(s.get(), 0);
  }();
  if (!version) return fail(version.error());
  if (*version > kSchemaVersion) {
    Rollback();
    return {OpenResult::Kind::kRefused, "holds records of schema version " + std::to_string(*version) +
                                            ", newer than this program's " + std::to_string(kSchemaVersion) +
                                            ": use a newer zozuze-cli"};
  }
  // Asked only from version 1 on, because at version 0 the upgrade below has yet to make the
  // table.
  if (*version >= 1 && !holds(table_)) {
    return refuse("holds no table " + table_ + " (its tables: " + Listed(*tables) + "): not a " + kind);
  }
  // One step per version: a file at 1 with kSchemaVersion at 3 would run the steps to 2 and to 3.
  // A file already at kSchemaVersion runs none.
  for (int to = *version + 1; to <= kSchemaVersion; ++to) {
    // The extra column goes in as a suffix to the column list, for the spool ", target TEXT NOT
    // NULL".
    for (const std::string& sql : UpgradeTo(to, Dialect::kSqlite, table_,
                                                 extra_column_.empty() ? "" : ", " + extra_column_ + " TEXT NOT NULL")) {
      if (const Status done = Exec(sql); !done) return fail(done.error());
    }
    if (const Status done = Exec(SetVersionSql(to)); !done) return fail(done.error());
  }
  if (const Status done = Exec("COMMIT"); !done) return fail(done.error());
  // Set only after the COMMIT, so a schema that was rolled back does not count as ready.
  ready_ = true;
  return {};
}

Expected<std::vector<std::string>> SqliteFile::Tables() {
  sqlite3_stmt* raw = nullptr;
  // In LIKE a bare underscore matches any character. The escaped one matches only itself, so
  // "sqlite_sequence" is left out but a table named "sqlitedata" is listed.
  if (sqlite3_prepare_v2(db_, "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite!_%' ESCAPE '!' ORDER BY name",
                         -1, &raw, nullptr) != SQLITE_OK) {
    return Unexpected(Error());
  }
  const Statement s(raw);
  std::vector<std::string> names;
  int step = 0;
  while ((step = sqlite3_step(s.get())) == SQLITE_ROW) {
    const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(s.get(), 0));
    names.emplace_back(name != nullptr ? name : "");
  }
  // The loop also ends on an error, and a partial list could make a table look absent.
  if (step != SQLITE_DONE) return Unexpected(Error());
  return names;
}

void SqliteFile::Rollback() {
  // Nothing to undo when the transaction never began.
  if (sqlite3_get_autocommit(db_) == 0) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

Status SqliteFile::Ready() {
  if (ready_) return {};
  // Opens without creating: only a direct Open(true) makes the file.
  const OpenResult opened = Open(false);
  if (opened.kind == OpenResult::Kind::kOpen) return {};
  return Unexpected(opened.why);
}

// All rows or none: the first row that fails rolls back those before it. `extra` is bound only
// when the table has an extra column.
Status SqliteFile::Insert(const std::vector<LoadRecord>& rows, const std::string& extra) {
  if (const Status ready = Ready(); !ready) return Unexpected(ready.error());
  std::string sql = InsertSql(Dialect::kSqlite, table_);
  if (!extra_column_.empty()) {
    // The extra column's name and value go in before the closing brackets.
    sql.insert(sql.find(") ON CONFLICT"), ", " + Parameter(Dialect::kSqlite, static_cast<int>(std::size(kRecordColumns)) + 1));
    sql.insert(sql.find(") VALUES ("), ", " + extra_column_);
  }
  if (const Status begun = Exec("BEGIN IMMEDIATE"); !begun) return begun;
  const auto fail = [this](const std::string& why) -> Status {
    Rollback();
    return Unexpected(why);
  };
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) return fail(Error());
  const Statement s(raw);
  for (const LoadRecord& row : rows) {
    // A stepped statement must be reset before it takes new bindings.
    sqlite3_reset(s.get());
    int n = 0;
    for (const RecordColumn& c : kRecordColumns) {
      // Parameters count from 1, so `n` goes up before the bind.
      ++n;
      if (const auto* text = std::get_if<std::string LoadRecord::*>(&c.member)) {
        const std::string& v = row.*(*text);
        sqlite3_bind_text(s.get(), n, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
      } else {
        const std::int64_t v = row.*std::get<std::int64_t LoadRecord::*>(c.member);
        // A negative value here means "not known" and is stored as NULL; Select turns NULL back
        // into -1.
        if (c.null_when_negative && v < 0) {
          sqlite3_bind_null(s.get(), n);
        } else {
          sqlite3_bind_int64(s.get(), n, v);
        }
      }
    }
    if (!extra_column_.empty()) sqlite3_bind_text(s.get(), ++n, extra.data(), static_cast<int>(extra.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(s.get()) != SQLITE_DONE) return fail(Error());
  }
  // A COMMIT that fails can leave the transaction open, so this too goes through the rollback.
  if (const Status done = Exec("COMMIT"); !done) return fail(done.error());
  return {};
}

// `where` becomes part of the SQL text, so values belong in `params`, where they are bound and not
// parsed.
Expected<std::vector<LoadRecord>> SqliteFile::Select(const std::string& where, const std::vector<std::string>& params) {
  if (const Status ready = Ready(); !ready) return Unexpected(ready.error());
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db_, SelectSql(table_, where).c_str(), -1, &raw, nullptr) != SQLITE_OK) {
    return Unexpected(Error());
  }
  const Statement s(raw);
  for (std::size_t i = 0; i < params.size(); ++i) {
    sqlite3_bind_text(s.get(), static_cast<int>(i + 1), params[i].data(), static_cast<int>(params[i].size()),
                      SQLITE_TRANSIENT);
  }
  std::vector<LoadRecord> rows;
  int step = 0;
  while ((step = sqlite3_step(s.get())) == SQLITE_ROW) {
    LoadRecord r;
    // Result columns count from 0, unlike parameters, and must come in the order of
    // kRecordColumns.
    int n = 0;
    for (const RecordColumn& c : kRecordColumns) {
      if (const auto* text = std::get_if<std::string LoadRecord::*>(&c.member)) {
        // The pointer holds only until the next step, so the text is copied at once; NULL reads as
        // "".
        const auto* v = reinterpret_cast<const char*>(sqlite3_column_text(s.get(), n));
        r.*(*text) = v != nullptr ? v : "";
      } else {
        const bool null = sqlite3_column_type(s.get(), n) == SQLITE_NULL;
        r.*std::get<std::int64_t LoadRecord::*>(c.member) = null ? -1 : sqlite3_column_int64(s.get(), n);
      }
      ++n;
    }
    rows.push_back(std::move(r));
  }
  // An error midway drops the rows read so far, so a caller does not take a part for the whole.
  if (step != SQLITE_DONE) return Unexpected(Error());
  return rows;
}

Expected<int> SqliteFile::Run(const std::string& sql, const std::vector<std::string>& params) {
  if (const Status ready = Ready(); !ready) return Unexpected(ready.error());
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) return Unexpected(Error());
  const Statement s(raw);
  for (std::size_t i = 0; i < params.size(); ++i) {
    sqlite3_bind_text(s.get(), static_cast<int>(i + 1), params[i].data(), static_cast<int>(params[i].size()),
                      SQLITE_TRANSIENT);
  }
  // Meant for statements that give no rows: one that returns a row stops at SQLITE_ROW and counts
  // as failed.
  if (sqlite3_step(s.get()) != SQLITE_DONE) return Unexpected(Error());
  return sqlite3_changes(db_);
}

}  // namespace zz::records
