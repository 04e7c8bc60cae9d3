// SPDX-License-Identifier: GPL-2.0-or-later
// whole_load_bench: whole loads of real firmware into simulated boards of
// variants 9, 10 and 2 on the virtual clock, per option set (plain,
// --stream, --erase touched, both, --compress alone and with --erase
// touched, and a --skip-same re-load of a board that holds the ROM
// already). The corpus: the project's example ROM, the 68k
// monitor image the project's toolchain compiles, and the firmware files
// named on the command line (raw binaries, e.g. from Debian's firmware
// packages; see whole_load_bench.sh), each placed contiguously from the
// variant's first flash address, at most 64 KB.
// Prints per load: the whole time against its physical bound (the monitor
// image at the boot loader's rate + the 1 s speed switch and 1 s hand-over
// waits + the erase time of the sectors erased + the ROM bytes written at the
// wire's rate + the monitor's CRC time for the bytes checked), the erase,
// the same against that bound with the protocol's own characters added
// ("bound+": the frames around the monitor image and the wake-up's bytes,
// ProtocolSeconds), the effective upload rate (ROM bytes / upload stage
// time) against the wire, and the stages; with --compress the bound counts
// the packed bytes on the wire, and the row ends with the compression ratio
// (ROM bytes / packed bytes). Then where the time of the last ROM's plain
// and touched-erase stream loads into variant 9 goes, stage by stage and
// exchange by exchange (bench/load_breakdown.h).
// Then the same for the last firmware named on a real-time pty board
// (zozuze-board --pty driven by zozuze-cli, wall time).
//   whole_load_bench [--cpu] [FIRMWARE.bin ...]
//   (--cpu: the CPU-level boards, running the real images, instead of the
//   behavioural ones, and no real-time run)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/load_breakdown.h"
#include "images/monitor_images.h"
#include "loader/variants.h"
#include "sim/cpu32_timing.h"
#include "sim/monitor_s1c33.h"
#include "sim/variants.h"
#include "tests/common/board_image.h"
#include "tests/common/child_process.h"
#include "tests/common/s1c33_test_rom.h"

