// SPDX-License-Identifier: GPL-2.0-or-later
#include "sim/memory.h"

#include <algorithm>

namespace zz::sim {

// Routes an address to a RAM region, the flash chip or the byte map io_, which takes everything
// else. The timed reads and writes reach flash through the chip's 16-bit bus calls, while the Peek
// functions and Poke touch its array directly. Write8 and Write16 also append to io_log_ what they
// store in io_; Poke stores there without a log entry. Wider values are put together from narrower
// ones by big_endian_. Save and Restore copy all of this state, so the regions and the chip must
// be set up alike at both.
void Memory::AddRam(std::uint32_t base, std::uint32_t size, std::uint8_t fill) {
  rams_.push_back({base, std::vector<std::uint8_t>(size, fill)});
}

void Memory::AttachFlash(std::uint32_t base, std::unique_ptr<FlashChip> chip) {
  flash_base_ = base;
  flash_ = std::move(chip);
}

Memory::Image Memory::Save() const {
  Image image;
  for (const Ram& r : rams_) image.rams.push_back(r.bytes);
  if (flash_) image.flash = flash_->Clone();
  image.io = io_;
  image.io_log = io_log_;
  return image;
}

bool Memory::Restore(const Image& image) {
  if (image.rams.size() != rams_.size() || (image.flash == nullptr) != (flash_ == nullptr)) return false;
  // Every region size is compared before anything is copied, so a mismatch in a later region
  // cannot leave earlier ones overwritten.
  for (std::size_t i = 0; i < rams_.size(); ++i) {
    if (image.rams[i].size() != rams_[i].bytes.size()) return false;
  }
  // The chip can refuse its image too, so it goes before the RAM and register copies, which cannot
  // be refused.
  if (flash_ && !flash_->Restore(*image.flash)) return false;
  for (std::size_t i = 0; i < rams_.size(); ++i) {
    std::copy(image.rams[i].begin(), image.rams[i].end(), rams_[i].bytes.begin());
  }
  io_ = image.io;
  io_log_ = image.io_log;
  return true;
}

Memory::Ram* Memory::RamAt(std::uint32_t a) {
  for (Ram& r : rams_) {
    // The first test keeps the unsigned subtraction from wrapping. Comparing the offset, not base
    // plus size, also works for a region that ends at 2^32. If regions overlap, the one added
    // first wins.
    if (a >= r.base && a - r.base < r.bytes.size()) return &r;
  }
  return nullptr;
}

const Memory::Ram* Memory::RamAt(std::uint32_t a) const {
  for (const Ram& r : rams_) {
    if (a >= r.base && a - r.base < r.bytes.size()) return &r;
  }
  return nullptr;
}

bool Memory::InRam(std::uint32_t a, std::uint32_t n) const {
  const Ram* r = RamAt(a);
  // Compares n with the bytes left in the region, because a + n could wrap: 0x10 bytes at base
  // 0x1000 leave 4 from 0x100C, so n = 4 fits and n = 5 does not.
  return r != nullptr && n <= r->bytes.size() - (a - r->base);
}

std::uint8_t* Memory::RamBytes(std::uint32_t a, std::uint32_t n) {
  Ram* r = RamAt(a);
  if (r == nullptr || n > r->bytes.size() - (a - r->base)) return nullptr;
  return r->bytes.data() + (a - r->base);
}

bool Memory::InFlash(std::uint32_t a, std::uint32_t n) const {
  return flash_ && a >= flash_base_ && a - flash_base_ < flash_->Size() && n <= flash_->Size() - (a - flash_base_);
}

std::uint8_t Memory::Read8(std::uint32_t a, Nanos t) {
  if (Ram* r = RamAt(a)) return r->bytes[a - r->base];
  if (InFlash(a)) {
    const std::uint16_t w = flash_->Read16((a - flash_base_) & ~1u, t);
    // The even address holds the high half on a big-endian CPU: a word 0x1234 reads as 0x12 at the
    // even address and 0x34 at the odd one; little-endian swaps them.
    const bool high = big_endian_ ? (a & 1u) == 0 : (a & 1u) != 0;
    return static_cast<std::uint8_t>(high ? w >> 8 : w & 0xFF);
  }
  const auto it = io_.find(a);
  return it == io_.end() ? 0xFF : it->second;
}

void Memory::Write8(std::uint32_t a, std::uint8_t v, Nanos t) {
  if (Ram* r = RamAt(a)) {
    r->bytes[a - r->base] = v;
    return;
  }
  if (InFlash(a)) return;
  IoWrite8(a, v);
  io_log_.push_back({t, a, 8, v});
}

std::uint16_t Memory::Read16(std::uint32_t a, Nanos t) {
  // One bus read for the whole word; two Read8 calls would each make the chip see a read of its
  // own.
  if (InFlash(a, 2)) return flash_->Read16((a - flash_base_) & ~1u, t);
  const std::uint8_t b0 = Read8(a, t);
  const std::uint8_t b1 = Read8(a + 1, t);
  return big_endian_ ? static_cast<std::uint16_t>(b0 << 8 | b1) : static_cast<std::uint16_t>(b1 << 8 | b0);
}

void Memory::Write16(std::uint32_t a, std::uint16_t v, Nanos t) {
  if (InFlash(a, 2)) {
    flash_->Write16((a - flash_base_) & ~1u, v, t);
    return;
  }
  const auto hi = static_cast<std::uint8_t>(v >> 8);
  const auto lo = static_cast<std::uint8_t>(v & 0xFF);
  const std::uint8_t b0 = big_endian_ ? hi : lo;
  const std::uint8_t b1 = big_endian_ ? lo : hi;
  if (RamAt(a) != nullptr && RamAt(a + 1) != nullptr) {
    RamAt(a)->bytes[a - RamAt(a)->base] = b0;
    RamAt(a + 1)->bytes[a + 1 - RamAt(a + 1)->base] = b1;
    return;
  }
  IoWrite8(a, b0);
  IoWrite8(a + 1, b1);
  // The bytes go in through IoWrite8, not Write8, so the access is logged as one 16-bit entry
  // instead of two 8-bit ones.
  io_log_.push_back({t, a, 16, v});
}

std::uint32_t Memory::Read32(std::uint32_t a, Nanos t) {
  const std::uint32_t w0 = Read16(a, t);
  const std::uint32_t w1 = Read16(a + 2, t);
  return big_endian_ ? (w0 << 16 | w1) : (w1 << 16 | w0);
}

std::uint8_t Memory::Peek8(std::uint32_t a) const {
  if (const Ram* r = RamAt(a)) return r->bytes[a - r->base];
  if (InFlash(a)) return flash_->Array()[a - flash_base_];
  const auto it = io_.find(a);
  return it == io_.end() ? 0xFF : it->second;
}

std::uint16_t Memory::Peek16(std::uint32_t a) const {
  const std::uint8_t b0 = Peek8(a);
  const std::uint8_t b1 = Peek8(a + 1);
  return big_endian_ ? static_cast<std::uint16_t>(b0 << 8 | b1) : static_cast<std::uint16_t>(b1 << 8 | b0);
}

std::uint32_t Memory::Peek32(std::uint32_t a) const {
  const std::uint32_t w0 = Peek16(a);
  const std::uint32_t w1 = Peek16(a + 2);
  return big_endian_ ? (w0 << 16 | w1) : (w1 << 16 | w0);
}

std::vector<std::uint8_t> Memory::PeekBytes(std::uint32_t a, std::size_t n) const {
  std::vector<std::uint8_t> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = Peek8(a + static_cast<std::uint32_t>(i));
  return out;
}

void Memory::Poke(std::uint32_t a, const std::vector<std::uint8_t>& bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const std::uint32_t x = a + static_cast<std::uint32_t>(i);
    if (Ram* r = RamAt(x)) {
      r->bytes[x - r->base] = bytes[i];
    } else if (InFlash(x)) {
      flash_->MutableArray()[x - flash_base_] = bytes[i];
    } else {
      io_[x] = bytes[i];
    }
  }
}

