// SPDX-License-Identifier: GPL-2.0-or-later
// A whole program through the tool chain: c33as turns the source into a flat
// binary, the simulator runs it, and its CRC-32 (bit by bit and through a
// table it builds) matches the same routine in C++.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/common/s1c33_programs.h"
#include "tests/sim/s1c33/fixture.h"

namespace zz::s1c33 {
namespace {

const std::string kCrcSource = R"(
; r10 = CRC-32 (table-driven), r11 = CRC-32 (bitwise) of r13 bytes at r12
        .org    0x800
_start: xld.w   %r5, 0xEDB88320
        xld.w   %r9, table
        xcall   mktab
        ld.w    %r14, %r12
        ld.w    %r15, %r13
        xcall   crcbit
        ld.w    %r11, %r10
        ld.w    %r12, %r14
        ld.w    %r13, %r15
        xcall   crctab
        brk

        .org    0x9000          ; far away: the calls need ext words
)" + std::string(kCrc32Bitwise) + R"(
; 256 words at r9: the CRC of each byte value
mktab:  ld.w    %r1, 0
        ld.w    %r3, %r9
mk1:    ld.w    %r2, %r1
        ld.w    %r6, 8
mk2:    ld.w    %r7, %r2
        and     %r7, 1
        jreq.d  mk3
        srl     %r2, 1
        xor     %r2, %r5
mk3:    sub     %r6, 1
        jrne    mk2
        ld.w    [%r3]+, %r2
        add     %r1, 1
        xcmp    %r1, 256
        jrne    mk1
        ret

crctab: ld.w    %r10, -1
        cmp     %r13, 0
        jreq    tdone
tb:     ld.ub   %r4, [%r12]+
        xor     %r4, %r10
        xand    %r4, 0xff
        sll     %r4, 2
        add     %r4, %r9
        ld.w    %r4, [%r4]
        srl     %r10, 8
        xor     %r10, %r4
        sub     %r13, 1
        jrne    tb
tdone:  ret.d
        not     %r10, %r10

        .align  4
table:  .space  1024
)";

std::uint32_t Crc32(const std::uint8_t* p, std::size_t n) {
  std::uint32_t c = 0xFFFFFFFF;
  for (std::size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
  }
  return ~c;
}

std::vector<std::uint8_t> AssembleWithTool(const std::string& source) {
  const std::string dir = ::testing::TempDir();
  const std::string src = dir + "/crc.s";
  const std::string bin = dir + "/crc.bin";
  std::ofstream(src) << source;
  const std::string cmd = std::string("'") + C33AS_EXE + "' '" + src + "' -o '" + bin + "' --map '" + dir + "/crc.map'";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::ifstream in(bin, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

using ProgramTest = CoreFixture;

TEST_F(ProgramTest, Crc32ProgramMatchesTheHostRoutine) {
  const std::vector<std::uint8_t> bin = AssembleWithTool(kCrcSource);
  ASSERT_GT(bin.size(), 0x9000u - 0x800u);
  std::copy(bin.begin(), bin.end(), ram + 0x800);

  std::vector<std::uint8_t> data(1000);
  std::uint32_t seed = 12345;
  for (auto& b : data) {
    seed = seed * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>(seed >> 16);
  }
  std::copy(data.begin(), data.end(), ram + 0x10001);
  const std::uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  std::copy(std::begin(check), std::end(check), ram + 0x11000);

  struct Case {
    std::uint32_t address;
    std::uint32_t length;
    std::uint32_t want;
  };
  const Case cases[] = {
      {0x11000, 9, 0xCBF43926},  // the standard check value
      {0x10001, 0, Crc32(data.data(), 0)},
      {0x10001, 1, Crc32(data.data(), 1)},
      {0x10001, 3, Crc32(data.data(), 3)},
      {0x10001, 1000, Crc32(data.data(), 1000)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    core.pc() = 0x800;
    core.sp() = 0x20000;
    core.r(12) = c.address;
    core.r(13) = c.length;
    ASSERT_EQ(core.Run(core.cycles() + 5'000'000), StopReason::kBreak);
    EXPECT_EQ(core.r(11), c.want);
    EXPECT_EQ(core.r(10), c.want);
    EXPECT_EQ(core.sp(), 0x20000u);
  }
}

}  // namespace
}  // namespace zz::s1c33
