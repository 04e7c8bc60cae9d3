// SPDX-License-Identifier: GPL-2.0-or-later
// The record of the window's loads (ZOZUZE_RECORD): the main window driven
// as an operator drives it, against simulated variant-9 boards on the
// virtual clock, each press of Start one row; and the databases it refuses
// at start-up.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <QPushButton>

#include "records/sqlite_store.h"
#include "srec/crc32.h"
#include "tests/records/write_lock.h"
#include "tests/ui/ui_fixture.h"
#include "ui/window_record.h"

namespace zz::ui::testing {
namespace {

std::string Text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class WindowRecord : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // The spool of this test's own.
    ::setenv("XDG_STATE_HOME", (dir_ / "state").c_str(), 1);
  }
  void TearDown() override {
    form.reset();
    fs::remove_all(dir_);
    ::unsetenv("XDG_STATE_HOME");
  }

  void MakeWindow(const std::string& db) {
    LoadSetup setup = SetupFor(clock, board.Name(), MonitorImageA(), roms.RomFile());
    Expected<window::RunEndHook> hook = OpenWindowRecord(db, roms.RomFile(), "9.9-test");
    ASSERT_TRUE(hook) << hook.error();
    setup.on_run_end = *std::move(hook);
    form = std::make_unique<TForm5>("", std::move(setup));
    HoldHandOverTimer(*form);
    form->show();
  }
  void PressStart() { PressStartAndWait(*form); }
  void Tick() { TickAndWait(*form); }
  std::vector<records::LoadRecord> Rows() {
    auto store = records::MakeSqliteStore((dir_ / "r.db").string());
    EXPECT_EQ(store->Open().kind, records::OpenResult::Kind::kOpen);
    auto rows = store->Select({});
    EXPECT_TRUE(rows) << rows.error();
    return rows ? *rows : std::vector<records::LoadRecord>{};
  }

  fs::path dir_ = fs::temp_directory_path() / ("zz_ui_record_" + std::to_string(::getpid()) + "_" +
                                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
  VirtualClock clock;
  RomFolder roms;
  BoardOnPort board;
  std::unique_ptr<TForm5> form;
};

TEST_F(WindowRecord, EachPressOfStartIsOneRowWithItsOutcome) {
  MakeWindow((dir_ / "r.db").string());
  // A complete load, then a board that no longer answers.
  PressStart();
  EXPECT_TRUE(Rows().empty()) << "a run waiting for its hand-over tick has not ended";
  Tick();
  ASSERT_EQ(form->Memo1->toPlainText().toStdString(), status::kLoadCompleted);
  board.BoardAt(clock).Faults().silent = true;
  PressStart();
  ASSERT_EQ(form->Memo1->toPlainText().toStdString(), status::kTimeOut);

  const auto rows = Rows();
  ASSERT_EQ(rows.size(), 2u);
  const LoadedRom::Shared rom = LoadedRom::FromText("mx.rom", Text(roms.RomFile()));
  for (const records::LoadRecord& r : rows) {
    EXPECT_EQ(r.command, "window");
    EXPECT_EQ(r.port, "COM1");
    EXPECT_EQ(r.port_target, board.Name());
    EXPECT_EQ(r.variant, 9);
    EXPECT_EQ(r.rom_file, roms.RomFile());
    EXPECT_EQ(r.rom_bytes, RomFolder::kRecords * 32);
    EXPECT_EQ(r.rom_crc32, Crc32Text(rom->Crc32()));
    EXPECT_EQ(r.version, "9.9-test");
    EXPECT_LE(r.began, r.ended);
  }
  EXPECT_EQ(rows[0].outcome, "completed");
  EXPECT_EQ(rows[0].exit_status, 0);
  EXPECT_EQ(rows[0].stages, "connect,monitor,hand-over,erase,upload,verify,ended");
  EXPECT_EQ(rows[0].verify, "match");
  EXPECT_EQ(rows[0].first_bad_address, -1);
  EXPECT_EQ(rows[0].monitor_image, "A (downloaded)");
  EXPECT_GT(rows[0].duration_ms, 1000) << "the hand-over's second at least, on the board's clock";

  EXPECT_EQ(rows[1].outcome, "cannot-connect");
  EXPECT_NE(rows[1].exit_status, 0);
  EXPECT_EQ(rows[1].stages, "connect,ended");
  EXPECT_EQ(rows[1].verify, "not-reached");
  EXPECT_EQ(rows[1].monitor_image, "A (not reached)");
}

TEST_F(WindowRecord, AFailedVerifyKeepsItsFirstBadAddress) {
  MakeWindow((dir_ / "r.db").string());
  // A cell that never keeps what is programmed into it.
  board.BoardAt(clock).Flash().SetWeakCell(sim::WeakCell{0x8010, 0x04, sim::kNanosPerMilli});
  PressStart();
  Tick();
  ASSERT_EQ(form->Memo1->toPlainText().toStdString(), VerifyErrorText(0xC08010));
  const auto rows = Rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].outcome, "verify-failed");
  EXPECT_EQ(rows[0].verify, "mismatch");
  EXPECT_EQ(rows[0].first_bad_address, 0xC08010);
  EXPECT_NE(rows[0].exit_status, 0);
}