std::uint64_t Memory::UnmappedRun(std::uint32_t a, std::uint64_t limit) const {
  // 64-bit, so that a run may end at 2^32 itself: 0xFFFFFFF0 plus 0x10 gives 0x100000000, not 0.
  std::uint64_t end = static_cast<std::uint64_t>(a) + limit;
  for (const Ram& r : rams_) {
    if (r.base >= a) end = std::min<std::uint64_t>(end, r.base);
  }
  if (flash_ && flash_base_ >= a) end = std::min<std::uint64_t>(end, flash_base_);
  // The first register at or above a ends the run; one stored at a itself makes the run 0.
  const auto it = io_.lower_bound(a);
  if (it != io_.end()) end = std::min<std::uint64_t>(end, it->first);
  return end - a;
}

std::uint32_t Memory::SumWords32(std::uint32_t a, std::uint64_t count) const {
  std::uint32_t sum = 0;
  while (count > 0) {
    // Bytes left before the address wraps, so a run stops there: from 0xFFFFFFF8 it covers at most
    // two words, and adding 8 to a then gives 0.
    const std::uint64_t to_wrap = (std::uint64_t{1} << 32) - a;
    const std::uint64_t run = InRam(a, 4) || InFlash(a, 4) ? 0 : UnmappedRun(a, std::min<std::uint64_t>(to_wrap, count * 4));
    if (run >= 4) {
      // Unmapped words read as all ones.
      const std::uint64_t n = run / 4;
      // Each such word adds 2^32 - 1, which is -1 modulo 2^32, so three of them add 0xFFFFFFFD.
      sum += static_cast<std::uint32_t>(n * 0xFFFFFFFFull);
      a += static_cast<std::uint32_t>(n * 4);
      count -= n;
      continue;
    }
    sum += Peek32(a);
    a += 4;
    --count;
  }
  return sum;
}

int Memory::Reg8(std::uint32_t a) const {
  const auto it = io_.find(a);
  // The int result keeps -1 apart from a stored 0xFF, which the Peek functions cannot do.
  return it == io_.end() ? -1 : it->second;
}

int Memory::Reg16(std::uint32_t a) const {
  const int b0 = Reg8(a);
  const int b1 = Reg8(a + 1);
  if (b0 < 0 || b1 < 0) return -1;
  return big_endian_ ? (b0 << 8 | b1) : (b1 << 8 | b0);
}

}  // namespace zz::sim
