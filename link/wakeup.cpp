#include "link/wakeup.h"

namespace zz {
namespace {

constexpr std::uint16_t kNone = 0;
constexpr std::uint16_t kOdd = 1;

constexpr int kBreakMillis = 500;
constexpr int kAfterBreakMillis = 150;
constexpr int kAfterRepeatBreakMillis = 50;
constexpr int kLoaderRequestAttempts = 5;
constexpr int kEchoPolls = 1002;
constexpr long kSyncPollsPerBreak = 100000;
constexpr long kSyncPollLimit = 200001;
constexpr int kListeningProbes = 5;

void Line(Port& port, std::uint32_t baud, std::uint16_t parity) { port.ConfigurePort(baud, parity, 8, 0); }

template <std::size_t N>
void Write(Port& port, const std::array<std::uint8_t, N>& bytes, std::size_t offset = 0, std::size_t count = N) {
  port.PortWrite(bytes.data() + offset, static_cast<std::uint16_t>(count));
}

// Matches received bytes against a two-byte pattern: a byte equal to the next
// expected one advances the match, any other sets it back to the start (and
// is not tried again as a first byte).
class PairMatcher {
 public:
  explicit PairMatcher(const std::array<std::uint8_t, 2>& pattern) : pattern_(pattern) {}
  bool Feed(std::uint8_t b) {
    matched_ = (b == pattern_[matched_]) ? matched_ + 1 : 0;
    return matched_ == 2;
  }

 private:
  const std::array<std::uint8_t, 2>& pattern_;
  std::size_t matched_ = 0;
};

// The common part of variants 1 to 8.
bool LoaderRequest(MarlixIO& link, std::uint32_t link_baud) {
  Port& port = link.GetPort();
  Clock& clock = port.GetClock();
  if (link_baud != 19200) {
    port.PurgeRx();
    Line(port, 9600, kNone);
    BreakAndWake(port);
  }
  // The match is kept across attempts: a 0x2A at the end of one attempt lets
  // a single 0x2A complete the next.
  PairMatcher echo(kLoaderEcho);
  for (int attempt = 0; attempt < kLoaderRequestAttempts; ++attempt) {
    port.PurgeRx();
    Write(port, kLoaderRequest);
    clock.SleepMillis(100);
    for (int poll = 0; poll < kEchoPolls; ++poll) {
      std::uint8_t b = 0;
      if (port.PortRead(&b, 1) == 1 && echo.Feed(b)) return true;
    }
    if (clock.StopRequested()) return false;
  }
  return false;
}

bool WakeVariant10(MarlixIO& link) {
  Line(link.GetPort(), 38400, kNone);
  link.GetClock().SleepMillis(100);
  return link.Probe() != 0;
}

bool WakeVariant9(MarlixIO& link) {
  Port& port = link.GetPort();
  Clock& clock = port.GetClock();
  Line(port, 9600, kOdd);
  clock.SleepMillis(100);
  // Three overlapping 5-byte windows over string B and its trailing zeros.
  for (std::size_t offset = 0; offset < 3; ++offset) {
    Write(port, kStringB, offset, 5);
    clock.SleepMillis(50);
  }
  Line(port, 9600, kNone);
  clock.SleepMillis(100);
  if (link.Probe() != 0) return true;
  Line(port, 9600, kOdd);
  clock.SleepMillis(500);
  Write(port, kStringB, 0, 5);
  for (int i = 0; i < 5; ++i) {
    if (link.Probe() != 0) return true;
  }
  return false;
}

bool WakeVariant5(MarlixIO& link, std::uint32_t link_baud) {
  Port& port = link.GetPort();
  Line(port, 9600, kNone);
  Write(port, kStringA);
  port.GetClock().SleepMillis(50);
  return LoaderRequest(link, link_baud);
}

bool WakeVariant1(MarlixIO& link, std::uint32_t& link_baud) {
  Port& port = link.GetPort();
  Line(port, 9600, kNone);
  int answered = 0;
  while (answered < kListeningProbes && link.Probe() != 0) ++answered;
  if (answered == kListeningProbes) return true;  // the boot loader already listens
  port.GetClock().SleepMillis(1000);
  Line(port, 19200, kNone);
  if (WakeSync19200(port)) link_baud = 19200;
  return LoaderRequest(link, link_baud);
}

}  // namespace

void SendWakePacket(Port& port) { Write(port, kWakePacket); }

void BreakAndWake(Port& port) {
  port.PurgeRx();
  port.SendBreak(kBreakMillis);
  port.GetClock().SleepMillis(kAfterBreakMillis);
  SendWakePacket(port);
}

bool WakeSync19200(Port& port) {
  Clock& clock = port.GetClock();
  port.PurgeRx();
  port.SendBreak(kBreakMillis);
  clock.SleepMillis(kAfterBreakMillis);
  SendWakePacket(port);
  clock.SleepMillis(200);
  PairMatcher sync(kSyncPair);
  for (long poll = 1; poll <= kSyncPollLimit; ++poll) {
    std::uint8_t b = 0;
    if (port.PortRead(&b, 1) == 1 && sync.Feed(b)) return true;
    if (poll % kSyncPollsPerBreak == 0 && poll < kSyncPollLimit) {
      port.SendBreak(kBreakMillis);
      clock.SleepMillis(kAfterRepeatBreakMillis);
      SendWakePacket(port);
    }
    if (clock.StopRequested()) return false;
  }
  return false;
}

bool WakeBootLoader(MarlixIO& link, WakeKind kind, std::uint32_t& link_baud) {
  link_baud = 0;
  switch (kind) {
    case WakeKind::kProbe38400: return WakeVariant10(link);
    case WakeKind::kWakeStringB: return WakeVariant9(link);
    case WakeKind::kWakeStringA: return WakeVariant5(link, link_baud);
    case WakeKind::kSync19200: return WakeVariant1(link, link_baud);
    case WakeKind::kCommon: return LoaderRequest(link, link_baud);
  }
  return false;
}

}  // namespace zz
