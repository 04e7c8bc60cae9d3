// SPDX-License-Identifier: GPL-2.0-or-later
// Variant 8's whole-image form of a ROM: its monitor programs exactly 128
// bytes a write, so the ROM goes up as the flash window 0x400000-0x47FFFF
// in one 512 KB image (0xFF where no record is), in 128-byte blocks from the
// window's start up to the image's end mark.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "loader/rom_file.h"
#include "loader/upload_target.h"

namespace zz {

// The end mark of the image: 5 bytes past the data of the last record, in
// file order, that begins at or past the mark so far (one odd value moved
// back).
class WholeImageEndMark {
 public:
  void Add(std::uint32_t address, std::size_t length);
  std::uint32_t Value() const { return end_; }

 private:
  std::uint32_t end_ = 0;
};

class RomImage {
 public:
  static constexpr std::uint32_t kRomBase = 0x400000;
  static constexpr std::uint32_t kRomSize = 0x80000;
  static constexpr int kRomBlock = 128;

  // The image of `rom`; false (and no image) when a record lies outside the
  // window.
  bool LoadRomImage(const LoadedRom& rom);
  // The blocks NextRomBlock delivers (0 without an image).
  int RomBlockCount() const;
  // The next block's 128 bytes into `buffer`, its address into `address`;
  // false after the last one.
  bool NextRomBlock(std::uint32_t& address, std::uint8_t* buffer);
  // Frees the image; a second call does nothing.
  void ReleaseRomImage();
  bool Loaded() const { return !rom_image_.empty(); }
  // The end mark (WholeImageEndMark over the file's records).
  std::uint32_t ImageEnd() const { return image_end_; }

 private:
  // The last address (inclusive) NextRomBlock delivers up to.
  std::uint32_t RomBlockLimit() const;

  std::vector<std::uint8_t> rom_image_;
  std::uint32_t image_end_ = 0;
  std::uint32_t data_end_ = 0;  // one past the last data byte read into the image
  std::uint32_t block_cursor_ = kRomBase;
};

// Sends every block of `image` in turn and releases it: kDone, kCannotOpen
// without an image, kWriteFailed at the first block whose write failed.
UploadResult UploadRomImage(RomImage& image, UploadTarget& target);

}  // namespace zz
