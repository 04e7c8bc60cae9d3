// SPDX-License-Identifier: GPL-2.0-or-later
#include "loader/srec_upload.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace zz {
namespace {

constexpr int kProgressEvery = 100;  // records
constexpr int kMaxPending = 255;     // the pending length of a block is 8 bits wide
// A span's blocks: the threshold and one 4-byte word more.
constexpr std::size_t kSpanBlock = kUploadBlockThreshold + 4;

}  // namespace

UploadResult UploadSrecords(const SrecImage& image, UploadTarget& target) {
  std::uint8_t* const xfer = target.XferBuffer();
  const std::vector<SrecRecord>& records = image.Records();
  std::size_t next_record = 0;
  int record_counter = 0;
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
    // A new block begins with the next record.
    if (!read(address, length, xfer)) break;
    ++record_counter;
    std::uint32_t start = address;
    int pending = length;
    std::uint32_t next = address + static_cast<std::uint32_t>(length);
    for (;;) {
      // The next record goes in behind the pending bytes; at the end of the
      // data the pending block goes out.
      std::uint8_t* tail = xfer + pending;
      if (!read(address, length, tail)) {
        if (target.SendRomBlock(start, pending) != 0) return UploadResult::kWriteFailed;
        return UploadResult::kDone;
      }
      // A gap, or a record the 8-bit pending length cannot take, sends the
      // pending block first; the record starts the next one.
      ++record_counter;
      if (address != next || pending + length > kMaxPending) {
        if (target.SendRomBlock(start, pending) != 0) return UploadResult::kWriteFailed;
        std::memmove(xfer, tail, static_cast<std::size_t>(length));
        start = next = address;
        pending = 0;
        target.BlinkUploadLamp();
      }
      // The record joins the block; past the threshold the block goes out.
      pending += length;
      next += static_cast<std::uint32_t>(length);
      if (pending > kUploadBlockThreshold) {
        if (target.SendRomBlock(start, pending) != 0) return UploadResult::kWriteFailed;
        target.BlinkUploadLamp();
        break;
      }
      if ((record_counter + 1) % kProgressEvery == 0) target.Progress(record_counter);
    }
  }
  return UploadResult::kDone;
}

UploadResult UploadSpanBlocks(const RomSpan& span, UploadTarget& target) {
  for (std::size_t at = 0; at < span.bytes.size(); at += kSpanBlock) {
    const std::size_t n = std::min(kSpanBlock, span.bytes.size() - at);
    std::memcpy(target.XferBuffer(), span.bytes.data() + at, n);
    if (target.SendRomBlock(span.address + static_cast<std::uint32_t>(at), static_cast<int>(n)) != 0) {
      return UploadResult::kWriteFailed;
    }
    target.BlinkUploadLamp();
  }
  return UploadResult::kDone;
}

UploadResult UploadSpansInBlocks(const std::vector<RomSpan>& spans, int records, UploadTarget& target) {
  std::uint64_t total = 0;
  for (const RomSpan& s : spans) total += s.bytes.size();
  std::uint64_t done = 0;
  for (const RomSpan& span : spans) {
    if (UploadSpanBlocks(span, target) != UploadResult::kDone) return UploadResult::kWriteFailed;
    done += span.bytes.size();
    target.Progress(static_cast<int>(static_cast<std::uint64_t>(records) * done / total));
  }
  return UploadResult::kDone;
}

}  // namespace zz
