// SPDX-License-Identifier: GPL-2.0-or-later
// What an upload form sends a ROM through: the transfer buffer it collects a
// block in, the block write with the variant's flash command, and the
// operator's lamp, bar and notes. The engine is the target; the forms (the
// S-record blocks, variant 8's whole image, the stream) use nothing else of
// it.
#pragma once

#include <cstdint>
#include <string>

namespace zz {

// How an upload ended; the values are the small signed codes the upload has
// always returned.
enum class UploadResult : int {
  kDone = 0,
  kNoMonitor = 1,
  kWriteFailed = -1,
  kRefused = -2,       // the monitor refused some blocks (the rest was sent)
  kCannotOpen = -151,  // the whole image could not be built (no ROM, or outside the image)
};

class UploadTarget {
 public:
  virtual ~UploadTarget() = default;
  // XferBuffer: the bytes of the next block are collected here.
  virtual std::uint8_t* XferBuffer() = 0;
  // `length` bytes (0 to 255) of XferBuffer to the flash at `address`: 0, or
  // -1 when the write failed. A block the monitor refused is remembered and
  // the upload goes on; it fails at its end.
  virtual int SendRomBlock(std::uint32_t address, int length) = 0;
  virtual void BlinkUploadLamp() = 0;
  // The progress position: the records (or blocks) handled so far.
  virtual void Progress(int records) = 0;
  // A line of detail for the operator.
  virtual void Notice(const std::string& text) = 0;
  // The ROM bytes a range-by-range upload has moved so far (a packed
  // stream's bar and rate count them, not its bytes on the wire).
  virtual void RomBytesMoved(std::uint64_t bytes) { (void)bytes; }
};

}  // namespace zz
