// SPDX-License-Identifier: GPL-2.0-or-later
// The S1C33 memory map: RAM with a direct page table, and devices (memory-
// mapped registers, flash chips) with 8/16/32-bit read/write callbacks.
// Addresses are 28 bits wide on this core; the upper four bits are ignored.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zz::s1c33 {

// A memory-mapped device. Addresses passed in are absolute (28-bit) and,
// for 16/32-bit accesses, aligned; the core raises an address error before
// a misaligned access reaches the bus.
class Device {
 public:
  virtual ~Device() = default;
  virtual std::uint8_t Read8(std::uint32_t addr) = 0;
  virtual void Write8(std::uint32_t addr, std::uint8_t value) = 0;
  // Wider accesses default to little-endian byte accesses.
  virtual std::uint16_t Read16(std::uint32_t addr);
  virtual std::uint32_t Read32(std::uint32_t addr);
  virtual void Write16(std::uint32_t addr, std::uint16_t value);
  virtual void Write32(std::uint32_t addr, std::uint32_t value);
  // True when reading `addr` has no effect a later read could notice, apart
  // from at most a status bit that toggles on every read (flash DQ6). The
  // core may then skip the repeated iterations of a loop that polls it up to
  // the next scheduled event. A device whose values change only at events it
  // schedules (or on writes) meets this for its status registers.
  virtual bool ReadIsPure(std::uint32_t /*addr*/) const { return false; }
};

// A device built from two callbacks; `width` is 1, 2 or 4 bytes.
class CallbackDevice final : public Device {
 public:
  using ReadFn = std::function<std::uint32_t(std::uint32_t addr, int width)>;
  using WriteFn = std::function<void(std::uint32_t addr, int width, std::uint32_t value)>;
  CallbackDevice(ReadFn read, WriteFn write, bool reads_are_pure = false)
      : read_(std::move(read)), write_(std::move(write)), pure_(reads_are_pure) {}
  std::uint8_t Read8(std::uint32_t a) override { return static_cast<std::uint8_t>(read_(a, 1)); }
  std::uint16_t Read16(std::uint32_t a) override { return static_cast<std::uint16_t>(read_(a, 2)); }
  std::uint32_t Read32(std::uint32_t a) override { return read_(a, 4); }
  void Write8(std::uint32_t a, std::uint8_t v) override { write_(a, 1, v); }
  void Write16(std::uint32_t a, std::uint16_t v) override { write_(a, 2, v); }
  void Write32(std::uint32_t a, std::uint32_t v) override { write_(a, 4, v); }
  bool ReadIsPure(std::uint32_t) const override { return pure_; }

 private:
  ReadFn read_;
  WriteFn write_;
  bool pure_;
};

class Bus {
 public:
  static constexpr std::uint32_t kAddrMask = 0x0FFFFFFF;
  static constexpr int kPageBits = 12;
  static constexpr std::uint32_t kPageSize = 1u << kPageBits;
  static constexpr std::uint32_t kPageMask = kPageSize - 1;

  // What device accesses have happened since ClearIoFlags(): the loop
  // skipper's evidence that a loop only polls.
  enum IoFlag : std::uint8_t {
    kPureRead = 1,    // a device read without side effects
    kImpure = 2,      // a device write, or a read with side effects
    kUnmapped = 4,    // an access nothing answered
  };

  Bus();
  Bus(const Bus&) = delete;
  Bus& operator=(const Bus&) = delete;

  // RAM owned by the bus, zero-filled. `base` and `size` must be multiples
  // of 4 KB. Returns the host memory, or nullptr for a bad or overlapping
  // range (`error` tells why).
  std::uint8_t* MapRam(std::uint32_t base, std::uint32_t size, std::string* error = nullptr);
  // A device over [base, base + size), not owned (it must outlive the bus).
  // Any alignment; fails on overlap.
  bool MapDevice(std::uint32_t base, std::uint32_t size, Device* device, std::string* error = nullptr);

  // Host pointer to mapped RAM at `addr` with `len` bytes inside one mapping,
  // or nullptr.
  std::uint8_t* RamPointer(std::uint32_t addr, std::uint32_t len = 1);

  // Accesses. False when nothing is mapped there (value 0; writes dropped).
  bool Read8(std::uint32_t a, std::uint32_t& v) {
    a &= kAddrMask;
    if (const std::uint8_t* p = page_[a >> kPageBits]) {
      v = p[a & kPageMask];
      return true;
    }
    return SlowRead(a, 1, v);
  }
  bool Read16(std::uint32_t a, std::uint32_t& v) {
    a &= kAddrMask;
    if (const std::uint8_t* p = page_[a >> kPageBits]) {
      p += a & kPageMask;
      v = static_cast<std::uint32_t>(p[0] | p[1] << 8);
      return true;
    }
    return SlowRead(a, 2, v);
  }
  bool Read32(std::uint32_t a, std::uint32_t& v) {
    a &= kAddrMask;
    if (const std::uint8_t* p = page_[a >> kPageBits]) {
      p += a & kPageMask;
      v = static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
          static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
      return true;
    }
    return SlowRead(a, 4, v);
  }
  bool Write8(std::uint32_t a, std::uint32_t v) {
    a &= kAddrMask;
    if (std::uint8_t* p = page_[a >> kPageBits]) {
      p[a & kPageMask] = static_cast<std::uint8_t>(v);
      return true;
    }
    return SlowWrite(a, 1, v);
  }
  bool Write16(std::uint32_t a, std::uint32_t v) {
    a &= kAddrMask;
    if (std::uint8_t* p = page_[a >> kPageBits]) {
      p += a & kPageMask;
      p[0] = static_cast<std::uint8_t>(v);
      p[1] = static_cast<std::uint8_t>(v >> 8);
      return true;
    }
    return SlowWrite(a, 2, v);
  }
  bool Write32(std::uint32_t a, std::uint32_t v) {
    a &= kAddrMask;
    if (std::uint8_t* p = page_[a >> kPageBits]) {
      p += a & kPageMask;
      p[0] = static_cast<std::uint8_t>(v);
      p[1] = static_cast<std::uint8_t>(v >> 8);
      p[2] = static_cast<std::uint8_t>(v >> 16);
      p[3] = static_cast<std::uint8_t>(v >> 24);
      return true;
    }
    return SlowWrite(a, 4, v);
  }

  std::uint8_t IoFlags() const { return io_flags_; }
  void ClearIoFlags() { io_flags_ = 0; }

  // Called after every device write (the machine re-plans its next event).
  void SetWriteHook(std::function<void()> hook) { write_hook_ = std::move(hook); }

 private:
  struct Region {
    std::uint32_t base;
    std::uint32_t end;  // exclusive, 64-bit safe because base + size <= 2^28
    Device* device;
  };
  struct Ram {
    std::uint32_t base;
    std::uint32_t size;
    std::unique_ptr<std::uint8_t[]> bytes;
  };

  bool Overlaps(std::uint32_t base, std::uint32_t end) const;
  const Region* FindDevice(std::uint32_t a);
  bool SlowRead(std::uint32_t a, int width, std::uint32_t& v);
  bool SlowWrite(std::uint32_t a, int width, std::uint32_t v);

  std::unique_ptr<std::uint8_t*[]> page_;  // RAM page -> host bytes, else nullptr
  std::vector<Ram> ram_;
  std::vector<Region> devices_;
  const Region* last_ = nullptr;
  std::uint8_t io_flags_ = 0;
  std::function<void()> write_hook_;
};

}  // namespace zz::s1c33
