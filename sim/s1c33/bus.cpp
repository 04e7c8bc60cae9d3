// SPDX-License-Identifier: GPL-2.0-or-later
#include "sim/s1c33/bus.h"

namespace zz::s1c33 {

// Routes 28-bit addresses to RAM or devices. page_ holds a host pointer for each 4 KB page of RAM,
// which the inline accesses use directly; a null entry sends them to SlowRead or SlowWrite, which
// find the device and note the kind of access in io_flags_. Both mapping calls refuse overlaps, so
// an address has one owner. The Device defaults build wide accesses from narrower ones, with the
// low part at the lower address.
std::uint16_t Device::Read16(std::uint32_t a) {
  return static_cast<std::uint16_t>(Read8(a) | Read8(a + 1) << 8);
}
std::uint32_t Device::Read32(std::uint32_t a) {
  return static_cast<std::uint32_t>(Read16(a)) | static_cast<std::uint32_t>(Read16(a + 2)) << 16;
}
void Device::Write16(std::uint32_t a, std::uint16_t v) {
  Write8(a, static_cast<std::uint8_t>(v));
  Write8(a + 1, static_cast<std::uint8_t>(v >> 8));
}
void Device::Write32(std::uint32_t a, std::uint32_t v) {
  Write16(a, static_cast<std::uint16_t>(v));
  Write16(a + 2, static_cast<std::uint16_t>(v >> 16));
}

namespace {
constexpr std::uint32_t kPages = (Bus::kAddrMask + 1) >> Bus::kPageBits;
constexpr std::uint64_t kSpace = std::uint64_t{Bus::kAddrMask} + 1;
}  // namespace

// make_unique clears all 65536 entries, and null is what marks a page as not RAM.
Bus::Bus() : page_(std::make_unique<std::uint8_t*[]>(kPages)) {}

bool Bus::Overlaps(std::uint32_t base, std::uint32_t end) const {
  for (const Region& r : devices_) {
    // Ends are exclusive, so ranges that merely touch, such as one ending and one starting at
    // 0x2000, do not overlap.
    if (base < r.end && r.base < end) return true;
  }
  for (const Ram& r : ram_) {
    if (base < r.base + r.size && r.base < end) return true;
  }
  return false;
}

std::uint8_t* Bus::MapRam(std::uint32_t base, std::uint32_t size, std::string* error) {
  auto fail = [&](const char* why) -> std::uint8_t* {
    if (error) *error = why;
    return nullptr;
  };
  if ((base & kPageMask) || (size & kPageMask) || size == 0) return fail("RAM base and size must be multiples of 4 KB");
  // Added in 64 bits, because 0xFFFFF000 + 0x1000 would wrap to 0 in 32 and pass. Overlaps relies
  // on this check for its own sums.
  if (std::uint64_t{base} + size > kSpace) return fail("RAM beyond the 28-bit address space");
  if (Overlaps(base, base + size)) return fail("RAM overlaps another mapping");
  Ram r{base, size, std::make_unique<std::uint8_t[]>(size)};
  for (std::uint32_t off = 0; off < size; off += kPageSize) page_[(base + off) >> kPageBits] = r.bytes.get() + off;
  std::uint8_t* host = r.bytes.get();
  // Moving r moves just the owning pointer; the bytes stay put, so the page entries and host
  // remain valid.
  ram_.push_back(std::move(r));
  return host;
}

bool Bus::MapDevice(std::uint32_t base, std::uint32_t size, Device* device, std::string* error) {
  auto fail = [&](const char* why) {
    if (error) *error = why;
    return false;
  };
  if (device == nullptr || size == 0) return fail("no device or empty range");
  if (std::uint64_t{base} + size > kSpace) return fail("device beyond the 28-bit address space");
  if (Overlaps(base, base + size)) return fail("device overlaps another mapping");
  devices_.push_back({base, base + size, device});
  // push_back may move the regions to new storage, which would leave the cached pointer dangling.
  last_ = nullptr;
  return true;
}

std::uint8_t* Bus::RamPointer(std::uint32_t addr, std::uint32_t len) {
  addr &= kAddrMask;
  for (Ram& r : ram_) {
    if (addr >= r.base && std::uint64_t{addr} + len <= std::uint64_t{r.base} + r.size) return r.bytes.get() + (addr - r.base);
  }
  return nullptr;
}

const Bus::Region* Bus::FindDevice(std::uint32_t a) {
  if (last_ != nullptr && a >= last_->base && a < last_->end) return last_;
  for (const Region& r : devices_) {
    if (a >= r.base && a < r.end) return last_ = &r;
  }
  return nullptr;
}

bool Bus::SlowRead(std::uint32_t a, int width, std::uint32_t& v) {
  const Region* r = FindDevice(a);
  if (r == nullptr) {
    v = 0;
    io_flags_ |= kUnmapped;
    return false;
  }
  switch (width) {
    case 1: v = r->device->Read8(a); break;
    case 2: v = r->device->Read16(a); break;
    default: v = r->device->Read32(a); break;
  }
  // Flags add up until ClearIoFlags, so one impure access marks the whole span. RAM accesses leave
  // no flag.
  io_flags_ |= r->device->ReadIsPure(a) ? kPureRead : kImpure;
  return true;
}

bool Bus::SlowWrite(std::uint32_t a, int width, std::uint32_t v) {
  const Region* r = FindDevice(a);
  if (r == nullptr) {
    io_flags_ |= kUnmapped;
    return false;
  }
  switch (width) {
    case 1: r->device->Write8(a, static_cast<std::uint8_t>(v)); break;
    case 2: r->device->Write16(a, static_cast<std::uint16_t>(v)); break;
    default: r->device->Write32(a, v); break;
  }
  io_flags_ |= kImpure;
  // Runs after the device has taken the value, so the hook sees its new state; unmapped writes
  // return earlier without calling it.
  if (write_hook_) write_hook_();
  return true;
}

}  // namespace zz::s1c33
