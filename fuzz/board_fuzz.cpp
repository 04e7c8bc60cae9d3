// SPDX-License-Identifier: GPL-2.0-or-later
// A simulated board fed anything on its line: the running firmware's
// wake-up matcher, the boot loader's and the monitor's frame hunt and
// commands. Built twice: on the behavioural boards (the monitors modelled
// from the board side) and on the CPU-level boards (the monitor images run on
// the emulated CPUs). The board must take every byte and go on running its
// time line; what it answers is drained like a host would.
//
// Input: byte 0 picks the variant (1-10), byte 1 what runs at the start
// (firmware, boot loader, monitor), the host's first line rate and whether
// the flash holds old firmware (else it is erased: quicker to make). Then the
// bytes the host sends, back to back; 0xFF escapes a control byte: below
// 0x80 a pause of that many 2 ms, 0x80-0x87 a new host line rate, 0x88 a
// break of 10 ms, anything else a plain 0xFF.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <tuple>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "sim/board.h"
#include "sim/line.h"
#include "sim/sim_boards.h"
#include "tests/common/board_image.h"

namespace {

using zz::sim::Nanos;

#ifdef ZZ_FUZZ_CPU_BOARD
constexpr zz::sim::BoardKind kKind = zz::sim::BoardKind::kCpu;
#else
constexpr zz::sim::BoardKind kKind = zz::sim::BoardKind::kBehavioural;
#endif

constexpr std::uint32_t kRates[] = {9600, 19200, 38400, 57600, 115200, 4800, 2400, 1200};
constexpr Nanos kPauseStep = 2 * zz::sim::kNanosPerMilli;
constexpr Nanos kBreak = 10 * zz::sim::kNanosPerMilli;
// After the last byte the board runs on until it has been quiet for kQuiet
// (longer than any byte time-out inside a frame, 0.8 s on the 68k monitors)
// with its flash idle, or has nothing scheduled at all; at most kRunOut
// (longer than any erase). A CPU that only waits for the host is not run on.
constexpr Nanos kQuiet = 1'000 * zz::sim::kNanosPerMilli;
constexpr Nanos kRunOut = 20'000 * zz::sim::kNanosPerMilli;
constexpr Nanos kRunOutStep = 50 * zz::sim::kNanosPerMilli;

zz::LineSettings HostLine(std::uint8_t index) {
  return zz::LineSettings{kRates[index % 8], zz::Parity::kNone, 8, zz::StopBits::kOne};
}

// Takes what the board sent by `now`, as the host's UART would.
void Drain(zz::sim::Channel& ch, Nanos now) {
  ch.HostPoll(now);
  std::uint8_t buffer[256];
  while (ch.HostRead(buffer, sizeof buffer) > 0) {
  }
}

// The last moment the board did something the host could see: a character on either line or a flash operation.
Nanos LastActivity(zz::sim::Board& board) {
  const auto& entries = board.GetTrace().Entries();
  const Nanos wire = entries.empty() ? 0 : entries.back().end;
  return std::max(wire, board.Flash().BusyUntil());
}

// The board of these options at its start: built on first use, reset after.
zz::sim::Board& StartBoard(const zz::sim::BoardOptions& options) {
  static std::map<std::tuple<int, zz::sim::StartIn, bool>, std::unique_ptr<zz::sim::Board>> boards;
  std::unique_ptr<zz::sim::Board>& board = boards[{options.variant, options.start, options.old_firmware}];
  if (board == nullptr) {
    board = std::make_unique<zz::sim::Board>(options, 0);
  } else {
    board->Reset(0);
  }
  return *board;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  zz::sim::BoardOptions options = zz::sim::SimBoardOptions(data[0] % 10 + 1, kKind);
  // The monitor starts from the boot loader, its image in RAM.
  const int start = data[1] % 3;
  const bool monitor = start == 2;
  options.start = start == 0 ? zz::sim::StartIn::kFirmware : zz::sim::StartIn::kBootLoader;
  options.old_firmware = (data[1] & 0x80) != 0;
  zz::sim::Board& board = StartBoard(options);
  if (monitor) {
    zz::sim::testing::PokeBuiltInImage(board);
    board.StartMonitor(0);
  }
  zz::sim::Channel& ch = board.GetChannel(0);
  ch.HostOpen(0, HostLine(static_cast<std::uint8_t>(data[1] >> 2 & 7)));

  Nanos now = 0;
  const auto advance = [&](Nanos to) {
    board.AdvanceTo(to);
    Drain(ch, to);
    now = to;
  };
  for (std::size_t i = 2; i < size; ++i) {
    std::uint8_t b = data[i];
    if (b == 0xFF && i + 1 < size) {
      const std::uint8_t c = data[++i];
      if (c < 0x80) {
        advance(now + c * kPauseStep);
        continue;
      }
      if (c < 0x88) {
        advance(std::max(now, ch.HostTxFreeAt()));
        ch.SetHostFormat(now, HostLine(c));
        continue;
      }
      if (c == 0x88) {
        advance(std::max(now, ch.HostTxFreeAt()));
        ch.HostBreak(now, true);
        advance(now + kBreak);
        ch.HostBreak(now, false);
        continue;
      }
    }
    board.AdvanceTo(now);
    const Nanos end = ch.HostSend(now, b);
    ZZ_FUZZ_CHECK(end > now);
    // The next byte follows when this one has left the host's UART.
    advance(std::max(now, ch.HostTxFreeAt()));
  }
  const Nanos end = now + kRunOut;
  while (now < end && board.NextEventAt() != zz::sim::kNever && now < LastActivity(board) + kQuiet) {
    advance(std::min(end, now + kRunOutStep));
  }
  ZZ_FUZZ_CHECK(board.Now() == now);
  return 0;
}
