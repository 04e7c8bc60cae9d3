// SPDX-License-Identifier: GPL-2.0-or-later
// A board's address space as its CPU sees it: RAM regions, one flash chip on
// a 16-bit bus, and everything else (on-chip registers, board registers,
// peripherals) in a register file that keeps every value written and a log
// of the writes, for tests to inspect.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "sim/flash.h"
#include "sim/sim_time.h"

namespace zz::sim {

struct IoWrite {
  Nanos time = 0;
  std::uint32_t address = 0;
  std::uint8_t width = 8;  // bits: 8, 16 or 32
  std::uint32_t value = 0;
};

class Memory {
 public:
  // Everything the address space holds at one moment: the RAM regions, the
  // flash chip with its state, the register file and its log.
  struct Image {
    std::vector<std::vector<std::uint8_t>> rams;
    std::unique_ptr<FlashChip> flash;
    std::map<std::uint32_t, std::uint8_t> io;
    std::vector<IoWrite> io_log;
  };

  explicit Memory(bool big_endian) : big_endian_(big_endian) {}

  Image Save() const;
  // Back to an image this memory saved (its regions and chip as they were
  // then; RAM keeps its storage, so pointers into it stay valid). False for
  // an image of another layout, which changes nothing.
  bool Restore(const Image& image);

  void AddRam(std::uint32_t base, std::uint32_t size, std::uint8_t fill = 0);
  void AttachFlash(std::uint32_t base, std::unique_ptr<FlashChip> chip);
  bool BigEndian() const { return big_endian_; }

  // CPU accesses (flash accesses go to the chip's bus interface; 8-bit
  // writes to the 16-bit flash are ignored, 8-bit reads take one half).
  std::uint8_t Read8(std::uint32_t a, Nanos t);
  void Write8(std::uint32_t a, std::uint8_t v, Nanos t);
  std::uint16_t Read16(std::uint32_t a, Nanos t);
  void Write16(std::uint32_t a, std::uint16_t v, Nanos t);
  std::uint32_t Read32(std::uint32_t a, Nanos t);

  // Inspection without side effects: RAM, the flash array, the register file
  // (0xFF where nothing was written).
  std::uint8_t Peek8(std::uint32_t a) const;
  std::uint16_t Peek16(std::uint32_t a) const;  // in the CPU's byte order
  std::uint32_t Peek32(std::uint32_t a) const;
  std::vector<std::uint8_t> PeekBytes(std::uint32_t a, std::size_t n) const;
  // Sum (modulo 2^32) of `count` 32-bit words from `a` on, in the CPU's byte
  // order, the address wrapping at 2^32; cheap over unmapped space.
  std::uint32_t SumWords32(std::uint32_t a, std::uint64_t count) const;
  // Direct loading (test set-up): RAM, the flash array or the register file.
  void Poke(std::uint32_t a, const std::vector<std::uint8_t>& bytes);

  bool InRam(std::uint32_t a, std::uint32_t n = 1) const;
  // The bytes of the RAM region holding a..a+n-1 (nullptr when n bytes from a are not one region's),
  // for an emulated CPU that works on the same RAM.
  std::uint8_t* RamBytes(std::uint32_t a, std::uint32_t n);
  bool InFlash(std::uint32_t a, std::uint32_t n = 1) const;

  FlashChip* Flash() { return flash_.get(); }
  const FlashChip* Flash() const { return flash_.get(); }
  std::uint32_t FlashBase() const { return flash_base_; }

  // Register file: every write outside RAM and flash, in order.
  const std::vector<IoWrite>& IoWrites() const { return io_log_; }
  // The last 16-bit value written to a register (two bytes, CPU byte order); -1 when never written.
  int Reg16(std::uint32_t a) const;
  int Reg8(std::uint32_t a) const;

 private:
  struct Ram {
    std::uint32_t base;
    std::vector<std::uint8_t> bytes;
  };
  // Bytes from a that are plain unmapped space (no RAM, flash or register), up to `limit`.
  std::uint64_t UnmappedRun(std::uint32_t a, std::uint64_t limit) const;
  Ram* RamAt(std::uint32_t a);
  const Ram* RamAt(std::uint32_t a) const;
  void IoWrite8(std::uint32_t a, std::uint8_t v) { io_[a] = v; }

  bool big_endian_;
  std::vector<Ram> rams_;
  std::unique_ptr<FlashChip> flash_;
  std::uint32_t flash_base_ = 0;
  std::map<std::uint32_t, std::uint8_t> io_;
  std::vector<IoWrite> io_log_;
};

}  // namespace zz::sim
