#include "loader/load_run.h"

#include <algorithm>

namespace zz {
namespace {

constexpr std::size_t kLoadingBuffer = 52;  // characters, terminator included
constexpr char kLoadingPrefix[] = "Loading ";
constexpr char kEllipsis[] = "...";

struct OutcomeRow {
  LoadOutcome outcome;
  const char* name;
};
constexpr OutcomeRow kOutcomeNames[] = {
    {LoadOutcome::kRunning, "running"},
    {LoadOutcome::kCompleted, "completed"},
    {LoadOutcome::kPortNotOpened, "port-not-opened"},
    {LoadOutcome::kCannotConnect, "cannot-connect"},
    {LoadOutcome::kMonitorAlreadyRunning, "monitor-already-running"},
    {LoadOutcome::kDownloadFailed, "monitor-download-failed"},
    {LoadOutcome::kMonitorNotAvailableAtErase, "monitor-not-available-at-erase"},
    {LoadOutcome::kEraseNotResponding, "erase-failed"},
    {LoadOutcome::kMonitorNotAvailableAtUpload, "monitor-not-available-at-upload"},
    {LoadOutcome::kRomFileError, "rom-file-error"},
    {LoadOutcome::kUploadFailed, "upload-failed"},
    {LoadOutcome::kUploadRefused, "upload-refused"},
    {LoadOutcome::kStopped, "stopped"},
};

}  // namespace

const char* OutcomeName(LoadOutcome outcome) {
  for (const auto& row : kOutcomeNames) {
    if (row.outcome == outcome) return row.name;
  }
  return "unknown";
}

std::string LoadingText(const std::string& rom_file) {
  const std::size_t room = kLoadingBuffer - 1 - (sizeof kLoadingPrefix - 1);
  std::string name = rom_file;
  if (name.size() > room) {
    // Too long for the line: its file name, then the end of that.
    const std::size_t slash = name.find_last_of('/');
    if (slash != std::string::npos) name = name.substr(slash + 1);
    if (name.size() > room) name = kEllipsis + name.substr(name.size() - (room - (sizeof kEllipsis - 1)));
  }
  return kLoadingPrefix + name;
}

LoadRun::LoadRun(LoadEngine& engine, LoadDisplay& display) : engine_(engine), display_(display) {
  engine_.SetObserver(this);
  ClearLamps();
}

// --- window operations ---------------------------------------------------------

void LoadRun::RefreshLamps() {
  display_.PaintLamps(lamps_);
  if (lamps_.UploadCompleted) display_.EnableRestart();
}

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
  progress_pos_ = std::clamp(progress_pos_ + 1, std::min(minimum, maximum), std::max(minimum, maximum));
  display_.SetProgressPosition(progress_pos_);
  progress_shown_ = true;
}

void LoadRun::HideProgress() {
  if (!progress_shown_) return;
  display_.ShowProgressBar(false);
  progress_shown_ = false;
}

void LoadRun::BlinkUploadLamp() {
  blink_phase_ = !blink_phase_;
  display_.PaintUploadLamp(blink_phase_);
}

void LoadRun::ProgressPosition(int position) {
  progress_pos_ = std::clamp(position, std::min(progress_min_, progress_max_), std::max(progress_min_, progress_max_));
  display_.SetProgressPosition(progress_pos_);
}

// --- connect stage ----------------------------------------------------------------

void LoadRun::PressStart() {
  if (first_start_) {
    first_start_ = false;
    ConnectWorker();
  } else {
    PrepareRerun();
    RunConnectStage();
  }
}

void LoadRun::ConnectWorker() {
  first_start_ = false;
  Status(status::kInitializing);
  engine_.ResetLoadState(target_variant_);
  engine_.FillVariantProfile();
  RunConnectStage();
}

void LoadRun::PrepareRerun() {
  HideProgress();
  lamps_.ConnectionEstablished = false;
  lamps_.DaemonRunning = false;
  lamps_.FlashErased = false;
  ClearLamps();
  RefreshLamps();
}

