// SPDX-License-Identifier: GPL-2.0-or-later
// Agreement with an independent S-record implementation: srec_cat writes
// files we read, and reads files we write.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "srec/sxfile.h"

namespace zz {
namespace {

namespace fs = std::filesystem;

// command -v finds the program through the shell's PATH without running it, and its exit status is
// 0 only if it is found.
bool HaveSrecCat() { return std::system("command -v srec_cat >/dev/null 2>&1") == 0; }

// The same seed gives the same bytes in each run, so a failure can be repeated.
std::vector<std::uint8_t> RandomBytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::vector<std::uint8_t> v(n);
  for (auto& b : v) b = static_cast<std::uint8_t>(gen());
  return v;
}

std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class SrecCatPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    // The skip returns from SetUp at once and the test body does not run, so a machine without the
    // program reports a skipped test rather than a failed one.
    if (!HaveSrecCat()) GTEST_SKIP() << "srec_cat (Debian package srecord) is not installed";
    dir_ = fs::temp_directory_path() / ("zz_srec_cat_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(SrecCatPeer, ReadsWhatSrecCatWrites) {
  struct Case {
    int address_length;  // 2 S1, 3 S2, 4 S3
    int block;
    std::uint32_t base;
    std::size_t size;
  };
  // Most sizes are no multiple of the block, so the last record is shorter: 7001 bytes in blocks
  // of 250 leave 1. A block of 250 is also the most an S3 record can carry, as its count of 255
  // includes 4 address bytes and the checksum.
  const Case cases[] = {
      {2, 16, 0x0100, 3000},     {2, 250, 0x0000, 9000},     {3, 32, 0x012345, 5000},
      {3, 1, 0x0F0000, 300},     {4, 37, 0x00C00000, 20000}, {4, 250, 0x00400001, 7001},
  };
  unsigned seed = 1;
  for (const Case& c : cases) {
    const auto image = RandomBytes(c.size, seed++);
    const fs::path bin = dir_ / "in.bin";
    const fs::path srec = dir_ / "out.s";
    std::ofstream(bin, std::ios::binary).write(reinterpret_cast<const char*>(image.data()),
                                               static_cast<std::streamsize>(image.size()));
    std::ostringstream cmd;
    cmd << "srec_cat " << bin << " -binary -offset " << c.base << " -o " << srec
        << " -motorola -address-length=" << c.address_length << " -output-block-size=" << c.block;
    ASSERT_EQ(std::system(cmd.str().c_str()), 0) << cmd.str();

    SXFILE_T f(srec.string(), std::ios::in);
    // Zeros here could pass for image bytes that happen to be 0, so seen keeps apart which
    // positions a record really filled.
    std::vector<std::uint8_t> got(c.size, 0);
    std::vector<bool> seen(c.size, false);
    std::uint32_t address = 0;
    int length = 0;
    std::uint8_t data[kMaxRecordData];
    while (f.ReadRecord(address, length, data) == 0) {
      for (int i = 0; i < length; ++i) {
        // Unsigned arithmetic turns an address below the base into a huge position: 0x00FF with
        // base 0x0100 becomes 0xFFFFFFFF. The one check below thus covers both ends of the image.
        const std::size_t at = address + static_cast<std::uint32_t>(i) - c.base;
        ASSERT_LT(at, c.size) << "record outside the image at " << address;
        got[at] = data[i];
        seen[at] = true;
      }
    }
    // ReadRecord returns -1 at the end of the data as well as on an error; Failed() tells the two
    // apart.
    EXPECT_FALSE(f.Failed()) << SrecErrorText(f.Error()) << " at line " << f.ErrorLine();
    EXPECT_EQ(got, image) << "S" << c.address_length - 1 << " block " << c.block;
    EXPECT_EQ(std::count(seen.begin(), seen.end(), false), 0);
  }
}

TEST_F(SrecCatPeer, SrecCatReadsWhatWeWrite) {
  const struct {
    char type;
    char end;
    std::uint32_t base;
  } cases[] = {{'1', '9', 0x0200}, {'2', '8', 0x123400}, {'3', '7', 0x00C08000}};
  unsigned seed = 100;
  for (const auto& c : cases) {
    const auto image = RandomBytes(4000, seed);
    std::mt19937 gen(seed++);
    const fs::path ours = dir_ / "ours.s";
    {
      // The inner block destroys the writer, so the file is closed and complete before srec_cat
      // opens it.
      SXFILE_T f(ours.string(), std::ios::out);
      f.WriteRecord(0, 0, nullptr, '0');
      for (std::size_t pos = 0; pos < image.size();) {
        // Pieces of 1 to 200 bytes, cut to what is left, so that the loop ends exactly at the
        // image's end.
        const std::size_t n = std::min<std::size_t>(1 + gen() % 200, image.size() - pos);
        ASSERT_EQ(f.WriteRecord(c.base + static_cast<std::uint32_t>(pos), static_cast<int>(n), &image[pos], c.type), 0);
        pos += n;
      }
      f.WriteRecord(c.base, 0, nullptr, c.end);
    }
    const fs::path bin = dir_ / "back.bin";
    const fs::path err = dir_ / "err.txt";
    std::ostringstream cmd;
    // The negative offset moves the data down to address 0, so that back.bin starts with the first
    // image byte.
    cmd << "srec_cat " << ours << " -motorola -offset -" << c.base << " -o " << bin << " -binary 2>" << err;
    ASSERT_EQ(std::system(cmd.str().c_str()), 0) << Slurp(err);
    // A warning need not change the exit status, so the error output must be empty as well.
    EXPECT_EQ(Slurp(err), "") << "srec_cat warned about S" << c.type << " output";
    const std::string back = Slurp(bin);
    EXPECT_EQ(std::vector<std::uint8_t>(back.begin(), back.end()), image) << "S" << c.type;
  }
}

}  // namespace
}  // namespace zz
