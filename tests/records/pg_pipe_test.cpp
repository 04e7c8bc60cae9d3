// SPDX-License-Identifier: GPL-2.0-or-later
// Rows as lines between zozuze-cli and zozuze-record-pg, and a client
// program that cannot start, dies or talks nonsense: refused or away as a
// server would be, the rows kept in the spool.
#include <libpq-fe.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

#include "records/pg_pipe_store.h"
#include "records/recorder.h"
#include "records/row_line.h"
#include "tests/records/record_fixture.h"

namespace zz::testing {
namespace {

TEST(RowLine, EveryColumnComesBackAsItWent) {
  records::LoadRecord row;
  row.uid = "u1";
  row.rom_file = "a\tb\nc\\d\re \\t";
  row.stages = "";
  row.first_bad_address = -1;
  row.rom_bytes = 9223372036854775807;
  row.duration_ms = -5;
  const std::string line = records::RowLine(row);
  EXPECT_EQ(line.find('\n'), std::string::npos);
  const auto back = records::RowFromLine(line);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(records::RowLine(*back), line);
  EXPECT_EQ(back->rom_file, row.rom_file);
  EXPECT_EQ(back->first_bad_address, -1);
  EXPECT_EQ(back->rom_bytes, row.rom_bytes);
  EXPECT_EQ(back->duration_ms, -5);
}

TEST(RowLine, ABadLineIsRefused) {
  const std::string good = records::RowLine({});
  const struct {
    std::string line;
    const char* why;
  } cases[] = {
      {"", "values, not"},
      {good + "\tmore", "values, not"},
      {"x\\q" + good.substr(good.find('\t')), "unknown escape"},
      {"x\\" + good.substr(good.find('\t')), "backslash at the end"},
      {good.substr(0, good.find('\t', good.find('\t', good.find('\t') + 1) + 1) + 1) + "12x" +
           good.substr(good.find('\t', good.find('\t', good.find('\t', good.find('\t') + 1) + 1) + 1)),
       "duration_ms: not a number"},
  };
  for (const auto& c : cases) {
    const auto row = records::RowFromLine(c.line);
    ASSERT_FALSE(row) << c.line;
    EXPECT_NE(row.error().find(c.why), std::string::npos) << c.line << ": " << row.error();
  }
}

// The password libpq reads from `url`, or "" (none, or a URL it refuses).
std::string LibpqPassword(const std::string& url) {
  char* error = nullptr;
  PQconninfoOption* options = PQconninfoParse(url.c_str(), &error);
  PQfreemem(error);
  std::string password;
  for (const PQconninfoOption* o = options; o != nullptr && o->keyword != nullptr; ++o) {
    if (std::strcmp(o->keyword, "password") == 0 && o->val != nullptr) password = o->val;
  }
  PQconninfoFree(options);
  return password;
}

// Every password libpq would take from the URL is refused before any
// program runs (it would stand in the process list and in every message),
// and the refusal never shows it.
TEST(RecordUrl, APasswordInTheUrlIsRefusedWhereverLibpqWouldFindIt) {
  const struct {
    const char* url;
    bool refused;
  } cases[] = {
      {"postgresql://line:s3cret@db.example/loads", true},
      {"postgresql://line:s3c?ret@db.example/loads", true},
      {"postgresql://line:s3cret@db.example?sslmode=disable", true},
      {"postgres://line:s3cret@/loads", true},
      {"postgresql://line:s3c%40ret@db.example/loads", true},
      {"postgresql:///loads?host=/run/pg&password=s3cret", true},
      {"postgresql://db.example/loads?%70assword=s3cret", true},
      {"postgresql://db.example/loads?pass%77ord=s3cret&sslmode=require", true},
      {"postgresql://db.example/loads?PASSWORD=s3cret", true},  // libpq refuses it, and shows the URL
      {"postgresql://line@db.example:5432/loads?sslmode=require", false},
      {"postgresql://[::1]:5432/loads?application_name=a:b@c", false},
      {"postgresql:///loads?host=/run/pg&passfile=/etc/zz.pgpass", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    if (c.refused && std::strstr(c.url, "PASSWORD") == nullptr) {
      ASSERT_NE(LibpqPassword(c.url), "") << "libpq reads a password here";
    }
    if (!c.refused) {
      ASSERT_EQ(LibpqPassword(c.url), "");
    }
    const auto store = records::MakeStore(c.url);
    EXPECT_EQ(!store, c.refused);
    if (!store) {
      EXPECT_NE(store.error().find("not in the URL"), std::string::npos) << store.error();
      EXPECT_EQ(store.error().find("s3c"), std::string::npos) << store.error();
    }
  }
}

class PipedStore : public RecordFolder {
 protected:
  void TearDown() override {
    ::unsetenv(records::kRecordPgEnv);
    RecordFolder::TearDown();
  }
  // A stand-in for the client program: a shell script.
  void Helper(const std::string& script) {
    const fs::path p = dir_ / "helper.sh";
    std::ofstream(p) << "#!/bin/sh\n" << script << "\n";
    fs::permissions(p, fs::perms::owner_all);
    ::setenv(records::kRecordPgEnv, p.c_str(), 1);
  }
  static constexpr char kUrl[] = "postgresql:///loads?host=/nowhere";
};

TEST_F(PipedStore, AProgramThatCannotStartOrTalksNonsenseIsRefused) {
  ::setenv(records::kRecordPgEnv, (dir_ / "absent").c_str(), 1);
  auto store = records::MakePipedPostgresStore(kUrl);
  records::OpenResult r = store->Open();
  EXPECT_EQ(r.kind, records::OpenResult::Kind::kRefused);
  EXPECT_NE(r.why.find(std::string(kUrl) + ": cannot run " + (dir_ / "absent").string()), std::string::npos) << r.why;
  EXPECT_FALSE(store->Insert({records::LoadRecord{}}));

  Helper("read r; echo 'hello there'");
  r = store->Open();
  EXPECT_EQ(r.kind, records::OpenResult::Kind::kRefused);
  EXPECT_NE(r.why.find("zozuze-record-pg answered \"hello there\""), std::string::npos) << r.why;
}

TEST_F(PipedStore, AProgramThatDiesIsAwayAndTheRowWaitsInTheSpool) {
  // Opens, then dies at the first row.
  Helper("read r; echo open; read r; exit 3");
  std::vector<std::string> said;
  auto recorder = records::Recorder::Open(records::MakePipedPostgresStore(kUrl),
                                          records::Spool(records::Spool::DefaultPath()),
                                          [&said](const std::string& s) { said.push_back(s); });
  ASSERT_TRUE(recorder) << recorder.error();
  records::LoadRecord row;
  row.uid = "a1";
  row.port = "/dev/ttyUSB0";
  (*recorder)->Record(row);
  ASSERT_EQ(said.size(), 1u);
  EXPECT_NE(said[0].find("zozuze-record-pg ended with exit status 3"), std::string::npos) << said[0];
  EXPECT_NE(said[0].find("the record of /dev/ttyUSB0 waits in the spool"), std::string::npos) << said[0];
  // Away now: the row still waits.
  Helper("exit 0");
  EXPECT_EQ((*recorder)->Flush(), 1u);

  auto store = records::MakePipedPostgresStore(kUrl);
  const records::OpenResult r = store->Open();
  EXPECT_EQ(r.kind, records::OpenResult::Kind::kAway);
  EXPECT_NE(r.why.find("zozuze-record-pg ended with exit status 0"), std::string::npos) << r.why;
}

// The terminal's Ctrl-C goes to its foreground process group: the program
// is not in it, and is there to write the rows of the jobs the stop cut.
TEST_F(PipedStore, TheProgramIsOutOfReachOfTheTerminalsCtrlC) {
  Helper("read r; read -r _ _ _ _ group _ < /proc/$$/stat; echo \"$group\" > \"$(dirname \"$0\")/group\"; echo open; "
         "read r");
  auto store = records::MakePipedPostgresStore(kUrl);
  ASSERT_EQ(store->Open().kind, records::OpenResult::Kind::kOpen);
  const std::string group = Slurp(dir_ / "group");
  EXPECT_NE(group, std::to_string(::getpgrp()) + "\n");
  EXPECT_FALSE(group.empty());
}

TEST_F(PipedStore, TheProgramsAnswersComeThrough) {
  // Refuses as the real one would; an error of a write is the error.
  Helper("read r; printf '%s\\n' 'refused postgresql:///x: password authentication failed\\tfor \"zozuze\"'");
  auto store = records::MakePipedPostgresStore(kUrl);
  records::OpenResult r = store->Open();
  EXPECT_EQ(r.kind, records::OpenResult::Kind::kRefused);
  EXPECT_EQ(r.why, "postgresql:///x: password authentication failed\tfor \"zozuze\"");

  // Takes the row, says why not, then hands the same row back as selected.
  Helper("read -r r; echo open\n"
         "read -r r; IFS= read -r line; printf '%s\\n' 'error no\\\\way'\n"
         "read -r r; echo 'rows 1'; printf '%s\\n' \"$line\"");
  records::LoadRecord row;
  row.uid = "z9";
  row.rom_file = "a\tb\\c";
  row.first_bad_address = 0xC08011;
  ASSERT_EQ(store->Open().kind, records::OpenResult::Kind::kOpen);
  const Status wrote = store->Insert({row});
  ASSERT_FALSE(wrote);
  EXPECT_EQ(wrote.error(), "no\\way");
  const auto rows = store->Select({"2027-01-03T10:00:00.000Z"});
  ASSERT_TRUE(rows) << rows.error();
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ(records::RowLine((*rows)[0]), records::RowLine(row));
}

}  // namespace
}  // namespace zz::testing
