// SPDX-License-Identifier: GPL-2.0-or-later
#include "loader/verify.h"

#include <algorithm>
#include <functional>
#include <optional>

#include "link/memory_reads.h"
#include "srec/crc32.h"

namespace zz {

MonitorCharacterFormat::MonitorCharacterFormat(MarlixIO& link) : link_(link) {
  link_.GetSettings(saved_);
  LineSettings plain = saved_;
  plain.parity = Parity::kNone;
  plain.stopBits = StopBits::kOne;
  plain.dataBits = 8;
  changed_ = !(plain == saved_);
  if (changed_) link_.ApplySettings(plain);
}

MonitorCharacterFormat::~MonitorCharacterFormat() {
  if (changed_) link_.ApplySettings(saved_);
}

namespace {

// Reads `count` bytes from `address`, CmdReadMem frame by frame, handing
// each frame's bytes and address to `each`, which may end the read (false).
// Returns the address the board stopped answering at, or nullopt.
using FrameVisitor = std::function<bool(std::uint32_t address, const std::vector<std::uint8_t>& bytes)>;
std::optional<std::uint32_t> ReadFrames(MarlixIO& link, std::uint32_t address, std::uint32_t count,
                                        const FrameVisitor& each) {
  std::vector<std::uint8_t> got;
  for (std::uint32_t at = 0; at < count; at += kReadMemMax) {
    const int n = static_cast<int>(std::min<std::uint32_t>(kReadMemMax, count - at));
    if (ReadMemory(link, address + at, n, got) != ReadReply::kData) return address + at;
    if (!each(address + at, got)) break;
  }
  return std::nullopt;
}

class Verifier {
 public:
  Verifier(MarlixIO& link, const VerifyProgress& progress, bool every_difference, const SectorLast& sector_last)
      : link_(link), progress_(progress), every_difference_(every_difference), sector_last_(sector_last) {}

  VerifyResult Run(const std::vector<RomSpan>& spans) {
    for (const RomSpan& span : spans) {
      for (std::size_t at = 0; at < span.bytes.size(); at += kFlashCrcMax) {
        const std::size_t n = std::min<std::size_t>(kFlashCrcMax, span.bytes.size() - at);
        const std::uint32_t address = span.address + static_cast<std::uint32_t>(at);
        if (!Chunk(address, span.bytes.data() + at, n)) return result_;
        done_ += n;
        if (progress_) progress_(done_);
      }
    }
    return result_;
  }

 private:
  enum class Crc { kSame, kDiffers, kNone };

  // The monitor's CRC of the flash against the ROM's; kNone when the monitor
  // refused or did not answer (it does not compute CRCs, or the line is gone,
  // which the read-back finds out): no CRC is asked after that.
  Crc CompareCrc(std::uint32_t address, const std::uint8_t* expected, std::size_t n) {
    if (!crc_usable_) return Crc::kNone;
    std::uint32_t crc = 0;
    if (FlashCrc(link_, address, static_cast<std::uint32_t>(n), crc) != ReadReply::kData) {
      crc_usable_ = false;
      return Crc::kNone;
    }
    result_.crc_answered = true;
    return crc == Crc32(expected, n) ? Crc::kSame : Crc::kDiffers;
  }

  // One range of at most 64 KB; false when the verify ends here.
  bool Chunk(std::uint32_t address, const std::uint8_t* expected, std::size_t n) {
    switch (CompareCrc(address, expected, n)) {
      case Crc::kSame: return true;
      case Crc::kDiffers: questions_left_ = kNarrowQuestions; return BySector(address, expected, n);
      case Crc::kNone: break;
    }
    return ReadBack(address, expected, n);
  }

  // A range whose CRC differs, cut at its sectors' ends: each sector's piece
  // asked again and narrowed where it differs (a range within one sector
  // goes straight to the halving).
  bool BySector(std::uint32_t address, const std::uint8_t* expected, std::size_t n) {
    const std::uint64_t end = address + std::uint64_t{n};  // one past
    if (!sector_last_ || std::uint64_t{sector_last_(address)} + 1 >= end) return Narrow(address, expected, n);
    for (std::uint64_t at = address; at < end;) {
      const std::uint64_t to = std::min<std::uint64_t>(end, std::uint64_t{sector_last_(static_cast<std::uint32_t>(at))} + 1);
      if (!Piece(static_cast<std::uint32_t>(at), expected + (at - address), static_cast<std::size_t>(to - at))) {
        return false;
      }
      at = to;
    }
    return true;
  }

