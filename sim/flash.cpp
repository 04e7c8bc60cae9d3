// SPDX-License-Identifier: GPL-2.0-or-later
#include "sim/flash.h"

#include <algorithm>

namespace zz::sim {

// Simulates flash chips whose programs and erases take time. Write16 steps a command state machine
// that ends in StartProgram or StartErase; these only record the operation in op_, and Settle
// applies it to the array once its end time has passed. Both bus methods therefore call Settle
// before they test Busy or touch the array, and times passed in should not run backwards. AmdFlash
// programs single words and reports progress in toggling status bits, while PageFlash collects a
// page first and keeps a status word with sticky errors.
FlashChip::FlashChip(std::string name, std::vector<std::uint32_t> sector_sizes, bool big_endian, FlashTiming timing)
    : timing_(timing), name_(std::move(name)), big_endian_(big_endian) {
  std::uint32_t offset = 0;
  for (std::uint32_t s : sector_sizes) {
    sectors_.push_back({offset, s});
    offset += s;
  }
  array_.assign(offset, 0xFF);
}

// Sectors are stored in ascending order without gaps, so the first one whose end lies beyond
// offset holds it.
const FlashSector& FlashChip::SectorOf(std::uint32_t offset) const {
  for (const FlashSector& s : sectors_) {
    if (offset < s.offset + s.size) return s;
  }
  return sectors_.back();
}

// An odd offset is rounded down to its word, and a word outside the array reads as erased, 0xFFFF.
// Bytes 0x12, 0x34 give 0x1234 on a big-endian chip and 0x3412 otherwise.
std::uint16_t FlashChip::ArrayWord(std::uint32_t offset) const {
  offset &= ~1u;
  if (offset + 1 >= array_.size()) return 0xFFFF;
  const std::uint16_t a = array_[offset];
  const std::uint16_t b = array_[offset + 1];
  return big_endian_ ? static_cast<std::uint16_t>(a << 8 | b) : static_cast<std::uint16_t>(b << 8 | a);
}

void FlashChip::SetArrayWord(std::uint32_t offset, std::uint16_t w) {
  offset &= ~1u;
  if (offset + 1 >= array_.size()) return;
  const auto hi = static_cast<std::uint8_t>(w >> 8);
  const auto lo = static_cast<std::uint8_t>(w & 0xFF);
  array_[offset] = big_endian_ ? hi : lo;
  array_[offset + 1] = big_endian_ ? lo : hi;
}

Nanos FlashChip::ChipEraseTime() const {
  return timing_.chip_erase != 0 ? timing_.chip_erase
                                : timing_.sector_erase * static_cast<Nanos>(sectors_.size());
}

// Does nothing while the operation still runs. Effects are dated from op_.end rather than from t,
// so a late call leaves the same array as a prompt one.
void FlashChip::Settle(Nanos t) {
  if (op_.kind != OpKind::kNone && t >= op_.end) {
    if (op_.kind == OpKind::kProgram) {
      for (std::size_t i = 0; i < op_.words.size(); ++i) {
        const auto off = static_cast<std::uint32_t>(op_.offset + 2 * i);
        const std::uint16_t w = op_.words[i];
        const bool weak_word = weak_ && (weak_->offset & ~1u) == off;
        // The byte is saved before programming so that a kSecondProgram cell can be put back
        // below.
        const std::uint8_t weak_before = weak_word && weak_->offset < Size() ? array_[weak_->offset] : 0;
        // Programming only clears bits: 0x12F0 over 0xFF0F leaves 0x1200, which the comparison
        // below counts as a failed word.
        SetArrayWord(off, static_cast<std::uint16_t>(ArrayWord(off) & w));
        if (weak_word && weak_->kind == WeakCell::Kind::kSecondProgram && weak_programs_++ == 0 &&
            weak_->offset < Size()) {
          array_[weak_->offset] = weak_before;  // the cell does not take its first program
        }
        // Compared after the weak cell has been put back, so a refused first program also counts
        // as failed.
        if (ArrayWord(off) != w) {
          ++stats_.failed_words;
          last_program_failed_ = true;
        }
        if (weak_word && weak_->kind == WeakCell::Kind::kFades) {
          ++weak_programmed_;
          // With weak_writes 1 the first programming fades (1 <= 1) and the second holds (2 > 1).
          // A programming that holds also cancels a pending flip.
          const bool weak = weak_->weak_writes == 0 || weak_programmed_ <= weak_->weak_writes;
          weak_flips_at_ = weak ? op_.end + weak_->holds : 0;
        }
      }
    } else {
      const std::uint32_t end = std::min<std::uint32_t>(op_.offset + op_.size, Size());
      std::fill(array_.begin() + op_.offset, array_.begin() + end, 0xFF);
      // Erasing the cell cancels its flip and makes the next program a first one again.
      // weak_programmed_ is kept, because weak_writes counts across erases.
      if (weak_ && weak_->offset >= op_.offset && weak_->offset < end) {
        weak_flips_at_ = 0;
        weak_programs_ = 0;
      }
    }
    // Clearing op_ makes the chip idle and BusyUntil() 0.
    op_ = Op{};
  }
  // Tested after the operation is applied, so one late call can both program the cell and fade it.
  // Zeroing the time makes the flip happen once.
  if (weak_flips_at_ != 0 && t >= weak_flips_at_ && weak_->offset < Size()) {
    array_[weak_->offset] ^= weak_->flip;
    weak_flips_at_ = 0;
  }
}

// Replaces op_ without a check, so the chip must be settled and idle. The words are counted before
// they are moved away.
void FlashChip::StartProgram(Nanos t, std::uint32_t offset, std::vector<std::uint16_t> words, Nanos duration) {
  stats_.words_programmed += words.size();
  op_ = Op{OpKind::kProgram, t + duration, offset & ~1u, 0, std::move(words)};
}

void FlashChip::StartErase(Nanos t, std::uint32_t offset, std::uint32_t size, Nanos duration) {
  op_ = Op{OpKind::kErase, t + duration, offset, size, {}};
}

// ---------------------------------------------------------------------------

AmdFlash::AmdFlash(std::string name, std::vector<std::uint32_t> sector_sizes, bool big_endian, FlashTiming timing,
                   AmdCommandSet commands)
    : FlashChip(std::move(name), std::move(sector_sizes), big_endian, timing), cmd_(commands) {}

// Turns the byte offset into a word address and compares only the decoded lines. With mask 0x7FF,
// byte offset 0xAAAA is word 0x5555, which matches 0x555.
bool AmdFlash::At(std::uint32_t offset, std::uint32_t word) const {
  return ((offset >> 1) & cmd_.mask) == (word & cmd_.mask);
}

void AmdFlash::Write16(std::uint32_t offset, std::uint16_t value, Nanos t) {
  Settle(t);
  if (Busy(t)) return;  // the embedded algorithm ignores the bus
  const auto c = static_cast<std::uint8_t>(value & 0xFF);
  // 0xF0 abandons a sequence at any step except the data cycle, where it is a value to program.
  if (state_ != State::kProgram && c == 0xF0) {
    state_ = State::kRead;
    return;
  }
  switch (state_) {
    case State::kRead:
      if (c == 0xAA && At(offset, cmd_.unlock1)) state_ = State::kUnlocked1;
      return;
    case State::kUnlocked1:
      state_ = (c == 0x55 && At(offset, cmd_.unlock2)) ? State::kUnlocked2 : State::kRead;
      return;
    case State::kUnlocked2:
      // Falling back to kRead first means an unknown command or a wrong address drops the
      // sequence.
      state_ = State::kRead;
      if (!At(offset, cmd_.unlock1)) return;
      if (c == 0xA0) state_ = State::kProgram;
      if (c == 0x80) state_ = State::kErase1;
      return;
    case State::kProgram:
      // Kept because reads during the program return the complement of its bit 7.
      program_value_ = value;
      StartProgram(t, offset, {value}, timing_.program_word);
      state_ = State::kRead;
      return;
    case State::kErase1:
      state_ = (c == 0xAA && At(offset, cmd_.unlock1)) ? State::kErase2 : State::kRead;
      return;
    case State::kErase2:
      state_ = (c == 0x55 && At(offset, cmd_.unlock2)) ? State::kErase3 : State::kRead;
      return;
    case State::kErase3:
      state_ = State::kRead;
      if (c == 0x10 && At(offset, cmd_.unlock1)) {
        ++stats_.chip_erases;
        StartErase(t, 0, Size(), Scaled(ChipEraseTime()));
      } else if (c == 0x30 && offset < Size()) {
        const FlashSector& s = SectorOf(offset);
        ++stats_.sector_erases;
        StartErase(t, s.offset, s.size, Scaled(timing_.sector_erase));
      } else if (c == 0x50 && cmd_.block_size != 0 && offset < Size()) {
        ++stats_.block_erases;
        // The mask rounds down to the block start, which needs a power-of-two block_size: with
        // 0x10000, offset 0x12345 erases from 0x10000.
        StartErase(t, offset & ~(cmd_.block_size - 1), cmd_.block_size, Scaled(timing_.block_erase));
      }
      return;
  }
}

std::uint16_t AmdFlash::Read16(std::uint32_t offset, Nanos t) {
  Settle(t);
  if (!Busy(t)) return ArrayWord(offset);
  // Flips on each busy read, so two status reads in a row differ in bit 6.
  toggle_ = !toggle_;
  std::uint16_t status = toggle_ ? 0x40 : 0x00;
  if (op_.kind == OpKind::kProgram) {
    status = static_cast<std::uint16_t>(status | ((~program_value_) & 0x80));
  } else {
    status = static_cast<std::uint16_t>(status | 0x08);  // DQ3: erase under way; DQ7 = 0
  }
  return status;
}

// ---------------------------------------------------------------------------

std::unique_ptr<FlashChip> AmdFlash::Clone() const { return std::unique_ptr<FlashChip>(new AmdFlash(*this)); }

// A chip of another class leaves this one unchanged and returns false.
bool AmdFlash::Restore(const FlashChip& saved) {
  const auto* same = dynamic_cast<const AmdFlash*>(&saved);
  if (same != nullptr) *this = *same;
  return same != nullptr;
}

PageFlash::PageFlash(std::string name, std::uint32_t size, bool big_endian, FlashTiming timing,
                     std::uint32_t unlock1, std::uint32_t unlock2, std::uint32_t mask)
    : FlashChip(std::move(name), UniformSectors(size, 0x10000), big_endian, timing),
      unlock1_(unlock1),
      unlock2_(unlock2),
      mask_(mask) {}

bool PageFlash::At(std::uint32_t offset, std::uint32_t word) const {
  return ((offset >> 1) & mask_) == (word & mask_);
}

std::uint16_t PageFlash::Status(Nanos t) const {
  return static_cast<std::uint16_t>((Busy(t) ? 0 : kReady) | errors_);
}

// Also takes a page that was cut short. Status mode stays on after programming ends, so the array
// is not readable again until a 0xF0 command.
void PageFlash::StartPage(Nanos t) {
  ++stats_.pages_programmed;
  StartProgram(t, page_offset_, std::move(page_), timing_.page_program);
  page_.clear();
  status_mode_ = true;
  state_ = State::kRead;
}

void PageFlash::Write16(std::uint32_t offset, std::uint16_t value, Nanos t) {
  Settle(t);
  // Moves a failure found by Settle into the sticky error bits, which last until the 0x50 command.
  // It comes before the busy test and the command, so a clear also covers it.
  if (last_program_failed_) {
    errors_ |= kProgramError;
    last_program_failed_ = false;
  }
  if (Busy(t)) return;
  const auto c = static_cast<std::uint8_t>(value & 0xFF);
  switch (state_) {
    // Every write here is page data, even values that look like commands.
    case State::kPageLoad:
      if (page_.empty()) page_offset_ = offset & ~1u;
      // The first word sets the page start. From 0x1000 with three words loaded, the next must go
      // to 0x1006; a write elsewhere starts programming and is itself dropped.
      if ((offset & ~1u) != page_offset_ + 2 * page_.size()) {
        // Not the next word of the page: the page ends here.
        StartPage(t);
        return;
      }
      page_.push_back(value);
      if (static_cast<int>(page_.size()) == kPageWords) StartPage(t);
      return;
    case State::kRead:
      if (c == 0xAA && At(offset, unlock1_)) state_ = State::kUnlocked1;
      return;
    case State::kUnlocked1:
      state_ = (c == 0x55 && At(offset, unlock2_)) ? State::kUnlocked2 : State::kRead;
      return;
    case State::kUnlocked2:
      state_ = State::kRead;
      if (!At(offset, unlock1_)) return;
      switch (c) {
        case 0xF0:
          status_mode_ = false;
          break;
        case 0x70:
          status_mode_ = true;
          break;
        case 0x50:
          errors_ = 0;
          break;
        case 0xA0:
          page_.clear();
          state_ = State::kPageLoad;
          break;
        case 0x80:
          state_ = State::kErase1;
          break;
        default:
          break;
      }
      return;
    case State::kErase1:
      state_ = (c == 0xAA && At(offset, unlock1_)) ? State::kErase2 : State::kRead;
      return;
    case State::kErase2:
      state_ = (c == 0x55 && At(offset, unlock2_)) ? State::kErase3 : State::kRead;
      return;
    case State::kErase3:
      state_ = State::kRead;
      if (c == 0x10 && At(offset, unlock1_)) {
        ++stats_.chip_erases;
        StartErase(t, 0, Size(), Scaled(ChipEraseTime()));
        status_mode_ = true;
      }
      return;
  }
}

std::uint16_t PageFlash::Read16(std::uint32_t offset, Nanos t) {
  Settle(t);
  if (last_program_failed_) {
    errors_ |= kProgramError;
    last_program_failed_ = false;
  }
  // A read also ends a partly loaded page, and then returns status because programming has just
  // begun.
  if (state_ == State::kPageLoad && !page_.empty()) StartPage(t);
  if (Busy(t) || status_mode_) return Status(t);
  return ArrayWord(offset);
}

// ---------------------------------------------------------------------------

std::vector<std::uint32_t> BottomBootSectors(std::uint32_t size) {
  // These four add up to 0x10000, where the 64 KB sectors begin: a size of 0x80000 gives 4 + 7 =
  // 11 sectors.
  std::vector<std::uint32_t> s{0x4000, 0x2000, 0x2000, 0x8000};
  for (std::uint32_t off = 0x10000; off < size; off += 0x10000) s.push_back(0x10000);
  return s;
}

std::vector<std::uint32_t> UniformSectors(std::uint32_t size, std::uint32_t sector) {
  return std::vector<std::uint32_t>(size / sector, sector);
}

// Uses new because the copy constructor is not public, so std::make_unique could not call it.
std::unique_ptr<FlashChip> PageFlash::Clone() const { return std::unique_ptr<FlashChip>(new PageFlash(*this)); }

bool PageFlash::Restore(const FlashChip& saved) {
  const auto* same = dynamic_cast<const PageFlash*>(&saved);
  if (same != nullptr) *this = *same;
  return same != nullptr;
}

}  // namespace zz::sim
