// SPDX-License-Identifier: GPL-2.0-or-later
// The loading engine of one port: the sequence of a load (connect, monitor
// download, erase, upload, restart, verify) with the state it hands from one
// step to the next. The upload forms live beside it (srec_upload,
// rom_image, stream_upload); the engine picks one and is their target.
// Front ends reach it only through the load session.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "images/monitor_images.h"
#include "link/flash_mem.h"
#include "link/marlix_io.h"
#include "link/port/port.h"
#include "loader/erase_plan.h"
#include "loader/rom_file.h"
#include "loader/repair.h"
#include "loader/rom_image.h"
#include "loader/packed_upload.h"
#include "loader/stream_upload.h"
#include "loader/upload_target.h"
#include "loader/variants.h"
#include "loader/monitor_check.h"
#include "loader/verify.h"
#include "loader/wait_bounds.h"

namespace zz {

// Results of the engine's operations, one type per operation; the values
// are the small signed codes the operations have always returned.
enum class ConnectResult : int {
  kAnswered = 1,
  kMonitorRunning = 2,
  kNoAnswer = -1,
  kLostAfterWake = -2,
};

enum class DownloadResult : int {
  kDone = 0,
  kAlreadyUp = 1,
  kRunFailed = -103,
  kBadImage = -104,
  kWriteFailed = -105,
  kNoImage = -107,  // the variant's monitor image is not built into this program
  kCheckFailed = -108,  // the monitor's code read back from RAM is not the image
};

// A monitor looked for at its speed where the boot loader did not answer.
enum class MonitorFound {
  kNone,   // nothing answers at the monitor's speed
  kOurs,   // the variant's monitor, its code as the image: used as it is
  kOther,  // something answers, but it is not the variant's monitor (or not whole)
};

enum class EraseResult : int {
  kOk = 0,
  kNoMonitor = -100,
  kNotDone = -104,
  kSetupFailed = -105,
  kFlash10Failed = -106,
};

// What the engine reports while it works (the load run forwards it to the
// display).
class EngineObserver {
 public:
  virtual ~EngineObserver() = default;
  virtual void ProgressPosition(int position) = 0;
  virtual void ProgressToMaximum() = 0;
  virtual void BlinkUploadLamp() = 0;
  virtual void EnableRestart() = 0;
  // A line of detail for the operator (refused ranges, damaged lines, ...).
  virtual void Notice(const std::string& text) = 0;
  // A long wait goes on: `waited` of at most `bound`.
  virtual void Waiting(Micros waited, Micros bound) {
    (void)waited;
    (void)bound;
  }
};

struct AddressRange {
  std::uint32_t address;
  std::uint32_t length;
};

class LoadEngine : private UploadTarget, private RepairTarget, private SectorEraseTarget {
 public:
  LoadEngine(Clock& clock, PortMap map, ImageLookup images = BuiltInImageLookup());
  ~LoadEngine() override;
  LoadEngine(const LoadEngine&) = delete;
  LoadEngine& operator=(const LoadEngine&) = delete;

  // The port: an index into PortNames, or any port name; LinkBaud.
  void SetPortIndex(int index);
  void SetPortName(const std::string& name) { port_name_ = name; }
  const std::string& PortName() const { return port_name_; }
  std::uint32_t LinkBaud() const { return link_baud_; }
  void SetLinkBaud(std::uint32_t baud) { link_baud_ = baud; }
  // Every operation on the port as it happens ({}: none).
  void SetPortTrace(PortTrace trace) { trace_ = std::move(trace); }
  // True while the port is open: after a connect, whether it could open it.
  bool PortOpen() const { return port_.IsOpen(); }
  void ClosePort();
  // The bytes the host has written to the port since the engine was made.
  std::uint64_t BytesWritten() const { return bytes_written_; }
  // What the progress shows of them: the same, but while a packed upload
  // runs its ROM bytes in place of its bytes on the wire.
  std::uint64_t BytesShown() const { return static_cast<std::uint64_t>(static_cast<std::int64_t>(bytes_written_) + shown_extra_); }

