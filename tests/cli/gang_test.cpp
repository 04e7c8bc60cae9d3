// SPDX-License-Identifier: GPL-2.0-or-later
// The pieces of a gang load that need no board: the boards' file names, one
// port named twice, the exit status and table of the results.
#include <cstdio>
#include <filesystem>
#include <sstream>

#include <gtest/gtest.h>

#include "cli/exit_codes.h"
#include "cli/gang_load.h"
#include "cli/gang_screen.h"
#include "cli/output_paths.h"
#include "cli/port_list.h"
#include "tests/cli/silent_line.h"

namespace zz::testing {
namespace {

// The port goes in front of the last extension. A run of characters unfit for a file name becomes
// one underscore, so "://" gives a single one, and none is left at the start. A leading dot, as in
// .trace, starts no extension, and an empty path stays empty.
TEST(GangFiles, EachBoardsFileCarriesItsPortSafely) {
  struct Case {
    const char* path;
    const char* port;
    const char* want;
  };
  const Case cases[] = {
      {"trace.txt", "sim:9#2", "trace.sim_9_2.txt"},
      {"out/flash.s3", "/dev/ttyUSB0", "out/flash.dev_ttyUSB0.s3"},
      {"a.tar.gz", "COM3", "a.tar.COM3.gz"},
      {"flash", "rfc2217://10.0.0.7:4001", "flash.rfc2217_10.0.0.7_4001"},
      {".trace", "/dev/pts/4", ".trace.dev_pts_4"},
      {"t.txt", "//", "t.port.txt"},  // nothing of the name survives
      {"", "sim:9", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cli::PerBoardPath(c.path, c.port), c.want) << c.path << " " << c.port;
  }
}

TEST(GangPorts, OnePortNamedTwiceIsFound) {
  SilentLine line;
  ASSERT_FALSE(line.Slave().empty());
  // The process id keeps test processes that run at the same time off each other's link.
  const std::filesystem::path link = std::filesystem::temp_directory_path() / ("zozuze_gang_link_" + std::to_string(::getpid()));
  // create_symlink throws when the name exists, so a leftover link has to go first.
  std::filesystem::remove(link);
  std::filesystem::create_symlink(line.Slave(), link);
  struct Case {
    std::vector<std::string> ports;
    // Runs parallel to ports: targets[i] is the device that ports[i] stands for, a different
    // string only where a name is mapped, as COM3 is to /dev/ttyS2.
    std::vector<std::string> targets;
    const char* says;  // nullptr: no two are one port
  };
  // Equal targets are one port even under different names, and the message then adds the target in
  // brackets. The symlink case has two different strings, so only a look at the device behind them
  // finds it. The absent pair has no device to look at and must not count as equal for that.
  const Case cases[] = {
      {{"sim:9", "sim:9#2", "sim:9"}, {"sim:9", "sim:9#2", "sim:9"}, "--port sim:9 and --port sim:9 are one port"},
      {{"COM3", "/dev/ttyS2"}, {"/dev/ttyS2", "/dev/ttyS2"}, "--port COM3 and --port /dev/ttyS2 are one port (/dev/ttyS2)"},
      {{line.Slave(), link.string()}, {line.Slave(), link.string()}, "are one port"},
      {{"sim:9#1", "sim:9#2", line.Slave()}, {"sim:9#1", "sim:9#2", line.Slave()}, nullptr},
      {{"/dev/zozuze-absent-1", "/dev/zozuze-absent-2"}, {"/dev/zozuze-absent-1", "/dev/zozuze-absent-2"}, nullptr},
  };
  for (const Case& c : cases) {
    const Status distinct = cli::DistinctPorts(c.ports, c.targets);
    if (c.says == nullptr) {
      EXPECT_TRUE(distinct) << distinct.error();
    } else {
      ASSERT_FALSE(distinct) << c.ports.front();
      EXPECT_NE(distinct.error().find(c.says), std::string::npos) << distinct.error();
    }
  }
  std::filesystem::remove(link);
}

cli::GangBoard Board(const char* port, int exit_code, const char* outcome, std::uint64_t bytes = 0) {
  cli::BoardResult r;
  r.exit_code = exit_code;
  r.outcome_name = outcome;
  r.bytes = bytes;
  // This is 12,340,000 microseconds, which the table shows as 12.3 s and the JSON summary as
  // 12.340.
  r.elapsed = 12 * kMicrosPerSecond + 340 * kMicrosPerMilli;
  return {port, r};
}

// The status is that of the first failed board in port order, not the first
// to fail in time; the table names every failed board.
TEST(GangResults, FirstFailureInPortOrderGivesTheStatus) {
  const std::vector<cli::GangBoard> boards = {
      Board("sim:9#1", cli::kExitOk, "completed", 2055),
      Board("/dev/pts/7", cli::kExitCannotConnect, "cannot-connect"),
      Board("/dev/absent", cli::kExitPortNotOpened, "port-not-opened"),
  };
  EXPECT_EQ(cli::GangExitCode(boards), cli::kExitCannotConnect);
  EXPECT_EQ(cli::GangExitCode({boards[0]}), cli::kExitOk);
  // The port column is as wide as the longest name, the 11 characters of /dev/absent, plus two
  // spaces. A failed board without bytes shows a dash here but 0 in the JSON.
  EXPECT_EQ(cli::GangTable(boards),
            "port         result                bytes      time\n"
            "sim:9#1      completed              2055    12.3 s\n"
            "/dev/pts/7   cannot-connect            -    12.3 s\n"
            "/dev/absent  port-not-opened           -    12.3 s\n"
            "result: 1 of 3 boards completed; failed: /dev/pts/7 (cannot-connect), /dev/absent (port-not-opened) (exit 4)\n");
  EXPECT_EQ(cli::GangSummaryJson({boards[0], boards[1]}),
            "{\"event\":\"summary\",\"boards\":[{\"port\":\"sim:9#1\",\"outcome\":\"completed\",\"exit\":0,\"bytes\":2055,"
            "\"time\":12.340},{\"port\":\"/dev/pts/7\",\"outcome\":\"cannot-connect\",\"exit\":4,\"bytes\":0,"
            "\"time\":12.340}],\"completed\":1,\"exit\":4}\n");
}

// On a terminal each board keeps its line: every drawing after the first
// goes back up over the last one, and no line is long enough to wrap.
TEST(GangScreen, LinesAreRedrawnInPlaceAndNeverWrap) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  constexpr int kColumns = 60;
  {
    cli::GangScreen screen(file, {"sim:9#1", "/dev/ttyUSB12"}, kColumns);
    screen.Update(0, {"upload", "45%  10.2 KiB/s", "Loading mx.rom, a name too long for the line"}, true);
    screen.Update(1, {"ended", "", "Time Out - Cannot connect to target ...."}, true);
    screen.Finish();
  }
  std::rewind(file);
  std::string text;
  for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) text += static_cast<char>(c);
  std::fclose(file);

