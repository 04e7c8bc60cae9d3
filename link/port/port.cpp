// SPDX-License-Identifier: GPL-2.0-or-later
#include "link/port/port.h"

namespace zz {

// Carries the port operations to the one backend the port owns: OpenPort resolves the name through
// the map, has the registry open it, then configures it. A null backend_ is what makes the port
// closed, so the operations test it first. Failed operations, empty reads and waits without input
// go on to NoteIfGone, which tells a line that is gone from an ordinary failure or silence.
// WaitInput alone reverses the sense of its result: true there means input is waiting.
Port::Port(Clock& clock, PortMap map) : clock_(clock), map_(std::move(map)) {}

// Closing still calls the trace, so whatever trace_ refers to must outlive the port.
Port::~Port() { ClosePort(); }

void Port::Trace(PortEvent::Kind kind, const std::uint8_t* bytes, std::size_t n, int millis, std::string text) {
  if (!trace_) return;
  // format_ changes only after a successful configure, so a kOpen event carries the format from
  // before it.
  PortEvent e{kind, clock_.Now(), format_, {}, millis, std::move(text)};
  if (bytes != nullptr) e.bytes.assign(bytes, bytes + n);
  trace_(e);
}

void Port::NoteIfGone() {
  if (gone_told_ || !Gone()) return;
  // Set before the handler runs, so a handler that uses the port again cannot be called a second
  // time from here.
  gone_told_ = true;
  error_ = "the port went away";
  if (on_gone_) on_gone_();
}

bool Port::OpenPort(const std::string& name, std::uint32_t baud, std::uint16_t parity,
                    std::uint16_t dataBits, std::uint16_t stopBits) {
  ClosePort();
  const std::string target = map_.Resolve(name);
  error_.clear();
  OpenedBackend opened = BackendRegistry::Instance().Open(target, clock_);
  if (!opened || *opened == nullptr) {
    error_ = opened.error().empty() ? "cannot open " + target : opened.error();
    return true;
  }
  backend_ = *std::move(opened);
  gone_told_ = false;
  Trace(PortEvent::Kind::kOpen, nullptr, 0, 0, target);
  NoteBackend();
  if (ConfigurePort(baud, parity, dataBits, stopBits)) {
    // Half open: the backend puts back what its open changed.
    backend_->Close();
    NoteBackend();
    backend_.reset();
    return true;
  }
  return false;
}

void Port::NoteBackend() {
  for (std::string& text : backend_->TakeNotes()) Note(std::move(text));
}

bool Port::ConfigurePort(std::uint32_t baud, std::uint16_t parity, std::uint16_t dataBits,
                         std::uint16_t stopBits) {
  if (!backend_) return true;
  // Checked before the casts below, as 0 to 2 are the only values the enums name; baud and data
  // bits are left to the backend.
  if (parity > 2 || stopBits > 2) {
    error_ = "unsupported line format";
    return true;
  }
  const LineSettings f{baud, static_cast<Parity>(parity), dataBits, static_cast<StopBits>(stopBits)};
  if (backend_->Configure(f)) {
    error_ = "the device refused " + f.Text();
    // Comes after the refusal text, which it replaces when the line is gone.
    NoteIfGone();
    return true;
  }
  format_ = f;
  Trace(PortEvent::Kind::kConfigure);
  return false;
}

bool Port::PurgeRx() {
  if (!backend_) return true;
  Trace(PortEvent::Kind::kPurge);
  const bool failed = backend_->Purge(true, false);
  NoteIfGone();
  return failed;
}

bool Port::PortWrite(const std::uint8_t* buffer, std::uint16_t count) {
  if (!backend_) return true;
  // A stopped run sends nothing more: the writes a sequence of cut-short
  // pauses would leave are not put on the line in one burst.
  if (clock_.StopRequested()) return true;
  // The bound grows with the count: 10 bytes get 100 ms.
  const Micros deadline = clock_.Now() + kWriteMicrosPerByte * count;
  Trace(PortEvent::Kind::kWrite, buffer, count);
  const bool failed = backend_->Write(buffer, count, deadline);
  if (failed) NoteIfGone();
  return failed;
}

int Port::PortRead(std::uint8_t* dest, int count) {
  if (!backend_ || count <= 0) return 0;
  std::uint8_t chunk[kReadChunk];
  const std::size_t want = static_cast<std::size_t>(count < kReadChunk ? count : kReadChunk);
  // Asked before the read, since it describes the byte the next Read will deliver.
  const Micros arrival = backend_->NextArrival();
  const std::size_t n = backend_->Read(chunk, want);
  if (n == 0) {
    NoteIfGone();
    return 0;
  }
  last_arrival_ = arrival >= 0 ? arrival : clock_.Now();
  std::copy(chunk, chunk + n, dest);
  Trace(PortEvent::Kind::kRead, chunk, n);
  return static_cast<int>(n);
}

void Port::Note(std::string text) { Trace(PortEvent::Kind::kNote, nullptr, 0, 0, std::move(text)); }

bool Port::SendBreak(int millis) {
  if (!backend_ || clock_.StopRequested()) return true;
  Trace(PortEvent::Kind::kBreak, nullptr, 0, millis);
  bool failed = backend_->SetBreak(true);
  clock_.SleepMillis(millis);
  // SetBreak stands left of the || so that the break is always switched off, even when switching
  // it on failed.
  failed = backend_->SetBreak(false) || failed;
  if (failed) NoteIfGone();
  return failed;
}

bool Port::ClosePort() {
  if (!backend_) return true;
  Trace(PortEvent::Kind::kClose);
  const bool failed = backend_->Close();
  // The notes of the close have to be taken before the backend is destroyed.
  NoteBackend();
  backend_.reset();
  return failed;
}

bool Port::WaitInput(Micros deadline) {
  if (!backend_) {
    // A closed port is a silent line.
    clock_.SleepUntil(deadline);
    return false;
  }
  const bool waiting = backend_->WaitInput(deadline);
  if (!waiting) NoteIfGone();
  return waiting;
}

}  // namespace zz