TEST_F(WindowRecord, ARunLeftBetweenItsStagesIsWrittenAsStoppedByExit) {
  MakeWindow((dir_ / "r.db").string());
  PressStart();
  ASSERT_TRUE(form->Timer1.Enabled());  // the hand-over tick is due, never given
  form->Button4Click();
  form->Button4Click();  // a second Exit writes nothing more
  const auto rows = Rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].outcome, "stopped");
  EXPECT_EQ(rows[0].stages, "connect,monitor,hand-over");
  EXPECT_EQ(rows[0].verify, "not-reached");
  EXPECT_NE(rows[0].exit_status, 0);
}

// A database another writer holds locked while a load ends: the load is not
// held up, its row waits in the spool and goes with the next one.
TEST_F(WindowRecord, ADatabaseAwayNeverStopsALoadAndGetsItsRowLater) {
  MakeWindow((dir_ / "r.db").string());
  {
    zz::testing::WriteLock lock(dir_ / "r.db");
    ASSERT_TRUE(lock.Locked());
    PressStart();
    Tick();
    ASSERT_EQ(form->Memo1->toPlainText().toStdString(), status::kLoadCompleted);
  }
  EXPECT_TRUE(Rows().empty());
  EXPECT_TRUE(fs::exists(dir_ / "state" / "zozuze" / "spool.sqlite3"));
  // The board runs the monitor now: the next Start is not answered.
  PressStart();
  ASSERT_EQ(form->Memo1->toPlainText().toStdString(), status::kTimeOut);
  const auto rows = Rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].outcome, "completed");
  EXPECT_EQ(rows[1].outcome, "cannot-connect");
}

TEST_F(WindowRecord, ADatabaseThatCannotBeUsedIsRefusedAtStartUp) {
  std::ofstream(dir_ / "notes.txt") << "the operator's notes, not a record database\n";
  const std::string rom_text = Text(roms.RomFile());
  struct Case {
    std::string db;
    const char* says;
  };
  const Case cases[] = {
      {(dir_ / "no" / "such" / "r.db").string(), "unable to open"},
      {roms.RomFile(), "is the ROM file"},
      {(dir_ / "notes.txt").string(), "file is not a database"},
      {"postgresql://line:s3cret@db.example/loads", "not in the URL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.db);
    const Expected<window::RunEndHook> hook = OpenWindowRecord(c.db, roms.RomFile(), "9.9-test");
    ASSERT_FALSE(hook);
    EXPECT_NE(hook.error().find(c.says), std::string::npos) << hook.error();
    EXPECT_TRUE(hook.error().starts_with(kRecordEnv)) << hook.error();
    EXPECT_EQ(hook.error().find("s3cret"), std::string::npos);
  }
  EXPECT_EQ(Text(roms.RomFile()), rom_text);
  EXPECT_FALSE(fs::exists(dir_ / "no"));
}

}  // namespace
}  // namespace zz::ui::testing
