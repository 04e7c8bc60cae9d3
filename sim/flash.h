// SPDX-License-Identifier: GPL-2.0-or-later
// Flash chips on a 16-bit bus, with their command sets, sector maps and
// embedded-operation times: while a program or erase runs, reads return the
// chip's status instead of the array, and the array changes when the
// operation ends. Programming can only clear bits: a word programmed over
// cells that are not erased keeps the AND of old and new contents.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/sim_time.h"

namespace zz::sim {

struct FlashTiming {
  Nanos program_word = 10 * kNanosPerMicro;  // one word (AMD command set)
  Nanos page_program = 5 * kNanosPerMilli;   // one page (page-program chip)
  Nanos sector_erase = 700 * kNanosPerMilli;  // one sector
  Nanos block_erase = 700 * kNanosPerMilli;   // one 64 KB block (chips that have block erase)
  Nanos chip_erase = 0;                       // whole chip; 0: sector_erase for each sector
};

// A weak cell (fault injection) at chip offset `offset`, of one of two kinds.
// kFades: the byte takes what is programmed into it and reads back right for
// `holds` - long enough for the program's own verify, so the write is
// acknowledged - and from then on with the bits of `flip` inverted, until the
// byte is erased; only the first `weak_writes` programmings of the cell come
// out weak (0: every one), later ones hold. kSecondProgram: the first program
// after an erase leaves the byte as it was (the word reads back wrong, as a
// failed program); the second one takes.
struct WeakCell {
  enum class Kind : std::uint8_t { kFades, kSecondProgram };
  std::uint32_t offset = 0;
  std::uint8_t flip = 0x01;
  Nanos holds = kNanosPerMilli;
  int weak_writes = 0;
  Kind kind = Kind::kFades;
};

struct FlashSector {
  std::uint32_t offset;
  std::uint32_t size;
};

struct FlashStats {
  std::uint64_t words_programmed = 0;
  std::uint64_t failed_words = 0;  // words that did not take the value written
  std::uint64_t pages_programmed = 0;
  std::uint64_t sector_erases = 0;
  std::uint64_t block_erases = 0;
  std::uint64_t chip_erases = 0;
};

class FlashChip {
 public:
  FlashChip(std::string name, std::vector<std::uint32_t> sector_sizes, bool big_endian, FlashTiming timing);
  virtual ~FlashChip() = default;
  // A copy of the chip as it is now (array, command state, operation under
  // way, times, faults, counts), and the chip put back to such a copy; a
  // copy of another kind of chip is refused (false).
  virtual std::unique_ptr<FlashChip> Clone() const = 0;
  virtual bool Restore(const FlashChip& saved) = 0;

  // Bus accesses: 16-bit, at an even byte offset inside the chip.
  virtual void Write16(std::uint32_t offset, std::uint16_t value, Nanos t) = 0;
  virtual std::uint16_t Read16(std::uint32_t offset, Nanos t) = 0;

  // End of the embedded operation under way; 0 when idle.
  Nanos BusyUntil() const { return op_.end; }
  // Completes an operation that has ended by t.
  void Settle(Nanos t);

  const std::string& Name() const { return name_; }
  std::uint32_t Size() const { return static_cast<std::uint32_t>(array_.size()); }
  const std::vector<FlashSector>& Sectors() const { return sectors_; }
  // The sector holding `offset` (the last sector for an offset past the end).
  const FlashSector& SectorOf(std::uint32_t offset) const;

  // The array, byte i at chip offset i (the CPU's view of the addresses).
  const std::vector<std::uint8_t>& Array() const { return array_; }
  std::vector<std::uint8_t>& MutableArray() { return array_; }
  std::uint16_t ArrayWord(std::uint32_t offset) const;

  FlashTiming& Timing() { return timing_; }
  void SetEraseFactor(double f) { erase_factor_ = f; }
  void SetWeakCell(std::optional<WeakCell> cell) {
    weak_ = cell;
    weak_flips_at_ = 0;
    weak_programs_ = 0;
    weak_programmed_ = 0;
  }
  const FlashStats& Stats() const { return stats_; }

 protected:
  // For Clone() and Restore() of the chips (the array keeps its storage on assignment).
  FlashChip(const FlashChip&) = default;
  FlashChip& operator=(const FlashChip&) = default;

  enum class OpKind { kNone, kProgram, kErase };
  struct Op {
    OpKind kind = OpKind::kNone;
    Nanos end = 0;
    std::uint32_t offset = 0;  // program: first word; erase: first byte
    std::uint32_t size = 0;    // erase: bytes
    std::vector<std::uint16_t> words;  // program
  };
  bool Busy(Nanos t) const { return op_.kind != OpKind::kNone && t < op_.end; }
  void StartProgram(Nanos t, std::uint32_t offset, std::vector<std::uint16_t> words, Nanos duration);
  void StartErase(Nanos t, std::uint32_t offset, std::uint32_t size, Nanos duration);
  Nanos Scaled(Nanos erase) const { return static_cast<Nanos>(static_cast<double>(erase) * erase_factor_); }
  Nanos ChipEraseTime() const;
  void SetArrayWord(std::uint32_t offset, std::uint16_t w);
  // Set when the last program left a word that differs from what was written.
  bool last_program_failed_ = false;
  Op op_;
  FlashTiming timing_;
  FlashStats stats_;

