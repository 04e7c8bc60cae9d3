// SPDX-License-Identifier: GPL-2.0-or-later
#include "window/load_stages.h"

#include <filesystem>

#include "loader/exit_status.h"

namespace zz::window {

LoadStages::LoadStages(MainViewHost& view_host, LoadStagesHost& host, const LoadSetup& setup)
    : host_(host),
      rom_file_(setup.rom_file),
      ports_(setup.ports),
      on_run_end_(setup.on_run_end),
      view_(view_host),
      posted_(view_, [this](std::function<void()> change) { host_.PostToWindow(std::move(change)); }),
      watch_(posted_),
      session_(std::make_unique<LoadSession>(*setup.clock, setup.ports, setup.images)),
      threads_(session_->GetClock()) {
  watch_.OnEnded([this](LoadOutcome outcome) { RunEnds(outcome); });
}

void LoadStages::Open() {
  session_->NewRun(watch_);
  session_->SetRomFile(rom_file_);
}

void LoadStages::RunBegins() {
  watch_.Clear();
  run_began_ = std::chrono::system_clock::now();
  run_start_ = session_->GetClock().Now();
  run_open_ = true;
}

void LoadStages::RunEnds(LoadOutcome outcome) {
  if (!run_open_) return;
  run_open_ = false;
  if (!on_run_end_) return;
  EndedJob job;
  job.began = run_began_;
  job.ended = std::chrono::system_clock::now();
  job.elapsed_us = session_->GetClock().Now() - run_start_;
  job.port = session_->PortName();
  job.port_target = ports_.Resolve(job.port);
  if (job.port_target.starts_with("/")) {
    job.device = true;
    std::error_code ec;
    const std::filesystem::path reached = std::filesystem::canonical(job.port_target, ec);
    if (!ec) job.port_target = reached.string();
  }
  job.variant = session_->TargetVariant();
  job.rom_file = rom_file_;
  const LoadedRom::Shared rom = session_->Rom();
  job.rom = rom.get();
  job.monitor_found_running = session_->FoundMonitorRunning();
  job.facts = watch_.Facts();
  job.outcome = outcome;
  job.exit_status = exits::ExitCodeOf(outcome);
  on_run_end_(job);
}

void LoadStages::ConnectWith(const StartSettings& settings) {
  const bool first = session_->FirstStart();
  StartConnectWorker([this, first, settings] {
    session_->SetPortIndex(settings.port_index);
    // From the first start on the wake-up keeps LinkBaud in the session.
    if (first) session_->SetLinkBaud(settings.link_baud);
    session_->SetTargetVariant(settings.variant);
    RunBegins();
    session_->Start();
  });
}

void LoadStages::StartConnectWorker(std::function<void()> stage) {
  if (const StageThreads::Handle h = StartJob(std::move(stage)); h != 0) ConnectThread = h;
}

void LoadStages::Timer1Timer() {
  if (!view_.Timer1Timer()) return;
  StartUploadStage();
}

void LoadStages::StartUploadStage() {
  if (exited_) return;
  if (session_->RomFileName().empty()) SelectRomFile();
  if (const StageThreads::Handle h = StartJob([this] { session_->UploadWorker(); }); h != 0) UploadThread = h;
}

void LoadStages::SelectRomFile() {
  // The connect stage has ended (it enabled the timer), so the load run's
  // state is the window thread's until the worker starts.
  session_->HandOverTick();
  host_.RedrawNow();
}

void LoadStages::PressRestart() {
  if (exited_ || StageRunning() || !view_.PressRestart()) return;
  StartJob([this] { session_->RestartReceiver(); });
}

bool LoadStages::Exit() {
  if (exited_) return false;
  exited_ = true;
  view_.Exit();
  threads_.StopAndJoin();
  session_->ClosePort();
  // A run left between its stages (its hand-over tick not given) ends here.
  RunEnds(LoadOutcome::kStopped);
  return true;
}

StageThreads::Handle LoadStages::StartJob(std::function<void()> job) {
  ++running_jobs_;
  const StageThreads::Handle handle = threads_.Run([this, job = std::move(job)] {
    job();
    // Queued behind the job's display changes.
    host_.PostToWindow([this] { --running_jobs_; });
  });
  if (handle == 0) {
    --running_jobs_;
    host_.CloseWindow();
  }
  return handle;
}

}  // namespace zz::window
