// SPDX-License-Identifier: GPL-2.0-or-later
// Whole load runs of every variant, and a failure of each stage, reduced to
// one fingerprint each: every character on the wire with its time and line
// format, every status text, lamp picture and progress step, and the outcome.
// A change of the code's structure must leave all of them as they are; a
// change of behaviour updates the table on purpose. (Last update: once the
// downloaded monitor runs, its code is read back from RAM with CmdReadMem
// and compared with the image before the erase; every run that reaches the
// monitor has those frames after the speed change, and its later times move
// by their length. Before: a block frame answered by NAK goes again, up to
// five sendings, so the refused download block is refused five times
// running; Restart Receiver enabled only once the load has completed; a
// checksum fault names its column and the right checksum.) With ZZ_GOLDEN_DUMP=DIR
// the test writes each run's text to DIR/<name>.txt for a diff.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tests/common/sim_load.h"

namespace zz::testing {
namespace {

// Everything the display was told, in order, with the ROM's scratch path
// replaced by its file name.
class TranscriptDisplay final : public LoadDisplay {
 public:
  explicit TranscriptDisplay(LoadDisplay& inner) : inner_(inner) {}
  void SetRomPath(const std::string& path) { rom_path_ = path; }

  void ShowStatus(const std::string& shown) override {
    std::string t = shown;
    if (!rom_path_.empty()) {
      for (std::size_t at; (at = t.find(rom_path_)) != std::string::npos;) t.replace(at, rom_path_.size(), "mx.rom");
    }
    Line("status " + t);
    inner_.ShowStatus(shown);
  }
  void PaintLamps(const LampFlags& l) override {
    const bool flags[6] = {l.ConnectionEstablished, l.DaemonRunning,    l.RomFileSelected,
                           l.FlashErased,           l.UploadInProgress, l.UploadCompleted};
    std::string s = "lamps ";
    for (bool on : flags) s += on ? 'G' : 'W';
    Line(s);
    inner_.PaintLamps(l);
  }
  void PaintUploadLamp(bool green) override {
    Line(green ? "blink G" : "blink W");
    inner_.PaintUploadLamp(green);
  }
  void ShowProgressBar(bool visible) override {
    Line(visible ? "bar shown" : "bar hidden");
    inner_.ShowProgressBar(visible);
  }
  void SetProgressRange(int minimum, int maximum) override {
    Line("range " + std::to_string(minimum) + " " + std::to_string(maximum));
    inner_.SetProgressRange(minimum, maximum);
  }
  void SetProgressPosition(int position) override {
    Line("position " + std::to_string(position));
    inner_.SetProgressPosition(position);
  }
  void SetStartEnabled(bool enabled) override {
    Line(enabled ? "start on" : "start off");
    inner_.SetStartEnabled(enabled);
  }
  void EnableRestart() override {
    Line("restart on");
    inner_.EnableRestart();
  }
  void HandOverDue() override {
    Line("hand-over");
    inner_.HandOverDue();
  }
  void Notice(const std::string& shown) override {
    std::string t = shown;
    if (!rom_path_.empty()) {
      for (std::size_t at; (at = t.find(rom_path_)) != std::string::npos;) t.replace(at, rom_path_.size(), "mx.rom");
    }
    Line("notice " + t);
    inner_.Notice(shown);
  }

  std::string text;

 private:
  void Line(const std::string& s) { text += s + "\n"; }
  LoadDisplay& inner_;
  std::string rom_path_;
};

std::string WireText(const sim::Trace& trace) {
  std::ostringstream out;
  for (const sim::TraceEntry& e : trace.Entries()) {
    if (e.kind == sim::TraceEntry::Kind::kReceived) continue;
    out << e.time << ' ' << (e.dir == sim::Dir::kToBoard ? "host" : "board") << ' ';
    switch (e.kind) {
      case sim::TraceEntry::Kind::kBreakOn: out << "break on"; break;
      case sim::TraceEntry::Kind::kBreakOff: out << "break off"; break;
      default: {
        char hex[8];
        std::snprintf(hex, sizeof hex, "%02X", e.value);
        out << e.format.Text() << ' ' << hex << " /" << int{e.flags};
      }
    }
    out << '\n';
  }
  return out.str();
}

std::uint64_t Fnv1a(const std::string& s) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : s) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return h;
}

using Hook = std::function<void(SimLoad&)>;

struct Golden {
  const char* name;
  int variant;
  std::uint32_t rom_base;
  Hook before_connect;
  Hook before_upload_stage;
  std::string rom_extra;
  bool restart;  // Restart Receiver after a completed load
  std::uint64_t fingerprint;
};

void PrintTo(const Golden& g, std::ostream* os) { *os << g.name; }

