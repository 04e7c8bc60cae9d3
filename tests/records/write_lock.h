// SPDX-License-Identifier: GPL-2.0-or-later
// A SQLite file held locked as another writer would hold it: the record's
// database "away" for as long as the lock lives.
#pragma once

#include <sqlite3.h>

#include <filesystem>

namespace zz::testing {

// Holds `path` locked for writing (BEGIN EXCLUSIVE) while it lives.
class WriteLock {
 public:
  explicit WriteLock(const std::filesystem::path& path) {
    sqlite3_open(path.c_str(), &db_);
    locked_ = sqlite3_exec(db_, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) == SQLITE_OK;
  }
  ~WriteLock() { Release(); }
  void Release() {
    if (db_ == nullptr) return;
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db_);
    db_ = nullptr;
  }
  bool Locked() const { return locked_; }

 private:
  sqlite3* db_ = nullptr;
  bool locked_ = false;
};

}  // namespace zz::testing