namespace {

using namespace zz;
using namespace zz::sim;
using namespace zz::sim::testing;

constexpr std::size_t kMaxRom = 64 * 1024;

struct Firmware {
  std::string name;
  Bytes bytes;
};

Bytes SpanBytes(const LoadedRom& rom) {
  Bytes out;
  for (const RomSpan& s : rom.Spans()) out.insert(out.end(), s.bytes.begin(), s.bytes.end());
  return out;
}

// The data of a monitor image text (records back to back), in address order.
Bytes ImageBytes(char letter) {
  Bytes out;
  for (const auto& record : ImageRecordsOf(BuiltInImageText(letter))) {
    out.insert(out.end(), record.second.begin(), record.second.end());
  }
  return out;
}

std::vector<Firmware> Corpus(const std::vector<std::string>& files) {
  std::vector<Firmware> corpus;
  const std::string example = std::string(ZZ_SOURCE_DIR) + "/examples/mx.rom";
  if (const auto rom = LoadedRom::Read(example)) corpus.push_back({"examples/mx.rom", SpanBytes(**rom)});
  corpus.push_back({"68k monitor image D", ImageBytes('D')});
  for (const std::string& f : files) {
    std::ifstream in(f, std::ios::binary);
    Bytes b{std::istreambuf_iterator<char>(in), {}};
    if (b.empty()) {
      std::fprintf(stderr, "whole_load_bench: %s: cannot be read (skipped)\n", f.c_str());
      continue;
    }
    corpus.push_back({f.substr(f.find_last_of('/') + 1), std::move(b)});
  }
  for (Firmware& fw : corpus) {
    if (fw.bytes.size() > kMaxRom) fw.bytes.resize(kMaxRom);
  }
  return corpus;
}

struct Options {
  const char* name;
  bool stream;
  bool touched;
  bool skip_same;  // a re-load: the board holds the ROM already
  bool compress = false;
};
constexpr Options kOptionSets[] = {
    {"plain", false, false, false},
    {"--stream", true, false, false},
    {"--erase touched", false, true, false},
    {"--erase touched --stream", true, true, false},
    {"--compress", false, false, false, true},
    {"--erase touched --compress", false, true, false, true},
    {"--skip-same (re-load)", false, true, true},
};

// Bits a byte of the upload takes on the line: the host keeps the wake-up's
// parity on the S1C33 boards (8O1) except in a packed stream's body, which
// goes in the monitor's own 8N1; the 68k boards' probe leaves 8N1.
double WireBits(bool s1c33, bool packed) { return s1c33 && !packed ? 11 : 10; }

struct Result {
  bool completed = false;
  double total = 0, bound = 0, protocol = 0, erase = 0, upload = 0, stages[7] = {};
  std::string erased;
  double ratio = 0;  // --compress: ROM bytes / packed bytes on the wire
};

// The ROM's bytes from the variant's first flash address on.
RomBytes Placed(int variant, const Bytes& bytes) {
  RomBytes rom;
  const std::uint32_t base = FlashMapOf(variant).front().first;
  for (std::size_t i = 0; i < bytes.size(); ++i) rom[base + static_cast<std::uint32_t>(i)] = bytes[i];
  return rom;
}

double MonitorImageBytes(char letter) { return static_cast<double>(ImageBytes(letter).size()); }

// What the bound above leaves out though no load can do without it: the
// characters of the protocol around the bytes, at the rate of the line they
// cross. The monitor image in the fewest CmdWriteMem frames the boot loader
// takes (245 bytes a frame, each contiguous run of the image in frames of
// its own), each frame's head, address, checksum and end and its ACK; the
// CmdRunAt and CmdSetBaud frames; the wake-up's strings and probe (variant
// 9: the three 5-byte windows at 8O1, the probe and its ACK; variant 10: the
// probe and its ACK; the 68k boards: the loader request and its echo, their
// break, wake packet and register writes left out).
double ProtocolSeconds(int variant, char image, const LineSettings& boot) {
  std::vector<std::size_t> runs;
  std::uint32_t next = 0;
  for (const auto& [address, data] : ImageRecordsOf(BuiltInImageText(image))) {
    if (runs.empty() || address != next) runs.push_back(0);
    runs.back() += data.size();
    next = address + static_cast<std::uint32_t>(data.size());
  }
  double frames = 0;
  for (const std::size_t n : runs) frames += static_cast<double>((n + kMaxChunk - 1) / kMaxChunk);
  const double boot_char = boot.BitsPerChar() / static_cast<double>(boot.baud);
  const double download = (frames * (10 + 1) + 10 + 7) * boot_char;
  const double char_9600n = 10.0 / 9600;
  switch (TraitsOf(variant).wake) {
    case WakeKind::kWakeStringB: return download + 15 * 11.0 / 9600 + 5 * char_9600n;
    case WakeKind::kProbe38400: return download + 5 * 10.0 / 38400;
    default: return download + 7 * char_9600n;
  }
}

Result Load(int variant, bool cpu, const Options& o, const Bytes& bytes, bench::LoadBreakdown* breakdown = nullptr) {
  zz::testing::SimLoad load(variant, KindOf(cpu));
  if (breakdown != nullptr) load.Session().SetPortTrace([breakdown](const PortEvent& e) { breakdown->Event(e); });
  load.Session().SetStream(o.stream);
  load.Session().SetEraseTouched(o.touched);
  load.Session().SetSkipSame(o.skip_same);
  load.Session().SetCompress(o.compress);
  const RomBytes rom = Placed(variant, bytes);
  Board& board = load.Board();
  if (o.skip_same) {
    // A board from the shelf holding this ROM: its sectors as a load left them.
    for (const FlashRange& s : FlashSectorsOf(variant)) {
      if (rom.lower_bound(s.first) != rom.end() && rom.lower_bound(s.first)->first <= s.last) {
        board.Mem().Poke(s.first, Bytes(s.last - s.first + 1, 0xFF));
      }
    }
    for (const auto& [a, v] : rom) board.Mem().Poke(a, {v});
  }
  const FlashStats before = board.Flash().Stats();
  Micros at[8] = {};
  const Micros start = load.Clock().Now();
  load.Display().on_stage = [&](LoadStage s) {
    const int i = static_cast<int>(s);
    if (i >= 0 && i < 7) at[i] = load.Clock().Now();
    if (breakdown != nullptr) breakdown->Stage(s, load.Clock().Now());
  };
  Result r;
  r.completed = LoadsWhole(load, rom);
  load.Display().on_stage = nullptr;
  const Micros end = load.Clock().Now();
  if (breakdown != nullptr) breakdown->Span(start, end);
  r.total = static_cast<double>(end - start) / 1e6;
  const auto span = [&](LoadStage from, LoadStage to) {
    const Micros a = at[static_cast<int>(from)];
    const Micros b = at[static_cast<int>(to)] != 0 ? at[static_cast<int>(to)] : end;
    return static_cast<double>(b - a) / 1e6;
  };
  r.erase = span(LoadStage::kErase, LoadStage::kUpload);
  r.upload = span(LoadStage::kUpload, LoadStage::kVerify);
  r.erased = load.Session().EraseSummary();
  const StreamFigures& packed = load.Engine().LastStream();
  const bool packs = o.compress && load.Engine().LastUploadPacked() && packed.wire > 0;
  if (packs) r.ratio = static_cast<double>(packed.bytes) / static_cast<double>(packed.wire);

  // The physical bound.
  const VariantSpec& spec = *FindVariant(variant);
  const VariantTraits& traits = TraitsOf(variant);
  const double boot = MonitorImageBytes(traits.image) * spec.boot_format.BitsPerChar() /
                      static_cast<double>(spec.boot_format.baud);
  const double waits = 2.0;
  const FlashStats after = load.Board().Flash().Stats();
  FlashChip& chip = load.Board().Flash();
  const FlashTiming& t = chip.Timing();
  const double chip_erase = t.chip_erase != 0 ? static_cast<double>(t.chip_erase)
                                              : static_cast<double>(t.sector_erase) * static_cast<double>(chip.Sectors().size());
  const double erase = (static_cast<double>(after.sector_erases - before.sector_erases) * static_cast<double>(t.sector_erase) +
                        static_cast<double>(after.block_erases - before.block_erases) * static_cast<double>(t.block_erase) +
                        static_cast<double>(after.chip_erases - before.chip_erases) * chip_erase) / 1e9;
  const bool s1c33 = traits.family == CpuFamily::kS1c33;
  const double wire_bits = WireBits(s1c33, packs);
  const double written = o.skip_same ? 0 : packs ? static_cast<double>(packed.wire) : static_cast<double>(rom.size());
  const double wire = written * wire_bits / static_cast<double>(traits.monitor_baud);
  const double crc_per_byte = s1c33 ? static_cast<double>(MonitorS1c33::kCrcCyclesPerByte) / MonitorS1c33::kCoreHz
                                    : static_cast<double>(kMonitor68kCrcNanosPerByte) / 1e9;
  const double checked = static_cast<double>(rom.size()) * (o.skip_same ? 2 : 1);  // the sectors' CRC, then the verify's
  r.bound = boot + waits + erase + wire + checked * crc_per_byte;
  r.protocol = ProtocolSeconds(variant, traits.image, spec.boot_format);
  for (int i = 0; i < 6; ++i) {
    r.stages[i] = static_cast<double>((at[i + 1] != 0 ? at[i + 1] : end) - at[i]) / 1e6;
  }
  return r;
}

// The "time" of the first JSON status event whose text starts with `text`
// (-1: none).
double StatusTime(const std::string& json, const std::string& text) {
  std::istringstream lines(json);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("\"event\":\"status\"") == std::string::npos) continue;
    if (line.find("\"text\":\"" + text) == std::string::npos) continue;
    const std::size_t at = line.find("\"time\":");
    if (at != std::string::npos) return std::atof(line.c_str() + at + 7);
  }
  return -1;
}