void LoadRun::RunConnectStage() {
  outcome_ = LoadOutcome::kRunning;
  Status(status::kConnecting);
  display_.SetStartEnabled(false);
  const int r = static_cast<std::int16_t>(engine_.ConnectTarget());
  if (r == kConnectAnswered) {
    Status(status::kLoadingMonitor);
    lamps_.ConnectionEstablished = true;
    RefreshLamps();
    ShowProgress(0, kMonitorProgressMax);
    const int d = engine_.DownloadMonitor();
    if (static_cast<std::uint32_t>(d) < 2) {
      Status(status::kMonitorRunning);
      lamps_.DaemonRunning = true;
      RefreshLamps();
      display_.StartHandOverTimer();
    } else {
      Status(status::kDownloadAborted);
      End(engine_.GetPort().GetClock().StopRequested() ? LoadOutcome::kStopped : LoadOutcome::kDownloadFailed);
    }
  } else if (r == kConnectMonitorRunning) {
    Status(status::kAlreadyRunning);
    lamps_.ConnectionEstablished = true;
    RefreshLamps();
    End(LoadOutcome::kMonitorAlreadyRunning);
  } else {
    Status(status::kTimeOut);
    const bool opened = engine_.TheLink() != nullptr && engine_.TheLink()->IsOpen();
    End(engine_.GetPort().GetClock().StopRequested() ? LoadOutcome::kStopped
        : opened                                     ? LoadOutcome::kCannotConnect
                                                     : LoadOutcome::kPortNotOpened);
  }
}

// --- erase-and-upload stage ---------------------------------------------------------

void LoadRun::HandOverTick() {
  if (!rom_file_.empty()) return;
  HideProgress();
  Status(status::kSelectingRom);
  rom_file_ = rom_choice_;
  lamps_.RomFileSelected = true;
  RefreshLamps();
}

bool LoadRun::RunEraseStage() {
  Status(status::kErasing);
  progress_pos_ = 0;
  display_.SetProgressPosition(0);
  display_.ShowProgressBar(false);
  const int e = engine_.EraseTargetFlash();
  bool erased = false;
  if (e == kEraseNoMonitor) {
    Status(status::kMonitorNotAvailable);
    End(LoadOutcome::kMonitorNotAvailableAtErase);
  } else if (e == kEraseOk) {
    Status(status::kErased);
    lamps_.FlashErased = true;
    erased = true;
  } else {
    Status(status::kMonitorNotResponding);
    End(engine_.GetPort().GetClock().StopRequested() ? LoadOutcome::kStopped : LoadOutcome::kEraseNotResponding);
  }
  RefreshLamps();
  return erased;
}

int LoadRun::UploadWorker() {
  const int variant = target_variant_;
  // Nothing is erased for a file that cannot be written: the board would
  // lose its firmware for nothing.
  const RomCheck check = engine_.CheckRomFile(rom_file_);
  if (!check.ok) {
    display_.Notice(check.message);
    Status(status::kRomError);
    lamps_.FlashErased = false;
    lamps_.UploadInProgress = false;
    lamps_.UploadCompleted = false;
    RefreshLamps();
    display_.SetStartEnabled(true);
    End(LoadOutcome::kRomFileError);
    return 0;
  }
  if (!RunEraseStage()) return 1;
  lamps_.FlashErased = true;
  RefreshLamps();
  int n = 0;
  if (TraitsOf(variant).upload == UploadForm::kWholeImage) {
    n = engine_.LoadRomImage(rom_file_) ? engine_.RomBlockCount() : 0;
  } else {
    n = CountLines(rom_file_);
  }
  ShowProgress(0, n);
  display_.ShowStatus(LoadingText(rom_file_));
  const int r = engine_.UploadRomFile(rom_file_);
  if (r == kUploadDone) {
    Status(status::kLoadCompleted);
    lamps_.UploadInProgress = true;
    lamps_.UploadCompleted = true;
    End(LoadOutcome::kCompleted);
  } else if (r == kUploadNoMonitor) {
    Status(status::kUploadNoMonitor);
    End(LoadOutcome::kMonitorNotAvailableAtUpload);
  } else {
    Status(status::kRomError);
    End(engine_.GetPort().GetClock().StopRequested() ? LoadOutcome::kStopped
        : r == kUploadRefused                        ? LoadOutcome::kUploadRefused
        : r == kUploadWriteFailed                    ? LoadOutcome::kUploadFailed
                                                     : LoadOutcome::kRomFileError);
  }
  RefreshLamps();
  display_.SetStartEnabled(true);
  return 0;
}

}  // namespace zz