  // The run's clock: the source clock's time, and this run's stop token.
  RunClock& GetClock() { return clock_; }
  // Ends every wait of this engine's run (any thread) until ClearStop.
  void Stop() { clock_.RequestStop(); }
  void ClearStop() { clock_.ClearStop(); }
  bool StopRequested() const { return clock_.StopRequested(); }
  // True once the port's line went away during this connect's life (every
  // wait of the run then ends at once).
  bool LineLost() const { return clock_.LineLost(); }
  void SetObserver(EngineObserver* observer) { observer_ = observer; }
  // Ends the registration of `observer`, if it is the one registered.
  void ClearObserver(const EngineObserver* observer) {
    if (observer_ == observer) observer_ = nullptr;
  }

  // Profiles.
  void ResetLoadState(int target_variant);
  void FillVariantProfile();
  const VariantProfile& Profile() const { return profile_; }

  // How long waits may last (as the window waits unless told otherwise).
  void SetWaitBounds(WaitBounds bounds) { wait_bounds_ = bounds; }
  WaitBounds GetWaitBounds() const { return wait_bounds_; }
  // The downloaded monitor's code is read back and compared with the image
  // before it is used (on unless switched off: the benchmark of its cost).
  void SetMonitorCheck(bool on) { monitor_check_ = on; }

  // Connection and monitor download.
  ConnectResult ConnectTarget();
  // MonitorUp: the monitor runs on the board and both ends are at its speed.
  bool MonitorUp() const { return monitor_up_; }
  DownloadResult DownloadMonitor();
  // Where the boot loader did not answer: probes at the monitor's speed and
  // reads the code of a monitor that answers. kOurs sets MonitorUp, so the
  // download sends nothing.
  MonitorFound FindRunningMonitor();
  // The monitor's code in RAM against the variant's image (the monitor runs
  // and the line is at its speed).
  MonitorCheck CheckMonitorInRam();
  // A load beyond the plain one: the touched erase, the stream or skip-same.
  bool BeyondPlainLoad() const;
  // The variant's monitor image as contiguous spans of RAM.
  std::vector<RomSpan> ImageSpans();
  void SelectMonitorImage();
  // 1 with a data record, 0 at the end record, -1 at a malformed record.
  int NextImageRecord(std::uint8_t* data, std::uint32_t& address, int& length);

  // Erase and restart.
  EraseResult EraseTargetFlash();
  // How the flash is erased before an upload (kWhole unless told), and with
  // `skip_same` (touched sectors only) the sectors that already hold what
  // the load leaves are neither erased nor written.
  void SetEraseMode(EraseMode mode) { erase_mode_ = mode; }
  void SetSkipSame(bool on) { skip_same_ = on; }
  EraseMode GetEraseMode() const { return skip_same_ ? EraseMode::kTouched : erase_mode_; }
  // The erase before the upload of `rom`: the whole erase, or the touched
  // sectors one by one (refused, nothing erased, where the monitor cannot
  // erase a sector alone).
  EraseResult EraseForRom(const LoadedRom& rom);
  // The touched-sector erase of the last EraseForRom (none after a whole
  // erase).
  const std::optional<ErasePlan>& LastErasePlan() const { return erase_plan_; }
  bool RestartTarget();

  // ROM upload, from the ROM read once, in file order (streamed: range by
  // range, where the board's monitor streams).
  UploadResult UploadRom(const LoadedRom& rom);
  // The upload streams each ROM range (S1C33 boards; the others send blocks).
  void SetStreamUpload(bool on) { stream_upload_ = on; }
  // The upload packs each ROM range (CmdStreamPacked, where the variant's
  // image has it; before the plain stream where both are asked for).
  void SetPackedUpload(bool on) { packed_upload_ = on; }
  // The figures of the last streamed or packed upload, and which it was.
  const StreamFigures& LastStream() const { return stream_figures_; }
  bool LastUploadPacked() const { return last_packed_; }
  // Variant 8: the whole image built from the ROM's records, and its blocks.
  bool LoadRomImage(const LoadedRom& rom) { return rom_image_.LoadRomImage(rom); }
  int RomBlockCount() const { return rom_image_.RomBlockCount(); }
  // Ranges the monitor refused during the last upload.
  const std::vector<AddressRange>& RefusedRanges() const { return refused_; }

