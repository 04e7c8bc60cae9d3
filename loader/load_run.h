// SPDX-License-Identifier: GPL-2.0-or-later
// The load run: the two stages an operator starts with Start — connect and
// monitor download, then erase and upload — with the hand-over wait between
// them, their status texts, lamps and progress, written once for every front
// end. The run is the stage logic inside a LoadSession, which front ends use
// (load_session.h); they decide on which thread each verb runs: the command
// line calls Run(), the window calls Start() on a worker, HandOverTick() on
// its GUI thread and UploadWorker() on a worker again.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "loader/engine.h"
#include "loader/load_display.h"

namespace zz {

class LoadRun : private EngineObserver {
 public:
  static constexpr int kMonitorProgressMax = 160;
  static constexpr int kHandOverMillis = 1000;
  // The verify's progress range in bytes is cut here.
  static constexpr std::uint64_t kMaxProgress = 0x7FFFFFFF;

  // The run observes `engine` from here until it is destroyed.
  LoadRun(LoadEngine& engine, LoadDisplay& display);
  ~LoadRun() override;
  LoadRun(const LoadRun&) = delete;
  LoadRun& operator=(const LoadRun&) = delete;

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
  // Pack the upload range by range where the board's monitor can (off
  // unless switched on).
  void SetCompress(bool on) { engine_.SetPackedUpload(on); }
  // Refuse ROM records outside the variant's flash map before the erase (on
  // unless switched off: the tests of the monitors' own refusals do).
  void SetFlashMapCheck(bool on) { flash_map_check_ = on; }
  // Where the boot loader does not answer, look for a monitor at its speed
  // and use it when it is the variant's own (off: the window's connect).
  void SetFindsMonitor(bool on) { finds_monitor_ = on; }
  // True when this run found the variant's monitor already running (and
  // downloaded nothing); false when it woke the board itself.
  bool FoundMonitorRunning() const { return found_monitor_; }
  const std::string& RomFileName() const { return rom_file_; }
  // The ROM this run's Start read and checked (nullptr before, or when it
  // was refused).
  std::shared_ptr<const LoadedRom> Rom() const { return start_rom_; }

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
  // The press of Start up to the hand-over: a later press prepares the
  // window again; the ROM is read and checked (a refused file ends the run
  // here, before the port is touched); the first press initialises the load
  // state; then the connect stage and the hand-over wait. True when the tick is due (the display was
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
  // The colour BlinkUploadLamp paints next: 0 green, 1 white.
  int BlinkPhase() const { return blink_phase_ ? 1 : 0; }

 private:
  // EngineObserver.
  void ProgressPosition(int position) override;
  void ProgressToMaximum() override { ProgressPosition(progress_max_); }
  void EnableRestart() override { display_.EnableRestart(); }
  void Notice(const std::string& text) override { display_.Notice(text); }
  void Waiting(Micros waited, Micros bound) override { display_.WaitElapsed(waited, bound); }

  void ConnectWorker();
  void PrepareRerun();
  // The connect stage; true when the monitor runs and the tick is due.
  bool RunConnectStage();
  bool WaitHandOver();
  bool RunEraseStage(const LoadedRom& rom);
  // The flash compared with the ROM; after an upload (`repair`) what differs
  // is repaired first.
  bool RunVerifyStage(const LoadedRom& rom, bool repair);
  // The bar counts `total` bytes from 0; the progress callback moves it.
  VerifyProgress StartByteProgress(std::uint64_t total);
  // The press of Start; `needs_rom`: the ROM is read and checked first.
  bool Begin(bool needs_rom);
  // The ROM of this press read and checked; false after the refusal was
  // shown.
  bool TakeRomAtStart();
  Expected<LoadedRom::Shared> ReadRom(const std::string& file) const;
  // The ROM read and checked, or nullptr after the refusal was shown.
  std::shared_ptr<const LoadedRom> TakeRom();
  void RefuseRom(const std::string& why);
  void Status(const char* text) { display_.ShowStatus(text); }
  void Stage(LoadStage stage);
  // The bar's position shown; during the upload the bytes on the wire first.
  void ShowPosition();
  void HideProgress();
  void End(LoadOutcome outcome);
  // The outcome of a failure, or kStopped when a stop request caused it. A
  // line that went away fails the stage as it is, with a note saying so.
  LoadOutcome Failed(LoadOutcome outcome);
  // The connect found no boot loader: a monitor at its speed, if asked to.
  // True when the variant's own runs (the run goes on).
  bool UseRunningMonitor();
  void MonitorRuns();

  LoadEngine& engine_;
  LoadDisplay& display_;
  int target_variant_ = kDefaultVariant;
  std::string rom_choice_ = kDefaultRomFile;
  std::string rom_file_;
  std::shared_ptr<const LoadedRom> rom_;
  std::shared_ptr<const LoadedRom> start_rom_;  // read and checked by this press of Start
  bool verify_ = true;
  bool flash_map_check_ = true;
  bool finds_monitor_ = false;
  bool found_monitor_ = false;
  bool line_loss_noted_ = false;
  std::atomic<bool> first_start_{true};
  LampFlags lamps_;
  bool progress_shown_ = false;
  int progress_min_ = 0;
  int progress_max_ = 100;
  int progress_pos_ = 0;
  bool blink_phase_ = false;
  bool upload_counts_ = false;        // the upload stage runs: its bytes are counted
  std::uint64_t upload_from_ = 0;     // the engine's bytes written as the upload began
  LoadOutcome outcome_ = LoadOutcome::kRunning;
};

}  // namespace zz
