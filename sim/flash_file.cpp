// SPDX-License-Identifier: GPL-2.0-or-later
#include "sim/flash_file.h"

#include <vector>

#include "sim/board.h"
#include "srec/file_read.h"
#include "srec/sxfile.h"

namespace zz::sim {

namespace {

// Calls `each(address, byte)` for every data byte of the S-record file at
// `path`, in file order; refused when it cannot be read or has a fault. A
// file without data stands for an erased flash.
template <typename Each>
Status ForEachDataByte(const std::string& path, Each each) {
  const SrecImageRead read = ReadSrecImage(path);
  if (!read.Readable()) return Unexpected(read.error);
  for (const SrecProblem& p : read.image.Problems()) {
    if (p.fault != SrecFault::kNoData) return Unexpected(DescribeSrecProblem(path, p));
  }
  for (const SrecRecord& r : read.image.Records()) {
    const std::span<const std::uint8_t> data = read.image.Data(r);
    for (std::size_t i = 0; i < data.size(); ++i) each(r.address + static_cast<std::uint32_t>(i), data[i]);
  }
  return {};
}

}  // namespace

RomComparison CompareFlashWithRom(const Memory& memory, const std::string& path) {
  RomComparison r;
  const Status read = ForEachDataByte(path, [&](std::uint32_t a, std::uint8_t value) {
    if (!memory.InFlash(a)) {
      ++r.outside;
      return;
    }
    ++r.bytes;
    if (memory.Peek8(a) != value && r.mismatches++ == 0) r.first_mismatch = a;
  });
  r.readable = read.has_value();
  r.error = read.error();
  return r;
}

Status WriteFlashSrec(const Memory& memory, const std::string& path, bool skip_erased) {
  const FlashChip* chip = memory.Flash();
  if (chip == nullptr) return Unexpected("the board has no flash");
  SXFILE_T file(path, std::ios::out);
  if (file.StreamFailed() != 0) return Unexpected(path + ": cannot be written");
  constexpr std::uint32_t kChunk = 32;
  const std::vector<std::uint8_t>& a = chip->Array();
  for (std::uint32_t off = 0; off < a.size(); off += kChunk) {
    const std::uint32_t n = std::min<std::uint32_t>(kChunk, static_cast<std::uint32_t>(a.size()) - off);
    bool erased = true;
    for (std::uint32_t i = 0; i < n && erased; ++i) erased = a[off + i] == 0xFF;
    if (skip_erased && erased) continue;
    if (file.WriteRecord(memory.FlashBase() + off, static_cast<int>(n), a.data() + off, '3') != 0) {
      return Unexpected(path + ": write failed");
    }
  }
  if (file.WriteRecord(0, 0, nullptr, '7') != 0) return Unexpected(path + ": write failed");
  return {};
}

Status LoadFlashSrec(Memory& memory, const std::string& path) {
  return ForEachDataByte(path, [&](std::uint32_t a, std::uint8_t value) {
    if (memory.InFlash(a)) memory.Poke(a, {value});
  });
}

Status WriteBoardFlash(Board& board, const std::string& path) {
  // A page program after its ACK, say, ends before the flash is written out.
  const Nanos busy = board.Mem().Flash()->BusyUntil();
  if (busy > board.Now()) board.AdvanceTo(busy);
  board.Flash();
  return WriteFlashSrec(board.Mem(), path, /*skip_erased=*/true);
}

}  // namespace zz::sim
