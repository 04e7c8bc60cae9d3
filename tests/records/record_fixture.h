// SPDX-License-Identifier: GPL-2.0-or-later
// A folder of its own for each test of the record, with its own state folder
// (the spool), and a way to hold a SQLite file locked as another writer would.
#pragma once

#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "records/record_store.h"
#include "records/sqlite_store.h"
#include "tests/common/child_process.h"
#include "tests/records/write_lock.h"

namespace zz::testing {

namespace fs = std::filesystem;

class RecordFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("zozuze_records_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    ::setenv("XDG_STATE_HOME", (dir_ / "state").c_str(), 1);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path Spool() const { return dir_ / "state" / "zozuze" / "spool.sqlite3"; }

  // Every row of the SQLite record `db`.
  static std::vector<records::LoadRecord> Rows(const fs::path& db) {
    auto store = records::MakeSqliteStore(db.string());
    EXPECT_EQ(store->Open().kind, records::OpenResult::Kind::kOpen) << db;
    auto rows = store->Select({});
    EXPECT_TRUE(rows) << rows.error();
    return rows ? *rows : std::vector<records::LoadRecord>{};
  }

  // zozuze-cli run in the test's folder.
  Finished Cli(std::vector<std::string> args) {
    args.insert(args.begin(), ZOZUZE_CLI_EXE);
    return RunIn(dir_, std::move(args));
  }

  // A tiny variant-9 ROM: 64 bytes in two records.
  fs::path TinyRom() {
    const fs::path rom = dir_ / "tiny.s3";
    std::ofstream(rom) << "S31500C08000000102030405060708090A0B0C0D0E0F32\n"
                          "S31500C08010101112131415161718191A1B1C1D1E1F22\n"
                          "S70500000000FA\n";
    return rom;
  }

  fs::path dir_;
};

// Runs `sql` on the SQLite file `path`.
inline bool Sql(const fs::path& path, const std::string& sql) {
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  const bool ok = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  return ok;
}

}  // namespace zz::testing
