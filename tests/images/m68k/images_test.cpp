// SPDX-License-Identifier: GPL-2.0-or-later
// The committed texts of images C-F are what the monitor sources build to.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace {

// A file that cannot be opened gives the same empty string as an empty file, so callers must test
// for emptiness.
std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return in ? std::string{std::istreambuf_iterator<char>(in), {}} : std::string();
}

TEST(MonitorImages68k, CommittedTextsEqualAFreshBuild) {
#ifndef ZZ_M68K_FRESH_DIR
  GTEST_SKIP() << "no m68k cross compiler: the committed images are used as they are";
#else
  for (const char letter : std::string("CDEF")) {
    const std::string name = std::string("image_") + letter + ".srec";
    const std::string committed = Read(std::string(ZZ_IMAGES_DIR) + "/" + name);
    const std::string fresh = Read(std::string(ZZ_M68K_FRESH_DIR) + "/" + name);
    // Stops the whole test here, since two unreadable files would otherwise compare equal as empty
    // strings.
    ASSERT_FALSE(fresh.empty()) << name << " was not built";
    EXPECT_TRUE(committed == fresh) << name << " differs from a fresh build: run the m68k_images_update target";
    // S3 follows the S0 checksum directly, so a line break between records fails. The checksum:
    // 06+48+44+52 = E4, inverted 1B.
    EXPECT_TRUE(fresh.starts_with("S00600004844521BS3")) << name;
    EXPECT_TRUE(fresh.ends_with("S70500000000FA")) << name;
  }
#endif
}

}  // namespace
