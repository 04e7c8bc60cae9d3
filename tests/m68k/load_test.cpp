// Whole load runs of variants 1-8 through the loader against boards that run
// the real monitor images on the emulated CPU: wake-up, download of the image,
// start at its run address, speed change, erase, ROM upload; the flash then
// holds the ROM.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "loader/load_run.h"
#include "srec/sxfile.h"
#include "tests/m68k/cpu_host.h"

namespace zz::sim::testing {
namespace {

class RecordingDisplay final : public LoadDisplay {
 public:
  void ShowStatus(const std::string& text) override { texts.push_back(text); }
  void PaintLamps(const LampFlags&) override {}
  void PaintUploadLamp(bool) override {}
  void ShowProgressBar(bool) override {}
  void SetProgressRange(int, int) override {}
  void SetProgressPosition(int) override {}
  void SetStartEnabled(bool) override {}
  void EnableRestart() override {}
  void StartHandOverTimer() override { handOver = true; }
  std::vector<std::string> texts;
  bool handOver = false;
};

struct Rom {
  std::uint32_t base;
  Bytes data;
  std::string path;
};

Rom MakeRom(int variant, std::uint32_t base, std::size_t size) {
  Rom r{base, Bytes(size), ::testing::TempDir() + "m68k_rom_" + std::to_string(variant) + ".rom"};
  std::uint32_t x = 0x1234u + static_cast<std::uint32_t>(variant);
  for (std::uint8_t& b : r.data) {
    x = x * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>(x >> 16);
  }
  SXFILE_T f(r.path, std::ios::out);
  for (std::size_t off = 0; off < size; off += 32) {
    f.WriteRecord(base + static_cast<std::uint32_t>(off), 32, r.data.data() + off, '3');
  }
  f.WriteRecord(0, 0, nullptr, '7');
  return r;
}

TEST(CpuLoadRun, EveryVariantLoadsItsRomThroughTheRealMonitor) {
  for (int variant = 1; variant <= 8; ++variant) {
    SCOPED_TRACE("variant " + std::to_string(variant));
    BoardOptions o;
    o.variant = variant;
    o.monitor = CpuMonitorMaker();
    auto board = std::make_shared<Board>(o, 0);
    const std::string port = "sim:m68k-load-" + std::to_string(variant);
    RegisterSimBackend();
    AttachBoard(port, board, 0);
    // Variant 5 keeps 0x406000-0x41FFFF through its erase: the ROM stays out of it.
    const Rom rom = MakeRom(variant, variant == 5 ? 0x420000 : 0x400000, 0x1000);
    VirtualClock clock;
    LoadEngine engine(clock, PortMap{});
    engine.SetPortName(port);
    RecordingDisplay display;
    LoadRun run(engine, display);
    run.SetTargetVariant(variant);
    run.SetRomFile(rom.path);
    run.PressStart();
    ASSERT_TRUE(display.handOver) << display.texts.back();
    ASSERT_TRUE(clock.SleepMillis(LoadRun::kHandOverMillis));
    run.HandOverTick();
    run.UploadWorker();
    EXPECT_EQ(run.Outcome(), LoadOutcome::kCompleted) << OutcomeName(run.Outcome());
    const std::vector<std::string> expected = {
        status::kInitializing, status::kConnecting,   status::kLoadingMonitor, status::kMonitorRunning,
        status::kErasing,      status::kErased,       LoadingText(rom.path),   status::kLoadCompleted};
    std::vector<std::string> seen;
    for (const std::string& t : display.texts) {
      if (std::find(expected.begin(), expected.end(), t) != expected.end() && (seen.empty() || seen.back() != t)) {
        seen.push_back(t);
      }
    }
    EXPECT_EQ(seen, expected);
    // The last page program may still run behind the final ACK.
    clock.SleepMillis(100);
    board->AdvanceTo(FromMicros(clock.Now()));
    auto* cpu = dynamic_cast<CpuMonitor68k*>(board->Current());
    ASSERT_NE(cpu, nullptr) << board->RunningName();
    EXPECT_FALSE(cpu->Halted()) << cpu->HaltReason();
    const FlashChip& flash = board->Flash();
    const Bytes held(flash.Array().begin() + (rom.base - 0x400000),
                     flash.Array().begin() + (rom.base - 0x400000) + static_cast<std::ptrdiff_t>(rom.data.size()));
    const auto diff = std::mismatch(held.begin(), held.end(), rom.data.begin());
    EXPECT_EQ(diff.first, held.end()) << "first difference at offset " << (diff.first - held.begin());
    if (variant != 5) {
      std::size_t other = 0;
      for (std::size_t i = rom.data.size(); i < flash.Size(); ++i) other += flash.Array()[i] != 0xFF;
      EXPECT_EQ(other, 0u) << "bytes outside the ROM that are not erased";
    }
    if (variant == 1) {
      EXPECT_GT(board->Eeprom()->WritesDone(), 0u);
    }
    DetachBoard(port);
  }
}

}  // namespace
}  // namespace zz::sim::testing
