// SPDX-License-Identifier: GPL-2.0-or-later
#include "sim/sim_backend.h"

#include <algorithm>
#include <map>
#include <mutex>

namespace zz::sim {

Expected<std::unique_ptr<SimBackend>> SimBackend::Open(std::shared_ptr<Board> board, int channel, Clock& clock) {
  std::lock_guard<std::mutex> lock(board->Mutex());
  if (channel < 0 || channel >= board->ChannelCount()) return Unexpected("the board has no such channel");
  Channel& ch = board->GetChannel(channel);
  if (ch.HostIsOpen()) return Unexpected("the port is already open");
  const Nanos now = FromMicros(clock.Now());
  board->AdvanceTo(now);
  ch.HostOpen(now, LineSettings{});
  return std::unique_ptr<SimBackend>(new SimBackend(std::move(board), channel, clock));
}

SimBackend::SimBackend(std::shared_ptr<Board> board, int channel, Clock& clock)
    : board_(std::move(board)), channel_(channel), clock_(clock) {}

SimBackend::~SimBackend() { Close(); }

Nanos SimBackend::Advance() {
  const Nanos now = FromMicros(clock_.Now());
  board_->AdvanceTo(now);
  return now;
}

// Returns true on failure, as the other bool calls here do except WaitInput. A successful change
// also purges the channel.
bool SimBackend::Configure(const LineSettings& format) {
  if (!open_ || format.baud == 0 || format.dataBits < 5 || format.dataBits > 8) return true;
  std::lock_guard<std::mutex> lock(board_->Mutex());
  const Nanos now = Advance();
  Ch().SetHostFormat(now, format);
  Ch().HostPurge(now);
  return false;
}

// The second flag is ignored: a request to purge only output succeeds and does no more than
// advance the board.
bool SimBackend::Purge(bool rx, bool) {
  if (!open_) return true;
  std::lock_guard<std::mutex> lock(board_->Mutex());
  const Nanos now = Advance();
  if (rx) Ch().HostPurge(now);
  return false;
}

bool SimBackend::Write(const std::uint8_t* data, std::size_t count, Micros deadline) {
  if (!open_) return true;
  Nanos end = 0;
  bool failed = false;
  {
    std::lock_guard<std::mutex> lock(board_->Mutex());
    const Nanos now = Advance();
    // Sending starts when the line is free, not before now. With 1,000,000 ns per character, a
    // line free at 0 and a deadline of 2,500 us, the third byte would end at 3,000 us, so two are
    // sent and the call fails.
    end = std::max(now, Ch().HostTxFreeAt());
    const Nanos char_time = CharNanos(Ch().HostFormat());
    for (std::size_t i = 0; i < count; ++i) {
      if (ToMicrosCeil(end + char_time) > deadline) {
        failed = true;  // the rest would leave after the deadline
        break;
      }
      end = Ch().HostSend(now, data[i]);
    }
  }
  // Bytes sent before a failure stay sent, and the call still lasts until the deadline.
  clock_.SleepUntil(failed ? deadline : ToMicrosCeil(end));
  return failed;
}

std::size_t SimBackend::Read(std::uint8_t* dest, std::size_t count) {
  if (!open_) return 0;
  std::size_t n = 0;
  {
    std::lock_guard<std::mutex> lock(board_->Mutex());
    const Nanos now = Advance();
    Ch().HostPoll(now);
    n = Ch().HostRead(dest, count);
  }
  // An empty non-waiting read costs a few microseconds, as on a real port.
  if (n == 0) clock_.Spend(2);
  return n;
}

Micros SimBackend::NextArrival() {
  if (!open_) return -1;
  std::lock_guard<std::mutex> lock(board_->Mutex());
  Ch().HostPoll(Advance());
  const Nanos at = Ch().HostNextArrival();
  return at < 0 ? -1 : at / kNanosPerMicro;
}

// True means input is pending. Input is checked before the deadline, so a deadline already past
// still gives one poll.
bool SimBackend::WaitInput(Micros deadline) {
  if (!open_) return false;
  for (;;) {
    Nanos next = kNever;
    {
      std::lock_guard<std::mutex> lock(board_->Mutex());
      const Nanos now = Advance();
      Ch().HostPoll(now);
      if (Ch().HostPending() > 0) return true;
      next = std::min(board_->NextEventAt(), Ch().HostNextReceiveAt());
    }
    const Micros now_us = clock_.Now();
    if (now_us >= deadline) return false;
    // kNever is tested first because rounding it up to microseconds would overflow.
    Micros wake = next == kNever ? deadline : std::min(deadline, ToMicrosCeil(next));
    // An event that is already due would give a wake time of now or earlier, and the loop could
    // spin without the clock moving. One microsecond ahead cannot pass the deadline, which is
    // still later than now_us here.
    wake = std::max(wake, now_us + 1);
    // A sleep that reports false ends the wait early, after one last look for input.
    if (!clock_.SleepUntil(wake)) {
      std::lock_guard<std::mutex> lock(board_->Mutex());
      const Nanos now = Advance();
      Ch().HostPoll(now);
      return Ch().HostPending() > 0;
    }
  }
}

bool SimBackend::SetBreak(bool on) {
  if (!open_) return true;
  std::lock_guard<std::mutex> lock(board_->Mutex());
  const Nanos now = Advance();
  Ch().HostBreak(now, on);
  return false;
}

bool SimBackend::Close() {
  if (!open_) return true;
  std::lock_guard<std::mutex> lock(board_->Mutex());
  const Nanos now = Advance();
  // The break is released first, so that closing the port does not leave it asserted on the
  // channel.
  Ch().HostBreak(now, false);
  Ch().HostClose();
  open_ = false;
  return false;
}

// ---------------------------------------------------------------------------

namespace {

struct Entry {
  std::shared_ptr<Board> board;
  // Null for boards from AttachBoard, which BoardOf then returns for any clock.
  const Clock* clock = nullptr;  // boards made by the "sim:" scheme
  int channel = 0;
};

// Hold this mutex around every use of Boards().
std::mutex& RegistryMutex() {
  static std::mutex mu;
  return mu;
}

std::map<std::string, Entry>& Boards() {
  static std::map<std::string, Entry> boards;
  return boards;
}

bool AllDigits(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "sim:N", or "sim:N#K" for board K of several of one variant (K = 1 to 999).
bool ParseVariant(const std::string& name, int& variant) {
  const std::string rest = name.substr(4);
  const std::size_t hash = rest.find('#');
  const std::string digits = rest.substr(0, hash);
  // The length limit keeps std::stoi in range. "sim:10#2" gives variant 10, while "sim:11" and
  // "sim:3#0" are rejected.
  if (digits.size() > 2 || !AllDigits(digits)) return false;
  if (hash != std::string::npos) {
    const std::string board = rest.substr(hash + 1);
    if (board.size() > 3 || !AllDigits(board) || std::stoi(board) == 0) return false;
  }
  variant = std::stoi(digits);
  return variant >= 1 && variant <= 10;
}

// The registry's board of `name` for `clock` and its channel; a "sim:N" name
// seen first gets a new board from the sim:N factory.
Expected<std::shared_ptr<Board>> BoardOf(const std::string& name, Clock& clock, int& channel) {
  std::lock_guard<std::mutex> lock(RegistryMutex());
  auto it = Boards().find(name);
  if (it != Boards().end() && (it->second.clock == nullptr || it->second.clock == &clock)) {
    channel = it->second.channel;
    return it->second.board;
  }
  int variant = 0;
  if (!ParseVariant(name, variant)) {
    return Unexpected("unknown simulated board \"" + name + "\" (sim:1 to sim:10, or sim:N#K for board K of variant N)");
  }
  auto board = std::make_shared<Board>(SimBoardOptions(variant), FromMicros(clock.Now()));
  Boards()[name] = Entry{board, &clock, 0};
  channel = 0;
  return board;
}

OpenedBackend OpenScheme(const std::string& name, Clock& clock) {
  int channel = 0;
  Expected<std::shared_ptr<Board>> board = BoardOf(name, clock, channel);
  if (!board) return Unexpected(board.error());
  if (const Status here = BoardServedHere(name, (*board)->GetFamily()); !here) return Unexpected(here.error());
  Expected<std::unique_ptr<SimBackend>> backend = SimBackend::Open(*board, channel, clock);
  if (!backend) return Unexpected(backend.error());
  return std::unique_ptr<PortBackend>(std::move(*backend));
}

}  // namespace

Expected<std::shared_ptr<Board>> SimBoard(const std::string& name, Clock& clock) {
  RegisterSimBackend();
  int channel = 0;
  return BoardOf(name, clock, channel);
}

void RegisterSimBackend() { BackendRegistry::Instance().Register("sim:", OpenScheme); }

void AttachBoard(const std::string& name, std::shared_ptr<Board> board, int channel) {
  {
    std::lock_guard<std::mutex> lock(RegistryMutex());
    Boards()[name] = Entry{std::move(board), nullptr, channel};
  }
  // Other names need a registration of their own; "sim:" names are reached through the scheme that
  // RegisterSimBackend installs.
  if (!name.starts_with("sim:")) BackendRegistry::Instance().Register(name, OpenScheme);
}

void DetachBoard(const std::string& name) {
  std::lock_guard<std::mutex> lock(RegistryMutex());
  Boards().erase(name);
}

std::shared_ptr<Board> FindBoard(const std::string& name) {
  std::lock_guard<std::mutex> lock(RegistryMutex());
  const auto it = Boards().find(name);
  return it == Boards().end() ? nullptr : it->second.board;
}

void ForgetBoards() {
  std::lock_guard<std::mutex> lock(RegistryMutex());
  Boards().clear();
}

}  // namespace zz::sim