  std::vector<std::string> drawings;
  // Cuts the text at each cursor-up of two lines, one line per board. Searching from at + 1 keeps
  // a drawing's own escape sequence from being found again; for the last drawing up is npos and
  // substr takes the rest.
  for (std::size_t at = 0, up; at != std::string::npos; at = up) {
    up = text.find("\x1b[2A", at + 1);
    drawings.push_back(text.substr(at, up == std::string::npos ? up : up - at));
  }
  ASSERT_EQ(drawings.size(), 3u) << text;
  EXPECT_FALSE(drawings[0].starts_with("\x1b[")) << "the first drawing moved up";
  std::istringstream lines(drawings[2].substr(4));
  std::string line;
  ASSERT_TRUE(std::getline(lines, line));
  EXPECT_TRUE(line.starts_with("\rsim:9#1        upload    45%  10.2 KiB/s       Loading")) << line;
  // That is 1 + 59 + 3 = 63 bytes. The 60th column stays empty because a wrapped line would fill
  // two rows, and going up two lines would then no longer reach the first board.
  EXPECT_EQ(line.size(), std::string("\r").size() + kColumns - 1 + std::string("\x1b[K").size()) << line;
  ASSERT_TRUE(std::getline(lines, line));
  EXPECT_TRUE(line.starts_with("\r/dev/ttyUSB12  ended")) << line;
  EXPECT_FALSE(std::getline(lines, line)) << "more lines than boards";
}

}  // namespace
}  // namespace zz::testing
