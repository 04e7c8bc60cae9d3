// SPDX-License-Identifier: GPL-2.0-or-later
#include "loader/load_run.h"

#include <algorithm>
#include <cstdio>

namespace zz {

// Carries a load through connect, monitor download, hand-over wait, ROM selection, erase, upload
// and verify, and turns each engine result into a status text, lamps and an outcome. A stage that
// fails calls End itself and returns false or null, so its caller only has to stop. Start must
// return true before HandOverTick, and the tick must precede UploadWorker or RunVerify's check,
// because it fills in the file name that TakeRom reads. The engine reports back through the
// observer calls, which move the same progress fields the stages set up.
LoadRun::LoadRun(LoadEngine& engine, LoadDisplay& display) : engine_(engine), display_(display) {
  engine_.SetObserver(this);
  ClearLamps();
}

// The engine outlives the run and holds a pointer to it, so the run has to detach before it goes.
LoadRun::~LoadRun() { engine_.ClearObserver(this); }

void LoadRun::Stage(LoadStage stage) {
  upload_counts_ = stage == LoadStage::kUpload;
  if (upload_counts_) upload_from_ = engine_.BytesShown();
  display_.StageBegins(stage);
}

void LoadRun::ShowPosition() {
  if (upload_counts_) display_.UploadBytes(engine_.BytesShown() - upload_from_);
  display_.SetProgressPosition(progress_pos_);
}

// --- window operations ---------------------------------------------------------

void LoadRun::RefreshLamps() {
  display_.PaintLamps(lamps_);
  // This repeats at each repaint while the flag is set, so a display must accept EnableRestart
  // more than once.
  if (lamps_.UploadCompleted) display_.EnableRestart();
}

// RomFileSelected and FlashErased keep their values. The bar is only marked as not shown, without
// telling the display, so a visible bar must go through HideProgress before this call.
void LoadRun::ClearLamps() {
  lamps_.DaemonRunning = false;
  lamps_.UploadInProgress = false;
  lamps_.UploadCompleted = false;
  lamps_.ConnectionEstablished = false;
  progress_shown_ = false;
  RefreshLamps();
}

void LoadRun::ShowProgress(int minimum, int maximum) {
  progress_max_ = maximum;
  progress_min_ = minimum;
  display_.SetProgressRange(minimum, maximum);
  display_.ShowProgressBar(true);
  // The bar moves one step on from where it stood: from 0 in a range of 0 to 160 it shows 1, and
  // in a range of 0 to 0 it stays at 0. The bounds are sorted because std::clamp needs the lower
  // one first.
  progress_pos_ = std::clamp(progress_pos_ + 1, std::min(minimum, maximum), std::max(minimum, maximum));
  ShowPosition();
  progress_shown_ = true;
}

void LoadRun::HideProgress() {
  if (!progress_shown_) return;
  display_.ShowProgressBar(false);
  progress_shown_ = false;
}

// Only the phase changes, not lamps_, so the next RefreshLamps paints the lamp from its flag
// again. The first blink is green.
void LoadRun::BlinkUploadLamp() {
  blink_phase_ = !blink_phase_;
  display_.PaintUploadLamp(blink_phase_);
}

void LoadRun::ProgressPosition(int position) {
  // An engine position outside the range is held at its edge: with 0 to 160, a 200 shows as 160.
  progress_pos_ = std::clamp(position, std::min(progress_min_, progress_max_), std::max(progress_min_, progress_max_));
  ShowPosition();
}

// --- the run's verbs ---------------------------------------------------------------

LoadOutcome LoadRun::Run(bool restart) {
  if (Start()) {
    HandOverTick();
    UploadWorker();
    // The restart waits for a completed outcome, so a board whose load failed or was stopped is
    // left as it is.
    if (restart && outcome_ == LoadOutcome::kCompleted) RestartReceiver();
  }
  return outcome_;
}

LoadOutcome LoadRun::RunVerify() {
  if (Start()) {
    HandOverTick();
    if (const std::shared_ptr<const LoadedRom> rom = TakeRom(); rom && RunVerifyStage(*rom, false)) {
      End(LoadOutcome::kCompleted);
    }
    display_.SetStartEnabled(true);
  }
  return outcome_;
}

LoadOutcome LoadRun::RunRead(std::uint32_t address, std::uint32_t count, std::vector<std::uint8_t>& out) {
  if (Begin(false)) {
    Stage(LoadStage::kVerify);
    const VerifyProgress progress = StartByteProgress(count);
    display_.ShowProgressBar(true);
    progress_shown_ = true;
    const bool read = engine_.ReadFlashRange(address, count, out, progress);
    if (!read) {
      char detail[96];
      std::snprintf(detail, sizeof detail, "read: the board stopped answering at 0x%06X",
                    address + static_cast<std::uint32_t>(out.size()));
      display_.Notice(detail);
    }
    End(read ? LoadOutcome::kCompleted : Failed(LoadOutcome::kReadFailed));
    display_.SetStartEnabled(true);
  }
  return outcome_;
}

bool LoadRun::Start() { return Begin(true); }

bool LoadRun::Begin(bool needs_rom) {
  start_rom_.reset();
  if (!first_start_) PrepareRerun();
  // The ROM is read and checked before the port is touched: a file that
  // cannot be loaded leaves the board as it was.
  if (needs_rom && !TakeRomAtStart()) return false;
  if (first_start_) ConnectWorker();
  return RunConnectStage() && WaitHandOver();
}

bool LoadRun::TakeRomAtStart() {
  outcome_ = LoadOutcome::kRunning;
  const std::string& file = rom_file_.empty() ? rom_choice_ : rom_file_;
  Expected<LoadedRom::Shared> rom = rom_ ? Expected<LoadedRom::Shared>(rom_) : ReadRom(file);
  if (rom && !(*rom)->CheckedFor(target_variant_, flash_map_check_)) {
    if (const zz::Status fit = (*rom)->CheckFor(target_variant_, flash_map_check_); !fit) rom = Unexpected(fit.error());
  }
  if (!rom) {
    // Nothing was sent: no lamp is lit, Start stays usable.
    lamps_.RomFileSelected = false;
    RefuseRom(rom.error());
    return false;
  }
  start_rom_ = *std::move(rom);
  return true;
}

Expected<LoadedRom::Shared> LoadRun::ReadRom(const std::string& file) const {
  return LoadedRom::ReadFor(file, target_variant_, flash_map_check_, [this] { return engine_.StopRequested(); });
}

void LoadRun::End(LoadOutcome outcome) {
  outcome_ = outcome;
  Stage(LoadStage::kEnded);
  display_.RunEnded(outcome, engine_.MonitorUp());
}

// --- connect stage ----------------------------------------------------------------

void LoadRun::ConnectWorker() {
  first_start_ = false;
  Status(status::kInitializing);
  // The run hands the variant to the engine only here, so it has to be set before the first Start.
  engine_.ResetLoadState(target_variant_);
  engine_.FillVariantProfile();
}

void LoadRun::PrepareRerun() {
  // The bar must be hidden before ClearLamps, which drops the flag HideProgress tests. FlashErased
  // is cleared by hand since ClearLamps leaves it; RomFileSelected stays lit because the selected
  // name is kept too.
  HideProgress();
  lamps_.ConnectionEstablished = false;
  lamps_.DaemonRunning = false;
  lamps_.FlashErased = false;
  ClearLamps();
  RefreshLamps();
}

LoadOutcome LoadRun::Failed(LoadOutcome outcome) {
  if (engine_.LineLost()) {
    if (!line_loss_noted_) display_.Notice("the port went away");
    line_loss_noted_ = true;
    return outcome;
  }
  return engine_.StopRequested() ? LoadOutcome::kStopped : outcome;
}

void LoadRun::MonitorRuns() {
  Stage(LoadStage::kHandOver);
  Status(status::kMonitorRunning);
  lamps_.DaemonRunning = true;
  RefreshLamps();
}

bool LoadRun::UseRunningMonitor() {
  if (!finds_monitor_ || !engine_.PortOpen() || engine_.StopRequested()) return false;
  const MonitorFound found = engine_.FindRunningMonitor();
  if (found == MonitorFound::kNone) return false;
  lamps_.ConnectionEstablished = true;
  if (found == MonitorFound::kOurs) {
    found_monitor_ = true;
    MonitorRuns();
    return true;
  }
  Status(status::kAlreadyRunning);
  display_.Notice("the board runs a monitor this loader cannot use: restart the board (or switch its power off and "
                  "on) so that it runs its firmware, then try again");
  RefreshLamps();
  End(Failed(LoadOutcome::kMonitorAlreadyRunning));
  return false;
}

bool LoadRun::RunConnectStage() {
  outcome_ = LoadOutcome::kRunning;
  found_monitor_ = false;
  line_loss_noted_ = false;
  Stage(LoadStage::kConnect);
  Status(status::kConnecting);
  display_.SetStartEnabled(false);
  const ConnectResult r = engine_.ConnectTarget();
  const bool no_boot_loader = r == ConnectResult::kNoAnswer || r == ConnectResult::kLostAfterWake;
  if (no_boot_loader && UseRunningMonitor()) return true;
  if (outcome_ != LoadOutcome::kRunning) return false;  // a monitor not ours ended the run
  if (r == ConnectResult::kAnswered) {
    Stage(LoadStage::kDownload);
    Status(status::kLoadingMonitor);
    lamps_.ConnectionEstablished = true;
    RefreshLamps();
    ShowProgress(0, kMonitorProgressMax);
    const DownloadResult d = engine_.DownloadMonitor();
    if (d == DownloadResult::kDone || d == DownloadResult::kAlreadyUp) {
      MonitorRuns();
      return true;
    }
    Status(status::kDownloadAborted);
    End(Failed(LoadOutcome::kDownloadFailed));
  } else if (r == ConnectResult::kMonitorRunning) {
    Status(status::kAlreadyRunning);
    lamps_.ConnectionEstablished = true;
    RefreshLamps();
    End(LoadOutcome::kMonitorAlreadyRunning);
  } else {
    Status(status::kTimeOut);
    End(Failed(engine_.PortOpen() ? LoadOutcome::kCannotConnect : LoadOutcome::kPortNotOpened));
  }
  return false;
}

bool LoadRun::WaitHandOver() {
  // The sleep returns false when it is cut short by a stop, and then the display is not told that
  // the tick is due.
  if (!engine_.GetClock().SleepMillis(kHandOverMillis)) {
    End(LoadOutcome::kStopped);
    return false;
  }
  display_.HandOverDue();
  return true;
}

// --- erase-and-upload stage ---------------------------------------------------------

void LoadRun::HandOverTick() {
  if (!rom_file_.empty()) {
    // Selected before; a file refused at a Start since put its lamp out.
    if (!lamps_.RomFileSelected) {
      lamps_.RomFileSelected = true;
      RefreshLamps();
    }
    return;
  }
  HideProgress();
  Status(status::kSelectingRom);
  rom_file_ = rom_choice_;
  lamps_.RomFileSelected = true;
  RefreshLamps();
}

bool LoadRun::RunEraseStage(const LoadedRom& rom) {
  Stage(LoadStage::kErase);
  Status(status::kErasing);
  progress_pos_ = 0;
  display_.SetProgressPosition(0);
  display_.ShowProgressBar(false);
  const EraseResult e = engine_.EraseForRom(rom);
  bool erased = false;
  if (e == EraseResult::kNoMonitor) {
    Status(status::kMonitorNotAvailable);
    End(LoadOutcome::kMonitorNotAvailableAtErase);
  } else if (e == EraseResult::kOk) {
    Status(status::kErased);
    lamps_.FlashErased = true;
    erased = true;
  } else {
    Status(status::kMonitorNotResponding);
    End(Failed(LoadOutcome::kEraseNotResponding));
  }
  RefreshLamps();
  return erased;
}

void LoadRun::RefuseRom(const std::string& why) {
  display_.Notice(why);
  Status(status::kRomError);
  lamps_.FlashErased = false;
  lamps_.UploadInProgress = false;
  lamps_.UploadCompleted = false;
  RefreshLamps();
  display_.SetStartEnabled(true);
  // A stop during the file read arrives here as well, and Failed then reports kStopped instead of
  // a ROM error.
  End(Failed(LoadOutcome::kRomFileError));
}

std::shared_ptr<const LoadedRom> LoadRun::TakeRom() {
  // The ROM Start read and checked.
  if (start_rom_) return start_rom_;
  if (!rom_) {
    Expected<LoadedRom::Shared> read = ReadRom(rom_file_);
    if (!read) RefuseRom(read.error());
    return read.value_or(nullptr);
  }
  // A ROM read beforehand was checked for this variant as it was read; one
  // read for another use is checked here, before it goes in.
  if (!rom_->CheckedFor(target_variant_, flash_map_check_)) {
    if (const zz::Status fit = rom_->CheckFor(target_variant_, flash_map_check_); !fit) {
      RefuseRom(fit.error());
      return nullptr;
    }
  }
  return rom_;
}

int LoadRun::UploadWorker() {
  const int variant = target_variant_;
  // The ROM is read once and checked whole, against the variant's flash,
  // before anything is erased: the board would lose its firmware for nothing.
  const std::shared_ptr<const LoadedRom> rom = TakeRom();
  if (!rom) return 0;
  if (!RunEraseStage(*rom)) return 1;
  lamps_.FlashErased = true;
  RefreshLamps();
  int n = 0;
  if (TraitsOf(variant).upload == UploadForm::kWholeImage) {
    n = engine_.LoadRomImage(*rom) ? engine_.RomBlockCount() : 0;
  } else {
    n = rom->ProgressLines();
  }
  Stage(LoadStage::kUpload);
  ShowProgress(0, n);
  display_.ShowStatus(LoadingText(rom_file_));
  const UploadResult r = engine_.UploadRom(*rom);
  if (r == UploadResult::kDone) {
    lamps_.UploadInProgress = true;
    if (!verify_ || RunVerifyStage(*rom, true)) {
      // What was mended on the way is told beside the status text.
      if (const std::string mended = RecoveryText(engine_.Recovery()); !mended.empty()) {
        display_.Notice("load completed " + mended);
      }
      Status(status::kLoadCompleted);
      lamps_.UploadCompleted = true;
      End(LoadOutcome::kCompleted);
    }
  } else if (r == UploadResult::kNoMonitor) {
    Status(status::kUploadNoMonitor);
    End(LoadOutcome::kMonitorNotAvailableAtUpload);
  } else {
    Status(status::kRomError);
    End(Failed(r == UploadResult::kRefused       ? LoadOutcome::kUploadRefused
               : r == UploadResult::kWriteFailed ? LoadOutcome::kUploadFailed
                                                 : LoadOutcome::kRomFileError));
  }
  RefreshLamps();
  display_.SetStartEnabled(true);
  return 0;
}

VerifyProgress LoadRun::StartByteProgress(std::uint64_t total) {
  progress_min_ = 0;
  // Display positions are int, so a larger total is cut: 0xC0000000 bytes give a maximum of
  // 0x7FFFFFFF, and the bar stays full for the remainder. The returned callback holds `this` and
  // must not outlive the run.
  progress_max_ = static_cast<int>(std::min(total, kMaxProgress));
  progress_pos_ = 0;
  display_.SetProgressRange(0, progress_max_);
  display_.SetProgressPosition(0);
  return [this](std::uint64_t done) { ProgressPosition(static_cast<int>(std::min(done, kMaxProgress))); };
}

bool LoadRun::RunVerifyStage(const LoadedRom& rom, bool repair) {
  Stage(LoadStage::kVerify);
  Status(status::kVerifying);
  const VerifyProgress progress = StartByteProgress(rom.Bytes());
  const VerifyResult v = repair ? engine_.VerifyAndRepairRom(rom, progress) : engine_.VerifyRom(rom, progress);
  if (v.kind == VerifyResult::Kind::kMatch) return true;
  char detail[160];
  if (v.kind == VerifyResult::Kind::kMismatch) {
    std::snprintf(detail, sizeof detail, "verify: the flash at 0x%06X holds 0x%02X where the ROM has 0x%02X",
                  v.address, v.read, v.expected);
  } else {
    std::snprintf(detail, sizeof detail,
                  "verify: the board stopped answering; the flash from 0x%06X on is not verified", v.address);
  }
  display_.Notice(detail);
  display_.ShowStatus(VerifyErrorText(v.address));
  // The flash does not hold the ROM: as after a failed upload, neither the
  // upload nor its completion is shown.
  lamps_.UploadInProgress = false;
  lamps_.UploadCompleted = false;
  End(Failed(LoadOutcome::kVerifyFailed));
  return false;
}

}  // namespace zz
