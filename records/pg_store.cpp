// SPDX-License-Identifier: GPL-2.0-or-later
// The record on a PostgreSQL server through libpq.
#include "records/pg_store.h"

#include <libpq-fe.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include "records/record_sql.h"

namespace zz::records {
namespace {

// Held while the schema is made or upgraded, so that two PCs starting at
// once do not both make it.
constexpr char kSchemaLock[] = "SELECT pg_advisory_xact_lock(7383920271)";
// How long a connection may take to be made (libpq's connect_timeout, seconds).
constexpr char kConnectTimeout[] = "5";

struct ResultDeleter {
  void operator()(PGresult* r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

struct ConnDeleter {
  void operator()(PGconn* c) const { PQfinish(c); }
};

// libpq ends its error messages with a newline, which would break up the messages they are put
// into.
std::string Trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// Holds one libpq connection, made by Open and renewed by Ready when it is missing or known to be
// broken. Open also brings the schema up to kSchemaVersion, so Insert and Select can rely on the
// tables once Ready succeeds. Both take their column order from kRecordColumns, as the SQL
// builders do, which keeps parameters and result fields matched without naming a column here.
class PostgresStore final : public RecordStore {
 public:
  explicit PostgresStore(std::string url) : url_(std::move(url)) {}
  const std::string& Name() const override { return url_; }

  OpenResult Open() override {
    conn_.reset();
    const char* keys[] = {"dbname", "connect_timeout", nullptr};
    // The last argument of the two calls below, 1, lets libpq expand dbname, so the whole URL can
    // be passed in it.
    const char* values[] = {url_.c_str(), kConnectTimeout, nullptr};
    // A server that does not answer is away; one that answers and will not
    // take us (credentials, database) refuses.
    const PGPing ping = PQpingParams(keys, values, 1);
    if (ping == PQPING_NO_ATTEMPT) return {OpenResult::Kind::kRefused, url_ + ": not a usable PostgreSQL URL"};
    if (ping == PQPING_NO_RESPONSE) return {OpenResult::Kind::kAway, url_ + ": the server does not answer"};
    std::unique_ptr<PGconn, ConnDeleter> conn(PQconnectdbParams(keys, values, 1));
    if (conn == nullptr || PQstatus(conn.get()) != CONNECTION_OK) {
      const std::string why = conn != nullptr ? Trimmed(PQerrorMessage(conn.get())) : "out of memory";
      // Two ping results get this far. With PQPING_OK the server takes connections, so the failure
      // is about this login or database; otherwise it is up but turning connections away, as
      // during startup, and may accept one later.
      return {ping == PQPING_OK ? OpenResult::Kind::kRefused : OpenResult::Kind::kAway, url_ + ": " + why};
    }
    conn_ = std::move(conn);
    // libpq prints notices to standard error by default, and CREATE TABLE IF NOT EXISTS raises one
    // whenever the table is there.
    PQsetNoticeProcessor(conn_.get(), [](void*, const char*) {}, nullptr);
    // Dropping the connection makes the next Ready run Open again from the start, so no
    // half-opened store is used.
    const auto fail = [this](const std::string& why, OpenResult::Kind kind = OpenResult::Kind::kAway) {
      Rollback();
      conn_.reset();
      return OpenResult{kind, url_ + ": " + why};
    };
    if (const Status s = Exec("BEGIN"); !s) return fail(s.error());
    // The lock is taken before the version is read and lasts until the transaction ends. A second
    // program waits here, then finds the version the first one committed and has nothing left to
    // create.
    if (const Status s = Exec(kSchemaLock); !s) return fail(s.error());
    if (const Status s = Exec(std::string("CREATE TABLE IF NOT EXISTS ") + kVersionTable + " (version INTEGER NOT NULL)"); !s) {
      return fail(s.error(), OpenResult::Kind::kRefused);
    }
    // max over an empty table is NULL, which coalesce turns into 0. The query therefore yields
    // exactly one row, and a new database counts as version 0.
    const Result version(PQexec(conn_.get(), (std::string("SELECT coalesce(max(version), 0) FROM ") + kVersionTable).c_str()));
    if (PQresultStatus(version.get()) != PGRES_TUPLES_OK) return fail(Trimmed(PQerrorMessage(conn_.get())));
    const int found = std::atoi(PQgetvalue(version.get(), 0, 0));
    if (found > kSchemaVersion) {
      return fail("holds records of schema version " + std::to_string(found) + ", newer than this program's " +
                      std::to_string(kSchemaVersion) + ": use a newer zozuze-cli",
                  OpenResult::Kind::kRefused);
    }
    // With found 0 and kSchemaVersion 1 the loop runs once, for version 1; with found 1 it does
    // not run. The tables and the version number are committed together, so a failed step leaves
    // neither behind.
    for (int to = found + 1; to <= kSchemaVersion; ++to) {
      for (const std::string& sql : UpgradeTo(to, Dialect::kPostgres, kLoadsTable)) {
        if (const Status s = Exec(sql); !s) return fail(s.error(), OpenResult::Kind::kRefused);
      }
      if (const Status s = Exec(SetVersionSql(to)); !s) return fail(s.error(), OpenResult::Kind::kRefused);
    }
    if (const Status s = Exec("COMMIT"); !s) return fail(s.error());
    return {};
  }

  Status Insert(const std::vector<LoadRecord>& rows) override {
    if (const Status ready = Ready(); !ready) return ready;
    // `why` is a copy made before the rollback, which would replace libpq's message. A broken
    // connection is dropped; a working one is kept for the next call.
    const auto fail = [this](const std::string& why) -> Status {
      Rollback();
      if (PQstatus(conn_.get()) != CONNECTION_OK) conn_.reset();
      return Unexpected(why);
    };
    if (const Status s = Exec("BEGIN"); !s) return fail(s.error());
    const std::string sql = InsertSql(Dialect::kPostgres, kLoadsTable);
    for (const LoadRecord& row : rows) {
      // Every value as text; none (NULL) for a number that is not there.
      std::vector<std::optional<std::string>> text;
      for (const RecordColumn& c : kRecordColumns) {
        if (const auto* member = std::get_if<std::string LoadRecord::*>(&c.member)) {
          text.emplace_back(row.*(*member));
        } else {
          const std::int64_t v = row.*std::get<std::int64_t LoadRecord::*>(c.member);
          // A negative number in a nullable column is stored as NULL, and Select turns NULL back
          // into -1. So -5 would come back as -1.
          text.push_back(c.null_when_negative && v < 0 ? std::nullopt : std::optional(std::to_string(v)));
        }
      }
      // The pointers are collected only after `text` is complete, because a growing vector moves
      // its strings and would leave earlier pointers dangling.
      std::vector<const char*> values;
      for (const auto& t : text) values.push_back(t ? t->c_str() : nullptr);
      // Null types let the server infer them from the columns; null lengths and formats mean that
      // each value is a text string ending in a zero byte.
      const Result r(PQexecParams(conn_.get(), sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(),
                                  nullptr, nullptr, 0));
      if (PQresultStatus(r.get()) != PGRES_COMMAND_OK) return fail(Trimmed(PQerrorMessage(conn_.get())));
    }
    if (const Status s = Exec("COMMIT"); !s) return fail(s.error());
    return {};
  }

  Expected<std::vector<LoadRecord>> Select(const RecordQuery& query) override {
    if (const Status ready = Ready(); !ready) return Unexpected(ready.error());
    // Without a start time there is no WHERE and the parameter count is 0, so `since` is not
    // looked at. Otherwise `began` is compared as text, in the form LoadRecord::began uses.
    const std::string sql = SelectSql(kLoadsTable, query.since.empty() ? "" : "began >= $1");
    const char* since = query.since.c_str();
    const Result r(PQexecParams(conn_.get(), sql.c_str(), query.since.empty() ? 0 : 1, nullptr, &since, nullptr,
                                nullptr, 0));
    if (PQresultStatus(r.get()) != PGRES_TUPLES_OK) return Unexpected(Trimmed(PQerrorMessage(conn_.get())));
    std::vector<LoadRecord> rows;
    for (int i = 0; i < PQntuples(r.get()); ++i) {
      LoadRecord row;
      int n = 0;
      for (const RecordColumn& c : kRecordColumns) {
        const bool null = PQgetisnull(r.get(), i, n) != 0;
        const char* v = PQgetvalue(r.get(), i, n);
        if (const auto* member = std::get_if<std::string LoadRecord::*>(&c.member)) {
          row.*(*member) = null ? "" : v;
        } else {
          // NULL becomes -1, the reverse of what Insert does for nullable columns.
          row.*std::get<std::int64_t LoadRecord::*>(c.member) = null ? -1 : std::strtoll(v, nullptr, 10);
        }
        ++n;
      }
      rows.push_back(std::move(row));
    }
    return rows;
  }

 private:
  // PQstatus gives the last state libpq saw and does not ask the server. A connection lost while
  // idle is noticed when a statement fails, and a later call reconnects.
  Status Ready() {
    if (conn_ != nullptr && PQstatus(conn_.get()) == CONNECTION_OK) return {};
    const OpenResult opened = Open();
    if (opened.kind == OpenResult::Kind::kOpen) return {};
    return Unexpected(opened.why);
  }

  // Does nothing when no transaction is open, so the failure paths can call it even if BEGIN
  // itself failed.
  void Rollback() {
    if (conn_ != nullptr && PQtransactionStatus(conn_.get()) != PQTRANS_IDLE) PQclear(PQexec(conn_.get(), "ROLLBACK"));
  }

  Status Exec(const std::string& sql) {
    if (conn_ == nullptr) return Unexpected("not connected");
    const Result r(PQexec(conn_.get(), sql.c_str()));
    const ExecStatusType s = PQresultStatus(r.get());
    // PGRES_TUPLES_OK counts as success too, because the schema lock is taken with a SELECT.
    if (s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK) return {};
    return Unexpected(Trimmed(PQerrorMessage(conn_.get())));
  }

  std::string url_;
  std::unique_ptr<PGconn, ConnDeleter> conn_;
};

}  // namespace

std::unique_ptr<RecordStore> MakePostgresStore(const std::string& url) { return std::make_unique<PostgresStore>(url); }

}  // namespace zz::records
