// SPDX-License-Identifier: GPL-2.0-or-later
#include "sim/flash_file.h"

#include <vector>

#include "sim/board.h"
#include "srec/file_read.h"
#include "srec/sxfile.h"

namespace zz::sim {

namespace {

// Calls `each(address, byte)` for every data byte of the S-record file at
// `path`, in file order; false with `error` when it cannot be read or has a
// fault. A file without data stands for an erased flash.
template <typename Each>
bool ForEachDataByte(const std::string& path, std::string& error, Each each) {
  const SrecImageRead read = ReadSrecImage(path);
  if (!read.Readable()) {
    error = read.error;
    return false;
  }
  for (const SrecProblem& p : read.image.Problems()) {
    if (p.fault != SrecFault::kNoData) {
      error = DescribeSrecProblem(path, p);
      return false;
    }
  }
  for (const SrecRecord& r : read.image.Records()) {
    const std::span<const std::uint8_t> data = read.image.Data(r);
    for (std::size_t i = 0; i < data.size(); ++i) each(r.address + static_cast<std::uint32_t>(i), data[i]);
  }
  return true;
}

}  // namespace

RomComparison CompareFlashWithRom(const Memory& memory, const std::string& path) {
  RomComparison r;
  r.readable = ForEachDataByte(path, r.error, [&](std::uint32_t a, std::uint8_t value) {
    if (!memory.InFlash(a)) {
      ++r.outside;
      return;
    }
    ++r.bytes;
    if (memory.Peek8(a) != value && r.mismatches++ == 0) r.firstMismatch = a;
  });
  return r;
}

bool WriteFlashSrec(const Memory& memory, const std::string& path, bool skipErased, std::string& error) {
  const FlashChip* chip = memory.Flash();
  if (chip == nullptr) {
    error = "the board has no flash";
    return false;
  }
  SXFILE_T file(path, std::ios::out);
  if (file.StreamFailed() != 0) {
    error = path + ": cannot be written";
    return false;
  }
  constexpr std::uint32_t kChunk = 32;
  const std::vector<std::uint8_t>& a = chip->Array();
  for (std::uint32_t off = 0; off < a.size(); off += kChunk) {
    const std::uint32_t n = std::min<std::uint32_t>(kChunk, static_cast<std::uint32_t>(a.size()) - off);
    bool erased = true;
    for (std::uint32_t i = 0; i < n && erased; ++i) erased = a[off + i] == 0xFF;
    if (skipErased && erased) continue;
    if (file.WriteRecord(memory.FlashBase() + off, static_cast<int>(n), a.data() + off, '3') != 0) {
      error = path + ": write failed";
      return false;
    }
  }
  if (file.WriteRecord(0, 0, nullptr, '7') != 0) {
    error = path + ": write failed";
    return false;
  }
  return true;
}

bool LoadFlashSrec(Memory& memory, const std::string& path, std::string& error) {
  return ForEachDataByte(path, error, [&](std::uint32_t a, std::uint8_t value) {
    if (memory.InFlash(a)) memory.Poke(a, {value});
  });
}

bool WriteBoardFlash(Board& board, const std::string& path, std::string& error) {
  // A page program after its ACK, say, ends before the flash is written out.
  const Nanos busy = board.Mem().Flash()->BusyUntil();
  if (busy > board.Now()) board.AdvanceTo(busy);
  board.Flash();
  return WriteFlashSrec(board.Mem(), path, /*skipErased=*/true, error);
}

}  // namespace zz::sim
