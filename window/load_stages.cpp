// SPDX-License-Identifier: GPL-2.0-or-later
#include "window/load_stages.h"

namespace zz::window {

LoadStages::LoadStages(MainViewHost& view_host, LoadStagesHost& host, const LoadSetup& setup)
    : host_(host),
      rom_file_(setup.rom_file),
      view_(view_host),
      posted_(view_, [this](std::function<void()> change) { host_.PostToWindow(std::move(change)); }),
      session_(std::make_unique<LoadSession>(*setup.clock, setup.ports, setup.images)),
      threads_(session_->GetClock()) {}

void LoadStages::Open() {
  session_->NewRun(posted_);
  session_->SetRomFile(rom_file_);
}

void LoadStages::ConnectWith(const StartSettings& settings) {
  const bool first = session_->FirstStart();
  StartConnectWorker([this, first, settings] {
    session_->SetPortIndex(settings.port_index);
    // From the first start on the wake-up keeps LinkBaud in the session.
    if (first) session_->SetLinkBaud(settings.link_baud);
    session_->SetTargetVariant(settings.variant);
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
