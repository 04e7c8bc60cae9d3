// SPDX-License-Identifier: GPL-2.0-or-later
// What a load run shows, as plain values: its status texts, the six lamps,
// its stages and outcomes, and the display a front end implements to show
// them (it only shows what it is told).
#pragma once

#include <cstdint>
#include <string>

namespace zz {

// The ROM file a run selects unless told otherwise.
inline constexpr char kDefaultRomFile[] = "mx.rom";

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

// What a run mended on its way: block frames sent again (answered by NAK or
// by nothing), flash sectors that held bad bytes after the upload and were
// erased and written again, and the repairs that erased the whole flash.
struct LoadRecovery {
  int resent_frames = 0;
  int repaired_sectors = 0;
  int whole_erases = 0;
  bool operator==(const LoadRecovery&) const = default;
};

// What a packed upload came to: the ROM bytes of the ranges that took and
// what they took on the wire (both 0: the upload did not pack).
struct PackedCount {
  std::uint64_t rom = 0;
  std::uint64_t wire = 0;
};

// "after resending 2 frames and repairing 1 sector", or "" when nothing
// was mended.
std::string RecoveryText(const LoadRecovery& recovery);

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

// "connect", "monitor", "hand-over", "erase", "upload", "verify", "ended".
const char* StageName(LoadStage stage);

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
  // The run has ended with `outcome`; `monitor_running`: the board was left
  // running the monitor at its speed (a new wake-up will not reach it).
  virtual void RunEnded(LoadOutcome outcome, bool monitor_running) {
    (void)outcome;
    (void)monitor_running;
  }
  // Detail for the operator beyond the status line.
  virtual void Notice(const std::string& text) { (void)text; }
  // The bytes the host has put on the wire since the upload began: given
  // during the upload before each progress position, for its rate.
  virtual void UploadBytes(std::uint64_t bytes) { (void)bytes; }
  // A long wait of the stage under way goes on: `waited` microseconds of at
  // most `bound`.
  virtual void WaitElapsed(std::int64_t waited, std::int64_t bound) {
    (void)waited;
    (void)bound;
  }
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

}  // namespace zz
