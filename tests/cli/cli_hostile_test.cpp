// SPDX-License-Identifier: GPL-2.0-or-later
// zozuze-cli against a hostile user: files that must not be destroyed,
// outputs that name the line, names that are no port, a ROM cut off, a
// closed output pipe, boards of several variants, a ROM that repeats itself.
// Every refusal ends before the port is opened; no case says "completed"
// while the flash does not hold the ROM.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/exit_codes.h"
#include "tests/cli/cli_process.h"
#include "tests/cli/silent_line.h"
#include "tests/cli/srec_fixture.h"

namespace zz::testing {
namespace {

constexpr const char* kCompleted = "Load file completed";

std::vector<std::string> RomAt(std::uint32_t base, std::size_t bytes, bool ended = true) {
  std::vector<std::string> lines;
  for (std::uint32_t off = 0; off < bytes; off += 32) {
    lines.push_back(S3(base + off, Bytes(32, static_cast<std::uint8_t>(off / 32))));
  }
  if (ended) lines.push_back("S70500000000FA");
  return lines;
}

// Every byte of `rom` is in the flash file `flash`.
void ExpectFlashHolds(const fs::path& flash, const fs::path& rom) {
  const auto got = BytesOf(flash);
  for (const auto& [address, value] : BytesOf(rom)) {
    const auto it = got.find(address);
    ASSERT_TRUE(it != got.end()) << std::hex << address;
    ASSERT_EQ(it->second, value) << std::hex << address;
  }
}

// The --sim-flash flash.s3 of board `port` of `boards`: its own name for one,
// the port's name (made safe) in it for several.
fs::path FlashOf(const fs::path& dir, const std::string& port, std::size_t boards) {
  if (boards == 1) return dir / "flash.s3";
  std::string safe;
  for (const char c : port) {
    if (std::isalnum(static_cast<unsigned char>(c)) != 0) {
      safe += c;
    } else if (safe.back() != '_') {
      safe += '_';
    }
  }
  return dir / ("flash." + safe + ".s3");
}

// Temporary files of a write left behind in `dir`.
std::vector<std::string> PartFiles(const fs::path& dir) {
  std::vector<std::string> parts;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().filename().string().find(".part-") != std::string::npos) parts.push_back(e.path().string());
  }
  return parts;
}

