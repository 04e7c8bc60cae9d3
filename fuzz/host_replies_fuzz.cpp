// SPDX-License-Identifier: GPL-2.0-or-later
// The host's reading of board replies: a whole load run (or a verify, or a
// read) against a board that answers anything. Every write of the host
// releases the board's next answer, some time after the write; the run must
// end with a result, on the virtual clock, whatever came back.
//
// Input: byte 0 picks the variant (1-10), byte 1 the job, whether to
// restart (0x80), to pack the upload (0x40, --compress) or stream it (0x20,
// --stream; both with the command line's waits); then answers, each a length byte, a delay byte (4 ms steps) and
// that many bytes. When the answers run out the board is silent.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "link/port/clock.h"
#include "link/port/port_backend.h"
#include "loader/load_session.h"
#include "loader/variants.h"
#include "srec/record.h"

namespace {

// The answers of the current input.
struct Answers {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  std::size_t cursor = 0;
};
Answers g_answers;

constexpr zz::Micros kDelayStep = 4 * zz::kMicrosPerMilli;

class AnsweringBackend final : public zz::PortBackend {
 public:
  explicit AnsweringBackend(zz::Clock& clock) : clock_(clock) {}

  bool Configure(const zz::LineSettings&) override { return false; }
  bool Purge(bool rx, bool) override {
    if (rx) {
      Arrive();
      received_.clear();
    }
    return false;
  }
  bool Write(const std::uint8_t*, std::size_t count, zz::Micros) override {
    clock_.Spend(static_cast<zz::Micros>(count) * 100);  // 115200 baud, about
    ReleaseNextAnswer();
    return false;
  }
  std::size_t Read(std::uint8_t* dest, std::size_t count) override {
    Arrive();
    const std::size_t n = std::min(count, received_.size());
    std::copy_n(received_.begin(), n, dest);
    received_.erase(received_.begin(), received_.begin() + static_cast<std::ptrdiff_t>(n));
    return n;
  }
  bool WaitInput(zz::Micros deadline) override {
    Arrive();
    if (!received_.empty()) return true;
    if (!coming_.empty() && coming_.front().at <= deadline) {
      clock_.SleepUntil(coming_.front().at);
      Arrive();
      return !received_.empty();
    }
    clock_.SleepUntil(deadline);
    return false;
  }
  bool SetBreak(bool) override { return false; }
  bool Close() override { return false; }

 private:
  struct Answer {
    zz::Micros at;
    std::vector<std::uint8_t> bytes;
  };
  void ReleaseNextAnswer() {
    Answers& in = g_answers;
    if (in.cursor + 2 > in.size) return;
    const std::size_t length = in.data[in.cursor];
    const zz::Micros delay = in.data[in.cursor + 1] * kDelayStep;
    in.cursor += 2;
    const std::size_t n = std::min(length, in.size - in.cursor);
    Answer a{clock_.Now() + delay, std::vector<std::uint8_t>(in.data + in.cursor, in.data + in.cursor + n)};
    in.cursor += n;
    // A board answers in order: a later answer never overtakes.
    if (!coming_.empty()) a.at = std::max(a.at, coming_.back().at);
    coming_.push_back(std::move(a));
  }
  void Arrive() {
    while (!coming_.empty() && coming_.front().at <= clock_.Now()) {
      received_.insert(received_.end(), coming_.front().bytes.begin(), coming_.front().bytes.end());
      coming_.pop_front();
    }
  }

  zz::Clock& clock_;
  std::deque<Answer> coming_;
  std::deque<std::uint8_t> received_;
};

// A small ROM at the start of the variant's flash: two records apart; for
// a packed upload the second range is three blocks and a little long, so
// that credits hold the host back (its bytes pack, but not all alike).
std::shared_ptr<const zz::LoadedRom> RomFor(int variant, bool packed) {
  const zz::FlashRange first = zz::FlashMapOf(variant).front();
  std::string text;
  std::vector<std::uint8_t> bytes(40);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 1);
  text += *zz::SrecRecordText('3', first.first, bytes) + "\n";
  const std::uint32_t second = first.first + 0x100;
  const std::size_t records = packed ? 3 * 4096 / 32 + 2 : 1;
  std::vector<std::uint8_t> line(packed ? 32 : 40);
  for (std::size_t r = 0; r < records; ++r) {
    for (std::size_t i = 0; i < line.size(); ++i) line[i] = static_cast<std::uint8_t>(i * 7 + 1 + (r % 5 == 0 ? r : 0));
    const auto at = static_cast<std::uint32_t>(second + r * line.size());
    text += *zz::SrecRecordText('3', at, packed ? line : bytes) + "\n";
  }
  text += "S70500000000FA\n";
  return zz::LoadedRom::FromText("fuzz.rom", text);
}

const bool g_registered = [] {
  zz::BackendRegistry::Instance().Register(
      "fuzz:", [](const std::string&, zz::Clock& clock) -> zz::OpenedBackend {
        return std::make_unique<AnsweringBackend>(clock);
      });
  return true;
}();

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const int variant = data[0] % 10 + 1;
  const int job = data[1] % 3;
  const bool restart = (data[1] & 0x80) != 0;
  const bool packed = job == 0 && (data[1] & 0x40) != 0;
  const bool streamed = job == 0 && (data[1] & 0x20) != 0;
  g_answers = Answers{data + 2, size - 2, 0};

  zz::VirtualClock clock;
  zz::LoadSession session(clock, zz::PortMap{});
  session.SetPortName("fuzz:board");
  const auto rom = RomFor(variant, packed);
  ZZ_FUZZ_CHECK(rom->Image().Clean());
  session.SetTargetVariant(variant);
  session.SetRom(rom);
  session.SetCompress(packed);
  session.SetStream(streamed);
  if (packed || streamed) {
    // Options of the command line alone: its waits, bounded by their work.
    session.SetWaitBounds(zz::WaitBounds::kByWork);
    session.SetFindsMonitor(true);
  }

  zz::LoadOutcome outcome = zz::LoadOutcome::kRunning;
  if (job == 0) {
    outcome = session.Run(restart);
  } else if (job == 1) {
    outcome = session.RunVerify();
  } else {
    std::vector<std::uint8_t> out;
    const zz::FlashRange first = zz::FlashMapOf(variant).front();
    outcome = session.RunRead(first.first, 600, out);
    ZZ_FUZZ_CHECK(out.size() <= 600);
  }
  ZZ_FUZZ_CHECK(outcome != zz::LoadOutcome::kRunning);
  // Everything the board said before the end of a run is past by then: a run
  // ends within the longest chain of waits, never by spinning.
  ZZ_FUZZ_CHECK(clock.Now() < 24LL * 3600 * zz::kMicrosPerSecond);
  return 0;
}
