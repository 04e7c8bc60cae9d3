// SPDX-License-Identifier: GPL-2.0-or-later
#include "loader/engine.h"

#include <algorithm>
#include <cstring>

#include "link/memory_reads.h"
#include "link/target_family.h"
#include "link/port/timer.h"
#include "loader/srec_upload.h"
#include "srec/record.h"

namespace zz {
namespace {

// Carries a load over one port, with the steps joined by state kept in the engine. The variant is
// chosen and its profile filled first, because connecting builds the link from them and then wakes
// the board. The monitor download follows, and monitor_up_ records that the monitor runs, whether
// it was downloaded or found running. Erase, upload, verify and flash reads turn back without that
// flag and a link; a restart needs the link alone. Monitor blocks and ROM blocks are both sent
// from xfer_.
constexpr std::uint32_t kConnectProbeBaud = 9600;
constexpr std::uint32_t kRunningMonitorBaud = 38400;
constexpr int kSwitchDelayTenths = 10;
constexpr int kImageRecordMax = 128;

}  // namespace

LoadEngine::LoadEngine(Clock& clock, PortMap map, ImageLookup images)
    : clock_(clock), port_(clock_, std::move(map)), images_(std::move(images)), xfer_(kXferBufferSize) {
  port_.SetTrace([this](const PortEvent& e) { OnPortEvent(e); });
  port_.SetGoneHandler([this] { clock_.MarkLineLost(); });
}

LoadEngine::~LoadEngine() {
  // The link closes the port as it goes; nobody else is told of it then.
  trace_ = nullptr;
  // flash_ was built on a raw pointer to the link, so it goes before the link does.
  flash_.reset();
  link_.reset();
  // The callback captures this, and trace_ is destroyed before port_; an event raised while port_
  // is torn down must not reach it.
  port_.SetTrace({});
}

// --- the port -------------------------------------------------------------------

void LoadEngine::SetPortIndex(int index) {
  // An index out of range leaves the current port name in place.
  if (index >= 0 && index < kPortCount) port_name_ = PortNames[static_cast<std::size_t>(index)];
}

void LoadEngine::ClosePort() {
  if (port_.IsOpen()) port_.ClosePort();
}

std::string LoadEngine::OpenFailureText() const {
  // The port's reason names the device it reached; said once, after the
  // port's own name.
  std::string why = port_.LastError();
  const std::string device = port_.Map().Resolve(port_name_);
  if (why.starts_with(device + ": ")) why.erase(0, device.size() + 2);
  // The device is named where the port map sends the name elsewhere than
  // its own default.
  const int com = ComNumber(port_name_);
  const bool mapped = device != port_name_ && (com == 0 || device != DefaultPortTarget(com));
  return "cannot open " + port_name_ + (mapped ? " (" + device + ")" : "") + ": " + why;
}

void LoadEngine::OnPortEvent(const PortEvent& event) {
  // Counted before the trace is consulted, so the total is right even when no trace is set.
  if (event.kind == PortEvent::Kind::kWrite) bytes_written_ += event.bytes.size();
  if (trace_) trace_(event);
}

// --- what the observer is told ----------------------------------------------------

void LoadEngine::Progress(int position) {
  if (observer_ != nullptr && repair_rom_ == nullptr) observer_->ProgressPosition(position);
}

void LoadEngine::RomBytesMoved(std::uint64_t bytes) {
  if (!packing_) return;
  shown_extra_ = packed_extra_from_ + static_cast<std::int64_t>(bytes) -
                 static_cast<std::int64_t>(bytes_written_ - packed_written_from_);
}

void LoadEngine::BlinkUploadLamp() {
  if (observer_ != nullptr) observer_->BlinkUploadLamp();
}

void LoadEngine::Notice(const std::string& text) {
  if (observer_ != nullptr) observer_->Notice(text);
}

// --- profiles ---------------------------------------------------------------

void LoadEngine::ResetLoadState(int target_variant) {
  // Leaves the profile zeroed: FillVariantProfile has to follow before a connect, or the link is
  // built with a register base of 0.
  active_variant_ = target_variant;
  profile_ = VariantProfile{};
}

void LoadEngine::FillVariantProfile() { profile_ = ProfileOf(active_variant_); }

// --- connection ---------------------------------------------------------------

ConnectResult LoadEngine::ConnectTarget() {
  const VariantTraits& traits = TraitsOf(active_variant_);
  // A new link is never at monitor speed; the old one releases the port
  // before the new one opens it.
  monitor_up_ = false;
  flash_.reset();
  link_.reset();
  clock_.ClearLineLost();
  link_ = std::make_unique<MarlixIO>(port_, port_name_, profile_.RegBase, profile_.ScratchAddr);
  if (wait_bounds_ == WaitBounds::kByWork) link_->SetAnswerWork(AnswerWorkOf(active_variant_));
  flash_ = std::make_unique<FlashMemT>(link_.get());
  if (!link_->IsOpen()) {
    // No port, no board to wake: the stage ends at once.
    Notice(OpenFailureText());
    return ConnectResult::kNoAnswer;
  }

  const TargetFamily& family = FamilyOf(traits.family);
  if (!family.Wake(*link_, traits.wake, link_baud_) && link_->ProbeAtBaud(kConnectProbeBaud) != kConnectProbeBaud) {
    return ConnectResult::kNoAnswer;
  }
  if (!family.SetsUpRegisters()) return ConnectResult::kAnswered;
  if (link_->ProbeAtBaud(kConnectProbeBaud) == kConnectProbeBaud) {
    if (!monitor_up_) ApplyVariantProfile(*link_, profile_, active_variant_, wait_bounds_ == WaitBounds::kByWork);
    return ConnectResult::kAnswered;
  }
  link_->SetHostBaud(kRunningMonitorBaud);
  if (link_->ProbeAtBaud(link_baud_) == kRunningMonitorBaud) {
    monitor_up_ = true;
    return ConnectResult::kMonitorRunning;
  }
  return ConnectResult::kLostAfterWake;
}

void LoadEngine::SelectMonitorImage() {
  // No lookup function and no image for the variant both end as an empty text, which
  // DownloadMonitor reports as kNoImage.
  const auto text = images_ ? images_(TraitsOf(active_variant_).image) : std::nullopt;
  image_text_ = text.value_or(std::string_view());
  image_cursor_ = 0;
}

int LoadEngine::NextImageRecord(std::uint8_t* data, std::uint32_t& address, int& length) {
  for (;;) {
    SrecDecoded record;
    if (DecodeSrecAt(image_text_, image_cursor_, record)) return -1;  // malformed, or past the end
    // Only type 3 records carry data here; data in records of type 1 or 2 would be passed over
    // without an error.
    if (record.type == 3) {
      // The caller's buffer holds kImageRecordMax bytes, so a longer record is rejected before the
      // copy.
      if (record.length > kImageRecordMax) return -1;
      std::memcpy(data, record.data.data(), static_cast<std::size_t>(record.length));
      address = record.address;
      length = record.length;
      return 1;
    }
    if (record.type == 5 || record.type == 7) return 0;
    // Any other type is skipped.
  }
}

bool LoadEngine::WritePendingImageBlock(std::uint32_t start, int length) {
  // A refused block is a failed download: the monitor would run incomplete.
  return link_->WriteMem(start, length, xfer_.data(), 8) == 0;
}

DownloadResult LoadEngine::DownloadMonitor() {
  if (monitor_up_) return DownloadResult::kAlreadyUp;
  const VariantTraits& traits = TraitsOf(active_variant_);
  record_counter_ = 0;
  SelectMonitorImage();
  if (image_text_.empty()) {
    Notice(std::string("monitor image ") + traits.image + " for variant " + std::to_string(active_variant_) +
           " is not built into this program yet");
    return DownloadResult::kNoImage;
  }
  if (!link_) return DownloadResult::kWriteFailed;
  std::uint8_t record[kImageRecordMax];
  std::uint32_t start = 0;
  int pending = 0;
  for (;;) {
    std::uint32_t address = start;
    int length = 0;
    const int r = NextImageRecord(record, address, length);
    if (pending == 0) start = address;
    ++record_counter_;
    if (r == 1) {
      if (start + static_cast<std::uint32_t>(pending) != address || pending > kDownloadBlockThreshold) {
        if (!WritePendingImageBlock(start, pending)) return DownloadResult::kWriteFailed;
        start = address;
        pending = 0;
        Progress(record_counter_);
      }
      std::memcpy(xfer_.data() + pending, record, static_cast<std::size_t>(length));
      pending += length;
    } else if (r == 0) {
      if (pending != 0 && !WritePendingImageBlock(start, pending)) return DownloadResult::kWriteFailed;
      if (observer_ != nullptr) observer_->ProgressToMaximum();
      break;
    } else {
      return DownloadResult::kBadImage;
    }
  }
  if (link_->RunAt(traits.run_address) != 0) return DownloadResult::kRunFailed;
  SwitchToMonitorSpeed();
  // A frame damaged on the way can leave a monitor that answers but is not
  // the image: it must not erase anything.
  if (monitor_check_) {
    const MonitorCheck check = CheckMonitorInRam();
    if (check.kind != MonitorCheck::Kind::kMatch) {
      Notice(MonitorCheckText(check, traits.image));
      return DownloadResult::kCheckFailed;
    }
  }
  monitor_up_ = true;
  return DownloadResult::kDone;
}

bool LoadEngine::BeyondPlainLoad() const {
  return stream_upload_ || packed_upload_ || skip_same_ || GetEraseMode() == EraseMode::kTouched;
}

void LoadEngine::SwitchToMonitorSpeed() {
  const VariantTraits& traits = TraitsOf(active_variant_);
  // A monitor that answers CmdSetBaud at its new speed is never heard by a
  // host still at the old one: a plain load sends it five times and waits
  // 1.2 s for nothing. A load with the touched erase, the stream, the
  // packed stream or skip-same listens at the new speed after each sending
  // instead.
  if (BeyondPlainLoad() && FamilyOf(traits.family).SwitchesBeforeAnswer()) {
    link_->SwitchBaudConfirmed(traits.monitor_baud);
  } else {
    link_->SetTargetBaud(traits.monitor_baud);
  }
  SleepTenths(clock_, kSwitchDelayTenths);
  link_->SetHostBaud(traits.monitor_baud);
}

std::vector<RomSpan> LoadEngine::ImageSpans() {
  SelectMonitorImage();
  std::vector<RomSpan> spans;
  std::uint8_t record[kImageRecordMax];
  std::uint32_t address = 0;
  int length = 0;
  while (NextImageRecord(record, address, length) == 1) {
    if (spans.empty() || spans.back().address + spans.back().bytes.size() != address) spans.push_back({address, {}});
    spans.back().bytes.insert(spans.back().bytes.end(), record, record + length);
  }
  return spans;
}

MonitorCheck LoadEngine::CheckMonitorInRam() {
  MonitorCheck none;
  none.kind = MonitorCheck::Kind::kNoAnswer;
  if (!link_) return none;
  const std::vector<RomSpan> spans = ImageSpans();
  if (spans.empty()) return none;
  return CheckMonitorCode(*link_, spans);
}

MonitorFound LoadEngine::FindRunningMonitor() {
  if (!link_ || !link_->IsOpen() || monitor_up_) return monitor_up_ ? MonitorFound::kOurs : MonitorFound::kNone;
  const VariantTraits& traits = TraitsOf(active_variant_);
  if (link_->ProbeAtBaud(traits.monitor_baud) != traits.monitor_baud) return MonitorFound::kNone;
  const MonitorCheck check = CheckMonitorInRam();
  if (check.kind != MonitorCheck::Kind::kMatch) {
    const std::string why = MonitorCheckText(check, traits.image);
    Notice("something answers at " + std::to_string(traits.monitor_baud) + " baud" + (why.empty() ? "" : ": " + why));
    return MonitorFound::kOther;
  }
  Notice(std::string("monitor image ") + traits.image + " found running at " + std::to_string(traits.monitor_baud) +
         " baud: used as it is, nothing downloaded");
  monitor_up_ = true;
  return MonitorFound::kOurs;
}

// --- erase and restart ----------------------------------------------------------

EraseResult LoadEngine::EraseTargetFlash() {
  if (!monitor_up_ || !link_) return EraseResult::kNoMonitor;
  const VariantTraits& traits = TraitsOf(active_variant_);
  link_->FlushInput();
  EraseWait wait = EraseWaitOf(active_variant_, wait_bounds_);
  const Micros bound = EraseStatusBound(active_variant_, wait_bounds_);
  wait.tick = [this, bound](Micros waited) {
    if (observer_ != nullptr) observer_->Waiting(waited, bound);
  };
  switch (FamilyOf(traits.family).Erase(*link_, *flash_, traits.erase_replies, traits.armed_erase, wait)) {
    case EraseOutcome::kErased: return EraseResult::kOk;
    case EraseOutcome::kNotErased: return EraseResult::kNotDone;
    case EraseOutcome::kSetupNotAcked: return EraseResult::kSetupFailed;
    case EraseOutcome::kEraseNotAcked: return EraseResult::kFlash10Failed;
  }
  return EraseResult::kNotDone;
}

EraseResult LoadEngine::EraseForRom(const LoadedRom& rom) {
  erase_plan_.reset();
  if (GetEraseMode() == EraseMode::kWhole) return EraseTargetFlash();
  if (!monitor_up_ || !link_) return EraseResult::kNoMonitor;
  if (!SectorEraseCommandOf(active_variant_)) {
    Notice("variant " + std::to_string(active_variant_) +
           "'s monitor cannot erase a sector alone: the erase of the touched sectors is refused, nothing was erased");
    return EraseResult::kNotDone;
  }
  link_->FlushInput();
  {
    // The CRC replies come in the monitor's own character format.
    const MonitorCharacterFormat plain(*link_);
    erase_plan_ = PlanTouchedErase(active_variant_, rom.Spans(), skip_same_, *this);
  }
  return EraseSectors(erase_plan_->to_erase, *this, erase_plan_->erased) ? EraseResult::kOk : EraseResult::kNotDone;
}

std::optional<std::uint32_t> LoadEngine::SectorCrc(const FlashRange& sector) {
  std::uint32_t crc = 0;
  if (FlashCrc(*link_, sector.first, sector.last - sector.first + 1, crc) != ReadReply::kData) return std::nullopt;
  return crc;
}

bool LoadEngine::EraseOneSector(const FlashRange& sector) { return EraseSector(sector.first); }

bool LoadEngine::RestartTarget() {
  if (!link_) return false;
  const VariantTraits& traits = TraitsOf(active_variant_);
  FamilyOf(traits.family).Restart(*link_, traits.restart_address);
  // The board runs its firmware now, not the monitor.
  monitor_up_ = false;
  return true;
}

// --- ROM upload ------------------------------------------------------------------

void LoadEngine::NoteRefused(std::uint32_t address, int length) {
  // Extends the last range when the new block begins where it ends: 128 bytes at 0x400000, then
  // 128 at 0x400080, become one range of 256.
  if (!refused_.empty() && refused_.back().address + refused_.back().length == address) {
    refused_.back().length += static_cast<std::uint32_t>(length);
  } else {
    refused_.push_back({address, static_cast<std::uint32_t>(length)});
  }
}

int LoadEngine::SendRomBlock(std::uint32_t address, int length) {
  if (length == 0) return 0;
  const auto refused = [this](std::uint32_t a, int n) { NoteRefused(a, n); };
  // Only -1 stops the upload. Refused blocks arrive through the callback and give 0 here, so
  // UploadRom must look at refused_ afterwards.
  const int r = TraitsOf(active_variant_).flash_write == LinkCommand::kWriteFlashAlt
                    ? link_->WriteFlashAlt(address, length, xfer_.data(), 8, refused)
                    : link_->WriteFlash(address, length, xfer_.data(), 8, refused);
  // A refused block is remembered; the upload goes on and fails at its end.
  return r == -1 ? -1 : 0;
}

UploadResult LoadEngine::UploadRanges(const std::vector<RomSpan>& spans, int records, RangeForm form) {
  UploadTarget& target = *this;
  const VariantTraits& traits = TraitsOf(active_variant_);
  switch (form) {
    case RangeForm::kStream: return UploadStreamedSpans(spans, records, *link_, target, stream_figures_);
    case RangeForm::kPacked:
      return UploadPackedSpans(spans, records, *link_, target, PackedWaitsOf(AnswerWorkOf(active_variant_)),
                               traits.family == CpuFamily::kS1c33, stream_figures_);
    case RangeForm::kBlocks: break;
  }
  return UploadSpansInBlocks(spans, records, target);
}

UploadResult LoadEngine::UploadForms(const LoadedRom& rom, RangeForm form) {
  UploadTarget& target = *this;
  const auto records = static_cast<int>(rom.Image().Records().size());
  if (form != RangeForm::kBlocks) return UploadRanges(rom.Spans(), records, form);
  if (TraitsOf(active_variant_).upload == UploadForm::kWholeImage) {
    // The image is let go after each upload; a second one builds it again.
    if (!rom_image_.Loaded() && !rom_image_.LoadRomImage(rom)) return UploadResult::kCannotOpen;
    return UploadRomImage(rom_image_, target);
  }
  return UploadSrecords(rom.Image(), target);
}

UploadResult LoadEngine::UploadErasedSectors(const LoadedRom& rom, RangeForm form) {
  const std::vector<RomSpan> spans = SpansInSectors(rom.Spans(), erase_plan_->to_erase);
  return UploadRanges(spans, static_cast<int>(rom.Image().Records().size()), form);
}

UploadResult LoadEngine::UploadRom(const LoadedRom& rom) {
  if (!monitor_up_ || !link_) return UploadResult::kNoMonitor;
  refused_.clear();
  recovery_ = {};
  stream_figures_ = {};
  const VariantTraits& traits = TraitsOf(active_variant_);
  const bool packs = packed_upload_ && HasPackedStream(active_variant_) && PackingAvailable();
  const bool streams = !packs && stream_upload_ && traits.family == CpuFamily::kS1c33;
  if (packed_upload_ && !packs) {
    Notice("variant " + std::to_string(active_variant_) + " has no packed upload: the ROM goes " +
           (streams ? "streamed" : "in blocks"));
  }
  if (stream_upload_ && !streams && !packs) {
    Notice("variant " + std::to_string(active_variant_) + " has no streamed upload: the ROM goes in blocks");
  }
  last_packed_ = packs;
  const RangeForm form = packs ? RangeForm::kPacked : streams ? RangeForm::kStream : RangeForm::kBlocks;
  if (traits.upload == UploadForm::kWholeImage && !rom_image_.Loaded()) return UploadResult::kCannotOpen;
  // Sectors that held their part of the ROM already are not written again.
  const bool skipping = erase_plan_ && !erase_plan_->same.empty();
  packing_ = packs;
  packed_written_from_ = bytes_written_;
  packed_extra_from_ = shown_extra_;
  const UploadResult r = skipping ? UploadErasedSectors(rom, form) : UploadForms(rom, form);
  packing_ = false;
  if (r != UploadResult::kDone) return r;
  if (!refused_.empty()) {
    for (const AddressRange& range : refused_) {
      Notice("the monitor refused " + std::to_string(range.length) + " bytes at " + HexAddress(range.address) + "-" +
             HexAddress(range.address + range.length - 1));
    }
    return UploadResult::kRefused;
  }
  if (!stream_figures_.failed.empty()) {
    // Ranges whose stream failed are checked and repaired now, verify or not.
    const VerifyResult v = Repair(rom, stream_figures_.failed, {});
    if (v.kind != VerifyResult::Kind::kMatch) {
      Notice(v.kind == VerifyResult::Kind::kNoAnswer
                 ? "the board stopped answering while the failed streams were checked, at " + HexAddress(v.address)
                 : "the failed streams could not be repaired: the flash at " + HexAddress(v.address) + " does not take the ROM");
      return UploadResult::kWriteFailed;
    }
  }
  if (observer_ != nullptr) observer_->ProgressToMaximum();
  return UploadResult::kDone;
}

// --- repair -----------------------------------------------------------------------

VerifyResult LoadEngine::Repair(const LoadedRom& rom, const std::vector<RomSpan>& check,
                                const VerifyProgress& progress) {
  repair_rom_ = &rom;
  check_progress_ = progress;
  const VerifyResult v = CheckAndRepair(active_variant_, rom.Spans(), check, *this, recovery_);
  repair_rom_ = nullptr;
  check_progress_ = {};
  return v;
}

VerifyResult LoadEngine::Check(const std::vector<RomSpan>& spans) {
  return VerifyFlash(*link_, spans, check_progress_, true, SectorEnds());
}

SectorLast LoadEngine::SectorEnds() const {
  return [variant = active_variant_](std::uint32_t address) { return FlashSectorOf(variant, address).last; };
}

bool LoadEngine::ErasesOneSector() const {
  return HasSectorErase(active_variant_) ||
         (GetEraseMode() == EraseMode::kTouched && SectorEraseCommandOf(active_variant_).has_value());
}

bool LoadEngine::EraseSector(std::uint32_t address) {
  return link_->EraseSector(address, SectorEraseCommandOf(active_variant_).value_or(LinkCommand::kEraseSector)) == 0;
}

bool LoadEngine::WriteSpans(const std::vector<RomSpan>& spans) {
  UploadTarget& target = *this;
  return std::all_of(spans.begin(), spans.end(),
                     [&target](const RomSpan& span) { return UploadSpanBlocks(span, target) == UploadResult::kDone; });
}

bool LoadEngine::EraseAndUploadAgain() {
  // In blocks: a stream that failed once would fail again on the same line.
  return repair_rom_ != nullptr && EraseTargetFlash() == EraseResult::kOk &&
         UploadForms(*repair_rom_, RangeForm::kBlocks) == UploadResult::kDone;
}

LoadRecovery LoadEngine::Recovery() const {
  LoadRecovery r = recovery_;
  r.resent_frames = link_ ? link_->ResentFrames() : 0;
  return r;
}

// --- verify -----------------------------------------------------------------------

VerifyResult LoadEngine::VerifyRom(const LoadedRom& rom, const VerifyProgress& progress) {
  if (!monitor_up_ || !link_) {
    VerifyResult none;
    none.kind = VerifyResult::Kind::kNoAnswer;
    const auto& ranges = rom.Image().Ranges();
    none.address = ranges.empty() ? 0 : ranges.front().first;
    return none;
  }
  return VerifyFlash(*link_, rom.Spans(), progress, false, SectorEnds());
}

VerifyResult LoadEngine::VerifyAndRepairRom(const LoadedRom& rom, const VerifyProgress& progress) {
  if (!monitor_up_ || !link_) return VerifyRom(rom, progress);
  return Repair(rom, rom.Spans(), progress);
}

bool LoadEngine::ReadFlashRange(std::uint32_t address, std::uint32_t count, std::vector<std::uint8_t>& out,
                                const VerifyProgress& progress) {
  // Cleared before the check, so a call that is turned back does not leave an earlier read's bytes
  // in out.
  out.clear();
  if (!monitor_up_ || !link_) return false;
  return ReadFlash(*link_, address, count, out, progress);
}

}  // namespace zz
