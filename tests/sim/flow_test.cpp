// SPDX-License-Identifier: GPL-2.0-or-later
// Whole loads as a scripted host performs them: wake-up, monitor download,
// speed change, erase, ROM upload, restart; the flash then holds the ROM file.
#include <gtest/gtest.h>

#include <string>

#include "sim/flash_file.h"
#include "srec/sxfile.h"
#include "tests/common/seeded_rom.h"
#include "tests/common/sim_host.h"

namespace zz::sim::testing {
namespace {

const Bytes kProbe{0x05, 0x0A, 0x14, 0x28};

using Rom = zz::testing::SeededRom;

Rom MakeRom(const std::string& name, std::uint32_t base, std::size_t size, std::uint32_t seed) {
  return zz::testing::WriteSeededRom(::testing::TempDir() + name, base, size, seed);
}

// Sends a frame and returns the first reply byte within `wait` (-1: none).
int Ask(SimHost& h, const Bytes& frame, Micros wait = 2000 * kMs) {
  h.P().PurgeRx();
  h.Send(frame);
  if (!h.P().WaitInput(h.Now() + wait)) return -1;
  std::uint8_t b = 0;
  h.P().PortRead(&b, 1);
  return b;
}

void Wake(SimHost& h, int variant) {
  switch (variant) {
    case 9: {
      h.Line(9600, 1);
      const Bytes source{0x10, 0x1E, 0x4D, 0x10, 0x03, 0x00, 0x00};
      for (int i = 0; i < 3; ++i) h.Send(Bytes(source.begin() + i, source.begin() + i + 5));
      h.Line(9600);
      break;
    }
    case 10:
      h.Line(38400);
      break;
    default:
      h.Line(9600);
      if (variant == 5) {
        h.Send(kStringA);
        h.Wait(50 * kMs);
      }
      h.Break(500);
      h.Wait(150 * kMs);
      h.Send(kWakePacket);
      EXPECT_EQ(h.Exchange(kLoaderRequest, 110 * kMs), (Bytes{0x2A, 0x2A}));
      break;
  }
  EXPECT_EQ(h.Exchange(kProbe), Bytes{0x06}) << "variant " << variant;
}

struct Load {
  int variant;
  std::uint32_t imageBase;
  std::size_t imageSize;
  std::uint8_t baudCode;
  std::uint32_t hostBaud;
  std::uint16_t hostParity;  // the stored odd parity stays on variants 9 and 10
  bool eraseSetup;
  std::uint8_t writeCmd;
  std::size_t block;
  std::uint32_t romBase;
  std::uint32_t restart;
};

TEST(Flow, AWholeLoadLeavesTheRomFileInTheFlash) {
  const Load loads[] = {
      {9, 0x800, 2304, 14, 115200, 1, false, 0x89, 224, 0xC10000, 0xC04020},
      {10, 0x800, 4096, 14, 115200, 1, true, 0x89, 224, 0xC10000, 0xC05020},
      {2, 0x490000, 3344, 12, 38400, 0, false, 0x84, 224, 0x400000, 0x400420},
      {5, 0x508000, 3476, 12, 38400, 0, false, 0x84, 224, 0x420000, 0x400420},
      {8, 0x600000, 3670, 12, 38400, 0, false, 0x84, 128, 0x400000, 0x400420},
  };
  for (const Load& l : loads) {
    SCOPED_TRACE("variant " + std::to_string(l.variant));
    BoardOptions o;
    o.variant = l.variant;
    SimHost h(o);
    Wake(h, l.variant);
    if (l.variant <= 8) {
      // One register through the stub, as the profile writes do.
      const Bytes stub{0xA2, 0x06, 0x20, 0x7C, 0x00, 0xFF, 0xF0, 0x04, 0x22,
                       0x7C, 0x00, 0x00, 0x08, 0x10, 0x30, 0x91, 0x4E, 0x75};
      EXPECT_EQ(Ask(h, Frame(0x81, Addr(0x810, stub))), 0x06);
      h.Send(Frame(0x82, Addr(0x812)));
      EXPECT_EQ(h.B().Mem().Reg16(0xFFF004), 0xA206);
    }
    for (std::size_t off = 0; off < l.imageSize; off += 224) {
      const std::size_t n = std::min<std::size_t>(224, l.imageSize - off);
      ASSERT_EQ(Ask(h, Frame(0x81, Addr(l.imageBase + static_cast<std::uint32_t>(off), Bytes(n, 0x4E)))), 0x06);
    }
    h.Send(Frame(0x82, Addr(l.imageBase)));
    h.Wait(75 * kMs);
    h.Exchange(Frame(0x86, {l.baudCode}), 200 * kMs);
    h.Wait(1000 * kMs);
    h.Line(l.hostBaud, l.hostParity);
    if (l.eraseSetup) { EXPECT_EQ(Ask(h, Frame(0x87)), 0x06); }
    // An erase takes seconds (image A: eight sectors, 5.6 s) and the S1C33
    // monitors answer only when it has ended; the 68k monitors ACK at once
    // and again at the end. Wait as long as a loader's status read does.
    const Micros erase_wait = 30 * 1000 * kMs;
    EXPECT_EQ(Ask(h, Frame(0x8F), erase_wait), 0x06);
    if (l.variant <= 8) { EXPECT_EQ(Ask(h, {}, erase_wait), 0x06); }
    const Rom rom = MakeRom("rom" + std::to_string(l.variant) + ".s3", l.romBase, 16 * 1024, 77);
    for (std::size_t off = 0; off < rom.data.size(); off += l.block) {
      const Bytes block(rom.data.begin() + static_cast<long>(off),
                        rom.data.begin() + static_cast<long>(std::min(off + l.block, rom.data.size())));
      ASSERT_EQ(Ask(h, Frame(l.writeCmd, Addr(rom.base + static_cast<std::uint32_t>(off), block))), 0x06);
    }
    h.Wait(10 * kMs);  // image F's last page is still being programmed when its ACK leaves
    const RomComparison c = CompareFlashWithRom(h.B().Mem(), rom.path);
    EXPECT_TRUE(c.Matches()) << c.error << " mismatches " << c.mismatches;
    EXPECT_EQ(c.bytes, rom.data.size());
    h.Send(Frame(0x82, Addr(l.restart)));
    EXPECT_EQ(h.B().Running(), Board::Mode::kFirmware);
    EXPECT_EQ(h.B().Restarts(), 1);
  }
}

TEST(FlashFile, FlashWrittenOutLoadsIntoAnotherBoardAndComparesWithTheRom) {
  BoardOptions o;
  o.variant = 2;
  o.old_firmware = false;
  Board board(o);
  const Rom rom = MakeRom("romcmp.s3", 0x400100, 1024, 5);
  const Status loaded = LoadFlashSrec(board.Mem(), rom.path);
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_TRUE(CompareFlashWithRom(board.Mem(), rom.path).Matches());
  const std::string out = ::testing::TempDir() + "flash_out.s3";
  const Status written = WriteFlashSrec(board.Mem(), out, true);
  ASSERT_TRUE(written) << written.error();
  Board other(o);
  const Status reloaded = LoadFlashSrec(other.Mem(), out);
  ASSERT_TRUE(reloaded) << reloaded.error();
  EXPECT_EQ(other.Mem().PeekBytes(0x400000, 0x600), board.Mem().PeekBytes(0x400000, 0x600));
  // One byte off, and a file that does not exist.
  other.Mem().Poke(0x400105, {static_cast<std::uint8_t>(~rom.data[5])});
  const RomComparison c = CompareFlashWithRom(other.Mem(), rom.path);
  EXPECT_FALSE(c.Matches());
  EXPECT_EQ(c.mismatches, 1u);
  EXPECT_EQ(c.first_mismatch, 0x400105u);
  const RomComparison missing = CompareFlashWithRom(other.Mem(), ::testing::TempDir() + "no-such.s3");
  EXPECT_FALSE(missing.readable);
  EXPECT_FALSE(missing.error.empty());
}

}  // namespace
}  // namespace zz::sim::testing
