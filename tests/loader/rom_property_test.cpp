// SPDX-License-Identifier: GPL-2.0-or-later
// One file, one verdict: whatever the S-record image calls clean (and lies in
// the flash) loads exactly; whatever it calls faulty is refused before the
// erase. Checked over a clean ROM and seeded single mutations of it: a
// character changed, a line dropped or doubled, two files joined.
#include <gtest/gtest.h>

#include <fstream>

#include "loader/variants.h"
#include "srec/image.h"
#include "tests/loader/wire_bursts.h"

namespace zz::testing {
namespace {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t lf = text.find('\n', at);
    lines.push_back(text.substr(at, lf - at));
    at = lf == std::string::npos ? text.size() : lf + 1;
  }
  return lines;
}

std::string Join(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& l : lines) text += l + "\n";
  return text;
}

// The seeded mutations of `text`.
std::vector<std::string> Mutations(const std::string& text, int count) {
  static constexpr char kChars[] = "0123456789ABCDEFS7x \r";
  std::vector<std::string> out;
  std::uint32_t x = 0x9E3779B9;
  const auto next = [&x](std::uint32_t n) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x % n;
  };
  const std::vector<std::string> lines = Lines(text);
  for (int i = 0; i < count; ++i) {
    std::vector<std::string> l = lines;
    switch (next(4)) {
      case 0: {  // one character changed
        std::string& line = l[next(static_cast<std::uint32_t>(l.size()))];
        line[next(static_cast<std::uint32_t>(line.size()))] = kChars[next(sizeof kChars - 1)];
        break;
      }
      case 1:  // a line lost
        l.erase(l.begin() + next(static_cast<std::uint32_t>(l.size())));
        break;
      case 2: {  // a line doubled
        const auto at = next(static_cast<std::uint32_t>(l.size()));
        l.insert(l.begin() + at, l[at]);
        break;
      }
      default:  // the file joined to itself
        l.insert(l.end(), lines.begin(), lines.end());
    }
    out.push_back(Join(l));
  }
  return out;
}

TEST(RomVerdict, CleanLoadsExactlyAndFaultyIsRefusedBeforeTheErase) {
  std::vector<RomRecord> records = Records(0x400000, 12, 32);
  Append(records, Records(0x400400, 4, 16, '2'));
  const RomFile base(records, "S5030010EC\n");
  std::ifstream in(base.Path());
  const std::string clean{std::istreambuf_iterator<char>(in), {}};

  int loaded = 0, refused = 0;
  std::vector<std::string> texts = Mutations(clean, 60);
  texts.insert(texts.begin(), clean);
  for (std::size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE("mutation " + std::to_string(i) + ":\n" + texts[i]);
    const SrecImage image = SrecImage::FromText(texts[i]);
    bool in_map = true;
    for (const SrecRecord& r : image.Records()) in_map = in_map && InFlashMap(2, r.address, static_cast<std::uint32_t>(r.length));
    const std::string path = base.Path() + "." + std::to_string(i);
    std::ofstream(path, std::ios::binary) << texts[i];

    SimLoad s(2);
    s.Load(path);
    if (image.Clean() && in_map) {
      ++loaded;
      EXPECT_EQ(s.RunOf().Outcome(), LoadOutcome::kCompleted);
      for (const SrecRange& range : image.Ranges()) {
        std::vector<std::uint8_t> want(static_cast<std::size_t>(range.Size()));
        image.CopyOut(range.first, want);
        EXPECT_EQ(s.Board().Mem().PeekBytes(range.first, want.size()), want) << std::hex << range.first;
      }
    } else {
      ++refused;
      EXPECT_EQ(s.RunOf().Outcome(), LoadOutcome::kRomFileError);
      EXPECT_EQ(s.Display().statuses.back(), status::kRomError);
      for (const Bytes& frame : HostFrames(s.Board().GetTrace())) EXPECT_NE(frame[2], 0x8F) << "erased";
    }
    std::remove(path.c_str());
  }
  // The mutations reach both sides of the verdict.
  EXPECT_GT(loaded, 3);
  EXPECT_GT(refused, 20);
}

}  // namespace
}  // namespace zz::testing