  // What the flash holds, through the running monitor.
  VerifyResult VerifyRom(const LoadedRom& rom, const VerifyProgress& progress = {});
  // The verify after an upload: what differs is repaired (repair.h), and the
  // result is the last check's.
  VerifyResult VerifyAndRepairRom(const LoadedRom& rom, const VerifyProgress& progress = {});
  // What the run mended: the link's resent block frames since the connect,
  // the sectors repaired since the upload began.
  LoadRecovery Recovery() const;
  // `count` bytes from `address`; false when there is no monitor or the board
  // stopped answering (`out` holds what came).
  bool ReadFlashRange(std::uint32_t address, std::uint32_t count, std::vector<std::uint8_t>& out,
                      const VerifyProgress& progress = {});

 private:
  static constexpr std::size_t kXferBufferSize = 32768;
  // A monitor block is written once it holds more than this many bytes.
  static constexpr int kDownloadBlockThreshold = 220;
  // CmdSetBaud with the monitor's speed, the pause after it, the host line
  // at that speed.
  void SwitchToMonitorSpeed();

  // UploadTarget: what the upload forms send through.
  std::uint8_t* XferBuffer() override { return xfer_.data(); }
  int SendRomBlock(std::uint32_t address, int length) override;
  void BlinkUploadLamp() override;
  void Progress(int position) override;
  void Notice(const std::string& text) override;
  void RomBytesMoved(std::uint64_t bytes) override;

  // RepairTarget: what a repair works through.
  VerifyResult Check(const std::vector<RomSpan>& spans) override;
  // Where a differing range is cut first: the active variant's sectors.
  SectorLast SectorEnds() const;
  bool ErasesOneSector() const override;
  bool EraseSector(std::uint32_t address) override;
  bool WriteSpans(const std::vector<RomSpan>& spans) override;
  bool EraseAndUploadAgain() override;

  // SectorEraseTarget: what the touched-sector erase works through.
  std::optional<std::uint32_t> SectorCrc(const FlashRange& sector) override;
  bool EraseOneSector(const FlashRange& sector) override;
  // The sectors the plan erases, their ROM bytes only (the others hold them).
  enum class RangeForm { kBlocks, kStream, kPacked };
  UploadResult UploadErasedSectors(const LoadedRom& rom, RangeForm form);
  // The upload form of the variant (streamed or packed where asked and
  // possible).
  UploadResult UploadForms(const LoadedRom& rom, RangeForm form);
  UploadResult UploadRanges(const std::vector<RomSpan>& spans, int records, RangeForm form);
  // CheckAndRepair of `check` against `rom`.
  VerifyResult Repair(const LoadedRom& rom, const std::vector<RomSpan>& check, const VerifyProgress& progress);

  void OnPortEvent(const PortEvent& event);
  // Why the port did not open, for the operator.
  std::string OpenFailureText() const;
  bool WritePendingImageBlock(std::uint32_t start, int length);
  void NoteRefused(std::uint32_t address, int length);

  RunClock clock_;
  Port port_;
  ImageLookup images_;
  EngineObserver* observer_ = nullptr;
  std::string port_name_ = "COM1";
  PortTrace trace_;
  std::uint64_t bytes_written_ = 0;

  int active_variant_ = kDefaultVariant;
  VariantProfile profile_;
  std::unique_ptr<MarlixIO> link_;
  std::unique_ptr<FlashMemT> flash_;
  bool monitor_up_ = false;
  std::uint32_t link_baud_ = 9600;
  WaitBounds wait_bounds_ = WaitBounds::kSpecified;
  bool monitor_check_ = true;

  std::string_view image_text_;
  std::size_t image_cursor_ = 0;
  std::vector<std::uint8_t> xfer_;
  int record_counter_ = 0;  // the download's records

  RomImage rom_image_;
  std::vector<AddressRange> refused_;
  bool stream_upload_ = false;
  bool packed_upload_ = false;
  bool last_packed_ = false;
  // While a packed upload runs: where the bytes written and shown stood at
  // its start (the shown ones then move with its ROM bytes).
  bool packing_ = false;
  std::uint64_t packed_written_from_ = 0;
  std::int64_t packed_extra_from_ = 0;
  std::int64_t shown_extra_ = 0;
  StreamFigures stream_figures_;
  EraseMode erase_mode_ = EraseMode::kWhole;
  bool skip_same_ = false;
  std::optional<ErasePlan> erase_plan_;

  // While a repair runs: its ROM, the check's progress; the upload forms'
  // record positions are not shown then.
  const LoadedRom* repair_rom_ = nullptr;
  VerifyProgress check_progress_;
  LoadRecovery recovery_;
};

}  // namespace zz
