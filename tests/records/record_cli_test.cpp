// SPDX-License-Identifier: GPL-2.0-or-later
// zozuze-cli load --record (and verify --record): one row per board with what the run did, a
// record that cannot be used refused before anything is loaded, and a
// database that cannot be written leaving the load to go on and its row in
// the spool until the database takes it.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/exit_codes.h"
#include "tests/cli/silent_line.h"
#include "tests/records/record_fixture.h"

namespace zz::testing {
namespace {

using LoadRecordTest = RecordFolder;

// The CRC-32 the final line names.
std::string CrcOf(const std::string& out) {
  const std::size_t at = out.find("CRC-32 0x");
  return at == std::string::npos ? "" : out.substr(at + 7, 10);
}

// Whether a line of `text` holds every one of `parts`.
bool HasLine(const std::string& text, const std::vector<std::string>& parts) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const auto in_line = [&line](const std::string& p) { return line.find(p) != std::string::npos; };
    if (std::all_of(parts.begin(), parts.end(), in_line)) return true;
  }
  return false;
}

TEST_F(LoadRecordTest, AGangLoadWritesARowPerBoard) {
  const fs::path rom = TinyRom();
  const Finished f = Cli({"load", "--port", "sim:9#1", "--port", "sim:9#2", "--fast", "--rom", rom.string(),
                          "--record", "r.db"});
  ASSERT_EQ(f.status, cli::kExitOk) << f.out << f.err;
  const auto rows = Rows(dir_ / "r.db");
  ASSERT_EQ(rows.size(), 2u);
  std::vector<std::string> ports;
  for (const records::LoadRecord& r : rows) {
    SCOPED_TRACE(r.port);
    ports.push_back(r.port);
    EXPECT_EQ(r.uid.size(), 32u);
    EXPECT_EQ(r.command, "load");
    EXPECT_EQ(r.variant, 9);
    EXPECT_EQ(r.rom_file, rom.string());
    EXPECT_EQ(r.rom_bytes, 32);
    EXPECT_EQ(r.outcome, "completed");
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.verify, "match");
    EXPECT_EQ(r.first_bad_address, -1);
    EXPECT_EQ(r.stages, "connect,monitor,hand-over,erase,upload,verify,ended");
    EXPECT_EQ(r.monitor_image, "A (downloaded)");
    EXPECT_FALSE(r.host.empty());
    EXPECT_FALSE(r.version.empty());
    EXPECT_EQ(r.began.size(), 24u) << r.began;
    EXPECT_LE(r.began, r.ended);
    EXPECT_GT(r.duration_ms, 0);
  }
  std::sort(ports.begin(), ports.end());
  EXPECT_EQ(ports, (std::vector<std::string>{"sim:9#1", "sim:9#2"}));
  // The CRC is the one the load names.
  const Finished one = Cli({"load", "--port", "sim:9", "--fast", "--rom", rom.string(), "--record", "one.db"});
  ASSERT_EQ(one.status, cli::kExitOk) << one.err;
  EXPECT_EQ(Rows(dir_ / "one.db").at(0).rom_crc32, CrcOf(one.out)) << one.out;
}

// A board whose flash loses a bit after each programming: the row says the
// verify failed, where, and with which exit status.
TEST_F(LoadRecordTest, AFailedVerifyIsRecordedWithItsFirstBadAddress) {
  const fs::path rom = TinyRom();
  Server board(dir_, {ZOZUZE_BOARD_EXE, "--variant", "9", "--pty", "--faults", "fade=0xC08011"}, dir_ / "board.err");
  ASSERT_TRUE(board.Running()) << board.Errors();
  const Finished f = Cli({"load", "--port", board.FirstLine(), "--rom", rom.string(), "--record", "r.db"});
  ASSERT_EQ(f.status, cli::kExitVerifyFailed) << f.out << f.err;
  EXPECT_EQ(f.out.find("Load file completed"), std::string::npos);
  const auto rows = Rows(dir_ / "r.db");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].outcome, "verify-failed");
  EXPECT_EQ(rows[0].exit_status, cli::kExitVerifyFailed);
  EXPECT_EQ(rows[0].verify, "mismatch");
  EXPECT_EQ(rows[0].first_bad_address, 0xC08011);
  EXPECT_EQ(rows[0].port, board.FirstLine());
  EXPECT_EQ(rows[0].port_target, board.FirstLine());
}

