// SPDX-License-Identifier: GPL-2.0-or-later
// Every way a load run can end short, reached by a fault of the simulated
// board (or of the files), each with its status text, lamps, Start and the
// worker's result; and the board's flash left as the fault allows.
#include <gtest/gtest.h>

#include <functional>

#include "sim/flash_file.h"
#include "tests/loader/wire_bursts.h"

namespace zz::testing {
namespace {

using Hook = std::function<void(SimLoad&)>;

struct Failure {
  const char* name;
  int variant;
  Hook before_connect;           // faults present from the start
  Hook before_upload_stage;      // faults injected when the monitor runs
  std::vector<RomRecord> rom;    // empty: a ROM inside the erased flash
  std::string rom_extra;         // more lines before the end record
  const char* last_status;
  LoadOutcome outcome;
  const char* lamps;
  bool start_enabled;
  int worker_exit;               // -1: the connect stage did not hand over
  bool erase_shown;              // "Erasing FLASH memory....." appeared
  bool rom_missing = false;
  int never_sent = -1;           // a command code that must not go out
};

std::uint32_t RomBase(int variant) { return variant >= 9 ? 0xC10000 : 0x400000; }

// Frames the board has taken so far, plus `more`: with stop_after_frames the
// board answers that many more frames and then nothing.
Hook StopAfter(std::uint64_t more) {
  return [more](SimLoad& s) { s.Board().Faults().stop_after_frames = s.Board().FramesTaken() + more; };
}
Hook NakCode(std::uint8_t code) {
  return [code](SimLoad& s) { s.Board().Faults().nak_codes.insert(code); };
}
Hook Silent() {
  return [](SimLoad& s) { s.Board().Faults().silent = true; };
}

class FailurePath : public ::testing::TestWithParam<Failure> {};

TEST_P(FailurePath, EndsWithItsStatus) {
  const Failure& f = GetParam();
  SimLoad s(f.variant);
  RecordingDisplay& d = s.Display();
  const RomFile rom(f.rom.empty() ? Records(RomBase(f.variant), 40, 32) : f.rom, f.rom_extra);
  const Bytes flash_before = s.Board().Mem().PeekBytes(RomBase(f.variant), 0x800);
  if (f.before_connect) f.before_connect(s);

  s.RunOf().SetRomFile(f.rom_missing ? rom.Path() + ".absent" : rom.Path());
  int exit_code = -1;
  if (s.RunOf().Start()) {
    if (f.before_upload_stage) f.before_upload_stage(s);
    s.RunOf().HandOverTick();
    exit_code = s.RunOf().UploadWorker();
  }
  s.Settle();

  EXPECT_EQ(d.statuses.back(), f.last_status);
  EXPECT_EQ(s.RunOf().Outcome(), f.outcome) << OutcomeName(s.RunOf().Outcome());
  EXPECT_EQ(d.Lamps(), f.lamps);
  EXPECT_EQ(d.start_enabled, f.start_enabled);
  EXPECT_EQ(exit_code, f.worker_exit);
  EXPECT_FALSE(d.restart_enabled);
  const bool erase_shown = std::find(d.statuses.begin(), d.statuses.end(), status::kErasing) != d.statuses.end();
  EXPECT_EQ(erase_shown, f.erase_shown);
  if (f.never_sent >= 0) {
    for (const Bytes& frame : HostFrames(s.Board().GetTrace())) EXPECT_NE(frame[2], f.never_sent) << HexBytes(frame);
  }
  if (f.outcome == LoadOutcome::kRomFileError) {
    // Refused at Start: the port was never opened, nothing went on the wire.
    EXPECT_TRUE(s.Board().GetTrace().Entries().empty());
    EXPECT_FALSE(s.Engine().PortOpen());
  }
  if (!erase_shown) {
    // Nothing was erased: the board keeps its firmware.
    EXPECT_EQ(s.Board().Mem().PeekBytes(RomBase(f.variant), 0x800), flash_before);
  }
}

const char* const kUntouched = "WWWWWW";
const char* const kConnected = "GWWWWW";
const char* const kMonitorUp = "GGGWWW";
const char* const kErased = "GGGGWW";

INSTANTIATE_TEST_SUITE_P(
    ConnectStage, FailurePath,
    ::testing::Values(
        Failure{"SilentBoard", 2, Silent(), {}, {}, "", status::kTimeOut, LoadOutcome::kCannotConnect, "WWWWWW",
                false, -1, false},
        Failure{"SilentVariant9", 9, Silent(), {}, {}, "", status::kTimeOut, LoadOutcome::kCannotConnect, "WWWWWW",
                false, -1, false},
        // The wake-up is answered, the probe at 9600 after it is not (-2).
        Failure{"ProbeAfterWakeLost", 2,
                [](SimLoad& s) { s.Board().GetChannel(0).Faults(sim::Dir::kToHost).drop_at = {2, 3, 4, 5, 6}; },
                {}, {}, "", status::kTimeOut, LoadOutcome::kCannotConnect, "WWWWWW", false, -1, false, false, 0x81},
        // A refused monitor block is a failed download: the monitor is not run.
        Failure{"MonitorBlockRefused", 9, [](SimLoad& s) { s.Board().Faults().nak_frames = {1, 2, 3, 4, 5}; }, {}, {}, "",
                status::kDownloadAborted, LoadOutcome::kDownloadFailed, kConnected, false, -1, false, false, 0x82},
        // The board stops answering among the register writes: they do not
        // decide, the download does.
        Failure{"BoardStopsDuringRegisterWrites", 3, StopAfter(40), {}, {}, "", status::kDownloadAborted,
                LoadOutcome::kDownloadFailed, kConnected, false, -1, false}),
    [](const ::testing::TestParamInfo<Failure>& i) { return std::string(i.param.name); });

INSTANTIATE_TEST_SUITE_P(
    EraseStage, FailurePath,
    ::testing::Values(
        // A 68k monitor that refuses the erase: the status never comes (a
        // ten-minute wait on the virtual clock).
        Failure{"EraseRefused", 2, {}, NakCode(0x8F), {}, "", status::kMonitorNotResponding,
                LoadOutcome::kEraseNotResponding, kMonitorUp, false, 1, true},
        Failure{"EraseRefusedVariant9", 9, {}, NakCode(0x8F), {}, "", status::kMonitorNotResponding,
                LoadOutcome::kEraseNotResponding, kMonitorUp, false, 1, true},
        Failure{"MonitorSilentAtErase", 9, {}, Silent(), {}, "", status::kMonitorNotResponding,
                LoadOutcome::kEraseNotResponding, kMonitorUp, false, 1, true},
        Failure{"EraseSetupRefused", 10, {}, NakCode(0x87), {}, "", status::kMonitorNotResponding,
                LoadOutcome::kEraseNotResponding, kMonitorUp, false, 1, true, false, 0x8F},
        Failure{"Erase10Refused", 10, {}, NakCode(0x8F), {}, "", status::kMonitorNotResponding,
                LoadOutcome::kEraseNotResponding, kMonitorUp, false, 1, true},
        // A silent variant-10 monitor has not erased anything.
        Failure{"Variant10Silent", 10, {}, Silent(), {}, "", status::kMonitorNotResponding,
                LoadOutcome::kEraseNotResponding, kMonitorUp, false, 1, true, false, 0x89},
        Failure{"Variant10SilentAfterSetup", 10, {}, StopAfter(1), {}, "", status::kMonitorNotResponding,
                LoadOutcome::kEraseNotResponding, kMonitorUp, false, 1, true}),
    [](const ::testing::TestParamInfo<Failure>& i) { return std::string(i.param.name); });

INSTANTIATE_TEST_SUITE_P(
    UploadStage, FailurePath,
    ::testing::Values(
        // Bad ROM files are found at Start, before the port is touched.
        Failure{"RomMissing", 2, {}, {}, {}, "", status::kRomError, LoadOutcome::kRomFileError, kUntouched, true, -1,
                false, true, 0x8F},
        Failure{"RomMissingWholeImage", 8, {}, {}, {}, "", status::kRomError, LoadOutcome::kRomFileError, kUntouched,
                true, -1, false, true, 0x8F},
        Failure{"RomChecksumError", 2, {}, {}, {}, "S30900400500112233441E\n", status::kRomError,
                LoadOutcome::kRomFileError, kUntouched, true, -1, false, false, 0x8F},
        Failure{"RomMalformedLine", 9, {}, {}, {}, "S3XX\n", status::kRomError, LoadOutcome::kRomFileError,
                kUntouched, true, -1, false, false, 0x8F},
        Failure{"RomWithoutData", 10, {}, {}, {RomRecord{0, {'h'}, '0'}}, "", status::kRomError,
                LoadOutcome::kRomFileError, kUntouched, true, -1, false, false, 0x8F},
        // Empty data records give nothing to load: no erase for them.
        Failure{"RomOfEmptyRecordsOnly", 9, {}, {}, {RomRecord{0xC08000, {}}, RomRecord{0xC08010, {}}}, "",
                status::kRomError, LoadOutcome::kRomFileError, kUntouched, true, -1, false, false, 0x8F},
        Failure{"WholeImageRecordOutsideTheImage", 8, {}, {}, Records(0x480000, 1, 16), "", status::kRomError,
                LoadOutcome::kRomFileError, kUntouched, true, -1, false, false, 0x8F},
        // Whatever the variant's monitor cannot program is refused before the
        // port is opened: RAM, the boot area, past the end of the flash, an empty
        // record outside the image window.
        Failure{"RomInRam", 9, {}, {}, Records(0x1000, 4, 32), "", status::kRomError, LoadOutcome::kRomFileError,
                kUntouched, true, -1, false, false, 0x8F},
        Failure{"RomOnTheBootArea", 9, {}, {}, Records(0xC04000, 4, 32), "", status::kRomError,
                LoadOutcome::kRomFileError, kUntouched, true, -1, false, false, 0x8F},
        Failure{"RomPastTheFlashEnd", 10, {}, {}, Records(0xC3FFC0, 4, 32), "", status::kRomError,
                LoadOutcome::kRomFileError, kUntouched, true, -1, false, false, 0x87},
        Failure{"RomInTheNeverErasedGap", 5, {}, {}, Records(0x406000, 4, 32), "", status::kRomError,
                LoadOutcome::kRomFileError, kUntouched, true, -1, false, false, 0x8F},
        Failure{"EmptyRecordOutsideTheWindow", 8, {}, {}, {RomRecord{0x400000, Bytes(16, 1)}, RomRecord{0x480000, {}}},
                "", status::kRomError, LoadOutcome::kRomFileError, kUntouched, true, -1, false, false, 0x8F},
        // Faults of the whole file: data after the end record (two files
        // joined), a count record that does not match, overlapping records.
        Failure{"DataAfterTheEndRecord", 2, {}, {}, {}, "S70500000000FA\nS309004008001122334404\n", status::kRomError,
                LoadOutcome::kRomFileError, kUntouched, true, -1, false, false, 0x8F},
        Failure{"CountRecordDiffers", 2, {}, {}, {}, "S5030005F7\n", status::kRomError, LoadOutcome::kRomFileError,
                kUntouched, true, -1, false, false, 0x8F},
        Failure{"OverlapWithOtherData", 2, {}, {}, {RomRecord{0x400000, Bytes(16, 1)}, RomRecord{0x400008, Bytes(16, 2)}},
                "", status::kRomError, LoadOutcome::kRomFileError, kUntouched, true, -1, false, false, 0x8F},
        // The monitor stops answering during the upload.
        Failure{"BlockUnanswered", 2, {}, StopAfter(4), {}, "", status::kRomError, LoadOutcome::kUploadFailed,
                kErased, true, 0, true},
        Failure{"BlockUnansweredVariant9", 9, {}, StopAfter(4), {}, "", status::kRomError,
                LoadOutcome::kUploadFailed, kErased, true, 0, true},
        Failure{"WholeImageBlockUnanswered", 8, {}, StopAfter(4), {}, "", status::kRomError,
                LoadOutcome::kUploadFailed, kErased, true, 0, true}),
    [](const ::testing::TestParamInfo<Failure>& i) { return std::string(i.param.name); });

// The monitor is not running when the erase-and-upload worker starts: a
// worker started after a connect that failed.
TEST(FailurePaths, MonitorNotAvailableAtTheErase) {
  SimLoad s(2);
  s.Board().Faults().silent = true;
  const RomFile rom(Records(0x400000, 4, 32));
  s.RunOf().SetRomFile(rom.Path());
  ASSERT_FALSE(s.RunOf().Start());
  s.RunOf().HandOverTick();
  EXPECT_EQ(s.RunOf().UploadWorker(), 1);
  EXPECT_EQ(s.Display().statuses.back(), status::kMonitorNotAvailable);
  EXPECT_EQ(s.RunOf().Outcome(), LoadOutcome::kMonitorNotAvailableAtErase);
  EXPECT_EQ(s.Display().Lamps(), "WWGWWW");
  EXPECT_FALSE(s.Display().start_enabled);
  for (const Bytes& frame : HostFrames(s.Board().GetTrace())) EXPECT_NE(frame[2], 0x8F);
  // And the upload on its own refuses without a monitor.
  EXPECT_EQ(s.Engine().UploadRom(*LoadedRom::FromText("mx.rom", "S1070000010203F2\n")), UploadResult::kNoMonitor);
}

// Blocks the monitor refuses are reported with their ranges; the rest of
// the file is still written, and the run fails.
TEST(FailurePaths, RefusedBlocksAreReportedAndTheRestIsWritten) {
  // Variant 9: ROM data in the 8 KB sector at 0xC04000, which its monitor
  // does not erase, before and after data it does; the loader's own check of
  // the flash map (which would refuse the file) is off, so the monitor's
  // refusal shows.
  {
    SimLoad s(9);
    s.RunOf().SetFlashMapCheck(false);
    std::vector<RomRecord> records = Records(0xC08000, 10, 32);
    Append(records, Records(0xC04100, 8, 32));
    Append(records, Records(0xC10000, 10, 32));
    const RomFile rom(records);
    EXPECT_EQ(s.Load(rom.Path()), 0);
    EXPECT_EQ(s.Display().statuses.back(), status::kRomError);
    EXPECT_EQ(s.RunOf().Outcome(), LoadOutcome::kUploadRefused);
    EXPECT_EQ(s.Display().Lamps(), "GGGGWW");
    EXPECT_FALSE(s.Display().restart_enabled);
    ASSERT_EQ(s.Engine().RefusedRanges().size(), 1u);
    EXPECT_EQ(s.Engine().RefusedRanges()[0].address, 0xC04100u);
    EXPECT_EQ(s.Engine().RefusedRanges()[0].length, 256u);
    ASSERT_FALSE(s.Display().notices.empty());
    EXPECT_NE(s.Display().notices.back().find("0xC04100-0xC041FF"), std::string::npos) << s.Display().notices.back();
    for (std::uint32_t base : {0xC08000u, 0xC10000u}) {
      EXPECT_EQ(s.Board().Mem().PeekBytes(base, 32), Records(base, 1, 32)[0].data) << std::hex << base;
      EXPECT_EQ(s.Board().Mem().PeekBytes(base + 9 * 32, 32), Records(base + 9 * 32, 1, 32)[0].data);
    }
  }
  // Variant 8: the third block refused at each of its five sendings; the
  // blocks after it still go out.
  {
    SimLoad s(8);
    const RomFile rom(Records(0x400000, 32, 32));
    s.RunOf().SetRomFile(rom.Path());
    ASSERT_TRUE(s.RunOf().Start());
    const std::uint64_t third_block = s.Board().FramesTaken() + 1 /* erase */ + 3;
    s.Board().Faults().nak_frames = {third_block, third_block + 1, third_block + 2, third_block + 3, third_block + 4};
    s.RunOf().HandOverTick();
    EXPECT_EQ(s.RunOf().UploadWorker(), 0);
    s.Settle();
    EXPECT_EQ(s.RunOf().Outcome(), LoadOutcome::kUploadRefused);
    ASSERT_EQ(s.Engine().RefusedRanges().size(), 1u);
    EXPECT_EQ(s.Engine().RefusedRanges()[0].address, 0x400100u);
    EXPECT_EQ(s.Engine().RefusedRanges()[0].length, 128u);
    const Bytes rom_bytes = [] {
      Bytes all;
      for (const RomRecord& r : Records(0x400000, 32, 32)) all.insert(all.end(), r.data.begin(), r.data.end());
      return all;
    }();
    EXPECT_EQ(s.Board().Mem().PeekBytes(0x400000, 0x100), Bytes(rom_bytes.begin(), rom_bytes.begin() + 0x100));
    EXPECT_EQ(s.Board().Mem().PeekBytes(0x400100, 0x80), Bytes(0x80, 0xFF));  // refused: still erased
    EXPECT_EQ(s.Board().Mem().PeekBytes(0x400180, 0x280), Bytes(rom_bytes.begin() + 0x180, rom_bytes.end()));
  }
}

// A block nobody answers ends the upload: five attempts, nothing after it.
TEST(FailurePaths, AnUnansweredBlockStopsTheUpload) {
  for (const int variant : {2, 8, 9}) {
    SimLoad s(variant);
    const RomFile rom(Records(RomBase(variant), 64, 32));
    s.RunOf().SetRomFile(rom.Path());
    ASSERT_TRUE(s.RunOf().Start());
    s.Board().Faults().stop_after_frames = s.Board().FramesTaken() + 1 /* erase */ + 3;
    s.RunOf().HandOverTick();
    EXPECT_EQ(s.RunOf().UploadWorker(), 0);
    EXPECT_EQ(s.RunOf().Outcome(), LoadOutcome::kUploadFailed) << variant;
    const std::uint8_t write = variant >= 9 ? 0x89 : 0x84;
    std::vector<std::uint32_t> writes;
    for (const Bytes& f : HostFrames(s.Board().GetTrace())) {
      if (f[2] == write) writes.push_back(static_cast<std::uint32_t>(f[4] << 24 | f[5] << 16 | f[6] << 8 | f[7]));
    }
    const std::uint32_t block = variant == 8 ? 128 : 224;
    const std::uint32_t b = RomBase(variant);
    EXPECT_EQ(writes, (std::vector<std::uint32_t>{b, b + block, b + 2 * block, b + 3 * block, b + 3 * block,
                                                  b + 3 * block, b + 3 * block, b + 3 * block}))
        << variant;
  }
}

// Whole-image form: a record directly after another leaves the end mark
// where it was, yet its bytes past the mark's block reach the flash.
TEST(FailurePaths, WholeImageWritesEveryRecordsBytes) {
  SimLoad s(8);
  const RomFile rom(Records(0x400000, 2, 100));
  EXPECT_EQ(s.Load(rom.Path()), 0);
  EXPECT_EQ(s.Display().ranges[1], 2);
  EXPECT_TRUE(sim::CompareFlashWithRom(s.Board().Mem(), rom.Path()).Matches());
}

// However soon or late the monitor finishes its erase, a finished erase is
// an erase: variant 9 answers once, variant 4's status comes after seconds.
TEST(FailurePaths, AnEraseIsAnEraseWhenEverItEnds) {
  struct Case {
    int variant;
    double erase_factor;
  };
  for (const Case c : {Case{9, 0.05}, Case{9, 3.0}, Case{4, 0.05}, Case{4, 1.0}, Case{2, 0.05}}) {
    SimLoad s(c.variant);
    s.Board().Faults().erase_factor = c.erase_factor;
    const RomFile rom(Records(RomBase(c.variant), 8, 32));
    EXPECT_EQ(s.Load(rom.Path()), 0) << c.variant << " x" << c.erase_factor;
    EXPECT_EQ(s.RunOf().Outcome(), LoadOutcome::kCompleted) << c.variant << " x" << c.erase_factor;
    EXPECT_TRUE(sim::CompareFlashWithRom(s.Board().Mem(), rom.Path()).Matches());
  }
}

}  // namespace
}  // namespace zz::testing