 private:
  std::string name_;
  bool big_endian_;
  std::vector<FlashSector> sectors_;
  std::vector<std::uint8_t> array_;
  double erase_factor_ = 1.0;
  std::optional<WeakCell> weak_;
  Nanos weak_flips_at_ = 0;  // when the weak cell's programmed byte flips (0: nothing pending)
  int weak_programmed_ = 0;  // programmings of the weak cell so far (kFades)
  int weak_programs_ = 0;    // programs of the weak cell's word since its last erase (kSecondProgram)
};

// The AMD command set: unlock cycles 0xAA / 0x55 at two word addresses
// (compared under a mask, since these chips decode only the low address
// lines), then 0xA0 + data (program a word), 0x80 + unlock + 0x30 at a
// sector (sector erase), + 0x50 at a block (block erase, where the chip has
// it) or + 0x10 (chip erase); 0xF0 returns to reading the array. Status while
// busy: DQ7 = complement of the data's bit 7 (program) or 0 (erase), DQ6
// toggling on every read.
struct AmdCommandSet {
  std::uint32_t unlock1;  // word address of the 0xAA cycle
  std::uint32_t unlock2;  // word address of the 0x55 cycle
  std::uint32_t mask;     // address lines the chip decodes in command cycles
  std::uint32_t block_size = 0;  // 0x50 block erase over this many bytes (0: none)
};

class AmdFlash final : public FlashChip {
 public:
  AmdFlash(std::string name, std::vector<std::uint32_t> sector_sizes, bool big_endian, FlashTiming timing,
           AmdCommandSet commands);
  void Write16(std::uint32_t offset, std::uint16_t value, Nanos t) override;
  std::uint16_t Read16(std::uint32_t offset, Nanos t) override;
  std::unique_ptr<FlashChip> Clone() const override;
  bool Restore(const FlashChip& saved) override;

 private:
  AmdFlash(const AmdFlash&) = default;
  AmdFlash& operator=(const AmdFlash&) = default;
  enum class State { kRead, kUnlocked1, kUnlocked2, kProgram, kErase1, kErase2, kErase3 };
  bool At(std::uint32_t offset, std::uint32_t word) const;
  AmdCommandSet cmd_;
  State state_ = State::kRead;
  bool toggle_ = false;
  std::uint16_t program_value_ = 0;
};

// The page-program chip of the variant-8 boards: unlock 0xAA at U, 0x55 at
// L, then at U: 0xF0 reset, 0x70 read status (reads return the status word
// until a reset or another command), 0x50 clear status, 0xA0 page program
// (the next 64 word writes are the page; programming starts with the 64th),
// 0x80 + unlock + 0x10 chip erase. Status word: bit 7 ready, bit 5 erase
// error, bit 4 program error.
class PageFlash final : public FlashChip {
 public:
  static constexpr int kPageWords = 64;
  static constexpr std::uint16_t kReady = 0x80;
  static constexpr std::uint16_t kEraseError = 0x20;
  static constexpr std::uint16_t kProgramError = 0x10;

  PageFlash(std::string name, std::uint32_t size, bool big_endian, FlashTiming timing, std::uint32_t unlock1,
            std::uint32_t unlock2, std::uint32_t mask);
  void Write16(std::uint32_t offset, std::uint16_t value, Nanos t) override;
  std::uint16_t Read16(std::uint32_t offset, Nanos t) override;
  std::uint16_t Status(Nanos t) const;
  std::unique_ptr<FlashChip> Clone() const override;
  bool Restore(const FlashChip& saved) override;

 private:
  PageFlash(const PageFlash&) = default;
  PageFlash& operator=(const PageFlash&) = default;
  enum class State { kRead, kUnlocked1, kUnlocked2, kPageLoad, kErase1, kErase2, kErase3 };
  bool At(std::uint32_t offset, std::uint32_t word) const;
  void StartPage(Nanos t);
  std::uint32_t unlock1_, unlock2_, mask_;
  State state_ = State::kRead;
  bool status_mode_ = false;
  std::uint16_t errors_ = 0;
  std::uint32_t page_offset_ = 0;
  std::vector<std::uint16_t> page_;
};

// Sector maps of the chips the boards carry.
std::vector<std::uint32_t> BottomBootSectors(std::uint32_t size);  // 16K, 8K, 8K, 32K, then 64K
std::vector<std::uint32_t> UniformSectors(std::uint32_t size, std::uint32_t sector);

}  // namespace zz::sim