// One load through a zozuze-board on a pseudo-terminal, in real time: the
// same figures as the virtual-time rows (the bound from the virtual-time
// run of the same load).
void PtyLoad(const Firmware& fw, const Options& o) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("whole_load_bench_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const RomBytes rom = Placed(9, fw.bytes);
  WriteRom(rom, (dir / "mx.rom").string());
  zz::testing::Server board(dir, {ZOZUZE_BOARD_EXE, "--variant", "9", "--pty"}, dir / "board.err");
  if (!board.Running()) {
    std::printf("  (zozuze-board did not start)\n");
    return;
  }
  std::vector<std::string> args = {ZOZUZE_CLI_EXE, "load", "--variant", "9", "--rom", (dir / "mx.rom").string(),
                                   "--port", board.FirstLine(), "--json"};
  if (o.stream) args.push_back("--stream");
  if (o.compress) args.push_back("--compress");
  if (o.touched) args.insert(args.end(), {"--erase", "touched"});
  const auto t0 = std::chrono::steady_clock::now();
  const int status = zz::testing::Reap(zz::testing::SpawnIn(dir, args, dir / "cli.out", dir / "cli.err"));
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  board.Stop();
  const std::string json = zz::testing::Slurp(dir / "cli.out");
  const double erase = StatusTime(json, "Erasing FLASH");
  const double upload = StatusTime(json, "FLASH memory erased");
  const double verify = StatusTime(json, "Verifying FLASH");
  const Result virtual_run = Load(9, false, o, fw.bytes);
  const double up = verify - upload;
  const double rate = up > 0 ? static_cast<double>(fw.bytes.size()) / up : 0;
  std::printf("  %-26s %-24s %6zu %7.2f %7.2f %5.2f  erase %.1f s, upload %.1f s %8.0f %6.2f  exit %d\n",
              fw.name.substr(0, 26).c_str(), o.name, fw.bytes.size(), wall, virtual_run.bound, wall / virtual_run.bound,
              upload - erase, up, rate, rate * WireBits(true, o.compress) / 115200.0, status);
  std::filesystem::remove_all(dir);
}

}  // namespace

