// SPDX-License-Identifier: GPL-2.0-or-later
// The engine on a scripted far end: register writes, image parsing, the
// whole-image form and the pieces of the upload.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "loader/engine.h"
#include "loader/load_run.h"
#include "srec/record.h"
#include "tests/link/scripted_peer.h"

namespace zz {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::ScriptedPeer;
using testing::ScriptedPeerScheme;
namespace fs = std::filesystem;

constexpr Micros kMs = kMicrosPerMilli;

// Reads n bytes from offset `at`, high byte first: 00 FF F0 21 gives 0xFFF021. The caller must
// make sure that at + n stays inside the buffer. With n above 4 the shift drops the leading bytes
// and the last four remain.
std::uint32_t Be(const Bytes& b, std::size_t at, int n) {
  std::uint32_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | b[at + static_cast<std::size_t>(i)];
  return v;
}

// A board that answers everything: probes and frames with ACK, the loader
// request with "**".
void AnswerAll(ScriptedPeer& p) {
  // Replies are scheduled from inside the write callback, so Schedule adds the time the write
  // needs on the wire, and the 1 ms and 2 ms below count from the end of its last byte.
  p.SetOnWrite([](ScriptedPeer& peer, const Bytes& b) {
    const Micros now = peer.GetClock().Now();
    if (b.size() == 5 && b[0] == 0x10 && b[2] == 0x54) peer.Schedule(now + 2 * kMs, {0x2A, 0x2A});
    // A frame with code 0x82 gets no reply at all; every other 0x02 frame is acknowledged,
    // whatever it holds.
    if (b[0] == 0x05 || (b[0] == 0x02 && b[2] != 0x82)) peer.Schedule(now + kMs, {0x06});
  });
}

// The register writes of the frames sent: "W16 FFF004=A206" for a stub run,
// "B FFF021=44" and "L FFF040=00001F7F" for byte and long writes.
std::vector<std::string> RegisterWrites(const testing::PeerLog& log) {
  // A 16-bit register write shows up as two frames: a 0x81 frame that puts an 18-byte stub at
  // 0x810, then a 0x82 frame that names 0x812. The stub is kept until its run is seen, so the line
  // is added at the place of the run, not of the download.
  std::vector<std::string> out;
  Bytes stub;
  for (const auto& w : log.writes) {
    const Bytes& f = w.bytes;
    if (f.size() < 6 || f[0] != 0x02) continue;
    char line[64];
    if (f[2] == 0x81) {
      const std::uint32_t addr = Be(f, 4, 4);
      // The length byte f[3] also counts the four address bytes. For the stub it is 22, so n is 18
      // and the data fills f[8] to f[25].
      const int n = f[3] - 4;
      if (addr == 0x810 && n == 18) {
        stub.assign(f.begin() + 8, f.begin() + 26);
        continue;
      }
      // Only a single data byte prints as "B"; any other length prints as "L", with eight hex
      // digits.
      std::snprintf(line, sizeof line, n == 1 ? "B %06X=%02X" : "L %06X=%08X", addr, Be(f, 8, n));
      out.emplace_back(line);
    } else if (f[2] == 0x82 && Be(f, 4, 4) == 0x812 && stub.size() == 18) {
      // The stub carries its operands in its own bytes: the value in bytes 0 and 1, the target
      // address in bytes 4 to 7.
      std::snprintf(line, sizeof line, "W16 %06X=%04X", Be(stub, 4, 4), Be(stub, 0, 2));
      out.emplace_back(line);
    }
  }
  return out;
}

// Runs a LoadEngine against a ScriptedPeer under a virtual clock. The engine's callbacks hand out
// views into `images`, and the engine refers to `clock`, so both are declared before it and
// outlive it. A test that changes an image has to select it again before reading on.
class EngineOnPeer : public ::testing::Test {
 protected:
  VirtualClock clock{10 * kMicrosPerSecond};
  ScriptedPeerScheme scheme;
  std::map<char, std::string> images;
  LoadEngine engine{clock, PortMap(), [this](char c) -> std::optional<std::string_view> {
                      const auto it = images.find(c);
                      // An id without an image yields nullopt; indexing the map instead would
                      // insert an empty text and make the image look present.
                      if (it == images.end()) return std::nullopt;
                      return std::string_view(it->second);
                    }};