  // A piece whose CRC differs: halved while a half is more than one frame
  // and questions are left, then read back.
  bool Narrow(std::uint32_t address, const std::uint8_t* expected, std::size_t n) {
    if (n <= static_cast<std::size_t>(kReadMemMax) || questions_left_ < 2) return ReadBack(address, expected, n);
    const std::size_t half = n / 2;
    return Piece(address, expected, half) &&
           Piece(address + static_cast<std::uint32_t>(half), expected + half, n - half);
  }

  // A piece not yet asked about: left alone when its CRC matches (both
  // halves of a differing range may: the range's answer came damaged).
  bool Piece(std::uint32_t address, const std::uint8_t* expected, std::size_t n) {
    --questions_left_;
    switch (CompareCrc(address, expected, n)) {
      case Crc::kSame: return true;
      case Crc::kDiffers: return Narrow(address, expected, n);
      case Crc::kNone: break;
    }
    return ReadBack(address, expected, n);
  }

  bool ReadBack(std::uint32_t address, const std::uint8_t* expected, std::size_t n) {
    const auto silent_at = ReadFrames(link_, address, static_cast<std::uint32_t>(n),
                                      [&](std::uint32_t at, const std::vector<std::uint8_t>& got) {
                                        result_.read_back += static_cast<std::uint32_t>(got.size());
                                        const std::uint8_t* want = expected + (at - address);
                                        return Compare(at, got, want);
                                      });
    if (result_.kind == VerifyResult::Kind::kMismatch && !every_difference_) return false;
    if (silent_at) {
      result_.kind = VerifyResult::Kind::kNoAnswer;
      result_.address = *silent_at;
      return false;
    }
    // The CRC differed but every byte reads back right: the CRC's answer was
    // damaged on the way, and the bytes themselves are what counts.
    return true;
  }

  // One frame's bytes read at `at` against the ROM's; false when the verify
  // ends at a difference.
  bool Compare(std::uint32_t at, const std::vector<std::uint8_t>& got, const std::uint8_t* want) {
    for (std::size_t i = 0; i < got.size(); ++i) {
      if (got[i] == want[i]) continue;
      const auto a = at + static_cast<std::uint32_t>(i);
      if (result_.kind != VerifyResult::Kind::kMismatch) {
        result_.kind = VerifyResult::Kind::kMismatch;
        result_.address = a;
        result_.expected = want[i];
        result_.read = got[i];
      }
      if (!every_difference_) return false;
      if (!result_.differing.empty() && result_.differing.back().last + 1 == a) {
        result_.differing.back().last = a;
      } else {
        result_.differing.push_back({a, a});
      }
    }
    return true;
  }

  MarlixIO& link_;
  const VerifyProgress& progress_;
  bool every_difference_;
  const SectorLast& sector_last_;
  bool crc_usable_ = true;
  int questions_left_ = 0;
  std::uint64_t done_ = 0;
  VerifyResult result_;
};

}  // namespace

VerifyResult VerifyFlash(MarlixIO& link, const std::vector<RomSpan>& spans, const VerifyProgress& progress,
                         bool every_difference, const SectorLast& sector_last) {
  const MonitorCharacterFormat format(link);
  return Verifier(link, progress, every_difference, sector_last).Run(spans);
}

bool ReadFlash(MarlixIO& link, std::uint32_t address, std::uint32_t count, std::vector<std::uint8_t>& out,
               const VerifyProgress& progress) {
  out.clear();
  const MonitorCharacterFormat format(link);
  return !ReadFrames(link, address, count, [&](std::uint32_t, const std::vector<std::uint8_t>& got) {
    out.insert(out.end(), got.begin(), got.end());
    if (progress) progress(out.size());
    return true;
  });
}

}  // namespace zz
