// SPDX-License-Identifier: GPL-2.0-or-later
// A bare core on 128 KB of RAM: assemble a snippet at 0x800, preset
// registers, run to the brk that ends it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "c33/assembler.h"
#include "sim/s1c33/bus.h"
#include "sim/s1c33/core.h"
#include "sim/s1c33/image.h"
#include "tests/common/s1c33_programs.h"

namespace zz::s1c33 {

// "NZVC" with '-' for a clear flag.
inline std::string FlagText(std::uint32_t psr) {
  std::string s = "----";
  if (psr & psr::kN) s[0] = 'N';
  if (psr & psr::kZ) s[1] = 'Z';
  if (psr & psr::kV) s[2] = 'V';
  if (psr & psr::kC) s[3] = 'C';
  return s;
}

inline std::uint32_t FlagBits(const std::string& f) {
  std::uint32_t v = 0;
  if (f.find('N') != std::string::npos) v |= psr::kN;
  if (f.find('Z') != std::string::npos) v |= psr::kZ;
  if (f.find('V') != std::string::npos) v |= psr::kV;
  if (f.find('C') != std::string::npos) v |= psr::kC;
  return v;
}

class CoreFixture : public ::testing::Test {
 protected:
  static constexpr std::uint32_t kCode = 0x800;
  static constexpr std::uint32_t kStack = 0x10000;
  static constexpr std::uint32_t kRamSize = 0x20000;

  explicit CoreFixture(CoreConfig config = {}) : core(bus, config) { ram = bus.MapRam(0, kRamSize); }

  using Regs = std::initializer_list<std::pair<int, std::uint32_t>>;

  // Assembles `body` at 0x800 with a brk after it and loads it; pc at 0x800,
  // sp at 0x10000.
  c33::AsmResult Load(const std::string& body) {
    c33::AsmResult a = c33::Assemble(".org 0x800\n" + body + "\n        brk\n", "snippet.s");
    EXPECT_TRUE(a.ok) << AsmErrors(a) << body;
    std::string error;
    EXPECT_TRUE(LoadImage(bus, a, &error)) << error;
    core.pc() = kCode;
    core.sp() = kStack;
    return a;
  }

  // Loads and runs `body` to its end. The result is kBreak when it ran
  // through.
  StopReason Run(const std::string& body, Regs regs = {}, std::uint32_t psr_in = 0) {
    image = Load(body);
    for (const auto& [n, v] : regs) core.r(n) = v;
    core.psr() = psr_in;
    return core.Run(core.cycles() + 1'000'000);
  }

  // Executes one instruction (an ext counts as one; a delayed branch runs
  // its slot with it).
  StopReason Step() { return core.Run(core.cycles() + 1); }

  // Places raw words at `at`.
  void Poke(std::uint32_t at, const std::vector<std::uint16_t>& words) {
    for (std::uint16_t w : words) {
      bus.Write16(at, w);
      at += 2;
    }
  }

  std::uint32_t Word(std::uint32_t a) {
    std::uint32_t v = 0;
    bus.Read32(a, v);
    return v;
  }
  std::uint32_t Byte(std::uint32_t a) {
    std::uint32_t v = 0;
    bus.Read8(a, v);
    return v;
  }
  std::uint32_t Sym(const std::string& name) {
    std::uint32_t v = 0;
    EXPECT_TRUE(image.Lookup(name, v)) << name;
    return v;
  }

  Bus bus;
  Core core;
  std::uint8_t* ram = nullptr;
  c33::AsmResult image;
};

}  // namespace zz::s1c33
