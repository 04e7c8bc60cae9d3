// The load run: the two stages an operator starts with Start — connect and
// monitor download, then erase and upload — with their status texts, lamps
// and progress, written once for every front end. A front end implements
// LoadDisplay and decides on which thread each stage body runs.
#pragma once

#include <cstdint>
#include <string>

#include "loader/engine.h"

namespace zz {

// The status texts of a load run.
namespace status {
inline constexpr char kInitializing[] = "Initializing internal structures and connecting to target .....";
inline constexpr char kConnecting[] = "Connecting to target .....";
inline constexpr char kLoadingMonitor[] = "Loading ZOZEZ to target .... ";
inline constexpr char kMonitorRunning[] = "ZOZEZ is Running ... ";
inline constexpr char kDownloadAborted[] = "Operation ABORTED - Error during loading...";
inline constexpr char kAlreadyRunning[] = "RERIZU is running ....";
inline constexpr char kTimeOut[] = "Time Out - Cannot connect to target ....";
inline constexpr char kSelectingRom[] = " ";
inline constexpr char kErasing[] = "Erasing FLASH memory.....";
inline constexpr char kErased[] = "FLASH memory erased ....";
inline constexpr char kMonitorNotAvailable[] = "Operation aborted - RERIZU not available";
inline constexpr char kMonitorNotResponding[] = "Operation aborted - RERIZU not responding";
inline constexpr char kLoadCompleted[] = "Load file completed ...";
inline constexpr char kUploadNoMonitor[] = "ZOZEZ not available ...";
inline constexpr char kRomError[] = "Load ROM file ERROR...";
}  // namespace status

// The "Loading %s" text for a ROM file, within the window's 52-character
// buffer (terminator included): a long name is shortened, never cut unsafely.
std::string LoadingText(const std::string& rom_file);

struct LampFlags {
  bool ConnectionEstablished = false;
  bool DaemonRunning = false;
  bool RomFileSelected = false;
  bool FlashErased = false;
  bool UploadInProgress = false;
  bool UploadCompleted = false;
  bool operator==(const LampFlags&) const = default;
};

// How a load run ended, for scripts and exit codes.
enum class LoadOutcome {
  kRunning,           // not ended yet
  kCompleted,         // "Load file completed ..."
  kPortNotOpened,
  kCannotConnect,
  kMonitorAlreadyRunning,
  kDownloadFailed,
  kMonitorNotAvailableAtErase,
  kEraseNotResponding,
  kMonitorNotAvailableAtUpload,
  kRomFileError,
  kUploadFailed,
  kUploadRefused,
  kStopped,
};

const char* OutcomeName(LoadOutcome outcome);

class LoadDisplay {
 public:
  virtual ~LoadDisplay() = default;
  // Replaces the status line and shows it at once.
  virtual void ShowStatus(const std::string& text) = 0;
  // Paints the six lamps from their flags.
  virtual void PaintLamps(const LampFlags& lamps) = 0;
  // Paints only the "Up Load in Progress" lamp (the blink).
  virtual void PaintUploadLamp(bool green) = 0;
  virtual void ShowProgressBar(bool visible) = 0;
  virtual void SetProgressRange(int minimum, int maximum) = 0;
  virtual void SetProgressPosition(int position) = 0;
  virtual void SetStartEnabled(bool enabled) = 0;
  // Restart Receiver becomes usable (it stays so).
  virtual void EnableRestart() = 0;
  // The hand-over timer: HandOverTick is due 1000 ms from now.
  virtual void StartHandOverTimer() = 0;
  // Detail for the operator beyond the status line.
  virtual void Notice(const std::string& text) { (void)text; }
};

// A display that shows nothing: benchmarks and fixtures override only what
// they watch.
class SilentLoadDisplay : public LoadDisplay {
 public:
  void ShowStatus(const std::string&) override {}
  void PaintLamps(const LampFlags&) override {}
  void PaintUploadLamp(bool) override {}
  void ShowProgressBar(bool) override {}
  void SetProgressRange(int, int) override {}
  void SetProgressPosition(int) override {}
  void SetStartEnabled(bool) override {}
  void EnableRestart() override {}
  void StartHandOverTimer() override {}
};

class LoadRun : private EngineObserver {
 public:
  static constexpr int kMonitorProgressMax = 160;
  static constexpr int kHandOverMillis = 1000;
  static constexpr char kDefaultRomFile[] = "mx.rom";

  LoadRun(LoadEngine& engine, LoadDisplay& display);

  void SetTargetVariant(int variant) { target_variant_ = variant; }
  int TargetVariant() const { return target_variant_; }
  // The file the tick selects ("mx.rom" unless told otherwise).
  void SetRomFile(const std::string& name) { rom_choice_ = name; }
  const std::string& RomFileName() const { return rom_file_; }

  // The press of Start: the first press runs the connect worker's body, a
  // later one prepares the window again and runs the connect stage.
  bool FirstStart() const { return first_start_; }
  void PressStart();
  void ConnectWorker();
  void PrepareRerun();
  void RunConnectStage();
  // The hand-over timer's tick: selects the ROM file the first time. The
  // caller then runs UploadWorker (on a worker thread in a window).
  void HandOverTick();
  // The erase-and-upload worker's body; returns its exit code (1 when the
  // erase failed, else 0).
  int UploadWorker();
  bool RunEraseStage();
  // Restart Receiver.
  void RestartReceiver() { engine_.RestartTarget(); }

  // Window operations.
  void RefreshLamps();
  void ClearLamps();
  void ShowProgress(int minimum, int maximum);
  void BlinkUploadLamp() override;

  const LampFlags& Lamps() const { return lamps_; }
  LoadOutcome Outcome() const { return outcome_; }
  int ProgressMaximum() const { return progress_max_; }
  int ProgressPosition() const { return progress_pos_; }
  bool ProgressShown() const { return progress_shown_; }
  LoadEngine& Engine() { return engine_; }

 private:
  // EngineObserver.
  void ProgressPosition(int position) override;
  void ProgressToMaximum() override { ProgressPosition(progress_max_); }
  void EnableRestart() override { display_.EnableRestart(); }
  void Notice(const std::string& text) override { display_.Notice(text); }

  void Status(const char* text) { display_.ShowStatus(text); }
  void HideProgress();
  void End(LoadOutcome outcome) { outcome_ = outcome; }

  LoadEngine& engine_;
  LoadDisplay& display_;
  int target_variant_ = kDefaultVariant;
  std::string rom_choice_ = kDefaultRomFile;
  std::string rom_file_;
  bool first_start_ = true;
  LampFlags lamps_;
  bool progress_shown_ = false;
  int progress_min_ = 0;
  int progress_max_ = 100;
  int progress_pos_ = 0;
  bool blink_phase_ = false;
  LoadOutcome outcome_ = LoadOutcome::kRunning;
};

}  // namespace zz
