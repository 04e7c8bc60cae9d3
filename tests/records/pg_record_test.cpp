// SPDX-License-Identifier: GPL-2.0-or-later
// The record on a PostgreSQL server the test starts itself: the same rows
// as in a SQLite file, a server that goes away and comes back losing no
// row, wrong credentials and a newer schema refused before anything loads,
// and the password in no message.
#include <libpq-fe.h>

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "cli/exit_codes.h"
#include "records/pg_store.h"
#include "records/recorder.h"
#include "tests/records/pg_server.h"
#include "tests/records/record_fixture.h"

namespace zz::testing {
namespace {

class PgRecord : public RecordFolder {
 protected:
  void SetUp() override {
    RecordFolder::SetUp();
    if (PgServer::BinFolder().empty()) GTEST_SKIP() << "no PostgreSQL server programs (Debian package postgresql)";
    server_.emplace(dir_);
    ASSERT_EQ(server_->Error(), "");
    ASSERT_TRUE(server_->Start()) << server_->Error();
    ::setenv("PGPASSFILE", server_->PasswordFile(PgServer::kPassword).c_str(), 1);
  }
  void TearDown() override {
    server_.reset();
    ::unsetenv("PGPASSFILE");
    RecordFolder::TearDown();
  }
  std::vector<records::LoadRecord> PgRows() {
    auto store = records::MakePostgresStore(server_->Url());
    EXPECT_EQ(store->Open().kind, records::OpenResult::Kind::kOpen);
    auto rows = store->Select({});
    EXPECT_TRUE(rows) << rows.error();
    return rows ? *rows : std::vector<records::LoadRecord>{};
  }
  // What two records of one load have in common (not its uid, times or host).
  static std::vector<std::string> Same(std::vector<records::LoadRecord> rows) {
    std::vector<std::string> v;
    for (const auto& r : rows) {
      v.push_back(r.command + "|" + r.port + "|" + r.port_target + "|" + std::to_string(r.variant) + "|" + r.rom_file +
                  "|" + std::to_string(r.rom_bytes) + "|" + r.rom_crc32 + "|" + r.monitor_image + "|" + r.stages + "|" +
                  r.outcome + "|" + std::to_string(r.exit_status) + "|" + r.verify + "|" +
                  std::to_string(r.first_bad_address) + "|" + r.version);
    }
    std::sort(v.begin(), v.end());
    return v;
  }

