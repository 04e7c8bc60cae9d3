// SPDX-License-Identifier: GPL-2.0-or-later
// zozuze-cli records: a record of several PCs and ports listed, chosen and
// exported, the summary's counts and yields, and bad requests refused.
#include <sstream>
#include <string>
#include <vector>

#include "cli/exit_codes.h"
#include "cli/records_cmd.h"
#include "tests/cli/json_check.h"
#include "tests/records/record_fixture.h"

namespace zz::testing {
namespace {

// These tests run the records command on a small database and check its table, CSV and JSON
// output, its summary and its refusals. Row builds a record whose outcome, verify result and bad
// address all follow from the exit status, and the RecordsListing fixture stores four of them for
// the tests to choose from. The expected counts, yields and mean times are worked out from those
// four rows, so a change to one of them shifts the numbers in several tests. The last test calls
// the conversion of --since directly, with a fixed present time.
records::LoadRecord Row(const std::string& began, const std::string& host, const std::string& port, int exit_status,
                        const std::string& rom, std::int64_t ms) {
  records::LoadRecord r;
  r.uid = records::NewUid();
  // Start and end are the same here, so the mean times expected below can come only from
  // duration_ms.
  r.began = r.ended = began;
  r.host = host;
  r.port = port;
  r.port_target = port;
  r.variant = 9;
  r.command = "station";
  r.rom_file = rom;
  r.rom_bytes = 64;
  r.rom_crc32 = "0x0BADF00D";
  r.outcome = exit_status == 0 ? "completed" : "verify-failed";
  r.exit_status = exit_status;
  r.verify = exit_status == 0 ? "match" : "mismatch";
  r.first_bad_address = exit_status == 0 ? -1 : 0xC08011;
  r.duration_ms = ms;
  r.version = "0.1";
  return r;
}

// Four loads on three positions: pc1 with two ports, and pc2 with a port of the same name as one
// of pc1's. One load failed, the second on pc1's ttyUSB0.
class RecordsListing : public RecordFolder {
 protected:
  void SetUp() override {
    // The base class goes first, as dir_ is used on the next line.
    RecordFolder::SetUp();
    auto store = records::MakeSqliteStore((dir_ / "r.db").string());
    // Opening makes the schema in the new file, which Insert needs.
    ASSERT_EQ(store->Open().kind, records::OpenResult::Kind::kOpen);
    ASSERT_TRUE(store->Insert({
        Row("2026-01-01T08:00:00.000Z", "pc1", "/dev/ttyUSB0", 0, "/fw/a.s3", 10000),
        Row("2026-01-02T09:00:00.000Z", "pc1", "/dev/ttyUSB0", 12, "/fw/a.s3", 20000),
        Row("2026-01-02T09:30:00.000Z", "pc1", "/dev/ttyUSB1", 0, "/fw/b, \"new\".s3", 12000),
        Row("2026-01-03T10:42:00.000Z", "pc2", "/dev/ttyUSB0", 0, "=HYPERLINK(x)", 14000),
    }));
  }
  // Counts the lines that begin with the given text. Table rows begin with their date, so
  // "2026-01-" counts rows and passes over the heading and the summary.
  static std::size_t Lines(const std::string& s, const std::string& starting) {
    std::istringstream in(s);
    std::size_t n = 0;
    for (std::string line; std::getline(in, line);) n += line.starts_with(starting) ? 1 : 0;
    return n;
  }
};

TEST_F(RecordsListing, TheTableAndItsSummaryOfYieldPerPosition) {
  const Finished f = Cli({"records", "--db", "r.db"});
  ASSERT_EQ(f.status, cli::kExitOk) << f.err;
  EXPECT_EQ(Lines(f.out, "2026-01-"), 4u) << f.out;
  EXPECT_NE(f.out.find("mismatch 0xC08011"), std::string::npos) << f.out;
  // The mean takes in the failed load as well: (10 + 20 + 12 + 14) / 4 = 14.0 s.
  EXPECT_NE(f.out.find("loads: 4 (3 completed, 1 failed), mean time 14.0 s"), std::string::npos) << f.out;
  // A position is a host and a port together: pc1's ttyUSB0 has one good load of two, 50.0%, and
  // pc2's port of the same name is counted apart.
  EXPECT_NE(f.out.find("pc1 /dev/ttyUSB0      2          1   50.0%"), std::string::npos) << f.out;
  EXPECT_NE(f.out.find("pc1 /dev/ttyUSB1      1          1  100.0%"), std::string::npos) << f.out;
  EXPECT_NE(f.out.find("pc2 /dev/ttyUSB0      1          1  100.0%"), std::string::npos) << f.out;
}

TEST_F(RecordsListing, ChoosingByTimePortRomAndFailure) {
  struct Case {
    std::vector<std::string> more;
    std::size_t rows;
    // Only a part of the summary, so a case can leave out the figures it does not care about.
    const char* summary;
  };
  // A port is matched on both PCs, and a ROM by its bare file name or its full path. The start
  // time is inclusive: 09:30 keeps the row of exactly 09:30, giving (12 + 14) / 2 = 13.0 s. A span
  // such as 1h counts back from the real clock, long after these rows. Choosing nothing is still a
  // success with a summary of zeros.
  const Case cases[] = {
      {{"--failed"}, 1, "loads: 1 (0 completed, 1 failed)"},
      {{"--port", "/dev/ttyUSB0"}, 3, "loads: 3 (2 completed, 1 failed)"},
      {{"--rom", "a.s3"}, 2, "loads: 2 (1 completed, 1 failed)"},
      {{"--rom", "/fw/a.s3", "--failed"}, 1, "loads: 1 (0 completed, 1 failed)"},
      {{"--since", "2026-01-02T09:30Z"}, 2, "loads: 2 (2 completed, 0 failed), mean time 13.0 s"},
      {{"--since", "2026-01-04Z"}, 0, "loads: 0 (0 completed, 0 failed)"},
      {{"--since", "1h"}, 0, "loads: 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.more[0] + " " + (c.more.size() > 1 ? c.more[1] : ""));
    std::vector<std::string> args = {"records", "--db", "r.db"};
    args.insert(args.end(), c.more.begin(), c.more.end());
    const Finished f = Cli(args);
    ASSERT_EQ(f.status, cli::kExitOk) << f.err;
    EXPECT_EQ(Lines(f.out, "2026-01-"), c.rows) << f.out;
    EXPECT_NE(f.out.find(c.summary), std::string::npos) << f.out;
  }
}

TEST_F(RecordsListing, CsvAndJsonCarryEveryColumn) {
  const Finished csv = Cli({"records", "--db", "r.db", "--csv"});
  ASSERT_EQ(csv.status, cli::kExitOk) << csv.err;
  std::string header;
  // The expected header is built from kRecordColumns, so a column added there is expected here
  // without an edit.
  for (const records::RecordColumn& c : records::kRecordColumns) header += std::string(header.empty() ? "" : ",") + c.name;
  EXPECT_TRUE(csv.out.starts_with(header + "\r\n")) << csv.out;
  EXPECT_EQ(Lines(csv.out, "\""), 0u);
  // The comma and the quotes in this ROM name put the field in quotes, with each inner quote
  // doubled.
  EXPECT_NE(csv.out.find(",\"/fw/b, \"\"new\"\".s3\","), std::string::npos) << csv.out;
  EXPECT_NE(csv.out.find(",'=HYPERLINK(x),"), std::string::npos) << "no formula for a spreadsheet: " << csv.out;
  // The bad address leaves in decimal: 0xC08011 is 12615697.
  EXPECT_NE(csv.out.find(",verify-failed,12,mismatch,12615697,0.1\r\n"), std::string::npos) << csv.out;
  // The stored -1 becomes an empty field in CSV, and null in the JSON below, so a reader does not
  // take it for an address.
  EXPECT_NE(csv.out.find(",completed,0,match,,0.1\r\n"), std::string::npos) << csv.out;
  // With --csv the summary goes to the error stream, which keeps standard output to the header and
  // the rows.
  EXPECT_NE(csv.err.find("loads: 4 (3 completed, 1 failed)"), std::string::npos) << "the summary beside the file";

  const Finished json = Cli({"records", "--db", "r.db", "--json", "--port", "/dev/ttyUSB0"});
  ASSERT_EQ(json.status, cli::kExitOk) << json.err;
  std::istringstream lines(json.out);
  std::vector<std::string> events;
  for (std::string line; std::getline(lines, line);) {
    EXPECT_TRUE(JsonSyntax::Valid(line)) << line;
    events.push_back(line);
  }
  // One line for each of the three loads on ttyUSB0, then the summary.
  ASSERT_EQ(events.size(), 4u) << json.out;
  EXPECT_NE(events[0].find("\"first_bad_address\":null"), std::string::npos) << events[0];
  EXPECT_NE(events[1].find("\"exit_status\":12,\"verify\":\"mismatch\",\"first_bad_address\":12615697"), std::string::npos);
  // The filter takes ttyUSB0 of both PCs: (10 + 20 + 14) / 3 = 14.667 s.
  EXPECT_NE(events[3].find("{\"event\":\"summary\",\"loads\":3,\"completed\":2,\"failed\":1,\"mean_time\":14.667"),
            std::string::npos)
      << events[3];
  EXPECT_NE(events[3].find("{\"host\":\"pc1\",\"port\":\"/dev/ttyUSB0\",\"loads\":2,\"completed\":1,\"yield\":50.0}"),
            std::string::npos);
}

TEST_F(RecordsListing, BadRequestsAreRefused) {
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  const Case cases[] = {
      {{"records"}, "name the record database: --db DB"},
      {{"records", "--db", "missing.db"}, "missing.db: no record database there"},
      {{"records", "--db", "r.db", "--since", "yesterday"}, "--since yesterday: not a time"},
      {{"records", "--db", "r.db", "--since", "2027-02-30x"}, "not a time"},
      {{"records", "--db", "r.db", "--csv", "--json"}, "excludes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.says);
    const Finished f = Cli(c.args);
    EXPECT_EQ(f.status, cli::kExitBadArguments);
    EXPECT_NE(f.err.find(c.says), std::string::npos) << f.err;
  }
  // SQLite makes a missing file when it opens one by default; a mistyped name must not leave an
  // empty database behind.
  EXPECT_FALSE(fs::exists(dir_ / "missing.db"));
}

TEST(RecordsSince, TimesAndSpansBecomeUtc) {
  // The present time is passed in, so the spans give the same answer whenever the test runs.
  const auto now = std::chrono::system_clock::from_time_t(1798934400);  // 2027-01-03T00:00:00Z
  struct Case {
    const char* since;
    const char* utc;
  };
  // Spans count back from midnight of 3 January: 90m reaches 22:30 the evening before, and 2d
  // reaches 1 January. The Z on the dates makes the results independent of the machine's time
  // zone.
  for (const Case& c : {Case{"2027-01-02Z", "2027-01-02T00:00:00.000Z"}, Case{"2027-01-02T10:42Z", "2027-01-02T10:42:00.000Z"},
                        Case{"2027-01-02 10:42:05Z", "2027-01-02T10:42:05.000Z"}, Case{"90m", "2027-01-02T22:30:00.000Z"},
                        Case{"2d", "2027-01-01T00:00:00.000Z"}, Case{"2028-02-29Z", "2028-02-29T00:00:00.000Z"},
                        Case{"1970-01-01Z", "1970-01-01T00:00:00.000Z"}}) {
    const Expected<std::string> got = cli::SinceAsUtc(c.since, now);
    ASSERT_TRUE(got) << c.since << ": " << got.error();
    EXPECT_EQ(*got, c.utc) << c.since;
  }
  // The long spans are well formed but reach too far back: 9999999h is about 1,140 years and
  // 999999d about 2,700, while a clock of 64-bit nanoseconds spans some 292 years either side of
  // 1970.
  for (const char* bad : {"", "m", "5y", "2027-1-2", "2027-01-02T10", "2027-01-02T25:00Z", "2027-01-02Zz", "9999999h",
                          // a day past its month's end, and times the clock cannot hold
                          "2027-02-29", "2028-02-30Z", "2027-04-31T10:00", "0000-01-01", "9999-12-31Z", "999999d"}) {
    EXPECT_FALSE(cli::SinceAsUtc(bad, now)) << bad;
  }
}

}  // namespace
}  // namespace zz::testing
