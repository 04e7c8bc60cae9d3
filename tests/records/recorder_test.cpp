// SPDX-License-Identifier: GPL-2.0-or-later
// The record in a SQLite file: every column kept as written, a database of
// a newer schema or not a database at all refused, and rows that a locked
// database does not take kept in the spool and sent once it takes them.
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "records/recorder.h"
#include "records/sqlite_store.h"
#include "tests/records/record_fixture.h"

namespace zz::testing {
namespace {

// These tests hand load records to a records::Recorder that writes to a SQLite store, with a spool
// file behind it, and compare what the database then holds with what was handed in. Row builds a
// record, Columns flattens one to strings so that two records compare column by column, and
// Notices gathers what the recorder tells its operator. A record goes into the database when it
// can be written; while a WriteLock holds the file it waits in the spool, until a later Record or
// Flush finds the database free.
records::LoadRecord Row(const std::string& port, std::int64_t bad = -1) {
  records::LoadRecord r;
  r.uid = records::NewUid();
  r.began = "2027-01-03T10:42:07.123Z";
  r.ended = "2027-01-03T10:42:19.456Z";
  r.duration_ms = 12333;
  r.host = "line-pc-3";
  r.command = "load";
  r.port = port;
  r.port_target = "/dev/ttyUSB0";
  r.port_identity = "/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0";
  r.variant = 9;
  // The name has both kinds of quote and a comma, so a store that pasted text into its SQL instead
  // of binding it would fail on this row.
  r.rom_file = "fw 'quoted', \"odd\".s3";
  r.rom_bytes = 31720;
  r.rom_crc32 = "0xB618A202";
  r.monitor_image = "A (downloaded)";
  r.stages = "connect,monitor,hand-over,erase,upload,verify,ended";
  // An address of 0 or above makes a failed load: 0xC08004 gives verify-failed, status 12 and
  // mismatch. The default of -1 gives completed, 0 and match, and stays in first_bad_address as
  // the value for "none".
  r.outcome = bad >= 0 ? "verify-failed" : "completed";
  r.exit_status = bad >= 0 ? 12 : 0;
  r.verify = bad >= 0 ? "mismatch" : "match";
  r.first_bad_address = bad;
  r.version = "0.1";
  return r;
}

std::vector<std::string> Columns(const records::LoadRecord& r) {
  std::vector<std::string> v;
  for (const records::RecordColumn& c : records::kRecordColumns) {
    // A column's member is a pointer to either a string or an int64 field of LoadRecord. A column
    // of a third type would make the std::get below throw, so this helper must grow along with the
    // column types.
    if (const auto* text = std::get_if<std::string records::LoadRecord::*>(&c.member)) {
      v.push_back(r.*(*text));
    } else {
      v.push_back(std::to_string(r.*std::get<std::int64_t records::LoadRecord::*>(c.member)));
    }
  }
  return v;
}

// The sink keeps a pointer to this object, so a Notices must outlive the recorder that calls it;
// the tests declare it first, which has it destroyed last.
struct Notices {
  std::vector<std::string> said;
  records::RecordNotice Sink() {
    return [this](const std::string& s) { said.push_back(s); };
  }
  bool Any(const std::string& part) const {
    for (const auto& s : said) {
      if (s.find(part) != std::string::npos) return true;
    }
    return false;
  }
};

using RecordStoreTest = RecordFolder;

TEST_F(RecordStoreTest, RowsReadBackAsWrittenWithTheSchemaVersion) {
  const fs::path db = dir_ / "r.db";
  Notices notices;
  auto recorder = records::Recorder::Open(records::MakeSqliteStore(db.string()),
                                          records::Spool(records::Spool::DefaultPath()), notices.Sink());
  ASSERT_TRUE(recorder) << recorder.error();
  const records::LoadRecord good = Row("/dev/ttyUSB0"), bad = Row("sim:9#2", 0xC08004);
  (*recorder)->Record(good);
  (*recorder)->Record(bad);
  const auto rows = Rows(db);
  // An ASSERT, as the lines below index the rows and must not run on fewer than two.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(Columns(rows[0]), Columns(good));
  EXPECT_EQ(Columns(rows[1]), Columns(bad));
  EXPECT_TRUE(notices.said.empty());
  EXPECT_FALSE(fs::exists(Spool())) << "a database that takes its rows needs no spool";
  // A second program opening the file finds the schema made.
  EXPECT_EQ(records::MakeSqliteStore(db.string())->Open().kind, records::OpenResult::Kind::kOpen);
  EXPECT_TRUE(Sql(db, "CREATE TABLE v AS SELECT version FROM zozuze_schema WHERE version = 1"));
}

TEST_F(RecordStoreTest, AFileThatIsNoRecordOfOursIsRefusedAndLeftAlone) {
  const fs::path newer = dir_ / "newer.db", text = dir_ / "notes.txt", missing = dir_ / "no" / "r.db";
  // The store itself makes this database and only the version number is raised afterwards, so the
  // refusal can come from nothing but the version.
  ASSERT_EQ(records::MakeSqliteStore(newer.string())->Open().kind, records::OpenResult::Kind::kOpen);
  ASSERT_TRUE(Sql(newer, "UPDATE zozuze_schema SET version = 2"));
  std::ofstream(text) << "not a database, nothing like one, but long enough to be looked at as a header\n";
  const fs::path foreign = dir_ / "contacts.db";
  ASSERT_TRUE(Sql(foreign, "CREATE TABLE contacts (name TEXT); INSERT INTO contacts VALUES ('ann')"));
  // A spool is a SQLite file with a zozuze_schema table too, so that table alone does not prove a
  // record database; the refusal has to rest on the absence of the loads table.
  ASSERT_TRUE(records::Spool(Spool().string()).Add("elsewhere", Row("sim:9")));
  struct Case {
    fs::path db;
    const char* says;
  };
  for (const Case& c : {Case{newer, "schema version 2, newer than this program's 1"}, Case{text, "not a database"},
                        Case{missing, "unable to open"},
                        Case{foreign, "a database of another program (its tables: contacts), not a record database"},
                        Case{Spool(), "holds no table loads (its tables: spool, zozuze_schema): not a record database"}}) {
    SCOPED_TRACE(c.db);
    Notices notices;
    // Unlike a locked database, which opens and lets its rows wait, each of these files makes Open
    // itself fail, with an error that gives the reason and names the file.
    auto recorder = records::Recorder::Open(records::MakeSqliteStore(c.db.string()),
                                            records::Spool(records::Spool::DefaultPath()), notices.Sink());
    ASSERT_FALSE(recorder);
    EXPECT_NE(recorder.error().find(c.says), std::string::npos) << recorder.error();
    EXPECT_NE(recorder.error().find(c.db.string()), std::string::npos) << recorder.error();
  }
  EXPECT_EQ(Slurp(text).substr(0, 15), "not a database,");
  // Selecting from a table that does not exist is an error, so a false result here shows that the
  // refused open did not add its schema table.
  EXPECT_FALSE(Sql(foreign, "SELECT * FROM zozuze_schema")) << "another program's database was written into";
  EXPECT_FALSE(Sql(Spool(), "SELECT * FROM loads"));
  EXPECT_FALSE(fs::exists(missing.parent_path()));
}

// Two records are made while the database is locked and a third after it is free; that third call
// must bring the two waiting ones along.
TEST_F(RecordStoreTest, ALockedDatabaseSpoolsAndGetsEveryRowOnceWhenFree) {
  const fs::path db = dir_ / "r.db";
  Notices notices;
  auto recorder = records::Recorder::Open(records::MakeSqliteStore(db.string()),
                                          records::Spool(records::Spool::DefaultPath()), notices.Sink());
  ASSERT_TRUE(recorder) << recorder.error();
  const records::LoadRecord first = Row("/dev/ttyUSB0"), second = Row("/dev/ttyUSB1", 0xC08010), third = Row("/dev/ttyUSB2");
  {
    // The lock lasts as long as this block: its destructor rolls back and closes, so the reads and
    // the third Record below meet a free database.
    WriteLock lock(db);
    // Without the lock the rows would go straight into the database and the spool would not be
    // tested at all.
    ASSERT_TRUE(lock.Locked());
    (*recorder)->Record(first);
    (*recorder)->Record(second);
    EXPECT_TRUE(notices.Any("the record of /dev/ttyUSB1 waits in the spool " + Spool().string())) << notices.said[0];
    // Flush returns how many rows still wait after its attempt: 2 under the lock, 0 once they have
    // been sent.
    EXPECT_EQ((*recorder)->Flush(), 2u) << "still locked: the rows wait";
  }
  // Freeing the database moves nothing by itself; the rows stay in the spool until the recorder is
  // called again.
  EXPECT_TRUE(Rows(db).empty());
  (*recorder)->Record(third);
  EXPECT_TRUE(notices.Any("2 records from the spool " + Spool().string() + " sent to " + db.string()));
  auto rows = Rows(db);
  ASSERT_EQ(rows.size(), 3u);
  // Both sides are sorted before the comparison, so the test does not depend on the order in which
  // the spooled rows and the third one arrive.
  std::vector<std::vector<std::string>> got, want = {Columns(first), Columns(second), Columns(third)};
  for (const auto& r : rows) got.push_back(Columns(r));
  std::sort(got.begin(), got.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got, want);
  // Nothing waits any more; a row sent again (a removal from the spool
  // that failed) is taken once.
  EXPECT_EQ((*recorder)->Flush(), 0u);
  records::Spool spool(records::Spool::DefaultPath());
  // Rows in the spool are filed under the target they are meant for, so the copy must carry this
  // database's Target() to be sent there. It has the same uid as the stored row; a store that
  // inserted it again would show four rows.
  ASSERT_TRUE(spool.Add(records::MakeSqliteStore(db.string())->Target(), first));
  EXPECT_EQ((*recorder)->Flush(), 0u);
  EXPECT_EQ(Rows(db).size(), 3u);
}

// The record file deleted while a station writes into it: the rows from
// then on go into the file made again under its name, none into the deleted one.
TEST_F(RecordStoreTest, ARecordFileDeletedWhileOpenIsMadeAgain) {
  const fs::path db = dir_ / "r.db";
  Notices notices;
  auto recorder = records::Recorder::Open(records::MakeSqliteStore(db.string()),
                                          records::Spool(records::Spool::DefaultPath()), notices.Sink());
  ASSERT_TRUE(recorder) << recorder.error();
  (*recorder)->Record(Row("/dev/ttyUSB0"));
  // Removing a file that is open takes away only its name: writes through the old handle still
  // succeed, into a file nobody can find. The recorder therefore cannot wait for a write error to
  // notice the loss.
  ASSERT_TRUE(fs::remove(db));
  (*recorder)->Record(Row("/dev/ttyUSB1"));
  (*recorder)->Record(Row("/dev/ttyUSB2"));
  EXPECT_EQ((*recorder)->Flush(), 0u);
  ASSERT_TRUE(fs::exists(db));
  std::vector<std::string> ports;
  for (const records::LoadRecord& r : Rows(db)) ports.push_back(r.port);
  std::sort(ports.begin(), ports.end());
  // The row of ttyUSB0 went with the deleted file and is not expected back; the two recorded
  // afterwards are.
  EXPECT_EQ(ports, (std::vector<std::string>{"/dev/ttyUSB1", "/dev/ttyUSB2"}));
}

// Without XDG_STATE_HOME and HOME the spool is in the user's own home
// folder, never in the temporary folder all users share.
TEST_F(RecordStoreTest, TheSpoolStaysInTheUsersHomeWithoutHome) {
  const char* home = std::getenv("HOME");
  // Copied into a string because the pointer from getenv may no longer be valid once the variable
  // is unset.
  const std::string saved = home != nullptr ? home : "";
  ::unsetenv("XDG_STATE_HOME");
  ::unsetenv("HOME");
  const std::string path = records::Spool::DefaultPath();
  // HOME is put back before the first ASSERT, which would otherwise leave the test with the
  // variable still missing for those that follow.
  if (!saved.empty()) ::setenv("HOME", saved.c_str(), 1);
  // The expected folder comes from the password database, which does not depend on the
  // environment.
  const passwd* user = ::getpwuid(::getuid());
  ASSERT_NE(user, nullptr);
  EXPECT_EQ(path, (fs::path(user->pw_dir) / ".local" / "state" / "zozuze" / "spool.sqlite3").string());
}

// A database away at the start and a spool that cannot be made: the
// operator is told at once that the rows cannot wait, not that they will.
TEST_F(RecordStoreTest, ADatabaseAwayWithASpoolThatCannotBeMadeSaysSoAtOnce) {
  const fs::path db = dir_ / "r.db";
  // The database is made complete before it is locked, so that Open finds a sound file that is
  // merely busy.
  ASSERT_EQ(records::MakeSqliteStore(db.string())->Open().kind, records::OpenResult::Kind::kOpen);
  // A plain file takes the place of the folder, so the zozuze folder of the spool cannot be made
  // beneath it and the system answers "Not a directory".
  std::ofstream(dir_ / "state") << "a file where the state folder should be\n";
  WriteLock lock(db);
  ASSERT_TRUE(lock.Locked());
  Notices notices;
  auto recorder = records::Recorder::Open(records::MakeSqliteStore(db.string()),
                                          records::Spool(records::Spool::DefaultPath()), notices.Sink());
  // Open succeeds even with both places unavailable; the trouble reaches the operator as a notice,
  // not as an error.
  ASSERT_TRUE(recorder) << recorder.error();
  ASSERT_EQ(notices.said.size(), 1u);
  EXPECT_NE(notices.said[0].find("nor the spool (" + (dir_ / "state" / "zozuze").string() + ": Not a directory)"),
            std::string::npos)
      << notices.said[0];
  EXPECT_FALSE(notices.Any("wait in the spool"));
}

}  // namespace
}  // namespace zz::testing
