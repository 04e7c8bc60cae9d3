// SPDX-License-Identifier: GPL-2.0-or-later
// zozuze-cli run as a process, as scripts and production lines run it.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/exit_codes.h"
#include "images/monitor_images.h"
#include "loader/variants.h"
#include "srec/sxfile.h"
#include "tests/cli/cli_process.h"
#include "tests/cli/silent_line.h"
#include "tests/cli/srec_fixture.h"

namespace zz::testing {
namespace {

// A ROM inside the part of the flash that each variant's erase clears, with a
// gap and its records out of order.
struct RomPlace {
  int variant;
  // First address of the ROM. RomLines reaches from here to base + 0x1007, so that whole span has
  // to lie in flash the variant can erase and write.
  std::uint32_t base;
};
// Kept in variant order, so variant N sits at index N - 1. CompressedLoadSaysWhatItPacked relies
// on this when it takes entries 8 and 9 for variants 9 and 10; a row inserted or moved would
// change the boards it tests.
constexpr RomPlace kRomPlaces[] = {
    {1, 0x408000}, {2, 0x408000}, {3, 0x408000}, {4, 0x408000}, {5, 0x420000},
    {6, 0x408000}, {7, 0x408000}, {8, 0x410000}, {9, 0xC08000}, {10, 0xC10000},
};

// Makes 64 records of 32 bytes and one of 7, which is 64 * 32 + 7 = 2055 data bytes. Tests below
// look for that 2055 in the program's output, so changing a length or the number of records here
// means changing them too.
std::vector<std::string> RomLines(std::uint32_t base) {
  std::vector<std::string> lines;
  // The cast keeps the low byte of the offset, so the second argument runs 0, 32, ... 224 and
  // starts again at offset 256: records 8 apart are made from the same value.
  for (std::uint32_t off = 0; off < 0x800; off += 32) lines.push_back(S3(base + off, Bytes(32, static_cast<std::uint8_t>(off))));
  lines.push_back(S3(base + 0x1001, Bytes(7, 0xA0)));  // after a gap, odd start
  // Puts the record for base + 0x500 where base + 0x60 was and the reverse, so a loader that
  // counts on rising addresses fails. The index 40 needs at least 41 records in the list.
  std::swap(lines[3], lines[40]);
  lines.push_back("S70500000000FA");
  return lines;
}

TEST_F(CliProcess, FastLoadLeavesTheRomInEveryBuiltVariantsFlash) {
  // Counts the variants really loaded. Without it a build with no monitor image would pass having
  // tested nothing; with it the test is reported as skipped.
  int loaded = 0;
  for (const RomPlace& place : kRomPlaces) {
    if (!ImageBuilt(place.variant)) continue;
    SCOPED_TRACE("variant " + std::to_string(place.variant));
    const fs::path rom = Write("rom" + std::to_string(place.variant) + ".s3", RomLines(place.base));
    const fs::path flash = dir_ / "flash.s3";
    const std::string port = "sim:" + std::to_string(place.variant);
    const Finished f = Run({"load", "--port", port, "--variant", std::to_string(place.variant), "--rom",
                            rom.string(), "--fast", "--sim-flash", flash.string()});
    EXPECT_EQ(f.status, cli::kExitOk) << f.out << f.err;
    EXPECT_NE(f.out.find("Load file completed"), std::string::npos) << f.out;
    const auto want = BytesOf(rom);
    const auto got = BytesOf(flash);
    // Compares one way only: each ROM byte must be in the flash, while the flash may hold further
    // bytes outside the ROM. The ASSERTs leave the whole test at the first mismatch, and the first
    // of them keeps the second from dereferencing end().
    for (const auto& [address, value] : want) {
      const auto it = got.find(address);
      ASSERT_TRUE(it != got.end()) << std::hex << address;
      ASSERT_EQ(it->second, value) << std::hex << address;
    }
    ++loaded;
  }
  if (loaded == 0) GTEST_SKIP() << "no monitor image is built yet";
}

// --compress on the S1C33 boards: the final line says what the packing came
// to, and the flash holds the ROM.
TEST_F(CliProcess, CompressedLoadSaysWhatItPacked) {
  for (const RomPlace& place : {kRomPlaces[8], kRomPlaces[9]}) {
    if (!ImageBuilt(place.variant)) continue;
    SCOPED_TRACE("variant " + std::to_string(place.variant));
    const fs::path rom = Write("packed.s3", RomLines(place.base));
    const fs::path flash = dir_ / "flash.s3";
    const Finished f = Run({"load", "--port", "sim:" + std::to_string(place.variant), "--fast", "--compress", "--rom",
                            rom.string(), "--sim-flash", flash.string()});
    EXPECT_EQ(f.status, cli::kExitOk) << f.out << f.err;
    EXPECT_NE(f.out.find(" on the wire ("), std::string::npos) << f.out;
    // The same load again, now with --json to see the packing figures in the events. It has no
    // --sim-flash, so the flash file compared below is the one the first run wrote.
    const Finished j = Run({"load", "--port", "sim:" + std::to_string(place.variant), "--fast", "--compress", "--rom",
                            rom.string(), "--json"});
    EXPECT_EQ(j.status, cli::kExitOk) << j.out << j.err;
    EXPECT_NE(j.out.find("\"packed_ratio\":"), std::string::npos) << j.out;
    // The bar counts the ROM's 2055 bytes, not the packed ones on the wire.
    EXPECT_NE(j.out.find("\"bytes\":2055,"), std::string::npos) << j.out;
    const auto got = BytesOf(flash);
    for (const auto& [address, value] : BytesOf(rom)) {
      const auto it = got.find(address);
      ASSERT_TRUE(it != got.end() && it->second == value) << std::hex << address;
    }
  }
}

TEST_F(CliProcess, FailuresEndWithTheirMessageAndStatus) {
  // The first record is sound, so the damage shows only after good data. The second has a wrong
  // checksum: 0x15 + 0xC0 + 0x10 is 0xE5 and its data is zero, which calls for 0x1A, but the line
  // ends in 00.
  const fs::path damaged = Write("damaged.s3", {S3(0xC08000, Bytes(16)), "S3150000C0100000000000000000000000000000000000", "S70500000000FA"});
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    const char* says;
    // True where the case needs the variant 9 image to get as far as the ROM error. The other
    // cases expect a refusal that does not depend on an image, so they run in any build.
    bool needs_image;
  };
  const Case cases[] = {
      {"bad variant", {"load", "--variant", "11"}, cli::kExitBadArguments, "11", false},
      {"unknown board", {"load", "--port", "sim:42", "--fast"}, cli::kExitBadArguments, "sim:42", false},
      {"port absent", {"load", "--port", "/dev/zozuze-no-such-port"}, cli::kExitPortNotOpened, "no such device", false},
      {"touched erase on variant 8", {"load", "--port", "sim:8", "--fast", "--erase", "touched"},
       cli::kExitBadArguments, "variant 8's monitor cannot erase a sector alone", false},
      {"skip-same in a gang with variant 8", {"load", "--port", "sim:9", "--port", "sim:8", "--fast", "--skip-same"},
       cli::kExitBadArguments, "--skip-same: variant 8", false},
      {"compress on variant 8", {"load", "--port", "sim:8", "--fast", "--compress"}, cli::kExitBadArguments,
       "--compress: variant 8's monitor cannot unpack a packed stream", false},
      {"unknown erase", {"load", "--erase", "some"}, cli::kExitBadArguments, "--erase", false},
      {"missing rom", {"load", "--port", "sim:9", "--fast", "--rom", "absent.s3"}, cli::kExitRomFileError,
       "Load ROM file ERROR...", true},
      {"damaged rom", {"load", "--port", "sim:9", "--fast", "--rom", damaged.string(), "--sim-flash", "after.s3"},
       cli::kExitRomFileError, "Load ROM file ERROR...", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_image && !ImageBuilt(9)) continue;
    const Finished f = Run(c.args);
    EXPECT_EQ(f.status, c.status) << f.out << f.err;
    // The two outputs are joined because some messages go to standard output and others to
    // standard error; this table checks the text, not the stream.
    EXPECT_NE((f.out + f.err).find(c.says), std::string::npos) << f.out << f.err;
  }
  // Same condition as the skip in the loop: after.s3 is named only by the damaged ROM case, which
  // runs only with the image built.
  if (ImageBuilt(9)) {
    // A damaged ROM never reaches the erase: the board keeps its old firmware.
    const auto after = BytesOf(dir_ / "after.s3");
    EXPECT_TRUE(after.count(0xC08000) == 1 && after.count(0xC7FFF0) == 1) << "the flash was erased";
  }
}

TEST_F(CliProcess, SilentBoardCannotConnect) {
  SilentLine line;
  ASSERT_FALSE(line.Slave().empty());
  // No --rom is given, so the load takes the sound mx.rom that SetUp wrote. That lets the run get
  // past the ROM check to the line, where nobody answers.
  const Finished f = Run({"load", "--port", "COM7", "--port-map", "COM7=" + line.Slave(), "--json"});
  EXPECT_EQ(f.status, cli::kExitCannotConnect) << f.out << f.err;
  EXPECT_NE(f.out.find("{\"event\":\"result\""), std::string::npos) << f.out;
  EXPECT_NE(f.out.find("Time Out - Cannot connect to target ...."), std::string::npos) << f.out;
}

// Ctrl-C, SIGTERM and SIGHUP stop the run with the port closed, each with
// its status.
TEST_F(CliProcess, SignalsStopWithThePortClosed) {
  struct Case {
    int signal;
    int status;
  };
  for (const Case c : {Case{SIGINT, cli::kExitStopped}, Case{SIGTERM, cli::kExitTerminated},
                       Case{SIGHUP, cli::kExitHangUp}}) {
    SCOPED_TRACE(c.signal);
    SilentLine line;
    ASSERT_FALSE(line.Slave().empty());
    // Spawn and not Run, since Run would wait for the end and leave no moment to send the signal.
    const pid_t pid = Spawn({"load", "--port", line.Slave()});
    // Must stop the test here: kill() with a pid of 0 or -1 would signal the test's own process
    // group or every process it may signal.
    ASSERT_GT(pid, 0);
    ::usleep(700 * 1000);  // in the middle of the connect's probes
    ::kill(pid, c.signal);
    const Finished f = Finish(pid);
    EXPECT_EQ(f.status, c.status) << f.out << f.err;
    EXPECT_NE(f.out.find("stopped by the operator; the port is closed (exit " + std::to_string(c.status) + ")"),
              std::string::npos)
        << f.out;
    // Closed means free: another program can open the line at once.
    const int fd = ::open(line.Slave().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    // LOCK_NB makes a lock still held by someone else fail at once instead of hanging the test.
    EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    ::close(fd);
  }
}

// A ROM from a pipe is read once and loaded exactly; the final line names
// its bytes and CRC-32.
// --stream: variants 9 and 10 stream each range, the others send blocks
// with a notice; the JSON progress counts the streamed bytes as it counts
// block-uploaded ones.
TEST_F(CliProcess, StreamedLoadCountsItsBytes) {
  struct Row {
    int variant;
    std::uint32_t base;
    bool streams;
  };
  for (const Row r : {Row{9, 0xC08000, true}, Row{10, 0xC10000, true}, Row{2, 0x408000, false}}) {
    if (!ImageBuilt(r.variant)) continue;
    SCOPED_TRACE("variant " + std::to_string(r.variant));
    const fs::path rom = Write("rom.s3", RomLines(r.base));
    const Finished f = Run({"load", "--port", "sim:" + std::to_string(r.variant), "--variant",
                            std::to_string(r.variant), "--rom", rom.string(), "--fast", "--stream", "--json"});
    EXPECT_EQ(f.status, cli::kExitOk) << f.out << f.err;
    // Checked both ways: the notice must appear for a variant that does not stream and must be
    // absent for one that does.
    EXPECT_EQ(f.out.find("has no streamed upload: the ROM goes in blocks") != std::string::npos, !r.streams) << f.out;
    // Highest count over all progress events, so the result does not hang on which event comes
    // last. atoll reads the digits after the key and stops at the first other character.
    long long most = 0;
    std::istringstream lines(f.out);
    for (std::string line; std::getline(lines, line);) {
      const std::string key = "\"bytes\":";
      const std::size_t at = line.find(key);
      if (line.find("\"event\":\"progress\"") != std::string::npos && at != std::string::npos) {
        most = std::max(most, std::atoll(line.c_str() + at + key.size()));
      }
    }
    // A lower bound, not an equality: the count is of bytes on the wire, which may exceed the 2055
    // bytes of ROM data.
    EXPECT_GE(most, 2055) << "the upload's bytes on the wire, ROM data included";
  }
}

// The touched-sector erase: the final line says what it erased, and the old
// firmware in the other sectors is still there.
TEST_F(CliProcess, TouchedEraseSaysWhatItErasedAndKeepsTheRest) {
  if (!ImageBuilt(9)) GTEST_SKIP() << "no monitor image for variant 9";
  const fs::path rom = Write("rom.s3", RomLines(0xC10000));
  const Finished f = Run({"load", "--port", "sim:9", "--rom", rom.string(), "--fast", "--erase", "touched",
                          "--sim-flash", (dir_ / "after.s3").string()});
  EXPECT_EQ(f.status, cli::kExitOk) << f.out << f.err;
  EXPECT_NE(f.out.find("; erased 1 of 8 sectors (exit 0)"), std::string::npos) << f.out;
  const auto after = BytesOf(dir_ / "after.s3");
  EXPECT_TRUE(after.count(0xC08000) == 1 && after.count(0xC7FFF0) == 1) << "untouched sectors were erased";
  // An erased byte may be absent from the flash file or stand in it as 0xFF; both count.
  const auto erased = [&after](std::uint32_t a) { return after.count(a) == 0 || after.at(a) == 0xFF; };
  // The ROM covers 0xC10000 to 0xC107FF and 0xC11001 to 0xC11007. 0xC10800 is the first byte of
  // the gap and 0xC1FFF0 lies far behind the data, so neither is written after the erase.
  EXPECT_TRUE(erased(0xC1FFF0) && erased(0xC10800)) << "the rest of the touched sector is not erased";
}

TEST_F(CliProcess, RomFromAPipeLoadsExactly) {
  if (!ImageBuilt(9)) GTEST_SKIP() << "no image A";
  std::string text;
  // Lines end in a bare newline here, while Write ends them in CR LF, so the pipe also covers the
  // other line ending.
  for (const std::string& l : RomLines(0xC08000)) text += l + "\n";
  const fs::path flash = dir_ / "flash.s3";
  const Finished f = RunWithInput({"load", "--port", "sim:9", "--rom", "-", "--fast", "--sim-flash", flash.string()}, text);
  ASSERT_EQ(f.status, cli::kExitOk) << f.out << f.err;
  EXPECT_NE(f.out.find("Verifying FLASH memory ....."), std::string::npos) << f.out;
  EXPECT_NE(f.out.find("load completed: 2055 bytes, CRC-32 0x"), std::string::npos) << f.out;
  const auto got = BytesOf(flash);
  const auto want = BytesOf(Write("rom.s3", RomLines(0xC08000)));
  for (const auto& [address, value] : want) {
    const auto it = got.find(address);
    ASSERT_TRUE(it != got.end()) << std::hex << address;
    ASSERT_EQ(it->second, value) << std::hex << address;
  }
}

// verify writes nothing and fails on a board whose flash holds other
// firmware; read gives back exactly what the board's flash holds.
TEST_F(CliProcess, VerifyAndReadLookAtTheFlash) {
  if (!ImageBuilt(9)) GTEST_SKIP() << "no image A";
  const fs::path rom = Write("rom.s3", RomLines(0xC08000));
  const Finished v = Run({"verify", "--port", "sim:9", "--fast", "--rom", rom.string(), "--trace", "v.txt"});
  EXPECT_EQ(v.status, cli::kExitVerifyFailed) << v.out << v.err;
  // The first ROM address already differs from the board's old firmware, so the error names the
  // base itself.
  EXPECT_NE(v.out.find("Verify ERROR at 0xC08000 ...."), std::string::npos) << v.out;
  const std::string trace = Slurp(dir_ / "v.txt");
  // The blanks at both ends make the search match whole bytes of the trace, not parts of longer
  // text.
  for (const char* write_or_erase : {" 02 00 89 ", " 02 00 8F "}) {
    EXPECT_EQ(trace.find(write_or_erase), std::string::npos) << write_or_erase;
  }

  const fs::path flash = dir_ / "flash.s3", copy = dir_ / "copy.s3";
  const Finished r = Run({"read", "--port", "sim:9", "--fast", "--from", "0xC08000", "--to", "0xC08FFF", "-o",
                          copy.string(), "--sim-flash", flash.string()});
  ASSERT_EQ(r.status, cli::kExitOk) << r.out << r.err;
  const auto board = BytesOf(flash);
  const auto read = BytesOf(copy);
  // --to is inclusive, so 0xC08000 to 0xC08FFF is 0x1000 bytes. Without this check an empty or
  // short copy would pass the loop below.
  EXPECT_EQ(read.size(), 0x1000u);
  for (const auto& [address, value] : read) {
    const auto it = board.find(address);
    ASSERT_TRUE(it != board.end()) << std::hex << address;
    ASSERT_EQ(it->second, value) << std::hex << address;
  }
  const Finished outside = Run({"read", "--port", "sim:9", "--fast", "--from", "0x1000", "--to", "0x10FF", "-o", "x.s3"});
  EXPECT_EQ(outside.status, cli::kExitBadArguments) << outside.out << outside.err;
  EXPECT_NE(outside.err.find("outside the flash of variant 9"), std::string::npos) << outside.err;
}

// A ROM that cannot be loaded ends before the port is opened; output files
// never overwrite an input or each other.
TEST_F(CliProcess, NothingIsOpenedOrOverwrittenForABadStart) {
  if (!ImageBuilt(9)) GTEST_SKIP() << "no image A";
  const fs::path rom = Write("rom.s3", RomLines(0xC08000));
  const std::string rom_text = Slurp(rom);
  const fs::path in_ram = Write("ram.s3", {S3(0x1000, Bytes(16)), "S70500000000FA"});
  const fs::path joined = Write("joined.s3", {S3(0xC08000, Bytes(16)), "S70500000000FA", S3(0xC08010, Bytes(16))});
  fs::create_symlink(rom, dir_ / "link.s3");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    const char* says;
  };
  const Case cases[] = {
      {"ROM in RAM", {"load", "--rom", in_ram.string()}, cli::kExitRomFileError,
       "line 1: record at 0x001000-0x00100F lies outside the flash of variant 9"},
      {"two files joined", {"load", "--rom", joined.string()}, cli::kExitRomFileError, "line 3"},
      {"trace is the ROM", {"load", "--rom", rom.string(), "--trace", rom.string()}, cli::kExitBadArguments,
       "it would be overwritten"},
      {"flash file reaches the ROM by a link", {"load", "--rom", rom.string(), "--sim-flash", "link.s3"},
       cli::kExitBadArguments, "it would be overwritten"},
      {"two outputs in one file", {"load", "--rom", rom.string(), "--trace", "out.txt", "--sim-flash", "./out.txt"},
       cli::kExitBadArguments, "same file"},
      {"output cannot be created", {"load", "--rom", rom.string(), "--trace", "no/such/dir/t.txt"},
       cli::kExitBadArguments, "cannot be written"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.args;
    for (const char* more : {"--port", "sim:9", "--fast", "--trace", "t.txt"}) {
      // A case with its own --trace keeps it. The pair stands last in the list so that this break
      // drops both the option and its value; arguments added after it would be lost too.
      if (std::find(args.begin(), args.end(), "--trace") != args.end() && std::string(more) == "--trace") break;
      args.push_back(more);
    }
    const Finished f = Run(args);
    EXPECT_EQ(f.status, c.status) << f.out << f.err;
    EXPECT_NE((f.out + f.err).find(c.says), std::string::npos) << f.out << f.err;
    if (c.status == cli::kExitRomFileError) {
      EXPECT_NE(f.out.find("Load ROM file ERROR..."), std::string::npos) << f.out;
      // Both ROM error cases come without --trace, so they are traced to t.txt, where an opened
      // port would leave an " open " entry.
      EXPECT_EQ(Slurp(dir_ / "t.txt").find(" open "), std::string::npos) << "the port was opened";
    }
    // Checked after each case, so the trace names the one that changed the ROM.
    EXPECT_EQ(Slurp(rom), rom_text);
  }
}

}  // namespace
}  // namespace zz::testing
