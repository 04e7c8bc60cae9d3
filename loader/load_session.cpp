// SPDX-License-Identifier: GPL-2.0-or-later
#include "loader/load_session.h"

#include <cstdio>

#include "loader/engine.h"
#include "loader/load_run.h"

namespace zz {

// Forwards a front end's calls to two objects: the engine, which lasts as long as the session and
// keeps the port, its baud and the stop request, and the run, which NewRun replaces. The run holds
// references to the engine and to its display, so both must exist before it. A silent display
// fills that place at first, which lets the settings and verbs work before NewRun is called.
LoadSession::LoadSession(Clock& clock, PortMap map, ImageLookup images)
    : engine_(std::make_unique<LoadEngine>(clock, std::move(map), std::move(images))),
      silent_(std::make_unique<SilentLoadDisplay>()),
      run_(std::make_unique<LoadRun>(*engine_, *silent_)) {}

// Defined here because the header only declares LoadEngine and LoadRun, and unique_ptr needs the
// full types to delete them. Members go in reverse order, so the run detaches from an engine that
// still exists.
LoadSession::~LoadSession() = default;

void LoadSession::SetPortIndex(int index) { engine_->SetPortIndex(index); }
void LoadSession::SetPortName(const std::string& name) { engine_->SetPortName(name); }
const std::string& LoadSession::PortName() const { return engine_->PortName(); }
void LoadSession::SetLinkBaud(std::uint32_t baud) { engine_->SetLinkBaud(baud); }
std::uint32_t LoadSession::LinkBaud() const { return engine_->LinkBaud(); }
void LoadSession::SetPortTrace(PortTrace trace) { engine_->SetPortTrace(std::move(trace)); }
bool LoadSession::PortOpen() const { return engine_->PortOpen(); }
void LoadSession::ClosePort() { engine_->ClosePort(); }
bool LoadSession::LineLost() const { return engine_->LineLost(); }
void LoadSession::SetWaitBounds(WaitBounds bounds) { engine_->SetWaitBounds(bounds); }

RunClock& LoadSession::GetClock() { return engine_->GetClock(); }
// This goes straight to the engine and leaves run_ alone, so it can be called while a verb is busy
// on another thread.
void LoadSession::Stop() { engine_->Stop(); }
// NewRun does not do this: while a stop is still set, failures of the next run are also reported
// as kStopped.
void LoadSession::ClearStop() { engine_->ClearStop(); }
bool LoadSession::StopRequested() const { return engine_->StopRequested(); }

void LoadSession::NewRun(LoadDisplay& display) {
  // The run before lets go of the engine first.
  run_.reset();
  run_ = std::make_unique<LoadRun>(*engine_, display);
  engine_->SetEraseMode(EraseMode::kWhole);
  engine_->SetSkipSame(false);
}

void LoadSession::SetTargetVariant(int variant) { run_->SetTargetVariant(variant); }
int LoadSession::TargetVariant() const { return run_->TargetVariant(); }
void LoadSession::SetRomFile(const std::string& name) { run_->SetRomFile(name); }
const std::string& LoadSession::RomFileName() const { return run_->RomFileName(); }
void LoadSession::SetRom(LoadedRom::Shared rom) { run_->SetRom(std::move(rom)); }
LoadedRom::Shared LoadSession::Rom() const { return run_->Rom(); }
void LoadSession::SetVerify(bool on) { run_->SetVerify(on); }
void LoadSession::SetStream(bool on) { run_->SetStream(on); }
void LoadSession::SetCompress(bool on) { run_->SetCompress(on); }
void LoadSession::SetEraseTouched(bool on) { engine_->SetEraseMode(on ? EraseMode::kTouched : EraseMode::kWhole); }
void LoadSession::SetSkipSame(bool on) { engine_->SetSkipSame(on); }
void LoadSession::SetFlashMapCheck(bool on) { run_->SetFlashMapCheck(on); }
void LoadSession::SetFindsMonitor(bool on) { run_->SetFindsMonitor(on); }
bool LoadSession::FoundMonitorRunning() const { return run_->FoundMonitorRunning(); }

LoadOutcome LoadSession::Run(bool restart) { return run_->Run(restart); }
LoadOutcome LoadSession::RunVerify() { return run_->RunVerify(); }
LoadOutcome LoadSession::RunRead(std::uint32_t address, std::uint32_t count, std::vector<std::uint8_t>& out) {
  return run_->RunRead(address, count, out);
}
bool LoadSession::Start() { return run_->Start(); }
bool LoadSession::FirstStart() const { return run_->FirstStart(); }
void LoadSession::HandOverTick() { run_->HandOverTick(); }
int LoadSession::UploadWorker() { return run_->UploadWorker(); }
void LoadSession::RestartReceiver() { run_->RestartReceiver(); }

void LoadSession::RefreshLamps() { run_->RefreshLamps(); }
void LoadSession::ClearLamps() { run_->ClearLamps(); }
void LoadSession::ShowProgress(int minimum, int maximum) { run_->ShowProgress(minimum, maximum); }
void LoadSession::BlinkUploadLamp() { run_->BlinkUploadLamp(); }

const LampFlags& LoadSession::Lamps() const { return run_->Lamps(); }
LoadOutcome LoadSession::Outcome() const { return run_->Outcome(); }
LoadRecovery LoadSession::Recovery() const { return engine_->Recovery(); }
std::string LoadSession::EraseSummary() const {
  const auto& plan = engine_->LastErasePlan();
  return plan ? EraseSummaryText(*plan) : std::string();
}
PackedCount LoadSession::Packed() const {
  const StreamFigures& f = engine_->LastStream();
  if (!engine_->LastUploadPacked() || f.wire == 0) return {};
  return {f.bytes, f.wire};
}

std::string LoadSession::PackedSummary() const {
  const StreamFigures& f = engine_->LastStream();
  if (!engine_->LastUploadPacked() || f.wire == 0) return {};
  char ratio[32];
  std::snprintf(ratio, sizeof ratio, "%.2fx", static_cast<double>(f.bytes) / static_cast<double>(f.wire));
  return "packed " + std::to_string(f.bytes) + " ROM bytes into " + std::to_string(f.wire) + " on the wire (" + ratio +
         ")";
}
int LoadSession::ProgressMaximum() const { return run_->ProgressMaximum(); }
int LoadSession::ProgressPosition() const { return run_->ProgressPosition(); }
bool LoadSession::ProgressShown() const { return run_->ProgressShown(); }
int LoadSession::BlinkPhase() const { return run_->BlinkPhase(); }

}  // namespace zz
