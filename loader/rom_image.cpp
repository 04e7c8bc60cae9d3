// SPDX-License-Identifier: GPL-2.0-or-later
#include "loader/rom_image.h"

#include <algorithm>
#include <cstring>

namespace zz {
namespace {

// The one end mark that is moved back.
constexpr std::uint32_t kOddImageEnd = 0x4551C1;
constexpr std::uint32_t kOddImageEndFixed = 0x4551B2;
// The end mark lies this far past a record's address plus its data: 4
// address bytes and the checksum byte of an S3 count.
constexpr std::uint32_t kEndMarkSlack = 5;
constexpr std::uint8_t kErased = 0xFF;

}  // namespace

void WholeImageEndMark::Add(std::uint32_t address, std::size_t length) {
  if (address < end_) return;
  end_ = address + static_cast<std::uint32_t>(length) + kEndMarkSlack;
  if (end_ == kOddImageEnd) end_ = kOddImageEndFixed;
}

bool RomImage::LoadRomImage(const LoadedRom& rom) {
  image_end_ = 0;
  data_end_ = 0;
  block_cursor_ = kRomBase;
  ReleaseRomImage();
  std::vector<std::uint8_t> image(kRomSize, kErased);
  for (const SrecRecord& r : rom.Image().Records()) {
    const auto data = rom.Image().Data(r);
    const auto length = static_cast<std::uint32_t>(data.size());
    if (r.address < kRomBase || r.address - kRomBase + length > kRomSize) return false;
    std::copy(data.begin(), data.end(), image.begin() + (r.address - kRomBase));
    if (length > 0) data_end_ = std::max(data_end_, r.address + length);
  }
  image_end_ = rom.WholeImageEnd();
  rom_image_ = std::move(image);
  return true;
}

void RomImage::ReleaseRomImage() { std::vector<std::uint8_t>().swap(rom_image_); }

std::uint32_t RomImage::RomBlockLimit() const {
  // Up to the end mark or the true last data byte, whichever is higher, and
  // never past the image.
  const std::uint32_t last_data = data_end_ > 0 ? data_end_ - 1 : 0;
  return std::min(std::max(image_end_, last_data), kRomBase + kRomSize - 1);
}

int RomImage::RomBlockCount() const {
  if (image_end_ < kRomBase) return 0;
  return static_cast<int>((RomBlockLimit() - kRomBase) / kRomBlock + 1);
}

bool RomImage::NextRomBlock(std::uint32_t& address, std::uint8_t* buffer) {
  if (!Loaded() || image_end_ < kRomBase || block_cursor_ > RomBlockLimit()) return false;
  std::memcpy(buffer, rom_image_.data() + (block_cursor_ - kRomBase), kRomBlock);
  address = block_cursor_;
  block_cursor_ += kRomBlock;
  return true;
}

UploadResult UploadRomImage(RomImage& image, UploadTarget& target) {
  if (!image.Loaded()) return UploadResult::kCannotOpen;  // the ROM did not fit the window
  std::uint32_t address = 0;
  int blocks = 0;
  UploadResult result = UploadResult::kDone;
  while (image.NextRomBlock(address, target.XferBuffer())) {
    if (target.SendRomBlock(address, RomImage::kRomBlock) != 0) {
      result = UploadResult::kWriteFailed;
      break;
    }
    ++blocks;
    target.BlinkUploadLamp();
    target.Progress(blocks);
  }
  image.ReleaseRomImage();
  return result;
}

}  // namespace zz
