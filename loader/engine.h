// SPDX-License-Identifier: GPL-2.0-or-later
// The loading engine of one port: connect and monitor download, erase,
// ROM upload and restart, with the state they hand from one to the next.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "images/monitor_images.h"
#include "link/flash_mem.h"
#include "link/marlix_io.h"
#include "link/port/port.h"
#include "loader/rom_file.h"
#include "loader/stream_upload.h"
#include "loader/verify.h"
#include "loader/variants.h"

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
};

enum class EraseResult : int {
  kOk = 0,
  kNoMonitor = -100,
  kNotDone = -104,
  kSetupFailed = -105,
  kFlash10Failed = -106,
};

enum class UploadResult : int {
  kDone = 0,
  kNoMonitor = 1,
  kWriteFailed = -1,
  kRefused = -2,       // the monitor refused some blocks (the rest was sent)
  kCannotOpen = -151,  // the whole image could not be built (no ROM, or outside the image)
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
};

struct AddressRange {
  std::uint32_t address;
  std::uint32_t length;
};

// The last streamed upload in figures.
struct StreamFigures {
  std::uint64_t bytes = 0;  // streamed (padding included)
  int ranges = 0;           // streams the monitor answered ACK at their end
  int fallbacks = 0;        // ranges whose header was refused, sent in blocks
  Micros first_answer = -1; // the monitor's answer to the first stream header
  Micros last_answer = -1;  // its answer at the end of the last stream
};

class LoadEngine {
 public:
  static constexpr std::size_t kXferBufferSize = 32768;
  static constexpr std::uint32_t kRomBase = 0x400000;
  static constexpr std::uint32_t kRomSize = 0x80000;
  static constexpr int kRomBlock = 128;
  static constexpr int kDownloadBlockThreshold = 220;
  static constexpr int kUploadBlockThreshold = 220;

  LoadEngine(Clock& clock, PortMap map, ImageLookup images = BuiltInImageLookup());
  ~LoadEngine();
  LoadEngine(const LoadEngine&) = delete;
  LoadEngine& operator=(const LoadEngine&) = delete;

  // The port: an index into PortNames, or any port name.
  void SetPortIndex(int index);
  void SetPortName(const std::string& name) { port_name_ = name; }
  const std::string& PortName() const { return port_name_; }
  Port& GetPort() { return port_; }
  // The run's clock: the source clock's time, and this run's stop token.
  RunClock& GetClock() { return clock_; }
  // Ends every wait of this engine's run (any thread).
  void Stop() { clock_.RequestStop(); }
  bool StopRequested() const { return clock_.StopRequested(); }
  void SetObserver(EngineObserver* observer) { observer_ = observer; }

  // Profiles.
  void ResetLoadState(int target_variant);
  void FillVariantProfile();
  int ActiveVariant() const { return active_variant_; }
  const VariantProfile& Profile() const { return profile_; }

  // Connection and monitor download.
  ConnectResult ConnectTarget();
  DownloadResult DownloadMonitor();
  void SelectMonitorImage();
  // 1 with a data record, 0 at the end record, -1 at a malformed record.
  int NextImageRecord(std::uint8_t* data, std::uint32_t& address, int& length);
  bool MonitorUp() const { return monitor_up_; }
  int RecordCounter() const { return record_counter_; }
  std::uint32_t LinkBaud() const { return link_baud_; }
  void SetLinkBaud(std::uint32_t baud) { link_baud_ = baud; }
  MarlixIO* TheLink() { return link_.get(); }

  // Erase and restart.
  EraseResult EraseTargetFlash();
  bool RestartTarget();

  // ROM upload, from the ROM read once, in file order (streamed: range by
  // range, where the board's monitor streams).
  UploadResult UploadRom(const LoadedRom& rom);
  // The upload streams each ROM range (S1C33 boards; the others send blocks).
  void SetStreamUpload(bool on) { stream_upload_ = on; }
  bool StreamUpload() const { return stream_upload_; }
  const StreamFigures& LastStream() const { return stream_figures_; }
  int SendRomBlock(std::uint32_t address, int length);
  // Variant 8: the whole image built from the ROM's records.
  bool LoadRomImage(const LoadedRom& rom);
  int RomBlockCount() const;
  bool NextRomBlock(std::uint32_t& address, std::uint8_t* buffer);
  void ReleaseRomImage() { rom_image_.reset(); }
  std::uint32_t ImageEnd() const { return image_end_; }
  // Ranges the monitor refused during the last upload.
  const std::vector<AddressRange>& RefusedRanges() const { return refused_; }

  // What the flash holds, through the running monitor.
  VerifyResult VerifyRom(const LoadedRom& rom, const VerifyProgress& progress = {});
  // `count` bytes from `address`; false when there is no monitor or the board
  // stopped answering (`out` holds what came).
  bool ReadFlashRange(std::uint32_t address, std::uint32_t count, std::vector<std::uint8_t>& out,
                      const VerifyProgress& progress = {});

 private:
  bool WritePendingImageBlock(std::uint32_t start, int length);
  UploadResult UploadSrecords(const LoadedRom& rom);
  UploadResult UploadWholeImage();
  UploadResult UploadStreamed(const LoadedRom& rom);
  // A span in blocks, as the block upload sends them (a refused stream).
  UploadResult SendSpanBlocks(const RomSpan& span);
  // Last address (inclusive) NextRomBlock delivers up to.
  std::uint32_t RomBlockLimit() const;
  void NoteRefused(std::uint32_t address, int length);
  void Progress(int position);

  RunClock clock_;
  Port port_;
  ImageLookup images_;
  EngineObserver* observer_ = nullptr;
  std::string port_name_ = "COM1";

  int active_variant_ = kDefaultVariant;
  VariantProfile profile_;
  std::unique_ptr<MarlixIO> link_;
  std::unique_ptr<FlashMemT> flash_;
  bool monitor_up_ = false;
  std::uint32_t link_baud_ = 9600;

  std::string_view image_text_;
  std::size_t image_cursor_ = 0;
  std::vector<std::uint8_t> xfer_;
  int record_counter_ = 0;

  std::unique_ptr<std::uint8_t[]> rom_image_;
  std::uint32_t image_end_ = 0;
  std::uint32_t data_end_ = 0;  // one past the last data byte read into RomImage
  std::uint32_t block_cursor_ = kRomBase;
  std::vector<AddressRange> refused_;
  bool stream_upload_ = false;
  StreamFigures stream_figures_;
};

}  // namespace zz
