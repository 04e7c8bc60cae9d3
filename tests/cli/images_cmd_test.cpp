// SPDX-License-Identifier: GPL-2.0-or-later
// The `images` sub-command: the catalogue rows, built or not.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "cli/images_cmd.h"
#include "images/image_stats.h"
#include "srec/crc32.h"
#include "tests/cli/json_check.h"
#include "tests/cli/srec_fixture.h"

namespace zz {
namespace {

using testing::Bytes;
using testing::S3;

// The table line of one image.
std::string RowOf(const std::string& table, char letter) {
  std::istringstream in(table);
  std::string line;
  while (std::getline(in, line)) {
    // The space after the letter keeps out a line that merely begins with the same letter, such as
    // a heading or a message.
    if (!line.empty() && line[0] == letter && line.size() > 1 && line[1] == ' ') return line;
  }
  return "";
}

// Splitting at white space frees the comparisons from column widths; "not built" therefore counts
// as two words.
std::vector<std::string> Words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> w;
  for (std::string s; in >> s;) w.push_back(s);
  return w;
}

class ImagesCommand : public ::testing::Test {
 protected:
  // The data covers 0x800 to 0x81F and 0x820 to 0x82F without a gap, 48 bytes in two records. The
  // S7 record closes the text: its count is 05, its address zero, and its checksum FF - 05 = FA.
  const std::string good_ = S3(0x800, Bytes(32)) + S3(0x820, Bytes(16)) + "S70500000000FA";
  const std::string bad_ = S3(0x800, Bytes(32)) + "\n" + "S70500000000FA";
};

TEST_F(ImagesCommand, BuiltNotBuiltAndBrokenRows) {
  // The broken image carries the right CRC for its text, so a CRC mismatch cannot be what fails
  // it.
  const MonitorImage built[] = {{'A', good_, Crc32(good_)}, {'C', bad_, Crc32(bad_)}};
  std::ostringstream out;
  EXPECT_EQ(RunImages(built, out, false), 1) << "a broken built image fails the command";
  const std::string table = out.str();

  char crc[9];
  std::snprintf(crc, sizeof crc, "%08X", Crc32(good_));
  // The highest address is that of the last byte, 0x800 + 48 - 1 = 0x82F. The run address comes
  // last and is known without a built image, as the row of D shows.
  const std::vector<std::string> a = {"A", "9", "yes", std::to_string(good_.size()), crc, "2", "48",
                                      "0x00000800", "0x0000082F", "0x00000800"};
  EXPECT_EQ(Words(RowOf(table, 'A')), a) << table;
  // Image D serves the variants outside 1..10 too; not built: computed columns empty.
  const std::vector<std::string> d = {"D", "2,3,4,6,7,others", "not", "built", "-", "-", "-", "-", "-", "-",
                                      "0x00490000"};
  EXPECT_EQ(Words(RowOf(table, 'D')), d) << table;
  EXPECT_NE(RowOf(table, 'C').find("invalid"), std::string::npos) << table;
  EXPECT_NE(table.find("image C breaks the stored form: record 2"), std::string::npos) << table;
  for (const char letter : std::string("BEF")) EXPECT_NE(RowOf(table, letter).find("not built"), std::string::npos);
}

TEST_F(ImagesCommand, JsonRows) {
  const MonitorImage built[] = {{'B', good_, Crc32(good_)}};
  std::ostringstream out;
  // Images that are not built do not fail the command; only a broken one does.
  EXPECT_EQ(RunImages(built, out, true), 0);
  const std::string json = out.str();
  EXPECT_TRUE(testing::JsonSyntax::Valid(json)) << json;
  EXPECT_NE(json.find("{\"image\":\"B\",\"variants\":[10],\"other_variants\":false,\"run_address\":2048,"
                      "\"built\":true,\"length\":" + std::to_string(good_.size())),
            std::string::npos)
      << json;
  // JSON gives addresses in decimal: 2048 is 0x800 and 2095 is 0x82F.
  EXPECT_NE(json.find("\"s3_records\":2,\"data_bytes\":48,\"lowest_address\":2048,\"highest_address\":2095"),
            std::string::npos)
      << json;
  EXPECT_NE(json.find("{\"image\":\"E\",\"variants\":[1],\"other_variants\":false,\"run_address\":4784128,"
                      "\"built\":false,\"length\":null"),
            std::string::npos)
      << json;
}

TEST(BuiltInImages, EveryBuiltImageKeepsItsStoredForm) {
  for (const MonitorImage& image : BuiltInImages()) {
    const auto stats = ComputeImageStats(image.text);
    // Stops before stats is dereferenced without a value.
    ASSERT_TRUE(stats) << "image " << image.letter << ": " << stats.error();
    // The CRC is computed afresh from the text, so a text changed without its stored CRC shows up
    // here.
    EXPECT_EQ(stats->crc32, image.crc32) << image.letter;
  }
  std::ostringstream out;
  EXPECT_EQ(RunImages(out, false), 0) << out.str();
}

}  // namespace
}  // namespace zz
