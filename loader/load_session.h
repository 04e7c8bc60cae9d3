// SPDX-License-Identifier: GPL-2.0-or-later
// The one door of a front end to loading a board: a session owns the engine
// of one port and the load run on it. Through it a front end names the port
// and LinkBaud, watches the port's operations (a trace), closes the port,
// stops the run from any thread (and clears the stop to run again), and runs
// the stages; the run reports on the display the front end gives it, the
// upload's bytes on the wire included. A front end sees nothing of the
// engine, the link or the port object; only tests of the engine and the run
// reach them (Engine(), Stages()).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "images/monitor_images.h"
#include "link/port/clock.h"
#include "link/port/port.h"
#include "loader/load_display.h"
#include "loader/rom_file.h"
#include "loader/wait_bounds.h"

namespace zz {

class LoadEngine;
class LoadRun;

class LoadSession {
 public:
  // Every wait of the session goes through `clock` (with a stop token of the
  // session's own); `map` resolves port names; `images` are the monitor
  // images it downloads. Until NewRun the run shows nothing.
  LoadSession(Clock& clock, PortMap map, ImageLookup images = BuiltInImageLookup());
  ~LoadSession();
  LoadSession(const LoadSession&) = delete;
  LoadSession& operator=(const LoadSession&) = delete;

  // --- the port
  // An index into PortNames (COM1 to COM20), or any port name.
  void SetPortIndex(int index);
  void SetPortName(const std::string& name);
  const std::string& PortName() const;
  // LinkBaud: the port dialog's value, which the wake-up keeps from then on.
  void SetLinkBaud(std::uint32_t baud);
  std::uint32_t LinkBaud() const;
  // Every operation on the port as it happens, on the thread of the run
  // ({}: none).
  void SetPortTrace(PortTrace trace);
  // True while the port is open.
  bool PortOpen() const;
  // True when the port's line went away during the last run.
  bool LineLost() const;
  // How long the run's waits may last: as the window waits (the default),
  // or each bounded by the work it waits for.
  void SetWaitBounds(WaitBounds bounds);
  void ClosePort();

  // --- time and stop
  // The session's clock: the given clock's time with the session's stop
  // token (a simulated board of this session is made on it).
  RunClock& GetClock();
  // Ends every wait of the session's run from any thread; the run unwinds
  // and ends "stopped". The stop holds until ClearStop.
  void Stop();
  void ClearStop();
  bool StopRequested() const;

  // --- the run
  // A new load run, shown on `display` from now on (its lamps are painted at
  // once, all off); the settings below start afresh with it. `display` must
  // outlive the run's verbs.
  void NewRun(LoadDisplay& display);
  void SetTargetVariant(int variant);
  int TargetVariant() const;
  // The file the hand-over selects ("mx.rom" unless told otherwise).
  void SetRomFile(const std::string& name);
  const std::string& RomFileName() const;
  // The ROM read already (shared by many sessions, read once); without one
  // the upload stage reads the selected file.
  void SetRom(LoadedRom::Shared rom);
  // The ROM the run's Start read and checked (none before, or when it was
  // refused); on the run's thread.
  LoadedRom::Shared Rom() const;
  // Verify the flash after the upload (on unless switched off).
  void SetVerify(bool on);
  // Stream the upload range by range where the board's monitor can.
  void SetStream(bool on);
  // Pack the upload range by range where the board's monitor can.
  void SetCompress(bool on);
  // Erase only the sectors the ROM touches (off unless switched on), and
  // leave those that already hold their part of the ROM as they are (which
  // erases touched sectors only).
  void SetEraseTouched(bool on);
  void SetSkipSame(bool on);
  // Refuse ROM records outside the variant's flash map before the erase (on
  // unless switched off).
  void SetFlashMapCheck(bool on);
  // Where the boot loader does not answer, look for the variant's monitor
  // at its speed and use it as it is (off: the window's connect).
  void SetFindsMonitor(bool on);
  // The last run found the variant's monitor running and downloaded nothing.
  bool FoundMonitorRunning() const;

  // The whole run on this thread, as a press of Start; with `restart`,
  // Restart Receiver after a completed load.
  LoadOutcome Run(bool restart = false);
  // The connect stage, then the flash compared with the ROM.
  LoadOutcome RunVerify();
  // The connect stage, then `count` bytes of the flash from `address`.
  LoadOutcome RunRead(std::uint32_t address, std::uint32_t count, std::vector<std::uint8_t>& out);
  // The stages one by one, as the window runs them: the press of Start up to
  // the hand-over (true when the tick is due), the tick, the
  // erase-and-upload worker (its exit code) and Restart Receiver.
  bool Start();
  bool FirstStart() const;
  void HandOverTick();
  int UploadWorker();
  void RestartReceiver();

  // The window's operations on its lamps and bar.
  void RefreshLamps();
  void ClearLamps();
  void ShowProgress(int minimum, int maximum);
  void BlinkUploadLamp();

  const LampFlags& Lamps() const;
  LoadOutcome Outcome() const;
  // What the last run mended (frames resent, sectors repaired).
  LoadRecovery Recovery() const;
  // "erased 2 of 8 sectors" after an erase of the touched sectors, else "".
  std::string EraseSummary() const;
  // What the last packed upload came to ("" when it did not pack):
  // "packed 12000 ROM bytes into 5000 on the wire (2.40x)".
  std::string PackedSummary() const;
  PackedCount Packed() const;
  int ProgressMaximum() const;
  int ProgressPosition() const;
  bool ProgressShown() const;
  // The colour BlinkUploadLamp paints next: 0 green, 1 white.
  int BlinkPhase() const;

  // Tests of the engine and the run reach them here.
  LoadEngine& Engine() { return *engine_; }
  LoadRun& Stages() { return *run_; }

 private:
  std::unique_ptr<LoadEngine> engine_;
  std::unique_ptr<SilentLoadDisplay> silent_;
  std::unique_ptr<LoadRun> run_;
};

}  // namespace zz