  // Prepares the engine for one variant and connects it to a new peer that answers everything. The
  // state is reset before the profile is filled, and both come before the connection, whose
  // register writes the tests read back from scheme.log. It can be called repeatedly in one test,
  // but the log keeps growing unless the test clears it.
  ConnectResult Connect(int variant) {
    engine.SetPortName("peer:board");
    engine.ResetLoadState(variant);
    engine.FillVariantProfile();
    scheme.peer = nullptr;
    // The peer exists once the link opens: answer from its first write on.
    BackendRegistry::Instance().Register("peer:", [this](const std::string&, Clock& c) -> OpenedBackend {
      // The backend's owner gets the peer; scheme.peer is only a plain pointer to it and must not
      // be used once the link has dropped the backend. The lambda holds the fixture's address, and
      // the destructor of `scheme` takes the "peer:" name out of the registry again.
      auto p = std::make_unique<ScriptedPeer>(c, scheme.log);
      AnswerAll(*p);
      scheme.peer = p.get();
      return p;
    });
    return engine.ConnectTarget();
  }
};

// Compares the whole sequence, so a missing, extra or swapped write fails. Order matters to the
// reader too: 0x1E38 appears twice, first with 0A05 and, after the writes to 0x1E30 through
// 0x1E36, with 0000.
TEST_F(EngineOnPeer, Variant2RegisterWritesInOrder) {
  ASSERT_EQ(Connect(2), ConnectResult::kAnswered);
  const std::vector<std::string> expect = {
      "W16 FFF004=A206", "W16 FFF000=6208", "B FFF021=44",      "B FFF006=48",      "L FFF040=00001F7F",
      "L FFF044=00000013", "L FFF048=0007FF7D", "L FFF04C=00400013", "B FFF011=FF",  "B FFF013=21",
      "B FFF015=FF",      "B FFF019=4A",      "B FFF01B=4A",      "B FFF01D=4A",      "B FFF01F=20",
      "W16 001E38=0A05",  "W16 001E30=0382",  "W16 001E32=EFFE",  "W16 001E34=9C35",  "W16 001E36=00B6",
      "W16 001E38=0000",  "W16 001F00=F907",  "W16 001F02=F301",  "W16 001F04=00E0",  "W16 001F06=0101",
      "W16 001F08=F903",  "W16 001F0A=F301",  "W16 001F0C=0049",  "W16 001F0E=0101",  "W16 001F30=F903",
      "W16 001F32=F201",  "W16 001F34=0049",  "W16 001F36=0041",  "W16 001F38=F907",  "W16 001F3A=F381",
      "W16 001F3C=0040",  "W16 001F3E=0141",
  };
  EXPECT_EQ(RegisterWrites(*scheme.log), expect);
}

TEST_F(EngineOnPeer, VariantDifferencesInTheRegisterWrites) {
  const auto has = [](const std::vector<std::string>& w, const std::string& s) {
    return std::find(w.begin(), w.end(), s) != w.end();
  };
  ASSERT_EQ(Connect(1), ConnectResult::kAnswered);
  auto w = RegisterWrites(*scheme.log);
  EXPECT_FALSE(has(w, "W16 001E30=0382"));
  EXPECT_TRUE(has(w, "W16 001E38=0A05") && has(w, "W16 001E38=0000"));

  // All connections share one log, so without this the checks below would also find the writes of
  // the variant before.
  scheme.log->writes.clear();
  ASSERT_EQ(Connect(4), ConnectResult::kAnswered);
  w = RegisterWrites(*scheme.log);
  EXPECT_EQ(w.front(), "W16 001E0A=0C00");
  EXPECT_TRUE(has(w, "L FFF050=000FFF71") && has(w, "L FFF054=00490013"));
  EXPECT_FALSE(has(w, "B FFF011=FF"));
  EXPECT_TRUE(has(w, "W16 001E38=0000"));

  scheme.log->writes.clear();
  ASSERT_EQ(Connect(5), ConnectResult::kAnswered);
  w = RegisterWrites(*scheme.log);
  EXPECT_EQ(w.front(), "W16 001E0A=0C00");
  EXPECT_FALSE(has(w, "W16 001F00=F907"));
  EXPECT_TRUE(has(w, "W16 001F0C=0050"));

  scheme.log->writes.clear();
  ASSERT_EQ(Connect(8), ConnectResult::kAnswered);
  w = RegisterWrites(*scheme.log);
  EXPECT_TRUE(has(w, "W16 001E30=0E82") && has(w, "W16 001F0C=0060") && has(w, "W16 001F34=0060"));

  // Variant 10 has to come last, because the profile check after the loop looks at what this final
  // connection left in the engine.
  for (int v : {9, 10}) {
    scheme.log->writes.clear();
    ASSERT_EQ(Connect(v), ConnectResult::kAnswered);
    EXPECT_TRUE(RegisterWrites(*scheme.log).empty()) << v;
  }
  EXPECT_EQ(engine.Profile().RegBase, 0xFFF000u);  // variant 10 has a profile, never written
  // Going from variant 10 to 9 also shows that nothing of the earlier profile survives: the base
  // returns to 0 and the first region is absent.
  engine.ResetLoadState(9);
  engine.FillVariantProfile();
  EXPECT_EQ(engine.Profile().RegBase, 0u);
  EXPECT_FALSE(engine.Profile().Regions[0].present);
}

TEST_F(EngineOnPeer, ParsesImagesInStoredOrder) {
  // S0 first, records out of address order, a jump back, S5 then S7.
  images['D'] = "S00600004844521B"
                "S30800490010AABBCC6D"
                "S30800490013DDEEFFD1"
                "S3070049000011227C"
                "S5030003F9"
                "S70500000000FA";
  // Variant 7 takes its monitor from image 'D', the only one supplied here. The records stand back
  // to back without line ends, so only the count byte tells where one stops: count 08 means four
  // address bytes, three data bytes and the checksum.
  engine.ResetLoadState(7);
  engine.SelectMonitorImage();
  std::uint8_t data[128];
  std::uint32_t addr = 0;
  int len = 0;
  std::vector<std::pair<std::uint32_t, int>> recs;
  // NextImageRecord returns 1 for a data record, 0 at the regular end and -1 for text it cannot
  // read. The S0 and S5 records are passed over without being reported.
  int r = 0;
  while ((r = engine.NextImageRecord(data, addr, len)) == 1) recs.emplace_back(addr, len);
  EXPECT_EQ(r, 0);
  EXPECT_EQ(recs, (std::vector<std::pair<std::uint32_t, int>>{{0x490010, 3}, {0x490013, 3}, {0x490000, 2}}));

  // In turn: a text that does not begin with S, a count of 0xFF with only four bytes behind it,
  // and an empty text, which is an error and not a regular end.
  for (const char* bad : {"X3070049000011224", "S3FF00490000", ""}) {
    images['D'] = bad;
    engine.SelectMonitorImage();
    EXPECT_EQ(engine.NextImageRecord(data, addr, len), -1) << bad;
  }
}

// Gives each test a scratch directory and a RomImage. Most ROMs are built from text in memory
// through Rom(), whose fixed name "mx.rom" is what the error messages quote.
class RomFiles : public ::testing::Test {
 protected:
  fs::path Write(const std::string& text) {
    const fs::path p = dir_ / ("rom" + std::to_string(n_++) + ".s");
    std::ofstream(p) << text;
    return p;
  }
  void SetUp() override { fs::create_directories(dir_); }
  void TearDown() override { fs::remove_all(dir_); }
  // The process id keeps test processes running at the same time from removing each other's
  // directory.
  fs::path dir_ = fs::temp_directory_path() / ("zz_rom_" + std::to_string(::getpid()));
  int n_ = 0;
  RomImage image;
  static std::shared_ptr<const LoadedRom> Rom(const std::string& text) { return LoadedRom::FromText("mx.rom", text); }
};

std::string Record(std::uint32_t addr, const Bytes& data) { return *SrecRecordText('3', addr, data) + "\n"; }

TEST_F(RomFiles, WholeImageEndMarkAndBlocks) {
  const std::string text = "S00600004844521B\n" + Record(0x400000, Bytes(16, 0x11)) + Record(0x400200, Bytes(16, 0x22)) +
                           "S70500000000FA\n";
  ASSERT_TRUE(image.LoadRomImage(*Rom(text)));
  // The end mark is the last record's address plus its count byte, not its last data byte: 16 data
  // bytes give a count of 4 + 16 + 1 = 21, so 0x400200 + 0x15 = 0x400215.
  EXPECT_EQ(image.ImageEnd(), 0x400215u);
  // Blocks are 128 bytes and start at 0x400000; offset 0x215 lies in the fifth. The three blocks
  // that no record touches are counted and delivered as well.
  EXPECT_EQ(image.RomBlockCount(), 5);
  std::uint8_t block[128];
  std::uint32_t addr = 0;
  std::vector<std::uint32_t> starts;
  while (image.NextRomBlock(addr, block)) {
    starts.push_back(addr);
    if (addr == 0x400080) {
      EXPECT_EQ(block[0], 0xFF);  // between the records
    }
  }
  EXPECT_EQ(starts, (std::vector<std::uint32_t>{0x400000, 0x400080, 0x400100, 0x400180, 0x400200}));
}

TEST_F(RomFiles, WholeImageOddEndMarkAndTrueEnd) {
  // 15 data bytes at 0x4551AD: the mark 0x4551C1 becomes 0x4551B2.
  ASSERT_TRUE(image.LoadRomImage(*Rom(Record(0x4551AD, Bytes(15, 7)))));
  // The count is 20, so the plain sum is 0x4551C1; the expected mark is 15 lower, which puts it
  // before the record's last data byte at 0x4551BB.
  EXPECT_EQ(image.ImageEnd(), 0x4551B2u);
  ASSERT_TRUE(image.LoadRomImage(*Rom(Record(0x4551AD, Bytes(15, 7)) + Record(0x4551BC, Bytes(15, 8)))));
  EXPECT_EQ(image.ImageEnd(), 0x4551BCu + 20);

  // The file's last record reaching past the end mark's block still goes out.
  ASSERT_TRUE(image.LoadRomImage(
      *Rom(Record(0x400000, Bytes(100, 1)) + Record(0x400064, Bytes(100, 2)) + Record(0x4000C8, Bytes(100, 3)))));
  // The same RomImage held an end near 0x4551D0 a moment ago, so a count of 3 also shows that a
  // load replaces the previous one.
  EXPECT_EQ(image.RomBlockCount(), 3);  // the data end 0x40012B lies in the third block
  std::uint8_t block[128];
  std::uint32_t addr = 0;
  int n = 0;
  while (image.NextRomBlock(addr, block)) ++n;
  EXPECT_EQ(n, 3);

  // Last block of the window: no read past the image.
  ASSERT_TRUE(image.LoadRomImage(*Rom(Record(0x47FFF0, Bytes(16, 9)))));
  // The window 0x400000 to 0x47FFFF holds 0x80000 / 0x80 = 4096 blocks. Address plus count would
  // be 0x47FFF0 + 21 = 0x480005, in a 4097th block, so the count has to stop at the window's end.
  EXPECT_EQ(image.RomBlockCount(), 4096);
  n = 0;
  while (image.NextRomBlock(addr, block)) ++n;
  EXPECT_EQ(n, 4096);
  // The call that returns false leaves addr alone, so it still names the last block delivered.
  EXPECT_EQ(addr, 0x47FF80u);
}

// Whatever cannot be loaded into the variant's flash is refused with its line
// and address, before anything is erased.
TEST_F(RomFiles, ChecksBeforeAnythingIsErased) {
  struct Case {
    int variant;
    std::string text;
    const char* says;  // "" for a ROM that loads
  };
  // The limits are tested from both sides: 32 bytes at 0xC7FFE0 end exactly at 0xC7FFFF and load,
  // while 16 bytes at 0xC7FFF8 reach 0xC80007 and are refused. In the checksum case the bytes add
  // up to 0x1AD, whose low byte inverted is 0x52, not the 7F given.
  const Case cases[] = {
      {9, Record(0xC08000, Bytes(32, 1)), ""},
      {9, Record(0xC7FFE0, Bytes(32, 1)), ""},
      {9, "S00600004844521B\nS70500000000FA\n", "no data record"},
      {9, Record(0xC08000, Bytes(32, 1)) + "S30700C0802012347F\n", "line 2: checksum error"},
      // RAM, the boot area with the resident entry, past the end of the flash.
      {9, Record(0x1000, Bytes(16, 1)), "line 1: record at 0x001000-0x00100F lies outside the flash of variant 9"},
      {9, Record(0xC04000, Bytes(16, 1)), "record at 0xC04000"},
      {9, Record(0xC7FFF8, Bytes(16, 1)), "record at 0xC7FFF8-0xC80007 lies outside"},
      {10, Record(0xC40000, Bytes(16, 1)), "outside the flash of variant 10 (0xC05000-0xC3FFFF)"},
      {5, Record(0x406000, Bytes(16, 1)), "(0x400000-0x405FFF, 0x420000-0x4FFFFF)"},
      {5, Record(0x420000, Bytes(16, 1)), ""},
      {8, Record(0x500000, Bytes(4, 1)), "outside the flash of variant 8"},
      {8, Record(0x47FFFE, Bytes(4, 1)), "record at 0x47FFFE-0x480001"},
      // An empty data record outside the image window.
      {8, Record(0x400000, Bytes(4, 1)) + Record(0x480000, {}), "line 2: record at 0x480000 lies outside"},
      {2, Record(0x400000, Bytes(4, 1)) + "S7050000000" "0FA\n" + Record(0x400010, Bytes(4, 1)), "line 3"},
  };
  for (const Case& c : cases) {
    // An end record is added to every case, so that a missing one cannot be the reason for a
    // refusal.
    const Status fit = Rom(c.text + "S70500000000FA\n")->CheckFor(c.variant);
    if (*c.says == '\0') {
      EXPECT_TRUE(fit) << c.text << fit.error();
    } else {
      ASSERT_FALSE(fit) << c.text;
      EXPECT_NE(fit.error().find(c.says), std::string::npos) << fit.error();
    }
  }
  // A file cut off after a data line: refused unless that is allowed, and
  // then only that is let through.
  const auto cut = Rom(Record(0xC08000, Bytes(32, 1)));
  const Status refused = cut->CheckFor(9);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("mx.rom line 1: no end record (S7, S8 or S9)"), std::string::npos) << refused.error();
  EXPECT_TRUE(cut->CheckFor(9, true, /*allow_missing_end=*/true));
  EXPECT_FALSE(Rom(Record(0x1000, Bytes(16, 1)))->CheckFor(9, true, true));
  EXPECT_FALSE(Rom(Record(0xC08000, Bytes(16, 1)) + "S30700C0802012347F\n")->CheckFor(9, true, true));

