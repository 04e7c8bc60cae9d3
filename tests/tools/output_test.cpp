// SPDX-License-Identifier: GPL-2.0-or-later
// Output files and the command line of c33as.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>

#include "c33/assembler.h"
#include "srec/sxfile.h"
#include "tools/c33as/output.h"

namespace zz::c33 {
namespace {

namespace fs = std::filesystem;

class OutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep the files of tests that run at the same time apart; TearDown
    // removes the directory with all that the tool wrote into it.
    dir_ = fs::temp_directory_path() /
           ("c33as_test_" + std::to_string(::getpid()) + "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Path(const char* name) const { return (dir_ / name).string(); }

  static std::string Read(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
  }

  void Write(const std::string& path, const std::string& text) const { std::ofstream(path, std::ios::binary) << text; }

  // Exit status of c33as with `args`; its stderr goes to `err`.
  int RunTool(const std::string& args, std::string& err) const {
    // The command runs through the shell, which sends the error output to a file in the test's own
    // directory, overwritten by each call.
    const std::string cmd = std::string(C33AS_EXE) + " " + args + " 2>" + Path("stderr.txt");
    const int status = std::system(cmd.c_str());
    err = Read(Path("stderr.txt"));
    // std::system returns a wait status, not the exit code itself. -1 stands for a run that did
    // not exit normally, a value no exit code can have.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  fs::path dir_;
};

// The pieces are out of address order on purpose of the checks below: code at 0x810 to 0x813, the
// word at 0x800 to 0x803, and 40 bytes at 0x900 to 0x927. The entry _start is thus not the lowest
// address.
constexpr const char* kProgram = R"(
        .org    0x810
_start: ld.w    %r1, 1
        ret
        .org    0x800
table:  .word   0x11223344
        .org    0x900
        .fill   40, 1, 0xAB
)";

TEST_F(OutputTest, BinaryMapAndSrecordsAgree) {
  const AsmResult r = Assemble(kProgram, "prog.s");
  ASSERT_TRUE(r.ok);
  // All three files are written while the list is built, before the loop checks the first result.
  for (const Status& written :
       {WriteBinary(r, Path("out.bin")), WriteMap(r, Path("out.map")), WriteSrec(r, Path("out.s19"))}) {
    ASSERT_TRUE(written) << written.error();
  }
  // A file that cannot be made is refused with its path.
  const std::string nowhere = Path("no-such-dir") + "/out";
  for (const Status& refused : {WriteBinary(r, nowhere), WriteMap(r, nowhere), WriteSrec(r, nowhere)}) {
    EXPECT_FALSE(refused);
    EXPECT_EQ(refused.error(), "cannot write " + nowhere);
  }

  // Binary: from 0x800 to 0x928, the gaps zero.
  const std::string bin = Read(Path("out.bin"));
  // 0x928 - 0x800 = 0x128, so an offset in the file is the address less 0x800.
  ASSERT_EQ(bin.size(), 0x128u);
  // The word 0x11223344 is stored with its low byte first.
  EXPECT_EQ(static_cast<std::uint8_t>(bin[0]), 0x44);
  EXPECT_EQ(static_cast<std::uint8_t>(bin[0x10]), 0x11);  // ld.w %r1,1 = 0x6c11
  EXPECT_EQ(static_cast<std::uint8_t>(bin[0x11]), 0x6C);
  // Offset 0x20 is address 0x820, in the gap between the code and the fill.
  EXPECT_EQ(bin[0x20], 0);
  EXPECT_EQ(static_cast<std::uint8_t>(bin[0x127]), 0xAB);

  const std::string map = Read(Path("out.map"));
  EXPECT_NE(map.find("00000810  label  _start"), std::string::npos) << map;
  EXPECT_NE(map.find("00000800  label  table"), std::string::npos) << map;

  // S-records: the emitted bytes only, then the entry in the S7 record.
  SXFILE_T in(Path("out.s19"), std::ios::in);
  std::uint32_t addr = 0;
  int len = 0;
  std::uint8_t data[kMaxRecordData];
  // The filler 0x55 differs from the zeros that fill the gaps of the binary, so a byte that no
  // record wrote can be told from a written zero.
  std::string image(0x128, '\x55');
  int records = 0;
  while (in.ReadRecord(addr, len, data) == 0) {
    ++records;
    // These bounds must hold before the loop below uses the address as an index into image.
    ASSERT_GE(addr, 0x800u);
    ASSERT_LE(addr + static_cast<std::uint32_t>(len), 0x928u);
    for (int i = 0; i < len; ++i) image[addr - 0x800 + static_cast<std::uint32_t>(i)] = static_cast<char>(data[i]);
  }
  EXPECT_FALSE(in.Failed());
  // The three pieces do not touch, so they need at least three records if the gaps are left out.
  EXPECT_GT(records, 2);
  EXPECT_EQ(image.substr(0, 4), bin.substr(0, 4));
  EXPECT_EQ(image[4], '\x55');  // gap not written
  EXPECT_EQ(image.substr(0x10, 4), bin.substr(0x10, 4));
  EXPECT_EQ(image[0x20], '\x55');
  EXPECT_EQ(image.substr(0x100), bin.substr(0x100));
  const std::string text = Read(Path("out.s19"));
  // The S7 record carries the address of _start, 0x810, and not the lowest address, 0x800.
  EXPECT_NE(text.find("S70500000810"), std::string::npos) << text;
}

// The exit status is 0 for success, 1 for an error in the source, and 2 for a wrong command line
// or an input that cannot be read.
TEST_F(OutputTest, CommandLineExitStatus) {
  std::string err;
  Write(Path("good.s"), kProgram);
  EXPECT_EQ(RunTool(Path("good.s") + " -o " + Path("g.bin") + " --map " + Path("g.map") + " --srec " + Path("g.s19"), err), 0)
      << err;
  EXPECT_EQ(Read(Path("g.bin")).size(), 0x128u);
  EXPECT_FALSE(Read(Path("g.s19")).empty());

  Write(Path("bad.s"), "nop\n  ld.w %r1, 99\n");
  EXPECT_EQ(RunTool(Path("bad.s") + " -o " + Path("b.bin"), err), 1);
  EXPECT_NE(err.find("bad.s:2: error:"), std::string::npos) << err;
  // A source with errors must leave no output file that a later step could take for a good one.
  EXPECT_FALSE(fs::exists(Path("b.bin")));

  // A stray .org far away: no gigabytes of fill, a clear error instead.
  Write(Path("far.s"), ".org 0x800\nnop\n.org 0xfffff00\nnop\n");
  // From 0x800 to 0xfffff00 is almost 256 MiB, nearly all of it gap that a flat binary would have
  // to fill.
  EXPECT_NE(RunTool(Path("far.s") + " -o " + Path("f.bin"), err), 0);
  EXPECT_NE(err.find("would span"), std::string::npos) << err;
  // Either no file or an empty one will do; the && keeps file_size from being called on a missing
  // file, where it would throw.
  EXPECT_FALSE(fs::exists(Path("f.bin")) && fs::file_size(Path("f.bin")) > 0);

  EXPECT_EQ(RunTool(Path("good.s"), err), 2);  // no -o
  EXPECT_NE(err.find("usage"), std::string::npos);
  EXPECT_EQ(RunTool(Path("missing.s") + " -o " + Path("m.bin"), err), 2);
  EXPECT_NE(err.find("cannot read"), std::string::npos);

  // The disassembler mode lists the binary.
  const std::string cmd = std::string(C33AS_EXE) + " --disasm " + Path("g.bin") + " --base 0x800 > " + Path("list.txt");
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_NE(Read(Path("list.txt")).find("00000810  6c11  ld.w %r1, 1"), std::string::npos) << Read(Path("list.txt"));
}

}  // namespace
}  // namespace zz::c33
