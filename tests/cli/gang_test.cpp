// SPDX-License-Identifier: GPL-2.0-or-later
// The pieces of a gang load that need no board: the boards' file names, one
// port named twice, the exit status and table of the results.
#include <cstdio>
#include <filesystem>
#include <fstream>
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

// Each row gives a path, a port and the per-board path wanted for the pair. The port goes in
// before the last extension only, so a.tar.gz for COM3 becomes a.tar.COM3.gz, and .trace counts as
// a name without an extension. In the port part a leading slash leaves no mark, dots stay, and a
// run such as "://" turns into one underscore. An empty path stays empty, whatever the port.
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

// The working folder of a test, put back at its end.
class InFolder {
 public:
  // was_ is set in the initialiser list, before the body changes the folder; read later, it would
  // hold `dir` itself. create_directories makes missing parents too, so a test that passes dir /
  // "sub" gets `dir` as well.
  explicit InFolder(const std::filesystem::path& dir) : was_(std::filesystem::current_path()) {
    std::filesystem::create_directories(dir);
    std::filesystem::current_path(dir);
  }
  // Being a destructor, this also runs when a failed ASSERT returns early from the test, so later
  // tests in the process start in the folder they expect.
  ~InFolder() { std::filesystem::current_path(was_); }

 private:
  // current_path() gives an absolute path, so the way back does not depend on where the process
  // stands at that time.
  std::filesystem::path was_;
};

