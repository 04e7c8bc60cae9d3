// SPDX-License-Identifier: GPL-2.0-or-later
// The ten board variants as data: processor family, running firmware and its
// wake-up, boot loader line, monitor image and run address, restart address,
// flash chip and memory map.
#pragma once

#include <cstdint>

#include "link/port/port_backend.h"

namespace zz::sim {

enum class Family { k68k, kS1c33 };

// How the running firmware is left for the boot loader.
enum class Wake {
  kBreakAndWake,  // break + wake packet, then the loader request is echoed with "**"
  kStringB,       // string B at the firmware's line format
  kProbe,         // the probe byte at the boot loader's rate
};

enum class FlashModel {
  kAmd512Bottom68k,  // 512 KB, 16/8/8/32/64 KB sectors, unlock 0x5555/0x2AAA (low 11 lines decoded)
  kAmd1MBottom68k,   // 1 MB, same command set
  kPage2M,           // 2 MB page-program chip with status register
  kAmd512BottomS1c33,  // 512 KB, unlock 0x555/0x2AA
  kUniform256,       // 256 KB, 4 KB sectors and 64 KB blocks, unlock 0x5555/0x2AAA
};

struct VariantSpec {
  int variant;
  Family family;
  char image;                    // monitor image 'A' to 'F'
  std::uint32_t run_address;     // where the monitor image starts
  std::uint32_t restart_address; // entry of the firmware in flash
  LineSettings firmware_format;   // the running firmware's line
  Wake wake;
  bool needs_string_a;          // string A must come before the break
  bool sync_pair;               // answers break + wake packet with 00 6E
  LineSettings boot_format;       // the boot loader's line
  FlashModel flash;
  std::uint32_t flash_base;
  std::uint32_t ram_base;       // RAM the monitor runs in
  std::uint32_t ram_size;
  std::uint32_t low_ram_size;   // 68k: RAM from address 0 (register stubs at 0x810)
};

// The variant's row; nullptr outside 1 to 10.
const VariantSpec* FindVariant(int variant);

}  // namespace zz::sim