  // SetUp has created the directory, so only the file itself is missing.
  const Expected<LoadedRom::Shared> absent = LoadedRom::Read((dir_ / "absent.rom").string());
  ASSERT_FALSE(absent);
  EXPECT_NE(absent.error().find("cannot be opened"), std::string::npos) << absent.error();
}

TEST_F(RomFiles, ProgressLinesAndLoadingText) {
  // Long lines count once for each started piece of 255 characters, so the result can exceed the
  // number of line ends.
  EXPECT_EQ(Rom("a\nb\nc\n")->ProgressLines(), 3);
  EXPECT_EQ(Rom(std::string(600, 'x') + "\n")->ProgressLines(), 3);  // 255 + 255 + 90 and LF
  EXPECT_EQ(Rom("")->ProgressLines(), 0);

  EXPECT_EQ(LoadingText("mx.rom"), "Loading mx.rom");
  const std::string deep = "/very/long/path/to/a/directory/that/holds/the/rom/file/mx.rom";
  EXPECT_EQ(LoadingText(deep), "Loading mx.rom");
  const std::string long_name = std::string(80, 'n') + ".rom";
  const std::string t = LoadingText(long_name);
  // At most 51 characters, of which "Loading ..." takes 11, leave 40 for the name. The end of the
  // name is kept, so the extension stays visible.
  EXPECT_LE(t.size(), 51u);
  EXPECT_TRUE(t.ends_with("nnn.rom"));
  EXPECT_TRUE(t.starts_with("Loading ..."));
}

}  // namespace
}  // namespace zz