// verify --record: the verify's own stages, the flash found different (and
// where) on a board that holds nothing yet, the same after a load.
TEST_F(LoadRecordTest, AVerifyIsRecordedWithItsStagesAndFirstBadAddress) {
  const fs::path rom = TinyRom();
  Server board(dir_, {ZOZUZE_BOARD_EXE, "--variant", "10", "--pty"}, dir_ / "board.err");
  ASSERT_TRUE(board.Running()) << board.Errors();
  const std::vector<std::string> verify = {"verify", "--variant", "10", "--port", board.FirstLine(), "--rom",
                                           rom.string(), "--record", "r.db"};
  const Finished differs = Cli(verify);
  ASSERT_EQ(differs.status, cli::kExitVerifyFailed) << differs.out << differs.err;
  EXPECT_EQ(differs.out.find("verify completed"), std::string::npos);
  const std::size_t at = differs.out.find("Verify ERROR at 0x");
  ASSERT_NE(at, std::string::npos) << differs.out;
  const long shown = std::stol(differs.out.substr(at + 18, 6), nullptr, 16);
  // Restarted: the next verify wakes its boot loader again.
  ASSERT_EQ(Cli({"load", "--variant", "10", "--port", board.FirstLine(), "--rom", rom.string(), "--restart"}).status,
            cli::kExitOk);
  const Finished holds = Cli(verify);
  ASSERT_EQ(holds.status, cli::kExitOk) << holds.out << holds.err;

  const auto rows = Rows(dir_ / "r.db");
  ASSERT_EQ(rows.size(), 2u) << "the load without --record wrote none";
  for (const records::LoadRecord& r : rows) {
    EXPECT_EQ(r.command, "verify");
    EXPECT_EQ(r.stages, "connect,monitor,hand-over,verify,ended") << "nothing erased or written";
    EXPECT_EQ(r.monitor_image, "B (downloaded)");
    EXPECT_EQ(r.rom_bytes, 32);
    EXPECT_EQ(r.port, board.FirstLine());
  }
  EXPECT_EQ(rows[0].outcome, "verify-failed");
  EXPECT_EQ(rows[0].exit_status, cli::kExitVerifyFailed);
  EXPECT_EQ(rows[0].verify, "mismatch");
  EXPECT_EQ(rows[0].first_bad_address, shown);
  EXPECT_EQ(rows[1].outcome, "completed");
  EXPECT_EQ(rows[1].exit_status, cli::kExitOk);
  EXPECT_EQ(rows[1].verify, "match");
  EXPECT_EQ(rows[1].first_bad_address, -1);
}