int main(int argc, char** argv) {
  bool cpu = false;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--cpu") {
      cpu = true;
    } else {
      files.push_back(a);
    }
  }
  const auto wall = std::chrono::steady_clock::now();
  const std::vector<Firmware> corpus = Corpus(files);
  std::printf("whole_load_bench: %s boards, virtual time; ROMs placed from each variant's first flash address\n",
              cpu ? "CPU-level" : "behavioural");
  for (const int variant : {9, 10, 2}) {
    const VariantTraits& traits = TraitsOf(variant);
    const bool s1c33 = traits.family == CpuFamily::kS1c33;
    const double wire_rate = static_cast<double>(traits.monitor_baud) / (s1c33 ? 11 : 10);
    std::printf("\nvariant %d (monitor line %u baud: %.0f bytes/s%s)\n", variant, traits.monitor_baud, wire_rate,
                s1c33 ? "; a packed stream's body at 8N1: the --compress rows' wire is 10 bits a byte" : "");
    std::printf("  %-26s %-24s %6s %7s %7s %5s %7s %5s  %-27s %8s %6s  %s\n", "ROM", "options", "bytes", "total s",
                "bound s", "x", "bound+", "x+", "s: connect dl erase up vfy", "upload/s", "x wire", "erase");
    for (const Firmware& fw : corpus) {
      double plain = 0;
      for (const Options& o : kOptionSets) {
        if ((o.stream && !s1c33) || (o.compress && !HasPackedStream(variant))) continue;
        const Result r = Load(variant, cpu, o, fw.bytes);
        if (!o.skip_same && !o.touched && !o.stream && !o.compress) plain = r.total;
        const double rate = r.upload > 0 ? static_cast<double>(fw.bytes.size()) / r.upload : 0;
        char stages[64];
        std::snprintf(stages, sizeof stages, "%.1f %.1f %.1f %.1f %.1f", r.stages[0], r.stages[1] + r.stages[2],
                      r.erase, r.upload, r.stages[5]);
        char ratio[32] = "";
        if (o.compress) std::snprintf(ratio, sizeof ratio, "  ratio %.2f", r.ratio);
        const double bound_plus = r.bound + r.protocol;
        std::printf("  %-26s %-24s %6zu %7.2f %7.2f %5.2f %7.2f %5.2f  %-27s %8.0f %6.2f  %s%s%s\n",
                    fw.name.substr(0, 26).c_str(), o.name, fw.bytes.size(), r.total, r.bound, r.total / r.bound,
                    bound_plus, r.total / bound_plus, stages, o.skip_same ? 0.0 : rate,
                    o.skip_same ? 0.0 : rate * WireBits(s1c33, o.compress) / traits.monitor_baud, r.erased.empty() ? "whole" : r.erased.c_str(), ratio,
                    r.completed ? "" : "  NOT COMPLETED");
        if (o.skip_same && plain > 0) {
          std::printf("  %-26s %-24s re-load / plain load: %.2f\n", "", "", r.total / plain);
        }
      }
    }
  }
  {
    // Where the time of the last ROM's loads into variant 9 goes.
    const Firmware& fw = corpus.size() > 2 ? corpus.back() : corpus.front();
    for (const Options& o : {kOptionSets[0], kOptionSets[3]}) {
      bench::LoadBreakdown breakdown;
      const Result r = Load(9, cpu, o, fw.bytes, &breakdown);
      std::printf("\nbreakdown: variant 9, %s, %s: %.2f s (bound %.2f s, %.2fx; with the protocol's own characters "
                  "%.2f s, %.2fx)\n",
                  fw.name.c_str(), o.name, r.total, r.bound, r.total / r.bound, r.bound + r.protocol,
                  r.total / (r.bound + r.protocol));
      breakdown.Print();
    }
  }
  if (!cpu) {
    // One ROM of the corpus (the last one named, else the example) in real time.
    const Firmware& fw = corpus.size() > 2 ? corpus.back() : corpus.front();
    std::printf("\nvariant 9 on a real-time pty board (zozuze-board --pty, zozuze-cli), wall time\n");
    for (const Options& o : kOptionSets) {
      if (!o.skip_same) PtyLoad(fw, o);
    }
  }
  std::printf("\nwall time %.1f s\n",
              std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count());
  return 0;
}
