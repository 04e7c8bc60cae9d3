// SPDX-License-Identifier: GPL-2.0-or-later
// The load run: the two stages an operator starts with Start — connect and
// monitor download, then erase and upload — with the hand-over wait between
// them, their status texts, lamps and progress, written once for every front
// end. A front end implements LoadDisplay (it only shows what it is told) and
// decides on which thread each verb runs: the command line calls Run(), the
// window calls Start() on a worker, HandOverTick() on its GUI thread and
// UploadWorker() on a worker again.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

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
inline constexpr char kVerifying[] = "Verifying FLASH memory .....";
}  // namespace status

// "Verify ERROR at 0x%06X ....": the first address that does not hold the
// ROM's byte (or was not verified).
std::string VerifyErrorText(std::uint32_t address);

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
  kVerifyFailed,      // the flash does not hold the ROM, or could not be read back
  kReadFailed,        // the board stopped answering while its flash was read
  kStopped,
};

const char* OutcomeName(LoadOutcome outcome);

// The stages of a run, as they begin.
enum class LoadStage {
  kConnect,   // waking the board's boot loader
  kDownload,  // the monitor image goes down
  kHandOver,  // the monitor runs; the hand-over wait
  kErase,
  kUpload,
  kVerify,
  kEnded,     // the run has ended (Outcome() says how)
};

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
  // The hand-over wait has passed: HandOverTick is due now (a window carries
  // it to its GUI thread; Run() gives it itself).
  virtual void HandOverDue() {}
  // A stage begins; its status text follows.
  virtual void StageBegins(LoadStage stage) { (void)stage; }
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
};

class LoadRun : private EngineObserver {
 public:
  static constexpr int kMonitorProgressMax = 160;
  static constexpr int kHandOverMillis = 1000;
  static constexpr char kDefaultRomFile[] = "mx.rom";
  // The verify's progress range in bytes is cut here.
  static constexpr std::uint64_t kMaxProgress = 0x7FFFFFFF;

  LoadRun(LoadEngine& engine, LoadDisplay& display);

  void SetTargetVariant(int variant) { target_variant_ = variant; }
  int TargetVariant() const { return target_variant_; }
  // The file the tick selects ("mx.rom" unless told otherwise).
  void SetRomFile(const std::string& name) { rom_choice_ = name; }
  // The ROM, read already (the command line reads and checks it before it
  // opens the port); without one the erase-and-upload worker reads the
  // selected file.
  void SetRom(std::shared_ptr<const LoadedRom> rom) { rom_ = std::move(rom); }
  // Verify the flash after the upload (on unless switched off).
  void SetVerify(bool on) { verify_ = on; }
  // Stream the upload range by range where the board's monitor can (off
  // unless switched on).
  void SetStream(bool on) { engine_.SetStreamUpload(on); }
  // Refuse ROM records outside the variant's flash map before the erase (on
  // unless switched off: the tests of the monitors' own refusals do).
  void SetFlashMapCheck(bool on) { flash_map_check_ = on; }
  const std::string& RomFileName() const { return rom_file_; }

  // The whole run on this thread, as a press of Start: the connect stage,
  // the hand-over wait on the run's clock, the tick, erase and upload; with
  // `restart`, Restart Receiver after a completed load.
  LoadOutcome Run(bool restart = false);
  // Verify only: the connect stage and the hand-over, then the flash
  // compared with the ROM; nothing is erased or written.
  LoadOutcome RunVerify();
  // Read only: the connect stage, then `count` bytes of the flash from
  // `address` into `out`.
  LoadOutcome RunRead(std::uint32_t address, std::uint32_t count, std::vector<std::uint8_t>& out);
  // The press of Start up to the hand-over: the first press initialises the
  // load state, a later one prepares the window again; then the connect
  // stage and the hand-over wait. True when the tick is due (the display was
  // told so).
  bool Start();
  bool FirstStart() const { return first_start_; }
  // The hand-over tick: selects the ROM file the first time.
  void HandOverTick();
  // The erase-and-upload worker's body; returns its exit code (1 when the
  // erase failed, else 0).
  int UploadWorker();
  // Restart Receiver.
  void RestartReceiver() { engine_.RestartTarget(); }
  // Ends every wait of this run, from any thread; the run unwinds.
  void Stop() { engine_.Stop(); }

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

  void ConnectWorker();
  void PrepareRerun();
  // The connect stage; true when the monitor runs and the tick is due.
  bool RunConnectStage();
  bool WaitHandOver();
  bool RunEraseStage();
  bool RunVerifyStage(const LoadedRom& rom);
  // The bar counts `total` bytes from 0; the progress callback moves it.
  VerifyProgress StartByteProgress(std::uint64_t total);
  // The ROM read and checked, or nullptr after the refusal was shown.
  std::shared_ptr<const LoadedRom> TakeRom();
  void RefuseRom(const std::string& why);
  void Status(const char* text) { display_.ShowStatus(text); }
  void Stage(LoadStage stage) { display_.StageBegins(stage); }
  void HideProgress();
  void End(LoadOutcome outcome);
  // The outcome of a failure, or kStopped when a stop request caused it.
  LoadOutcome Failed(LoadOutcome outcome) const {
    return engine_.StopRequested() ? LoadOutcome::kStopped : outcome;
  }

  LoadEngine& engine_;
  LoadDisplay& display_;
  int target_variant_ = kDefaultVariant;
  std::string rom_choice_ = kDefaultRomFile;
  std::string rom_file_;
  std::shared_ptr<const LoadedRom> rom_;
  bool verify_ = true;
  bool flash_map_check_ = true;
  std::atomic<bool> first_start_{true};
  LampFlags lamps_;
  bool progress_shown_ = false;
  int progress_min_ = 0;
  int progress_max_ = 100;
  int progress_pos_ = 0;
  bool blink_phase_ = false;
  LoadOutcome outcome_ = LoadOutcome::kRunning;
};

}  // namespace zz
