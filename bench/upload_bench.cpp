// SPDX-License-Identifier: GPL-2.0-or-later
// upload_bench: loads a ROM of 256 KB into a simulated variant-9 and
// variant-8 board on a virtual clock and prints, for the upload and for the
// whole load run, how the simulated time compares with the wire limit and
// with the protocol bound — every byte's wire time both ways, the pauses and
// time-outs the exchanges prescribe, and the board's own processing time
// (flash programming, erase). Whatever the simulated time exceeds the bound
// by is time the loader adds of its own.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "link/port/port_backend.h"
#include "loader/load_session.h"
#include "sim/board.h"
#include "sim/line.h"
#include "sim/sim_backend.h"
#include "srec/sxfile.h"

namespace zz::bench {
namespace {

using sim::Nanos;

struct Interval {
  Nanos from, to;
};

// Virtual time that knows what each sleep waited for.
class BenchClock final : public Clock {
 public:
  enum class Waiting { kPause, kInput, kWire };

  Micros Now() const override { return now_; }
  bool SleepUntil(Micros t) override {
    if (t > now_) {
      if (waiting_ == Waiting::kPause) pauses_.push_back({sim::FromMicros(now_), sim::FromMicros(t)});
      now_ = t;
    }
    return true;
  }
  void Spend(Micros us) override { now_ += std::max<Micros>(us, 0); }
  bool IsVirtual() const override { return true; }

  void SetWaiting(Waiting w) { waiting_ = w; }
  // A wait for input that ended at its deadline: a time-out the exchange
  // prescribes.
  void AddTimeOut(Micros from, Micros to) { timeouts_.push_back({sim::FromMicros(from), sim::FromMicros(to)}); }
  const std::vector<Interval>& Pauses() const { return pauses_; }
  const std::vector<Interval>& TimeOuts() const { return timeouts_; }

 private:
  Micros now_ = 0;
  Waiting waiting_ = Waiting::kPause;
  std::vector<Interval> pauses_;
  std::vector<Interval> timeouts_;
};

// The board's port, telling the clock what its sleeps are for.
class TimedBackend final : public PortBackend {
 public:
  TimedBackend(std::unique_ptr<PortBackend> inner, BenchClock& clock) : inner_(std::move(inner)), clock_(clock) {}
  bool Configure(const LineSettings& f) override { return inner_->Configure(f); }
  bool Purge(bool rx, bool tx) override { return inner_->Purge(rx, tx); }
  bool Write(const std::uint8_t* data, std::size_t count, Micros deadline) override {
    clock_.SetWaiting(BenchClock::Waiting::kWire);
    const bool failed = inner_->Write(data, count, deadline);
    clock_.SetWaiting(BenchClock::Waiting::kPause);
    return failed;
  }
  std::size_t Read(std::uint8_t* dest, std::size_t count) override { return inner_->Read(dest, count); }
  bool WaitInput(Micros deadline) override {
    const Micros from = clock_.Now();
    clock_.SetWaiting(BenchClock::Waiting::kInput);
    const bool input = inner_->WaitInput(deadline);
    clock_.SetWaiting(BenchClock::Waiting::kPause);
    if (!input) clock_.AddTimeOut(from, clock_.Now());
    return input;
  }
  bool SetBreak(bool on) override { return inner_->SetBreak(on); }
  bool Close() override { return inner_->Close(); }

 private:
  std::unique_ptr<PortBackend> inner_;
  BenchClock& clock_;
};

// Records the moments the upload begins and ends, in simulated and CPU time.
class MarkingDisplay final : public SilentLoadDisplay {
 public:
  explicit MarkingDisplay(Clock& clock) : clock_(clock) {}
  void ShowStatus(const std::string& text) override {
    last = text;
    if (text == status::kLoadCompleted) {
      upload_to = clock_.Now();
      cpu_to = std::clock();
    }
  }
  void StageBegins(LoadStage stage) override {
    if (stage == LoadStage::kUpload) {
      upload_from = clock_.Now();
      cpu_from = std::clock();
    }
  }

  std::string last;
  Micros upload_from = 0, upload_to = 0;
  std::clock_t cpu_from = 0, cpu_to = 0;

