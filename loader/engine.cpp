// SPDX-License-Identifier: GPL-2.0-or-later
#include "loader/engine.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "link/target_family.h"
#include "link/port/timer.h"
#include "loader/variants.h"
#include "srec/record.h"

namespace zz {
namespace {

constexpr std::uint32_t kConnectProbeBaud = 9600;
constexpr std::uint32_t kRunningMonitorBaud = 38400;
constexpr int kSwitchDelayTenths = 10;
constexpr int kImageRecordMax = 128;
constexpr int kProgressEvery = 100;
constexpr int kMaxPending = 255;  // the pending length of a block is 8 bits wide
// The end-mark adjustment of the whole-image form.
constexpr std::uint32_t kOddImageEnd = 0x4551C1;
constexpr std::uint32_t kOddImageEndFixed = 0x4551B2;
// ImageEnd lies this far past a record's address plus its data: 4 address
// bytes and the checksum byte of an S3 count.
constexpr std::uint32_t kEndMarkSlack = 5;

}  // namespace

LoadEngine::LoadEngine(Clock& clock, PortMap map, ImageLookup images)
    : clock_(clock), port_(clock_, std::move(map)), images_(std::move(images)), xfer_(kXferBufferSize) {}

LoadEngine::~LoadEngine() {
  flash_.reset();
  link_.reset();
}

void LoadEngine::SetPortIndex(int index) {
  if (index >= 0 && index < kPortCount) port_name_ = PortNames[static_cast<std::size_t>(index)];
}

void LoadEngine::Progress(int position) {
  if (observer_ != nullptr) observer_->ProgressPosition(position);
}

// --- profiles ---------------------------------------------------------------

void LoadEngine::ResetLoadState(int target_variant) {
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
  link_ = std::make_unique<MarlixIO>(port_, port_name_, profile_.RegBase, profile_.ScratchAddr);
  flash_ = std::make_unique<FlashMemT>(link_.get());
  if (!link_->IsOpen() && observer_ != nullptr) {
    observer_->Notice("cannot open " + port_name_ + ": " + port_.LastError());
  }

  const TargetFamily& family = FamilyOf(traits.family);
  if (!family.Wake(*link_, traits.wake, link_baud_) && link_->ProbeAtBaud(kConnectProbeBaud) != kConnectProbeBaud) {
    return ConnectResult::kNoAnswer;
  }
  if (!family.SetsUpRegisters()) return ConnectResult::kAnswered;
  if (link_->ProbeAtBaud(kConnectProbeBaud) == kConnectProbeBaud) {
    if (!monitor_up_) ApplyVariantProfile(*link_, profile_, active_variant_);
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
  const auto text = images_ ? images_(TraitsOf(active_variant_).image) : std::nullopt;
  image_text_ = text.value_or(std::string_view());
  image_cursor_ = 0;
}

int LoadEngine::NextImageRecord(std::uint8_t* data, std::uint32_t& address, int& length) {
  for (;;) {
    SrecDecoded record;
    if (DecodeSrecAt(image_text_, image_cursor_, record)) return -1;  // malformed, or past the end
    if (record.type == 3) {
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
    if (observer_ != nullptr) {
      observer_->Notice(std::string("monitor image ") + traits.image + " for variant " +
                        std::to_string(active_variant_) + " is not built into this program yet");
    }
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
  link_->SetTargetBaud(traits.monitor_baud);
  SleepTenths(clock_, kSwitchDelayTenths);
  link_->SetHostBaud(traits.monitor_baud);
  monitor_up_ = true;
  return DownloadResult::kDone;
}

// --- erase and restart ----------------------------------------------------------

EraseResult LoadEngine::EraseTargetFlash() {
  if (!monitor_up_ || !link_) return EraseResult::kNoMonitor;
  const VariantTraits& traits = TraitsOf(active_variant_);
  link_->FlushInput();
  switch (FamilyOf(traits.family).Erase(*link_, *flash_, traits.erase_replies, traits.armed_erase)) {
    case EraseOutcome::kErased: return EraseResult::kOk;
    case EraseOutcome::kNotErased: return EraseResult::kNotDone;
    case EraseOutcome::kSetupNotAcked: return EraseResult::kSetupFailed;
    case EraseOutcome::kEraseNotAcked: return EraseResult::kFlash10Failed;
  }
  return EraseResult::kNotDone;
}

bool LoadEngine::RestartTarget() {
  if (!link_) return false;
  const VariantTraits& traits = TraitsOf(active_variant_);
  FamilyOf(traits.family).Restart(*link_, traits.restart_address);
  return true;
}

// --- ROM upload ------------------------------------------------------------------

void LoadEngine::NoteRefused(std::uint32_t address, int length) {
  if (!refused_.empty() && refused_.back().address + refused_.back().length == address) {
    refused_.back().length += static_cast<std::uint32_t>(length);
  } else {
    refused_.push_back({address, static_cast<std::uint32_t>(length)});
  }
}

int LoadEngine::SendRomBlock(std::uint32_t address, int length) {
  if (length == 0) return 0;
  const auto refused = [this](std::uint32_t a, int n) { NoteRefused(a, n); };
  const int r = TraitsOf(active_variant_).flash_write == LinkCommand::kWriteFlashAlt
                    ? link_->WriteFlashAlt(address, length, xfer_.data(), 8, refused)
                    : link_->WriteFlash(address, length, xfer_.data(), 8, refused);
  // A refused block is remembered; the upload goes on and fails at its end.
  return r == -1 ? -1 : 0;
}

UploadResult LoadEngine::UploadRom(const LoadedRom& rom) {
  if (!monitor_up_ || !link_) return UploadResult::kNoMonitor;
  record_counter_ = 0;
  refused_.clear();
  const VariantTraits& traits = TraitsOf(active_variant_);
  const bool streams = stream_upload_ && traits.family == CpuFamily::kS1c33;
  if (stream_upload_ && !streams && observer_ != nullptr) {
    observer_->Notice("variant " + std::to_string(active_variant_) +
                      " has no streamed upload: the ROM goes in blocks");
  }
  const UploadResult r = streams                                   ? UploadStreamed(rom)
                         : traits.upload == UploadForm::kWholeImage ? UploadWholeImage()
                                                                    : UploadSrecords(rom);
  if (r != UploadResult::kDone) return r;
  if (!refused_.empty()) {
    if (observer_ != nullptr) {
      for (const AddressRange& range : refused_) {
        observer_->Notice("the monitor refused " + std::to_string(range.length) + " bytes at " + HexAddress(range.address) +
                          "-" + HexAddress(range.address + range.length - 1));
      }
    }
    return UploadResult::kRefused;
  }
  if (observer_ != nullptr) observer_->ProgressToMaximum();
  return UploadResult::kDone;
}

UploadResult LoadEngine::UploadWholeImage() {
  if (!rom_image_) return UploadResult::kCannotOpen;  // LoadRomImage could not read the file
  std::uint32_t address = 0;
  UploadResult result = UploadResult::kDone;
  while (NextRomBlock(address, xfer_.data())) {
    if (SendRomBlock(address, kRomBlock) != 0) {
      result = UploadResult::kWriteFailed;
      break;
    }
    ++record_counter_;
    if (observer_ != nullptr) observer_->BlinkUploadLamp();
    Progress(record_counter_);
  }
  ReleaseRomImage();
  return result;
}

UploadResult LoadEngine::UploadSrecords(const LoadedRom& rom) {
  const auto blink = [this] {
    if (observer_ != nullptr) observer_->BlinkUploadLamp();
  };
  const SrecImage& image = rom.Image();
  const std::vector<SrecRecord>& records = image.Records();
  std::size_t next_record = 0;
  // The next data record into `into`; false at the end of the data.
  const auto read = [&](std::uint32_t& address, int& length, std::uint8_t* into) {
    if (next_record == records.size()) return false;
    const SrecRecord& r = records[next_record++];
    const auto data = image.Data(r);
    std::memcpy(into, data.data(), data.size());
    address = r.address;
    length = static_cast<int>(data.size());
    return true;
  };
  std::uint32_t address = 0;
  int length = 0;
  for (;;) {
    // R1: start a block.
    if (!read(address, length, xfer_.data())) break;
    ++record_counter_;
    std::uint32_t start = address;
    int pending = length;
    std::uint32_t next = address + static_cast<std::uint32_t>(length);
    for (;;) {
      // R2: extend it.
      std::uint8_t* tail = xfer_.data() + pending;
      if (!read(address, length, tail)) {
        if (SendRomBlock(start, pending) != 0) return UploadResult::kWriteFailed;
        return UploadResult::kDone;
      }
      // R3: a gap, or a record the 8-bit pending length cannot take, sends
      // the pending block first.
      ++record_counter_;
      if (address != next || pending + length > kMaxPending) {
        if (SendRomBlock(start, pending) != 0) return UploadResult::kWriteFailed;
        std::memmove(xfer_.data(), tail, static_cast<std::size_t>(length));
        start = next = address;
        pending = 0;
        blink();
      }
      // R4.
      pending += length;
      next += static_cast<std::uint32_t>(length);
      if (pending > kUploadBlockThreshold) {
        if (SendRomBlock(start, pending) != 0) return UploadResult::kWriteFailed;
        blink();
        break;
      }
      if ((record_counter_ + 1) % kProgressEvery == 0) Progress(record_counter_);
    }
  }
  return UploadResult::kDone;
}

UploadResult LoadEngine::SendSpanBlocks(const RomSpan& span) {
  const auto block = static_cast<std::size_t>(kUploadBlockThreshold + 4);
  for (std::size_t at = 0; at < span.bytes.size(); at += block) {
    const std::size_t n = std::min(block, span.bytes.size() - at);
    std::memcpy(xfer_.data(), span.bytes.data() + at, n);
    if (SendRomBlock(span.address + static_cast<std::uint32_t>(at), static_cast<int>(n)) != 0) {
      return UploadResult::kWriteFailed;
    }
    if (observer_ != nullptr) observer_->BlinkUploadLamp();
  }
  return UploadResult::kDone;
}

UploadResult LoadEngine::UploadStreamed(const LoadedRom& rom) {
  stream_figures_ = {};
  const std::vector<RomSpan> spans = rom.Spans();
  std::uint64_t total = 0;
  for (const RomSpan& s : spans) total += s.bytes.size();
  // The bar counts records, as in the block upload: here in proportion to
  // the bytes on the wire.
  const auto records = static_cast<std::uint64_t>(rom.Image().Records().size());
  std::uint64_t done = 0;
  const auto moved = [&](std::uint64_t bytes) {
    if (total > 0) record_counter_ = static_cast<int>(records * bytes / total);
    Progress(record_counter_);
  };
  for (const RomSpan& span : spans) {
    const RomSpan words = PadToWords(span);
    const std::uint32_t last = span.address + static_cast<std::uint32_t>(span.bytes.size()) - 1;
    StreamAnswers answers;
    const StreamOutcome o = StreamRange(
        *link_, words, [&](std::uint32_t sent) { moved(done + std::min<std::uint64_t>(sent, span.bytes.size())); },
        &answers);
    if (stream_figures_.first_answer < 0) stream_figures_.first_answer = answers.header;
    if (o == StreamOutcome::kRefused) {
      // An older monitor: this range goes in blocks.
      ++stream_figures_.fallbacks;
      if (observer_ != nullptr) {
        observer_->Notice("the monitor refused to stream " + HexAddress(span.address) + "-" + HexAddress(last) +
                          ": sent in blocks");
      }
      if (SendSpanBlocks(span) != UploadResult::kDone) return UploadResult::kWriteFailed;
    } else if (o != StreamOutcome::kDone) {
      if (observer_ != nullptr) {
        std::string cause = StreamDiagText(answers.diag);
        if (!cause.empty()) cause = " (" + cause + ")";
        observer_->Notice("streamed upload of " + HexAddress(span.address) + "-" + HexAddress(last) +
                          " failed: " + StreamOutcomeText(o) + cause);
      }
      return UploadResult::kWriteFailed;
    } else {
      ++stream_figures_.ranges;
      stream_figures_.bytes += words.bytes.size();
      stream_figures_.last_answer = answers.end;
      if (observer_ != nullptr) observer_->BlinkUploadLamp();
    }
    done += span.bytes.size();
    moved(done);
  }
  return UploadResult::kDone;
}

bool LoadEngine::LoadRomImage(const LoadedRom& rom) {
  image_end_ = 0;
  data_end_ = 0;
  block_cursor_ = kRomBase;
  rom_image_.reset();
  auto image = std::make_unique<std::uint8_t[]>(kRomSize);
  std::fill_n(image.get(), kRomSize, std::uint8_t{0xFF});
  for (const SrecRecord& r : rom.Image().Records()) {
    const auto data = rom.Image().Data(r);
    const auto length = static_cast<std::uint32_t>(data.size());
    if (r.address < kRomBase || r.address - kRomBase + length > kRomSize) return false;
    if (r.address >= image_end_) {
      image_end_ = r.address + length + kEndMarkSlack;
      if (image_end_ == kOddImageEnd) image_end_ = kOddImageEndFixed;
    }
    std::memcpy(image.get() + (r.address - kRomBase), data.data(), data.size());
    if (length > 0) data_end_ = std::max(data_end_, r.address + length);
  }
  rom_image_ = std::move(image);
  return true;
}

VerifyResult LoadEngine::VerifyRom(const LoadedRom& rom, const VerifyProgress& progress) {
  if (!monitor_up_ || !link_) {
    VerifyResult none;
    none.kind = VerifyResult::Kind::kNoAnswer;
    const auto& ranges = rom.Image().Ranges();
    none.address = ranges.empty() ? 0 : ranges.front().first;
    return none;
  }
  return VerifyFlash(*link_, rom.Spans(), progress);
}

bool LoadEngine::ReadFlashRange(std::uint32_t address, std::uint32_t count, std::vector<std::uint8_t>& out,
                                const VerifyProgress& progress) {
  out.clear();
  if (!monitor_up_ || !link_) return false;
  return ReadFlash(*link_, address, count, out, progress);
}

std::uint32_t LoadEngine::RomBlockLimit() const {
  // Up to the end mark or the true last data byte, whichever is higher, and
  // never past the image.
  const std::uint32_t last_data = data_end_ > 0 ? data_end_ - 1 : 0;
  return std::min(std::max(image_end_, last_data), kRomBase + kRomSize - 1);
}

int LoadEngine::RomBlockCount() const {
  if (image_end_ < kRomBase) return 0;
  return static_cast<int>((RomBlockLimit() - kRomBase) / kRomBlock + 1);
}

bool LoadEngine::NextRomBlock(std::uint32_t& address, std::uint8_t* buffer) {
  if (!rom_image_ || image_end_ < kRomBase || block_cursor_ > RomBlockLimit()) return false;
  std::memcpy(buffer, rom_image_.get() + (block_cursor_ - kRomBase), kRomBlock);
  address = block_cursor_;
  block_cursor_ += kRomBlock;
  return true;
}

}  // namespace zz
