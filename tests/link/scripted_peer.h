// SPDX-License-Identifier: GPL-2.0-or-later
// A scripted far end for link tests: records what the host writes (with the
// time and line format) and delivers bytes scheduled at given times.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "link/port/port_backend.h"

namespace zz::testing {

// Plays the device behind a port, so that link code can run against a clock and a script. Opening
// a name under "peer:" yields a backend that records what the host does and hands out bytes once
// their scheduled time has come. The log is shared: it outlives the backend, and successive peers
// opened through one scheme object add to the same log.
struct PeerLog {
  struct Write {
    Micros time;
    LineSettings format;
    std::vector<std::uint8_t> bytes;
  };
  std::vector<Write> writes;
  std::vector<LineSettings> formats;
  int purges = 0;
  int breaks = 0;
  bool closed = false;

  std::vector<std::uint8_t> AllWritten() const {
    std::vector<std::uint8_t> all;
    for (const auto& w : writes) all.insert(all.end(), w.bytes.begin(), w.bytes.end());
    return all;
  }
};

class ScriptedPeer final : public PortBackend {
 public:
  // Called after each host write; may schedule replies.
  using OnWrite = std::function<void(ScriptedPeer&, const std::vector<std::uint8_t>&)>;

  ScriptedPeer(Clock& clock, std::shared_ptr<PeerLog> log) : clock_(clock), log_(std::move(log)) {}

  // Delivers `bytes` to the host at clock time `at` (from a write's
  // callback: that long after the write's last byte reached the far end).
  void Schedule(Micros at, std::vector<std::uint8_t> bytes) {
    for (auto b : bytes) pending_.push_back({at + wire_delay_, b});
  }
  void SetOnWrite(OnWrite f) { on_write_ = std::move(f); }
  void RefuseBaud(std::uint32_t baud) { refused_baud_ = baud; }
  Clock& GetClock() { return clock_; }

  bool Configure(const LineSettings& f) override {
    if (f.baud == refused_baud_) return true;
    log_->formats.push_back(f);
    format_ = f;
    return false;
  }
  bool Purge(bool rx, bool) override {
    ++log_->purges;
    if (rx) {
      while (!pending_.empty() && pending_.front().at <= clock_.Now()) pending_.pop_front();
    }
    return false;
  }
  // The far end has the bytes once they have crossed the wire: replies
  // scheduled for a write count from the end of its last byte.
  bool Write(const std::uint8_t* data, std::size_t n, Micros) override {
    std::vector<std::uint8_t> bytes(data, data + n);
    log_->writes.push_back({clock_.Now(), format_, bytes});
    wire_delay_ = static_cast<Micros>(static_cast<double>(n) * format_.CharMicros());
    if (on_write_) on_write_(*this, bytes);
    wire_delay_ = 0;
    return false;
  }
  std::size_t Read(std::uint8_t* dest, std::size_t count) override {
    std::size_t n = 0;
    while (n < count && !pending_.empty() && pending_.front().at <= clock_.Now()) {
      dest[n++] = pending_.front().byte;
      pending_.pop_front();
    }
    if (n == 0) clock_.Spend(2);
    return n;
  }
  bool WaitInput(Micros deadline) override {
    const Micros next = pending_.empty() ? deadline : std::min(deadline, pending_.front().at);
    clock_.SleepUntil(next);
    return !pending_.empty() && pending_.front().at <= clock_.Now();
  }
  bool SetBreak(bool on) override {
    if (on) ++log_->breaks;
    return false;
  }
  bool Close() override {
    log_->closed = true;
    return false;
  }

 private:
  struct Byte {
    Micros at;
    std::uint8_t byte;
  };
  Clock& clock_;
  std::shared_ptr<PeerLog> log_;
  std::deque<Byte> pending_;
  OnWrite on_write_;
  LineSettings format_;
  std::uint32_t refused_baud_ = 0;
  Micros wire_delay_ = 0;
};

// Registers "peer:" names for the life of the object; the last opened peer
// is reachable through Peer().
class ScriptedPeerScheme {
 public:
  ScriptedPeerScheme() {
    BackendRegistry::Instance().Register("peer:", [this](const std::string& name, Clock& clock) -> OpenedBackend {
      if (name == "peer:absent") return Unexpected("no such peer");
      ++opens;
      auto p = std::make_unique<ScriptedPeer>(clock, log);
      peer = p.get();
      return p;
    });
  }
  // The registered factory holds a pointer to this object, hence the removal here and the deleted
  // copies.
  ~ScriptedPeerScheme() { BackendRegistry::Instance().Unregister("peer:"); }
  ScriptedPeerScheme(const ScriptedPeerScheme&) = delete;
  ScriptedPeerScheme& operator=(const ScriptedPeerScheme&) = delete;

  std::shared_ptr<PeerLog> log = std::make_shared<PeerLog>();
  // Not owned: whoever opened the port holds the peer, and this pointer dangles once that backend
  // is destroyed.
  ScriptedPeer* peer = nullptr;
  int opens = 0;
};

}  // namespace zz::testing