 private:
  Clock& clock_;
};

// Measure of the union of intervals, clipped to [from, to].
Nanos Covered(std::vector<Interval> v, Nanos from, Nanos to) {
  std::sort(v.begin(), v.end(), [](const Interval& a, const Interval& b) { return a.from < b.from; });
  Nanos total = 0, cur_from = 0, cur_to = 0;
  bool open = false;
  for (Interval i : v) {
    i.from = std::max(i.from, from);
    i.to = std::min(i.to, to);
    if (i.to <= i.from) continue;
    if (open && i.from <= cur_to) {
      cur_to = std::max(cur_to, i.to);
      continue;
    }
    if (open) total += cur_to - cur_from;
    cur_from = i.from;
    cur_to = i.to;
    open = true;
  }
  if (open) total += cur_to - cur_from;
  return total;
}

// The protocol's own time within [from, to]: wire time of every character
// both ways, the board's time from the host's last character to each
// character it sends (its processing: flash programming, erase, reply
// latency), and the pauses and time-outs the exchanges prescribe.
Nanos ProtocolBound(const sim::Trace& trace, const BenchClock& clock, Nanos from, Nanos to) {
  std::vector<Interval> v = clock.Pauses();
  v.insert(v.end(), clock.TimeOuts().begin(), clock.TimeOuts().end());
  Nanos last_host_end = 0;
  for (const sim::TraceEntry& e : trace.Entries()) {
    if (e.kind == sim::TraceEntry::Kind::kBreakOn || e.kind == sim::TraceEntry::Kind::kBreakOff) continue;
    if (e.kind != sim::TraceEntry::Kind::kSent || e.channel != 0) continue;
    v.push_back({e.time, e.end});
    if (e.dir == sim::Dir::kToBoard) {
      last_host_end = std::max(last_host_end, e.end);
    } else if (last_host_end < e.time) {
      v.push_back({last_host_end, e.time});
    }
  }
  return Covered(std::move(v), from, to);
}

struct Figures {
  double payload = 0, simulated = 0, wire_limit = 0, bound = 0;
  double Ratio() const { return bound > 0 ? simulated / bound : 0; }
};

void Print(const char* what, const Figures& f) {
  std::printf("  %-10s payload %8.0f B  simulated %9.3f s  wire limit %8.3f s  protocol bound %9.3f s  ratio %.4f\n",
              what, f.payload, f.simulated, f.wire_limit, f.bound, f.Ratio());
}

struct Case {
  int variant;
  std::uint32_t rom_base;
  const char* form;
};

constexpr std::size_t kRomBytes = 256 * 1024;
constexpr int kRecordBytes = 32;
constexpr int kImageRecords = 72;

std::string WriteRom(const Case& c) {
  const std::string path = "/tmp/zz_upload_bench_" + std::to_string(::getpid()) + "_" + std::to_string(c.variant) + ".rom";
  SXFILE_T f(path, std::ios::out);
  std::uint32_t x = 12345u + static_cast<std::uint32_t>(c.variant);
  std::uint8_t data[kRecordBytes];
  for (std::size_t off = 0; off < kRomBytes; off += kRecordBytes) {
    for (std::uint8_t& b : data) {
      x = x * 1103515245u + 12345u;
      b = static_cast<std::uint8_t>(x >> 16);
    }
    f.WriteRecord(c.rom_base + static_cast<std::uint32_t>(off), kRecordBytes, data, '3');
  }
  f.WriteRecord(0, 0, nullptr, '7');
  return path;
}

// The stored form of a monitor image of 72 records of 32 bytes at its run
// address (the boards model their monitors; the bytes only travel).
std::string Image(std::uint32_t base) {
  std::string text;
  char line[128];
  for (int r = 0; r < kImageRecords; ++r) {
    const std::uint32_t a = base + static_cast<std::uint32_t>(r * kRecordBytes);
    unsigned sum = 37 + (a >> 24) + ((a >> 16) & 0xFF) + ((a >> 8) & 0xFF) + (a & 0xFF);
    int n = std::snprintf(line, sizeof line, "S325%08X", a);
    for (int i = 0; i < kRecordBytes; ++i) {
      const unsigned b = static_cast<unsigned>((r * 7 + i) & 0xFF);
      sum += b;
      n += std::snprintf(line + n, sizeof line - static_cast<std::size_t>(n), "%02X", b);
    }
    std::snprintf(line + n, sizeof line - static_cast<std::size_t>(n), "%02X", ~sum & 0xFF);
    text += line;
  }
  return text + "S70500000000FA";
}

double Seconds(Nanos n) { return static_cast<double>(n) / 1e9; }

double RunCase(const Case& c) {
  BenchClock clock;
  sim::BoardOptions options;
  options.variant = c.variant;
  auto board = std::make_shared<sim::Board>(options, 0);
  const std::string port = "bench:" + std::to_string(c.variant);
  BackendRegistry::Instance().Register(port, [&](const std::string&, Clock& cl) -> OpenedBackend {
    Expected<std::unique_ptr<sim::SimBackend>> inner = sim::SimBackend::Open(board, 0, cl);
    if (!inner) return Unexpected(inner.error());
    return std::make_unique<TimedBackend>(std::move(*inner), clock);
  });
  const std::uint32_t image_base = c.variant == 8 ? 0x600000 : 0x800;
  const std::string image = Image(image_base);
  const std::string rom = WriteRom(c);

  double ratio = 0;
  {
    LoadSession session(clock, PortMap(), [&](char) -> std::optional<std::string_view> { return image; });
    session.SetPortName(port);
    MarkingDisplay display(clock);
    session.NewRun(display);
    session.SetTargetVariant(c.variant);
    session.SetRomFile(rom);

    const Micros start = clock.Now();
    session.Run();
    const Micros end = clock.Now();
    if (session.Outcome() != LoadOutcome::kCompleted) {
      std::printf("variant %d: the load did not complete: %s (%s)\n", c.variant, display.last.c_str(),
                  OutcomeName(session.Outcome()));
      ratio = 99;
    } else {
      board->AdvanceTo(sim::FromMicros(end));
      const sim::Trace& trace = board->GetTrace();
      // The upload's line: the host's format of its last character.
      LineSettings upload_line;
      for (const sim::TraceEntry& e : trace.Entries()) {
        if (e.kind == sim::TraceEntry::Kind::kSent && e.dir == sim::Dir::kToBoard) upload_line = e.format;
      }
      const double rom_char = Seconds(sim::CharNanos(upload_line));
      const double image_char = Seconds(sim::CharNanos(LineSettings{c.variant == 10 ? 38400u : 9600u, Parity::kNone, 8, StopBits::kOne}));
      const double image_bytes = kImageRecords * kRecordBytes;

      Figures upload;
      upload.payload = kRomBytes;
      upload.simulated = static_cast<double>(display.upload_to - display.upload_from) / 1e6;
      upload.wire_limit = kRomBytes * rom_char;
      upload.bound = Seconds(ProtocolBound(trace, clock, sim::FromMicros(display.upload_from),
                                           sim::FromMicros(display.upload_to)));
      Figures whole;
      whole.payload = kRomBytes + image_bytes;
      whole.simulated = static_cast<double>(end - start) / 1e6;
      whole.wire_limit = upload.wire_limit + image_bytes * image_char;
      whole.bound = Seconds(ProtocolBound(trace, clock, sim::FromMicros(start), sim::FromMicros(end)));
      const double cpu = static_cast<double>(display.cpu_to - display.cpu_from) / CLOCKS_PER_SEC;

      std::printf("variant %d: %zu KB ROM at 0x%06X, %s, upload line %s\n", c.variant, kRomBytes / 1024, c.rom_base,
                  c.form, upload_line.Text().c_str());
      Print("upload", upload);
      Print("whole run", whole);
      // The upload's pauses are the 10 ms before each block frame: their
      // count and sum show that no other sleep hides in the bound.
      std::size_t pauses = 0;
      Nanos paused = 0;
      for (const Interval& i : clock.Pauses()) {
        if (i.from >= sim::FromMicros(display.upload_from) && i.to <= sim::FromMicros(display.upload_to)) {
          ++pauses;
          paused += i.to - i.from;
        }
      }
      std::printf("  pauses in the upload: %zu, %.3f s; time-outs in the whole run: %zu\n", pauses, Seconds(paused),
                  clock.TimeOuts().size());
      std::printf("  host CPU  %.3f s/MB (upload)\n", cpu / (static_cast<double>(kRomBytes) / (1024.0 * 1024.0)));
      ratio = std::max(upload.Ratio(), whole.Ratio());
    }
  }
  BackendRegistry::Instance().Unregister(port);
  std::remove(rom.c_str());
  return ratio;
}

}  // namespace
}  // namespace zz::bench

int main() {
  using zz::bench::Case;
  const Case cases[] = {
      {9, 0xC08000, "S-record stream (0x89)"},
      {8, 0x400000, "whole image in 128-byte blocks (0x84)"},
  };
  double worst = 0;
  for (const Case& c : cases) worst = std::max(worst, zz::bench::RunCase(c));
  std::printf("ratio: %.4f\n", worst);
  return worst <= 1.02 ? 0 : 1;
}