  std::optional<PgServer> server_;
};

TEST_F(PgRecord, TheRowsOfALoadAreThoseOfSqlite) {
  const fs::path rom = TinyRom();
  for (const std::string& db : {server_->Url(), std::string("r.db")}) {
    const Finished f = Cli({"load", "--port", "sim:9#1", "--port", "sim:9#2", "--fast", "--rom", rom.string(), "--record", db});
    ASSERT_EQ(f.status, cli::kExitOk) << f.out << f.err;
    EXPECT_EQ(f.err, "");
  }
  const auto pg = PgRows();
  ASSERT_EQ(pg.size(), 2u);
  EXPECT_EQ(Same(pg), Same(Rows(dir_ / "r.db")));
  // Every column as written, a missing address as NULL.
  records::LoadRecord odd = pg[0];
  odd.uid = records::NewUid();
  odd.rom_file = "fw 'it''s' \"x\", ; DROP TABLE loads; --";
  odd.first_bad_address = 0xC08011;
  auto store = records::MakePostgresStore(server_->Url());
  ASSERT_EQ(store->Open().kind, records::OpenResult::Kind::kOpen);
  ASSERT_TRUE(store->Insert({odd}));
  const auto again = PgRows();
  ASSERT_EQ(again.size(), 3u);
  for (const records::LoadRecord& r : again) {
    EXPECT_EQ(r.rom_file, r.uid == odd.uid ? odd.rom_file : rom.string());
    EXPECT_EQ(r.first_bad_address, r.uid == odd.uid ? 0xC08011 : -1);
  }
}

TEST_F(PgRecord, AServerThatGoesAwayLosesNoRow) {
  // Away in the middle of one recorder's life: the row waits, then goes.
  std::vector<std::string> said;
  auto recorder = records::Recorder::Open(records::MakePostgresStore(server_->Url()),
                                          records::Spool(records::Spool::DefaultPath()),
                                          [&said](const std::string& s) { said.push_back(s); });
  ASSERT_TRUE(recorder) << recorder.error();
  records::LoadRecord row;
  row.port = "/dev/ttyUSB0";
  row.outcome = "completed";
  for (const char* uid : {"a1", "b2"}) {
    row.uid = uid;
    if (row.uid == "b2") {
      ASSERT_TRUE(server_->Stop());
    }
    (*recorder)->Record(row);
  }
  ASSERT_EQ(said.size(), 1u);
  EXPECT_NE(said[0].find("the record of /dev/ttyUSB0 waits in the spool"), std::string::npos) << said[0];
  ASSERT_TRUE(server_->Start()) << server_->Error();
  EXPECT_EQ((*recorder)->Flush(), 0u);
  EXPECT_EQ(PgRows().size(), 2u);

  // Loads while the server is away go on; their rows follow it back.
  const fs::path rom = TinyRom();
  ASSERT_TRUE(server_->Stop());
  const Finished away = Cli({"load", "--port", "sim:9#1", "--fast", "--rom", rom.string(), "--record", server_->Url()});
  EXPECT_EQ(away.status, cli::kExitOk) << away.out << away.err;
  EXPECT_NE(away.out.find("Load file completed ..."), std::string::npos);
  EXPECT_NE(away.err.find("the server does not answer"), std::string::npos) << away.err;
  EXPECT_NE(away.err.find("waits in the spool " + Spool().string()), std::string::npos) << away.err;
  ASSERT_TRUE(server_->Start()) << server_->Error();
  const Finished back = Cli({"load", "--port", "sim:9#2", "--fast", "--rom", rom.string(), "--record", server_->Url()});
  EXPECT_EQ(back.status, cli::kExitOk) << back.err;
  EXPECT_NE(back.err.find("1 record from the spool"), std::string::npos) << back.err;
  std::vector<std::string> ports;
  for (const auto& r : PgRows()) ports.push_back(r.port);
  std::sort(ports.begin(), ports.end());
  EXPECT_EQ(ports, (std::vector<std::string>{"/dev/ttyUSB0", "/dev/ttyUSB0", "sim:9#1", "sim:9#2"}));
}

TEST_F(PgRecord, WrongCredentialsAndANewerSchemaAreRefusedBeforeLoading) {
  const fs::path rom = TinyRom();
  const std::vector<std::string> load = {"load", "--port", "sim:9", "--fast", "--rom", rom.string(), "--record", server_->Url()};
  ::setenv("PGPASSFILE", server_->PasswordFile("wrong-secret-77").c_str(), 1);
  Finished f = Cli(load);
  EXPECT_EQ(f.status, cli::kExitBadArguments) << f.out << f.err;
  EXPECT_NE(f.err.find("password authentication failed"), std::string::npos) << f.err;
  EXPECT_EQ(f.err.find("wrong-secret-77"), std::string::npos);
  EXPECT_EQ(f.out, "");
  ::unsetenv("PGPASSFILE");
  ::setenv("PGPASSWORD", PgServer::kPassword, 1);
  ASSERT_EQ(records::MakePostgresStore(server_->Url())->Open().kind, records::OpenResult::Kind::kOpen);
  PGconn* conn = PQconnectdb(server_->Url().c_str());
  PQclear(PQexec(conn, "UPDATE zozuze_schema SET version = 3"));
  PQfinish(conn);
  f = Cli(load);
  ::unsetenv("PGPASSWORD");
  EXPECT_EQ(f.status, cli::kExitBadArguments) << f.out << f.err;
  EXPECT_NE(f.err.find("schema version 3, newer than this program's 1"), std::string::npos) << f.err;
  EXPECT_EQ(f.err.find(PgServer::kPassword), std::string::npos);
  EXPECT_EQ(f.out, "");
}

}  // namespace
}  // namespace zz::testing
