#include "loader/engine.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "link/timer.h"
#include "link/wakeup.h"
#include "srec/sxfile.h"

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

std::string Hex(std::uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%06X", v);
  return buf;
}

}  // namespace

LoadEngine::LoadEngine(Clock& clock, PortMap map, ImageLookup images)
    : clock_(clock), port_(clock, std::move(map)), images_(std::move(images)), xfer_(kXferBufferSize) {}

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

int LoadEngine::ConnectTarget() {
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

  if (!WakeBootLoader(*link_, traits.wake, link_baud_) &&
      link_->ProbeAtBaud(kConnectProbeBaud) != kConnectProbeBaud) {
    return kConnectNoAnswer;
  }
  if (!traits.register_init) return kConnectAnswered;
  if (link_->ProbeAtBaud(kConnectProbeBaud) == kConnectProbeBaud) {
    if (!monitor_up_) ApplyVariantProfile(*link_, profile_, active_variant_);
    return kConnectAnswered;
  }
  link_->SetHostBaud(kRunningMonitorBaud);
  if (link_->ProbeAtBaud(link_baud_) == kRunningMonitorBaud) {
    monitor_up_ = true;
    return kConnectMonitorRunning;
  }
  return kConnectLostAfterWake;
}

void LoadEngine::SelectMonitorImage() {
  const auto text = images_ ? images_(TraitsOf(active_variant_).image) : std::nullopt;
  image_text_ = text.value_or(std::string_view());
  image_cursor_ = 0;
}

int LoadEngine::NextImageRecord(std::uint8_t* data, std::uint32_t& address, int& length) {
  // Characters past the end read as NUL, which is no record.
  const auto at = [this](std::size_t i) { return i < image_text_.size() ? image_text_[i] : '\0'; };
  const auto pair = [&](std::size_t i) {
    const char two[2] = {at(i), at(i + 1)};
    return HexPair(two);
  };
  for (;;) {
    if (at(image_cursor_) != 'S') return -1;
    const char type = at(image_cursor_ + 1);
    const int count = pair(image_cursor_ + 2);
    const std::size_t record_end = image_cursor_ + 4 + 2 * static_cast<std::size_t>(count);
    if (record_end > image_text_.size()) return -1;  // cut off: malformed
    if (type == '3') {
      const int n = count > 5 ? count - 5 : 0;
      if (n > kImageRecordMax) return -1;
      char addr[8];
      for (int i = 0; i < 8; ++i) addr[i] = at(image_cursor_ + 4 + static_cast<std::size_t>(i));
      address = Hex8ToU32(addr);
      for (int i = 0; i < n; ++i) data[i] = pair(image_cursor_ + 12 + 2 * static_cast<std::size_t>(i));
      length = n;
      image_cursor_ = record_end;
      return 1;
    }
    if (type == '5' || type == '7') {
      image_cursor_ = record_end;
      return 0;
    }
    image_cursor_ = record_end;  // any other type: skipped by its count
  }
}

int LoadEngine::WritePendingImageBlock(std::uint32_t start, int length) {
  // A refused block is a failed download: the monitor would run incomplete.
  return link_->WriteMem(start, length, xfer_.data(), 8) == 0 ? 0 : kDownloadWriteFailed;
}