// Every spelling that reaches one line is one port: absolute and relative
// links, "." and "..", names relative to the working folder, COMn through
// the port map.
TEST(GangPorts, OnePortUnderAnySpellingIsFound) {
  SilentLine line;
  ASSERT_FALSE(line.Slave().empty());
  namespace fs = std::filesystem;
  // The process id keeps test runs at the same time out of each other's folder; the remove_all
  // below clears what an earlier process with the same id may have left.
  const fs::path dir = fs::temp_directory_path() / ("zozuze_gang_ports_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  // From here on the process stands in dir/sub, so "../ptylink" means dir/ptylink. This has to
  // come before the link is made, because it also creates `dir`.
  const InFolder here(dir / "sub");
  fs::create_symlink(line.Slave(), dir / "ptylink");
  // Relative to dir/sub, the folder the process now stands in, so the row that uses this name
  // reaches the same device as the absolute one.
  const std::string relative = fs::relative(line.Slave(), dir / "sub").string();  // "../../../dev/pts/N"
  PortMap map;
  // COM9 maps to a relative path through a link, so its row needs the port map, the working folder
  // and the link all followed to reach the line.
  ASSERT_TRUE(map.Parse("COM9=../ptylink,COM3=/dev/ttyS2"));
  struct Case {
    std::vector<std::string> ports;
    const char* says;  // nullptr: no two are one port
  };
  // The two equal names in the first row are not neighbours, so comparing adjacent ports would not
  // be enough. An "@N" suffix does not make a port a different one: the @2 and @9 spellings still
  // clash. The absent device has no file to follow, so "/dev/../dev/./zozuze-absent" has to be
  // matched by tidying the path alone.
  const Case cases[] = {
      {{"sim:9", "sim:9#2", "sim:9"}, "--port sim:9 and --port sim:9 are one port"},
      {{"COM3", "/dev/ttyS2"}, "--port COM3 and --port /dev/ttyS2 are one port (/dev/ttyS2)"},
      {{line.Slave(), (dir / "ptylink").string()}, "are one port"},
      {{line.Slave(), "../ptylink"}, "are one port"},
      {{"./../ptylink", line.Slave()}, "are one port"},
      {{relative, line.Slave()}, "are one port"},
      {{"COM9", line.Slave()}, "--port COM9 and --port " },
      {{line.Slave() + "@2", "../ptylink@9"}, "are one port"},
      {{"/dev/zozuze-absent", "/dev/../dev/./zozuze-absent"}, "are one port"},
      {{"sim:9#1", "sim:9#2", line.Slave()}, nullptr},
      {{"/dev/zozuze-absent-1", "/dev/zozuze-absent-2"}, nullptr},
  };
  for (const Case& c : cases) {
    // Every row needs at least two ports, since ports[1] is read here without a check.
    SCOPED_TRACE(c.ports.front() + " " + c.ports[1]);
    std::vector<cli::RunPort> ports;
    for (const std::string& name : c.ports) {
      // Variant 9 is passed as a default, not as given by the user, so that it raises no conflict
      // with a row's own @N.
      Expected<cli::RunPort> port = cli::ResolvePort(name, map, 9, false);
      ASSERT_TRUE(port) << port.error();
      ports.push_back(*port);
    }
    const Status distinct = cli::DistinctPorts(ports);
    if (c.says == nullptr) {
      EXPECT_TRUE(distinct) << distinct.error();
    } else {
      ASSERT_FALSE(distinct);
      EXPECT_NE(distinct.error().find(c.says), std::string::npos) << distinct.error();
    }
  }
  // The process still stands in dir/sub while it is removed, which Linux allows; `here` goes back
  // to the old folder when the test returns.
  fs::remove_all(dir);
}

// A bad port name is refused with what is wrong; a port's variant is its
// own (PORT@N), that of its simulated board, or --variant.
TEST(GangPorts, NamesAndVariants) {
  namespace fs = std::filesystem;
  const fs::path file = fs::temp_directory_path() / ("zozuze_gang_file_" + std::to_string(::getpid()));
  // The temporary stream is closed at the end of this statement, so the file is complete before a
  // row names it.
  std::ofstream(file) << "not a port\n";
  PortMap map;
  // One target is a simulated board and the other carries a suffix, so a COMn name can take its
  // variant from either: COM4 gives 10 and COM5 gives 2.
  ASSERT_TRUE(map.Parse("COM4=sim:10,COM5=/dev/ttyUSB3@2"));
  struct Case {
    std::string port;
    int variant;
    bool variant_given;
    int want;           // the board's variant, 0: refused
    const char* says;   // what is wrong
  };
  // The order of precedence shows in the rows with variant_given true. "/dev/ttyUSB0@2" with
  // --variant 9 gives 2, so a suffix outranks the option, while plain "sim:2" with --variant 9 is
  // refused because the simulated board's own variant contradicts it. With variant_given false the
  // 9 is only a fallback, and "sim:2" gives 2. Two sources that disagree, as in COM5@3, are
  // refused.
  const Case cases[] = {
      {"", 9, false, 0, "an empty name"},
      {"rfc2217://", 9, false, 0, "no HOST:PORT"},
      {"rfc2217://host", 9, false, 0, "no TCP port"},
      {"rfc2217://host:65536", 9, false, 0, "65536 lies outside 1 to 65535"},
      {"rfc2217://host:port", 9, false, 0, "not a number"},
      {file.string(), 9, false, 0, "is a regular file, not a serial port"},
      {fs::temp_directory_path().string(), 9, false, 0, "is a folder"},
      {"COM0", 9, false, 0, "no such port (COM1 to COM255)"},
      {"com256", 9, false, 0, "no such port"},
      {"sim:11", 9, false, 0, "unknown simulated board"},
      {"sim:9#0", 9, false, 0, "unknown simulated board"},
      {"sim:2", 9, true, 0, "sim:2 is a variant-2 board; --variant 9 does not fit it"},
      {"sim:2@3", 9, false, 0, "sim:2 is a variant-2 board, not variant 3"},
      {"/dev/ttyUSB0@0", 9, false, 0, "@0 is no variant"},
      {"/dev/ttyUSB0@11", 9, false, 0, "@11 is no variant"},
      {"@2", 9, false, 0, "a variant and no port"},
      {"COM5@3", 9, false, 0, "variant 3 here, 2 in the port map"},
      {"sim:2", 9, false, 2, ""},
      {"sim:2#3", 2, true, 2, ""},
      {"sim:2@2", 9, true, 2, ""},
      {"COM4", 9, false, 10, ""},
      {"/dev/ttyUSB0@2", 9, true, 2, ""},
      {"rfc2217://10.0.0.20:4001@7", 9, false, 7, ""},
      {"COM5", 9, false, 2, ""},
      {"/dev/ttyUSB0", 5, true, 5, ""},
      {"/dev/serial/by-id/a@b", 9, false, 9, ""},  // '@' and no number: part of the name
  };
  for (const Case& c : cases) {
    const Expected<cli::RunPort> port = cli::ResolvePort(c.port, map, c.variant, c.variant_given);
    // 0 can stand for a refusal because it is no valid variant itself, as the "@0" row checks.
    if (c.want == 0) {
      ASSERT_FALSE(port) << c.port;
      EXPECT_NE(port.error().find(c.says), std::string::npos) << port.error();
    } else {
      ASSERT_TRUE(port) << c.port << ": " << port.error();
      EXPECT_EQ(port->variant, c.want) << c.port;
    }
  }
  // The suffix is cut from `name`, the device to use, but kept in `given`, the spelling the user
  // typed.
  const Expected<cli::RunPort> suffixed = cli::ResolvePort("/dev/ttyUSB0@2", map, 9, false);
  ASSERT_TRUE(suffixed);
  EXPECT_EQ(suffixed->name, "/dev/ttyUSB0");
  EXPECT_EQ(suffixed->given, "/dev/ttyUSB0@2");
  fs::remove(file);
}

// All boards share one elapsed time, 12 s + 340 ms = 12.34 s, which tells the two formats apart:
// the table rounds it to "12.3 s" and the JSON writes 12.340.
cli::GangBoard Board(const char* port, int exit_code, const char* outcome, std::uint64_t bytes = 0) {
  cli::BoardResult r;
  r.exit_code = exit_code;
  r.outcome_name = outcome;
  r.bytes = bytes;
  r.elapsed = 12 * kMicrosPerSecond + 340 * kMicrosPerMilli;
  return {port, r};
}

// The status is that of the first failed board in port order, not the first
// to fail in time; the table names every failed board.
TEST(GangResults, FirstFailureInPortOrderGivesTheStatus) {
  // The order of this vector is the port order. The two failures have different codes, so the
  // checks below can tell which one set the status.
  const std::vector<cli::GangBoard> boards = {
      Board("sim:9#1", cli::kExitOk, "completed", 2055),
      Board("/dev/pts/7", cli::kExitCannotConnect, "cannot-connect"),
      Board("/dev/absent", cli::kExitPortNotOpened, "port-not-opened"),
  };
  EXPECT_EQ(cli::GangExitCode(boards), cli::kExitCannotConnect);
  EXPECT_EQ(cli::GangExitCode({boards[0]}), cli::kExitOk);
  // The port column is as wide as the longest name, here the 11 characters of /dev/absent, plus
  // two spaces. A failed board with 0 bytes shows "-" here, whereas the JSON below keeps the
  // number 0.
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
  // The width is handed in, since a temporary file has no terminal to ask for one.
  constexpr int kColumns = 60;
  {
    // The inner block ends the screen's life before the file is read back, so anything it writes
    // up to its destruction is in the text.
    cli::GangScreen screen(file, {"sim:9#1", "/dev/ttyUSB12"}, kColumns);
    // The last text is too long for 60 columns on purpose, to force the cut that is measured
    // below.
    screen.Update(0, {"upload", "45%  10.2 KiB/s", "Loading mx.rom, a name too long for the line"}, true);
    screen.Update(1, {"ended", "", "Time Out - Cannot connect to target ...."}, true);
    screen.Finish();
  }
  // C requires a repositioning call between writing to a stream and reading from it; this one also
  // goes back to the start.
  std::rewind(file);
  std::string text;
  for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) text += static_cast<char>(c);
  std::fclose(file);

  std::vector<std::string> drawings;
  // Splits the text at each "\x1b[2A", the sequence that moves the cursor up two lines, one per
  // board. Each piece after the first begins with that sequence, so the search starts at at + 1 to
  // avoid finding the same one again. Without a further match `up` is npos, which makes substr
  // take the rest and then ends the loop.
  for (std::size_t at = 0, up; at != std::string::npos; at = up) {
    up = text.find("\x1b[2A", at + 1);
    drawings.push_back(text.substr(at, up == std::string::npos ? up : up - at));
  }
  ASSERT_EQ(drawings.size(), 3u) << text;
  EXPECT_FALSE(drawings[0].starts_with("\x1b[")) << "the first drawing moved up";
  // Skips the four characters of "\x1b[2A" so that the first line starts at its carriage return.
  std::istringstream lines(drawings[2].substr(4));
  std::string line;
  ASSERT_TRUE(std::getline(lines, line));
  EXPECT_TRUE(line.starts_with("\rsim:9#1        upload    45%  10.2 KiB/s       Loading")) << line;
  // The visible part is 59 characters, one less than the width, so the cursor does not reach the
  // edge and wrap. With the carriage return and the three characters that clear the rest of the
  // line, the size is 1 + 59 + 3 = 63.
  EXPECT_EQ(line.size(), std::string("\r").size() + kColumns - 1 + std::string("\x1b[K").size()) << line;
  ASSERT_TRUE(std::getline(lines, line));
  EXPECT_TRUE(line.starts_with("\r/dev/ttyUSB12  ended")) << line;
  EXPECT_FALSE(std::getline(lines, line)) << "more lines than boards";
}

}  // namespace
}  // namespace zz::testing