// SIGTERM in the middle of a gang load: every port closed, the board that
// had finished recorded as it ended, the one cut off in its erase recorded
// as stopped (its exit status, the stages it reached, its verify not
// reached), never as completed. Real time, variant-10 boards, a tiny ROM.
TEST_F(LoadRecordTest, SigtermInTheMiddleClosesEveryPortAndRecordsTheCutLoadAsStopped) {
  const fs::path rom = TinyRom();
  Server quick(dir_, {ZOZUZE_BOARD_EXE, "--variant", "10", "--pty"}, dir_ / "quick.err");
  Server slow(dir_, {ZOZUZE_BOARD_EXE, "--variant", "10", "--pty", "--faults", "slow-erase=100"}, dir_ / "slow.err");
  ASSERT_TRUE(quick.Running() && slow.Running()) << quick.Errors() << slow.Errors();
  const std::string q = quick.FirstLine() + "@10", s = slow.FirstLine() + "@10";
  const pid_t cli = SpawnIn(dir_, {ZOZUZE_CLI_EXE, "load", "--port", q, "--port", s, "--rom", rom.string(), "--record",
                                   "r.db", "--json"},
                            dir_ / "cli.out", dir_ / "cli.err");
  ASSERT_GT(cli, 0);
  // The quick board's result is out and the slow one erases.
  const auto cut_now = [&] {
    const std::string out = Slurp(dir_ / "cli.out");
    return HasLine(out, {"\"event\":\"result\"", "\"port\":\"" + q + "\""}) &&
           HasLine(out, {"\"port\":\"" + s + "\"", "Erasing FLASH memory"});
  };
  for (int i = 0; i < 600 && !cut_now(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_TRUE(cut_now()) << Slurp(dir_ / "cli.out") << Slurp(dir_ / "cli.err");
  ::kill(cli, SIGTERM);
  EXPECT_EQ(Reap(cli), cli::kExitTerminated) << Slurp(dir_ / "cli.err");
  const std::string out = Slurp(dir_ / "cli.out");
  EXPECT_TRUE(HasLine(out, {"\"event\":\"result\"", "\"port\":\"" + s + "\"", "\"outcome\":\"stopped\",\"exit\":143"}))
      << out;
  EXPECT_FALSE(HasLine(out, {"\"port\":\"" + s + "\"", "Load file completed"})) << out;

  EXPECT_TRUE(PortFree(quick.FirstLine()));
  EXPECT_TRUE(PortFree(slow.FirstLine()));
  const auto rows = Rows(dir_ / "r.db");
  ASSERT_EQ(rows.size(), 2u);
  const records::LoadRecord& done = rows[0].port == q ? rows[0] : rows[1];
  const records::LoadRecord& cut = rows[0].port == q ? rows[1] : rows[0];
  EXPECT_EQ(done.port, q);
  EXPECT_EQ(done.outcome, "completed");
  EXPECT_EQ(done.verify, "match");
  EXPECT_EQ(cut.port, s);
  EXPECT_EQ(cut.outcome, "stopped");
  EXPECT_EQ(cut.exit_status, cli::kExitTerminated);
  EXPECT_EQ(cut.stages, "connect,monitor,hand-over,erase,ended");
  EXPECT_EQ(cut.verify, "not-reached");
  EXPECT_EQ(quick.Stop(), 0);
  EXPECT_EQ(slow.Stop(), 0);
}

TEST_F(LoadRecordTest, ARecordThatCannotBeUsedIsRefusedBeforeLoading) {
  const fs::path rom = TinyRom();
  const std::string rom_text = Slurp(rom);
  ASSERT_EQ(records::MakeSqliteStore((dir_ / "newer.db").string())->Open().kind, records::OpenResult::Kind::kOpen);
  ASSERT_TRUE(Sql(dir_ / "newer.db", "UPDATE zozuze_schema SET version = 7"));
  std::ofstream(dir_ / "notes.txt") << "a text file of the operator's, not a record database at all: kept as it is\n";
  // A ROM named as the journal of a record: SQLite deletes that name.
  ASSERT_EQ(records::MakeSqliteStore((dir_ / "j.db").string())->Open().kind, records::OpenResult::Kind::kOpen);
  fs::copy_file(rom, dir_ / "j.db-journal");
  struct Case {
    const char* name;
    std::vector<std::string> more;
    const char* says;
    fs::path rom_given = {};
  };
  const Case cases[] = {
      {"a folder that does not exist", {"--record", "no/such/r.db"}, "--record no/such/r.db: cannot be written"},
      {"the ROM file", {"--record", rom.string()}, "is the input file"},
      {"the trace", {"--record", "t.txt", "--trace", "t.txt"}, "is the same file as"},
      {"a newer schema", {"--record", "newer.db"}, "schema version 7, newer than this program's 1"},
      {"not a database", {"--record", "notes.txt"}, "notes.txt: file is not a database"},
      {"a password in the URL", {"--record", "postgresql://line:s3cret@db.example/loads"}, "not in the URL"},
      {"the trace as the record's journal", {"--record", "t.db", "--trace", "t.db-journal"}, "--record's journal"},
      {"the ROM as the record's journal", {"--record", "j.db"}, "--record's journal", dir_ / "j.db-journal"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"load", "--port", "sim:9", "--fast", "--rom",
                                     (c.rom_given.empty() ? rom : c.rom_given).string()};
    args.insert(args.end(), c.more.begin(), c.more.end());
    const Finished f = Cli(args);
    EXPECT_EQ(f.status, cli::kExitBadArguments) << f.out << f.err;
    EXPECT_NE(f.err.find(c.says), std::string::npos) << f.err;
    EXPECT_EQ(f.err.find("s3cret"), std::string::npos) << f.err;
    EXPECT_EQ(f.out, "") << "nothing was loaded";
  }
  EXPECT_EQ(Slurp(rom), rom_text);
  EXPECT_EQ(Slurp(dir_ / "j.db-journal"), rom_text);
  EXPECT_EQ(Slurp(dir_ / "notes.txt").substr(0, 11), "a text file");
  EXPECT_FALSE(fs::exists(dir_ / "no"));
}

TEST_F(LoadRecordTest, ALockedDatabaseNeverStopsALoadAndGetsItsRowLater) {
  const fs::path rom = TinyRom();
  ASSERT_EQ(records::MakeSqliteStore((dir_ / "r.db").string())->Open().kind, records::OpenResult::Kind::kOpen);
  {
    WriteLock lock(dir_ / "r.db");
    ASSERT_TRUE(lock.Locked());
    const Finished f = Cli({"load", "--port", "sim:9", "--fast", "--rom", rom.string(), "--record", "r.db"});
    EXPECT_EQ(f.status, cli::kExitOk) << f.out << f.err;
    EXPECT_NE(f.out.find("Load file completed ..."), std::string::npos);
    EXPECT_NE(f.err.find("waits in the spool " + Spool().string()), std::string::npos) << f.err;
  }
  EXPECT_TRUE(Rows(dir_ / "r.db").empty());
  const Finished f = Cli({"load", "--port", "sim:9#2", "--fast", "--rom", rom.string(), "--record", "r.db"});
  EXPECT_EQ(f.status, cli::kExitOk) << f.out << f.err;
  EXPECT_NE(f.err.find("1 record from the spool " + Spool().string() + " sent to r.db"), std::string::npos) << f.err;
  const auto rows = Rows(dir_ / "r.db");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].port, "sim:9");
  EXPECT_EQ(rows[1].port, "sim:9#2");
}

}  // namespace
}  // namespace zz::testing