int LoadEngine::DownloadMonitor() {
  if (monitor_up_) return kDownloadAlreadyUp;
  const VariantTraits& traits = TraitsOf(active_variant_);
  record_counter_ = 0;
  SelectMonitorImage();
  if (image_text_.empty()) {
    if (observer_ != nullptr) {
      observer_->Notice(std::string("monitor image ") + traits.image + " for variant " +
                        std::to_string(active_variant_) + " is not built into this program yet");
    }
    return kDownloadNoImage;
  }
  if (!link_) return kDownloadWriteFailed;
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
        if (WritePendingImageBlock(start, pending) != 0) return kDownloadWriteFailed;
        start = address;
        pending = 0;
        Progress(record_counter_);
      }
      std::memcpy(xfer_.data() + pending, record, static_cast<std::size_t>(length));
      pending += length;
    } else if (r == 0) {
      if (pending != 0 && WritePendingImageBlock(start, pending) != 0) return kDownloadWriteFailed;
      if (observer_ != nullptr) observer_->ProgressToMaximum();
      break;
    } else {
      return kDownloadBadImage;
    }
  }
  if (link_->RunAt(traits.run_address) != 0) return kDownloadRunFailed;
  link_->SetTargetBaud(traits.monitor_baud);
  SleepTenths(clock_, kSwitchDelayTenths);
  link_->SetHostBaud(traits.monitor_baud);
  monitor_up_ = true;
  return kDownloadDone;
}

// --- erase and restart ----------------------------------------------------------

int LoadEngine::EraseTargetFlash() {
  if (!monitor_up_ || !link_) return kEraseNoMonitor;
  const VariantTraits& traits = TraitsOf(active_variant_);
  link_->FlushInput();
  if (traits.armed_erase) {
    if (link_->EraseSetup() < 0) return kEraseSetupFailed;
    if (link_->EraseFlash10() < 0) return kEraseFlash10Failed;
    return kEraseOk;
  }
  return flash_->EraseFlash(traits.erase_replies) == kEraseDone ? kEraseOk : kEraseNotDone;
}

bool LoadEngine::RestartTarget() {
  if (!link_) return false;
  link_->RunAt(TraitsOf(active_variant_).restart_address);
  return true;
}

// --- ROM upload ------------------------------------------------------------------

RomCheck LoadEngine::CheckRomFile(const std::string& name) const {
  RomCheck check;
  SXFILE_T file(name, std::ios::in);
  if (file.StreamFailed() != 0) {
    check.message = name + ": cannot be opened";
    return check;
  }
  const bool whole_image = TraitsOf(active_variant_).upload == UploadForm::kWholeImage;
  std::uint32_t address = 0;
  int length = 0;
  std::uint8_t data[kMaxRecordData];
  while (file.ReadRecord(address, length, data) == 0) {
    ++check.data_records;
    if (whole_image && length > 0 &&
        (address < kRomBase || address - kRomBase + static_cast<std::uint32_t>(length) > kRomSize)) {
      check.message = name + " line " + std::to_string(file.LineNumber()) + ": record at " + Hex(address) +
                      " lies outside the flash image " + Hex(kRomBase) + "-" + Hex(kRomBase + kRomSize - 1);
      return check;
    }
  }
  if (file.Failed()) {
    check.message = name + " line " + std::to_string(file.ErrorLine()) + ": " + SrecErrorText(file.Error());
    return check;
  }
  if (check.data_records == 0) {
    check.message = name + ": no data record";
    return check;
  }
  check.ok = true;
  return check;
}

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

int LoadEngine::UploadRomFile(const std::string& name) {
  if (!monitor_up_ || !link_) return kUploadNoMonitor;
  record_counter_ = 0;
  refused_.clear();
  const int r = TraitsOf(active_variant_).upload == UploadForm::kWholeImage ? UploadWholeImage() : UploadSrecords(name);
  if (r != 0) return r;
  if (!refused_.empty()) {
    if (observer_ != nullptr) {
      for (const AddressRange& range : refused_) {
        observer_->Notice("the monitor refused " + std::to_string(range.length) + " bytes at " + Hex(range.address) +
                          "-" + Hex(range.address + range.length - 1));
      }
    }
    return kUploadRefused;
  }
  if (observer_ != nullptr) {
    observer_->ProgressToMaximum();
    observer_->EnableRestart();
  }
  return kUploadDone;
}

