// SPDX-License-Identifier: GPL-2.0-or-later
// The committed image texts A and B are what their sources assemble to, in
// the stored form the loader's parser relies on.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

#include "images/image_stats.h"
#include "images/monitor_images.h"
#include "tools/s1c33_image.h"

namespace zz {
namespace {

// Items keep their order and aren't trimmed. An empty list gives no items, and a trailing comma
// adds no empty one.
std::vector<std::string> Split(const std::string& list) {
  std::vector<std::string> out;
  std::stringstream s(list);
  for (std::string item; std::getline(s, item, ',');) out.push_back(item);
  return out;
}

// Binary mode keeps line ends as stored, so the comparison is byte for byte. A file that can't be
// opened reads as an empty string.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The little-endian word at `address` of a stored image text (records of 32
// bytes); 0 when no record holds it.
std::uint32_t WordAt(const std::string& text, std::uint32_t address) {
  // The key matches full records: S3, count 0x25 = 37 (4 address bytes, 32 data bytes, 1 checksum
  // byte), then the record's address.
  char key[16];
  std::snprintf(key, sizeof key, "S325%08X", address & ~31u);
  const std::size_t rec = text.find(key);
  if (rec == std::string::npos) return 0;
  // Data starts 12 characters into the record, two per byte. Code 8's word at 0xB8C lies in record
  // 0xB80, 24 digits into its data.
  const std::string hex = text.substr(rec + 12 + 2 * (address & 31u), 8);
  std::uint32_t w = 0;
  // Starts at the highest byte: 60 09 00 00 gives 0x960 = 2400.
  for (int i = 3; i >= 0; --i) w = w << 8 | static_cast<std::uint32_t>(std::stoul(hex.substr(2 * static_cast<std::size_t>(i), 2), nullptr, 16));
  return w;
}

TEST(S1c33Images, CommittedTextsEqualAFreshBuild) {
  for (const auto& [letter, sources] : {std::pair{'A', ZZ_S1C33_IMAGE_A_SOURCES}, std::pair{'B', ZZ_S1C33_IMAGE_B_SOURCES}}) {
    SCOPED_TRACE(letter);
    const S1c33Image fresh = BuildS1c33ImageFromFiles(Split(sources));
    ASSERT_TRUE(fresh.ok) << fresh.errors;
    const std::string committed = ReadText(std::string(ZZ_SOURCE_DIR) + "/images/image_" + letter + ".srec");
    EXPECT_EQ(committed, fresh.text) << "rebuild with: cmake --build <dir> --target s1c33_images";
    EXPECT_EQ(BuildS1c33ImageFromFiles(Split(sources)).text, fresh.text) << "the build is deterministic";
    const auto built = BuiltInImages();
    const auto it = std::find_if(built.begin(), built.end(), [&](const MonitorImage& m) { return m.letter == letter; });
    ASSERT_NE(it, built.end());
    EXPECT_EQ(it->text, committed);

    const Expected<ImageStats> stats = ComputeImageStats(committed);
    ASSERT_TRUE(stats) << stats.error();
    EXPECT_EQ(stats->lowest_address, 0x800u);
    // With at most 32 bytes in a record, this equality means every record is full, which WordAt's
    // fixed count needs.
    EXPECT_EQ(stats->data_bytes, static_cast<std::uint32_t>(stats->s3_records) * 32u);
    // A gap between records would push the highest address past the byte total.
    EXPECT_EQ(stats->highest_address + 1, 0x800u + stats->data_bytes) << "contiguous";
    EXPECT_FALSE(stats->has_header);
    EXPECT_FALSE(stats->has_count);
    EXPECT_TRUE(committed.ends_with("S70500000000FA"));
    // The rate table sits at 0xB6C: code 8 is 2400 baud, code 14 115200.
    EXPECT_EQ(WordAt(committed, 0xB6C + 8 * 4), 2400u);
    EXPECT_EQ(WordAt(committed, 0xB6C + 14 * 4), 115200u);
  }
}

TEST(S1c33Images, SourcesThatDoNotAssembleGiveNoImage) {
  // The invalid register stands on the source's second line, hence "bad.s:2" in the message.
  const S1c33Image bad = BuildS1c33Image({"        .org 0x800\n        ld.w %r99, 1\n"}, "bad.s");
  EXPECT_FALSE(bad.ok);
  EXPECT_NE(bad.errors.find("bad.s:2"), std::string::npos) << bad.errors;
  EXPECT_TRUE(bad.text.empty());
}

}  // namespace
}  // namespace zz