// read -o never overwrites the ROM file or an input under any spelling, an
// existing file only with --force, and then whole; "-" is standard output.
TEST_F(CliProcess, ReadNeverDestroysAFile) {
  if (!ImageBuilt(9)) GTEST_SKIP() << "no image A";
  const std::string rom_text = Slurp(dir_ / "mx.rom");
  const fs::path old = Write("old.s3", {"S00600004844521B"});
  const std::string old_text = Slurp(old);
  fs::create_symlink(dir_ / "mx.rom", dir_ / "link.rom");
  fs::create_directories(dir_ / "sub");
  const std::vector<std::string> read = {"read", "--port", "sim:9", "--fast", "--from", "0xC08000", "--to", "0xC08FFF"};
  struct Case {
    std::vector<std::string> more;
    const char* says;
  };
  const Case cases[] = {
      {{"-o", "mx.rom", "--force"}, "is the input file mx.rom"},
      {{"-o", "./mx.rom", "--force"}, "is the input file mx.rom"},
      {{"-o", "sub/../mx.rom", "--force"}, "is the input file mx.rom"},
      {{"-o", (dir_ / "mx.rom").string(), "--force"}, "is the input file mx.rom"},
      {{"-o", "link.rom", "--force"}, "is the input file mx.rom"},
      {{"-o", "../" + dir_.filename().string() + "/link.rom", "--force"}, "is the input file mx.rom"},
      {{"-o", "old.s3"}, "the file exists (--force overwrites it)"},
      {{"-o", "/dev/stdout", "--force"}, "is this command's standard output"},
      {{"-o", "/dev/null", "--force"}, "is not a regular file"},
      {{"-o", "sub", "--force"}, "is a directory"},
      {{"-o", "flash.s3", "--sim-flash", "flash.s3"}, "same file"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = read;
    args.insert(args.end(), c.more.begin(), c.more.end());
    SCOPED_TRACE(c.more[1]);
    const Finished f = Run(args);
    EXPECT_EQ(f.status, cli::kExitBadArguments) << f.out << f.err;
    EXPECT_NE(f.err.find(c.says), std::string::npos) << f.err;
    EXPECT_EQ(f.out.find("read completed"), std::string::npos) << f.out;
  }
  EXPECT_EQ(Slurp(dir_ / "mx.rom"), rom_text);
  EXPECT_EQ(Slurp(old), old_text);
  EXPECT_FALSE(fs::exists(dir_ / "flash.s3"));

  // A read stopped half-way writes nothing, and leaves an old file as it was.
  for (const char* out : {"new.s3", "old.s3"}) {
    SilentLine line;
    const pid_t pid = Spawn({"read", "--port", line.Slave(), "--from", "0xC08000", "--to", "0xC08FFF", "-o", out,
                             "--force"});
    ASSERT_GT(pid, 0);
    ::usleep(300 * 1000);  // waking the board up
    ::kill(pid, SIGTERM);
    const Finished f = Finish(pid);
    EXPECT_EQ(f.status, cli::kExitTerminated) << f.out << f.err;
  }
  EXPECT_FALSE(fs::exists(dir_ / "new.s3"));
  EXPECT_EQ(Slurp(old), old_text);

  // --force replaces the file whole with what the board holds.
  std::vector<std::string> args = read;
  args.insert(args.end(), {"-o", "old.s3", "--force", "--sim-flash", "flash.s3"});
  const Finished forced = Run(args);
  ASSERT_EQ(forced.status, cli::kExitOk) << forced.out << forced.err;
  EXPECT_EQ(BytesOf(old).size(), 0x1000u);
  ExpectFlashHolds(dir_ / "flash.s3", old);
  EXPECT_EQ(PartFiles(dir_), std::vector<std::string>{});

  // "-": the S-records alone on standard output, every other line on
  // standard error.
  args = read;
  args.insert(args.end(), {"-o", "-"});
  const Finished piped = Run(args);
  ASSERT_EQ(piped.status, cli::kExitOk) << piped.out << piped.err;
  EXPECT_FALSE(fs::exists(dir_ / "-"));
  std::istringstream lines(piped.out);
  int records = 0;
  for (std::string line; std::getline(lines, line); ++records) ASSERT_TRUE(line.starts_with("S")) << line;
  EXPECT_EQ(records, 0x1000 / 32 + 3);
  EXPECT_NE(piped.err.find("read completed: 4096 bytes from 0xC08000 written to standard output"), std::string::npos)
      << piped.err;
  std::ofstream(dir_ / "piped.s3") << piped.out;
  EXPECT_EQ(BytesOf(dir_ / "piped.s3"), BytesOf(old));

  const Finished gang = Run({"read", "--port", "sim:9#1", "--port", "sim:9#2", "--fast", "--from", "0xC08000", "--to",
                             "0xC08FFF", "-o", "-"});
  EXPECT_EQ(gang.status, cli::kExitBadArguments) << gang.out << gang.err;
}

// An output file that names a port of the run, however spelt, is refused
// before anything runs: nothing reaches the line. Empty names are refused
// at once.
TEST_F(CliProcess, OutputsNamingAPortOrNothingAreRefused) {
  SilentLine line;
  ASSERT_FALSE(line.Slave().empty());
  fs::create_symlink(line.Slave(), dir_ / "ptylink");
  const std::string relative = fs::relative(line.Slave(), dir_).string();
  const std::string map = "COM7=" + line.Slave();
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  const Case cases[] = {
      {{"load", "--port", line.Slave(), "--trace", line.Slave()}, "is the port"},
      {{"load", "--port", line.Slave(), "--trace", "ptylink"}, "is the port"},
      {{"load", "--port", "./ptylink", "--trace", relative}, "is the port"},
      {{"load", "--port", "COM7", "--port-map", map, "--trace", "COM7"}, "is the port COM7"},
      {{"load", "--port", "COM7", "--port-map", map, "--trace", line.Slave()}, "is the port COM7"},
      {{"verify", "--port", "ptylink", "--trace", "./ptylink"}, "is the port"},
      {{"read", "--port", line.Slave(), "--from", "0xC08000", "--to", "0xC0800F", "-o", "ptylink", "--force"},
       "is the port"},
      {{"load", "--port", "sim:9", "--fast", "--trace", "sim:9"}, "is the port sim:9"},
      {{"load", "--port", line.Slave(), "--trace", ""}, "--trace: an empty name"},
      {{"load", "--port", "sim:9", "--fast", "--sim-flash", ""}, "--sim-flash: an empty name"},
      {{"load", "--port", line.Slave(), "--rom", ""}, "--rom: an empty name"},
      {{"read", "--port", line.Slave(), "--from", "0xC08000", "--to", "0xC0800F", "-o", ""}, "an empty name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[2] + " " + c.args.back());
    const Finished f = Run(c.args);
    EXPECT_EQ(f.status, cli::kExitBadArguments) << f.out << f.err;
    EXPECT_NE(f.err.find(c.says), std::string::npos) << f.err;
    EXPECT_EQ(line.Written(), 0u) << "bytes reached the line";
  }
  EXPECT_EQ(PartFiles(dir_), std::vector<std::string>{});
}

// A bad port name is refused at once with what is wrong (not after the
// wake-up's attempts), and so is one line named twice under two spellings.
TEST_F(CliProcess, BadPortNamesAreRefusedAtOnce) {
  SilentLine line;
  ASSERT_FALSE(line.Slave().empty());
  fs::create_symlink(line.Slave(), dir_ / "ptylink");
  struct Case {
    std::vector<std::string> ports;
    const char* says;
  };
  const Case cases[] = {
      {{""}, "--port: an empty name"},
      {{"rfc2217://"}, "no HOST:PORT after rfc2217://"},
      {{"rfc2217://127.0.0.1:65536"}, "the TCP port 65536 lies outside 1 to 65535"},
      {{"mx.rom"}, "mx.rom is a regular file, not a serial port"},
      {{"COM0"}, "COM0: no such port"},
      {{line.Slave(), "./ptylink"}, "are one port"},
      {{"ptylink", "../" + dir_.filename().string() + "/ptylink"}, "are one port"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ports.front());
    std::vector<std::string> args = {"load"};
    for (const std::string& p : c.ports) args.insert(args.end(), {"--port", p});
    const Finished f = Run(args);
    EXPECT_EQ(f.status, cli::kExitBadArguments) << f.out << f.err;
    EXPECT_NE(f.err.find(c.says), std::string::npos) << f.err;
    EXPECT_EQ(line.Written(), 0u);
  }
}

// A ROM cut off at a line boundary (no count record, no end record) is
// refused before the erase, from a file and from a pipe alike; with
// --allow-missing-end it loads, knowingly.
TEST_F(CliProcess, CutOffRomIsRefusedBeforeTheErase) {
  if (!ImageBuilt(9)) GTEST_SKIP() << "no image A";
  const std::vector<std::string> cut_lines = RomAt(0xC08000, 0x800, false);
  const fs::path cut = Write("cut.s3", cut_lines);
  const fs::path count_data = Write("count.s3", {S3(0xC08000, Bytes(16)), Record('5', 1, 2, {0x42}), "S70500000000FA"});
  std::string cut_text;
  for (const std::string& l : cut_lines) cut_text += l + "\n";
  struct Case {
    const char* name;
    std::string rom;
    std::string input;  // for "-"
    const char* says;
  };
  const Case cases[] = {
      {"file", cut.string(), "", "line 64: no end record (S7, S8 or S9) after the data"},
      {"pipe", "-", cut_text, "standard input line 64: no end record"},
      {"count record with data", count_data.string(), "", "line 2: count record with a data field"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path after = dir_ / "after.s3";
    const std::vector<std::string> args = {"load", "--port", "sim:9", "--fast", "--rom", c.rom, "--sim-flash", after.string()};
    const Finished f = c.rom == "-" ? RunWithInput(args, c.input) : Run(args);
    EXPECT_EQ(f.status, cli::kExitRomFileError) << f.out << f.err;
    EXPECT_NE(f.out.find("Load ROM file ERROR..."), std::string::npos) << f.out;
    EXPECT_NE(f.out.find(c.says), std::string::npos) << f.out;
    EXPECT_EQ(f.out.find(kCompleted), std::string::npos) << f.out;
    // Not erased: the board keeps its old firmware.
    const auto flash = BytesOf(after);
    EXPECT_TRUE(flash.count(0xC08000) == 1 && flash.count(0xC7FFF0) == 1) << "the flash was erased";
  }
  for (const bool from_pipe : {false, true}) {
    SCOPED_TRACE(from_pipe ? "pipe, allowed" : "file, allowed");
    const fs::path flash = dir_ / "flash.s3";
    const std::vector<std::string> args = {"load", "--port", "sim:9", "--fast", "--rom", from_pipe ? "-" : cut.string(),
                                           "--allow-missing-end", "--sim-flash", flash.string()};
    const Finished f = from_pipe ? RunWithInput(args, cut_text) : Run(args);
    ASSERT_EQ(f.status, cli::kExitOk) << f.out << f.err;
    EXPECT_NE(f.err.find("no end record"), std::string::npos) << f.err;
    EXPECT_NE(f.err.find("taken as it stands (--allow-missing-end)"), std::string::npos) << f.err;
    ExpectFlashHolds(flash, cut);
  }
}

// With standard output a pipe whose reader has gone, the load runs to its
// end: the failed writes are noted once on standard error and the exit
// status is the load's (a broken pipe must not kill the process).
TEST_F(CliProcess, ClosedOutputPipeDoesNotStopTheLoad) {
  if (!ImageBuilt(9)) GTEST_SKIP() << "no image A";
  const fs::path rom = Write("rom.s3", RomAt(0xC08000, 0x800));
  struct Case {
    const char* name;
    std::vector<std::string> ports;
  };
  for (const Case& c : {Case{"one board", {"sim:9"}}, Case{"a gang", {"sim:9#1", "sim:9#2"}}}) {
    SCOPED_TRACE(c.name);
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    ::close(fds[0]);  // the reader is gone before the first line
    std::vector<std::string> args = {"load", "--fast", "--rom", rom.string(), "--sim-flash", "flash.s3"};
    for (const std::string& p : c.ports) args.insert(args.end(), {"--port", p});
    stdout_fd_ = fds[1];
    const pid_t pid = Spawn(args);
    stdout_fd_ = -1;
    ::close(fds[1]);
    const Finished f = Finish(pid);
    EXPECT_EQ(f.status, cli::kExitOk) << f.err;
    const std::string note = "writing to standard output failed (Broken pipe)";
    const std::size_t first = f.err.find(note);
    EXPECT_NE(first, std::string::npos) << f.err;
    EXPECT_EQ(f.err.find(note, first + 1), std::string::npos) << "noted more than once:\n" << f.err;
    for (const std::string& p : c.ports) ExpectFlashHolds(FlashOf(dir_, p, c.ports.size()), rom);
  }
}

// A sim:N port is a variant-N board; any port may carry its variant, so a
// gang mixes variants; a --variant that does not fit a sim:N port is refused.
TEST_F(CliProcess, EachPortHasItsVariant) {
  struct Case {
    const char* name;
    std::vector<std::string> ports;
    std::vector<std::string> more;
    int status;
  };
  const fs::path rom68k = Write("rom2.s3", RomAt(0x408000, 0x400));
  const fs::path both = Write("both.s3", RomAt(0xC10000, 0x400));  // in the flash of variants 9 and 10
  const Case cases[] = {
      {"sim:2 alone is variant 2", {"sim:2"}, {"--rom", rom68k.string()}, cli::kExitOk},
      {"sim:2 with --variant 2", {"sim:2"}, {"--rom", rom68k.string(), "--variant", "2"}, cli::kExitOk},
      {"sim:2 with --variant 9", {"sim:2"}, {"--rom", rom68k.string(), "--variant", "9"}, cli::kExitBadArguments},
      {"sim:2@3", {"sim:2@3"}, {"--rom", rom68k.string()}, cli::kExitBadArguments},
      {"a gang of variants 9 and 10", {"sim:9", "sim:10@10"}, {"--rom", both.string()}, cli::kExitOk},
      {"a ROM one board of the gang cannot take", {"sim:9", "sim:2"}, {"--rom", both.string()}, cli::kExitRomFileError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!ImageBuilt(2) || !ImageBuilt(9) || !ImageBuilt(10)) GTEST_SKIP() << "monitor images not built";
    std::vector<std::string> args = {"load", "--fast", "--sim-flash", "flash.s3"};
    for (const std::string& p : c.ports) args.insert(args.end(), {"--port", p});
    args.insert(args.end(), c.more.begin(), c.more.end());
    const Finished f = Run(args);
    EXPECT_EQ(f.status, c.status) << f.out << f.err;
    if (c.status != cli::kExitOk) {
      EXPECT_EQ(f.out.find(kCompleted), std::string::npos) << f.out;
      if (c.status == cli::kExitRomFileError) {
        EXPECT_NE(f.out.find("outside the flash of variant 2"), std::string::npos) << f.out;
      }
      continue;
    }
    for (const std::string& p : c.ports) ExpectFlashHolds(FlashOf(dir_, p, c.ports.size()), c.more[1]);
  }
}

// A ROM that repeats the same 64 KB over 3 MB of text holds it once: the
// upload puts each byte on the wire once, and the load takes the time of the
// 64 KB (on the virtual clock).
TEST_F(CliProcess, RepeatedRecordsGoOnTheWireOnce) {
  if (!ImageBuilt(9)) GTEST_SKIP() << "no image A";
  const std::vector<std::string> once = RomAt(0xC08000, 0x10000, false);
  std::vector<std::string> repeated;
  for (int copy = 0; copy < 21; ++copy) repeated.insert(repeated.end(), once.begin(), once.end());
  repeated.push_back("S70500000000FA");
  std::vector<std::string> single = once;
  single.push_back("S70500000000FA");
  const fs::path big = Write("big.s3", repeated);
  ASSERT_GT(fs::file_size(big), 3'000'000u);
  struct Figures {
    long long wire = 0;  // the upload's bytes on the wire
    double time = 0;     // of the whole load, virtual
  };
  const auto load = [&](const fs::path& rom) {
    const Finished f = Run({"load", "--port", "sim:9", "--fast", "--json", "--rom", rom.string(), "--sim-flash",
                            "flash.s3"});
    EXPECT_EQ(f.status, cli::kExitOk) << f.out << f.err;
    Figures fig;
    std::istringstream lines(f.out);
    for (std::string line; std::getline(lines, line);) {
      const std::size_t bytes = line.find("\"bytes\":");
      if (line.find("\"event\":\"progress\"") != std::string::npos && bytes != std::string::npos) {
        fig.wire = std::max(fig.wire, std::atoll(line.c_str() + bytes + 8));
      }
      const std::size_t time = line.find("\"time\":");
      if (line.find("\"event\":\"result\"") != std::string::npos && time != std::string::npos) {
        fig.time = std::atof(line.c_str() + time + 7);
      }
    }
    ExpectFlashHolds(dir_ / "flash.s3", rom);
    return fig;
  };
  const Figures one = load(Write("one.s3", single));
  const Figures many = load(big);
  EXPECT_GT(one.wire, 0x10000);
  EXPECT_EQ(many.wire, one.wire);
  EXPECT_GT(one.time, 0);
  EXPECT_LT(many.time, one.time * 1.02) << "the repeats went on the wire";
}

}  // namespace
}  // namespace zz::testing