class GoldenTrace : public ::testing::TestWithParam<Golden> {};

TEST_P(GoldenTrace, RunIsUnchanged) {
  const Golden& g = GetParam();
  SimLoad s(g.variant);
  TranscriptDisplay transcript(s.Display());
  LoadRun run(s.Engine(), transcript);
  run.SetTargetVariant(g.variant);
  // The runs as they were before the flash was verified after the upload.
  run.SetVerify(false);
  std::vector<RomRecord> records = Records(g.rom_base + 0x101, 6, 32, '3', 7);
  Append(records, Records(g.rom_base, 4, 16, '2', 3));
  const RomFile rom(records, g.rom_extra);
  transcript.SetRomPath(rom.Path());
  if (g.before_connect) g.before_connect(s);

  run.SetRomFile(rom.Path());
  if (run.Start()) {
    if (g.before_upload_stage) g.before_upload_stage(s);
    run.HandOverTick();
    transcript.text += "worker " + std::to_string(run.UploadWorker()) + "\n";
    if (g.restart && run.Outcome() == LoadOutcome::kCompleted) {
      s.Clock().SleepMillis(100);
      run.RestartReceiver();
    }
  }
  s.Settle();
  transcript.text += std::string("outcome ") + OutcomeName(run.Outcome()) + "\n";
  const std::string all = transcript.text + WireText(s.Board().GetTrace());

  if (const char* dir = std::getenv("ZZ_GOLDEN_DUMP")) {
    std::ofstream(std::string(dir) + "/" + g.name + ".txt") << all;
  }
  EXPECT_EQ(Fnv1a(all), g.fingerprint) << std::hex << "0x" << Fnv1a(all) << " for " << g.name;
}

Hook Silent() {
  return [](SimLoad& s) { s.Board().Faults().silent = true; };
}
Hook NakCode(std::uint8_t code) {
  return [code](SimLoad& s) { s.Board().Faults().nak_codes.insert(code); };
}
Hook StopAfter(std::uint64_t more) {
  return [more](SimLoad& s) { s.Board().Faults().stop_after_frames = s.Board().FramesTaken() + more; };
}

INSTANTIATE_TEST_SUITE_P(
    Runs, GoldenTrace,
    ::testing::Values(
        Golden{"Variant1", 1, 0x400000, {}, {}, "", true, 0x12a820f956689f8f},
        Golden{"Variant2", 2, 0x400000, {}, {}, "", true, 0x9421138e08f920a8},
        Golden{"Variant3", 3, 0x400000, {}, {}, "", true, 0x9421138e08f920a8},
        Golden{"Variant4", 4, 0x400000, {}, {}, "", true, 0xde830f87b66bce0d},
        Golden{"Variant5", 5, 0x420000, {}, {}, "", true, 0x9548f2d5bd7cde5a},
        Golden{"Variant6", 6, 0x400000, {}, {}, "", true, 0x9421138e08f920a8},
        Golden{"Variant7", 7, 0x400000, {}, {}, "", true, 0x9421138e08f920a8},
        Golden{"Variant8", 8, 0x400000, {}, {}, "", true, 0x8834ef3391e4845f},
        Golden{"Variant9", 9, 0xC08000, {}, {}, "", true, 0xca373c44df25440d},
        Golden{"Variant10", 10, 0xC10000, {}, {}, "", true, 0xbb6f6e4a30bdc808},
        // One failure of each stage.
        Golden{"ConnectSilentBoard", 2, 0x400000, Silent(), {}, "", false, 0xc782aeb68aa98b51},
        Golden{"DownloadBlockRefused", 9, 0xC08000, [](SimLoad& s) { s.Board().Faults().nak_frames = {1, 2, 3, 4, 5}; },
               {}, "",
               false, 0x241bbfe6f135c5b0},
        Golden{"EraseRefused", 2, 0x400000, {}, NakCode(0x8F), "", false, 0xa2e3347577a31cd1},
        Golden{"Erase10SetupRefused", 10, 0xC10000, {}, NakCode(0x87), "", false, 0x8b11d71f441fdfb3},
        // Refused at Start: nothing goes on the wire.
        Golden{"RomChecksumError", 2, 0x400000, {}, {}, "S30900400500112233441E\n", false, 0x4496c08486b98726},
        Golden{"UploadBlockUnanswered", 9, 0xC08000, {}, StopAfter(4), "", false, 0x54351b33eedceda5},
        Golden{"WholeImageBlockUnanswered", 8, 0x400000, {}, StopAfter(4), "", false, 0xb14d01d62c90d170}),
    [](const ::testing::TestParamInfo<Golden>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace zz::testing