int LoadEngine::UploadWholeImage() {
  if (!rom_image_) return kUploadCannotOpen;  // LoadRomImage could not read the file
  std::uint32_t address = 0;
  int result = 0;
  while (NextRomBlock(address, xfer_.data())) {
    if (SendRomBlock(address, kRomBlock) != 0) {
      result = kUploadWriteFailed;
      break;
    }
    ++record_counter_;
    if (observer_ != nullptr) observer_->BlinkUploadLamp();
    Progress(record_counter_);
  }
  ReleaseRomImage();
  return result;
}

int LoadEngine::UploadSrecords(const std::string& name) {
  auto file = std::make_unique<SXFILE_T>(name, std::ios::in);
  if (file->StreamFailed() != 0) return kUploadCannotOpen;
  const auto blink = [this] {
    if (observer_ != nullptr) observer_->BlinkUploadLamp();
  };
  const auto damaged = [&]() {
    if (observer_ != nullptr) {
      observer_->Notice(name + " line " + std::to_string(file->ErrorLine()) + ": " + SrecErrorText(file->Error()));
    }
    return kUploadDamagedFile;
  };
  std::uint32_t address = 0;
  int length = 0;
  for (;;) {
    // R1: start a block.
    if (file->ReadRecord(address, length, xfer_.data()) != 0) break;
    ++record_counter_;
    std::uint32_t start = address;
    int pending = length;
    std::uint32_t next = address + static_cast<std::uint32_t>(length);
    for (;;) {
      // R2: extend it.
      std::uint8_t* tail = xfer_.data() + pending;
      if (file->ReadRecord(address, length, tail) != 0) {
        if (file->Failed()) return damaged();
        if (SendRomBlock(start, pending) != 0) return kUploadWriteFailed;
        return 0;
      }
      // R3: a gap, or a record the 8-bit pending length cannot take, sends
      // the pending block first.
      ++record_counter_;
      if (address != next || pending + length > kMaxPending) {
        if (SendRomBlock(start, pending) != 0) return kUploadWriteFailed;
        std::memmove(xfer_.data(), tail, static_cast<std::size_t>(length));
        start = next = address;
        pending = 0;
        blink();
      }
      // R4.
      pending += length;
      next += static_cast<std::uint32_t>(length);
      if (pending > kUploadBlockThreshold) {
        if (SendRomBlock(start, pending) != 0) return kUploadWriteFailed;
        blink();
        break;
      }
      if ((record_counter_ + 1) % kProgressEvery == 0) Progress(record_counter_);
    }
  }
  if (file->Failed()) return damaged();
  return 0;
}

bool LoadEngine::LoadRomImage(const std::string& name) {
  image_end_ = 0;
  data_end_ = 0;
  block_cursor_ = kRomBase;
  rom_image_.reset();
  SXFILE_T file(name, std::ios::in);
  if (file.StreamFailed() != 0) return false;
  auto image = std::make_unique<std::uint8_t[]>(kRomSize);
  std::fill_n(image.get(), kRomSize, std::uint8_t{0xFF});
  std::uint32_t address = 0;
  int length = 0;
  std::uint8_t data[kMaxRecordData];
  while (file.ReadRecord(address, length, data) == 0) {
    if (address < kRomBase || address - kRomBase + static_cast<std::uint32_t>(length) > kRomSize) return false;
    if (address >= image_end_) {
      image_end_ = address + static_cast<std::uint32_t>(length) + kEndMarkSlack;
      if (image_end_ == kOddImageEnd) image_end_ = kOddImageEndFixed;
    }
    std::memcpy(image.get() + (address - kRomBase), data, static_cast<std::size_t>(length));
    if (length > 0) data_end_ = std::max(data_end_, address + static_cast<std::uint32_t>(length));
  }
  if (file.Failed()) return false;
  rom_image_ = std::move(image);
  return true;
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

int CountLines(const std::string& name) {
  if (name.empty()) return 0;
  std::FILE* f = std::fopen(name.c_str(), "r");
  if (f == nullptr) return 0;
  char line[256];
  int n = 0;
  while (std::fgets(line, sizeof line, f) != nullptr) ++n;
  std::fclose(f);
  return n;
}

}  // namespace zz
