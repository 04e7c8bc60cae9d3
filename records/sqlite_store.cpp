// SPDX-License-Identifier: GPL-2.0-or-later
// The record in a SQLite file.
#include "records/sqlite_store.h"

#include <filesystem>

#include "records/record_sql.h"
#include "records/sqlite_file.h"

namespace zz::records {
namespace {

// Adapts a SqliteFile on the loads table to the RecordStore interface. Opening may create the
// file, and its errors get the path in front. Rows pass straight through, while a query becomes a
// condition on `began`, or none when `since` is empty. Target gives the full path, so that
// different spellings of one file lead to one name.
class SqliteStore final : public RecordStore {
 public:
  explicit SqliteStore(std::string path) : name_(path), file_(std::move(path), kLoadsTable) {}
  const std::string& Name() const override { return name_; }
  std::string Target() const override {
    std::error_code ec;
    const std::filesystem::path full = std::filesystem::weakly_canonical(std::filesystem::absolute(name_, ec), ec);
    return ec ? name_ : full.string();
  }
  OpenResult Open() override {
    OpenResult r = file_.Open(true);
    if (r.kind != OpenResult::Kind::kOpen) r.why = name_ + ": " + r.why;
    return r;
  }
  Status Insert(const std::vector<LoadRecord>& rows) override { return file_.Insert(rows); }
  Expected<std::vector<LoadRecord>> Select(const RecordQuery& query) override {
    if (query.since.empty()) return file_.Select("", {});
    return file_.Select("began >= ?1", {query.since});
  }

 private:
  // Declared before file_, so it copies `path` before file_ moves from it.
  std::string name_;
  SqliteFile file_;
};

}  // namespace

std::unique_ptr<RecordStore> MakeSqliteStore(const std::string& path) { return std::make_unique<SqliteStore>(path); }

}  // namespace zz::records
