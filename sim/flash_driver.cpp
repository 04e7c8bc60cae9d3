// SPDX-License-Identifier: GPL-2.0-or-later
#include "sim/flash_driver.h"

namespace zz::sim {

// Issues the bus cycles that program and erase the flash chips, each command opening with the
// unlock pair at u and l. AmdDriver polls the target until the data or the erased state appears,
// while PageDriver works through the chip's status word. ProgramBytes sits above them and turns a
// byte run into word writes through a callback.
void AmdDriver::Unlock(BusCursor& c) const {
  if (reset_first) c.W16(base, 0xF0);
  c.W16(u, 0xAA);
  c.W16(l, 0x55);
}

void AmdDriver::StartProgram(BusCursor& c, std::uint32_t a, std::uint16_t w) const {
  Unlock(c);
  c.W16(u, 0xA0);
  c.W16(a, w);
}

// While AmdFlash is busy, status bit 7 is the complement of the bit in w, so a status read cannot
// pass for the finished word.
bool AmdDriver::ProgramWord(BusCursor& c, std::uint32_t a, std::uint16_t w) const {
  StartProgram(c, a, w);
  bool hung = false;
  return c.Poll(a, [w](std::uint16_t v) { return v == w; }, kProgramPolls, hung);
}

bool AmdDriver::EraseSector(BusCursor& c, std::uint32_t a, std::uint8_t confirm, std::uint32_t poll_at,
                            bool& hung) const {
  Unlock(c);
  c.W16(u, 0x80);
  c.W16(u, 0xAA);
  c.W16(l, 0x55);
  c.W16(a, confirm);
  // Bit 7 reads 0 during the erase and 1 from erased cells, so poll_at must lie in the erased
  // area.
  c.Poll(poll_at, [](std::uint16_t v) { return (v & 0x80) != 0; }, 0, hung);
  return !hung;
}

bool AmdDriver::EraseChip(BusCursor& c, bool& hung) const {
  Unlock(c);
  c.W16(u, 0x80);
  c.W16(u, 0xAA);
  c.W16(l, 0x55);
  c.W16(u, 0x10);
  c.Poll(base, [](std::uint16_t v) { return (v & 0x80) != 0; }, 0, hung);
  return !hung;
}

void PageDriver::Unlock(BusCursor& c) const {
  c.W16(u, 0xAA);
  c.W16(l, 0x55);
}

void PageDriver::Reset(BusCursor& c) const {
  Unlock(c);
  c.W16(u, 0xF0);
}

std::uint16_t PageDriver::ReadStatus(BusCursor& c) const {
  Unlock(c);
  c.W16(u, 0x70);
  return c.R16(u);
}

void PageDriver::ClearStatus(BusCursor& c) const {
  Unlock(c);
  c.W16(u, 0x50);
}

// Bit 7 means ready, so seeing it right after the pause is taken as a failure. True means the page
// is still programming, not that it has finished.
bool PageDriver::ProgramPage(BusCursor& c, std::uint32_t a, const std::uint16_t* words) const {
  Unlock(c);
  c.W16(u, 0xA0);
  for (int i = 0; i < 64; ++i) c.W16(a + 2 * static_cast<std::uint32_t>(i), words[i]);
  c.Wait(page_pause);
  if ((ReadStatus(c) & 0x80) != 0) {
    ClearStatus(c);
    return false;
  }
  return true;
}

bool PageDriver::EraseChip(BusCursor& c, bool& hung) const {
  if ((ReadStatus(c) & 0x80) != 0) ClearStatus(c);
  Unlock(c);
  c.W16(u, 0x80);
  c.W16(u, 0xAA);
  c.W16(l, 0x55);
  c.W16(u, 0x10);
  ReadStatus(c);
  c.Poll(u, [](std::uint16_t v) { return (v & 0x80) != 0; }, 0, hung);
  if (hung) return false;
  // The erase leaves the chip returning status, so a reset is needed before the array can be read.
  Reset(c);
  return true;
}

// Four bytes at 0x1001 become three words: data[0] in the odd half of 0x1000, data[1] and data[2]
// at 0x1002, data[3] in the even half of 0x1004. With n of 0 nothing is accessed and the result is
// true.
bool ProgramBytes(BusCursor& c, const std::function<bool(std::uint32_t, std::uint16_t)>& program_word,
                  std::uint32_t a, const std::uint8_t* data, std::size_t n, bool big_endian) {
  // A word from the bytes of its even and odd address.
  auto word = [big_endian](std::uint8_t even, std::uint8_t odd) {
    return big_endian ? static_cast<std::uint16_t>(even << 8 | odd) : static_cast<std::uint16_t>(odd << 8 | even);
  };
  auto even_half = [big_endian](std::uint16_t w) {
    return static_cast<std::uint8_t>(big_endian ? w >> 8 : w & 0xFF);
  };
  auto odd_half = [big_endian](std::uint16_t w) {
    return static_cast<std::uint8_t>(big_endian ? w & 0xFF : w >> 8);
  };
  std::size_t i = 0;
  if (n > 0 && (a & 1u) != 0) {
    // Odd start: the word before keeps its even half as it reads now.
    const std::uint16_t cur = c.R16(a - 1);
    // Rewriting the kept half with its own value clears no further bits in it.
    if (!program_word(a - 1, word(even_half(cur), data[0]))) return false;
    ++a;
    ++i;
  }
  for (; n - i > 1; i += 2, a += 2) {
    if (!program_word(a, word(data[i], data[i + 1]))) return false;
  }
  if (i < n) {
    // Odd tail: the word keeps its odd half as it reads now.
    const std::uint16_t cur = c.R16(a);
    if (!program_word(a, word(data[i], odd_half(cur)))) return false;
  }
  return true;
}

}  // namespace zz::sim
