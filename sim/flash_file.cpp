#include "sim/flash_file.h"

#include <vector>

#include "srec/sxfile.h"

namespace zz::sim {

namespace {

// Calls `each(address, byte)` for every data byte of the S-record file at
// `path`; false with `error` when it cannot be opened or holds a damaged line.
template <typename Each>
bool ForEachDataByte(const std::string& path, std::string& error, Each each) {
  SXFILE_T file(path, std::ios::in);
  if (file.StreamFailed() != 0) {
    error = path + ": cannot be opened";
    return false;
  }
  std::uint32_t address = 0;
  int length = 0;
  std::uint8_t data[kMaxRecordData];
  while (file.ReadRecord(address, length, data) == 0) {
    for (int i = 0; i < length; ++i) each(address + static_cast<std::uint32_t>(i), data[i]);
  }
  if (file.Failed()) {
    error = path + ": line " + std::to_string(file.ErrorLine()) + ": " + SrecErrorText(file.Error());
    return false;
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

}  // namespace zz::sim
