// SPDX-License-Identifier: GPL-2.0-or-later
// What a run showed, noted on its way to the display it is shown on: the
// stages it reached and how its verify ended; and a job on a board as it
// ended, which the record of a load is made of (by either front end).
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "loader/load_display.h"
#include "loader/rom_file.h"

namespace zz {

struct RunFacts {
  std::string stages;  // "connect,monitor,hand-over,erase,upload,verify,ended"
  bool verify_began = false;
  bool verify_failed = false;          // "Verify ERROR at 0x..."
  bool verify_no_answer = false;       // the board stopped answering during it
  std::int64_t first_bad_address = -1;
};

class RunWatch final : public LoadDisplay {
 public:
  explicit RunWatch(LoadDisplay& shown) : shown_(shown) {}
  const RunFacts& Facts() const { return facts_; }
  // A new job begins on the same display: nothing noted yet.
  void Clear() { facts_ = {}; }
  // Called (on the run's thread) when the run has ended, after the display
  // was told.
  void OnEnded(std::function<void(LoadOutcome)> ended) { ended_ = std::move(ended); }

  void ShowStatus(const std::string& text) override {
    unsigned address = 0;
    if (facts_.verify_began && std::sscanf(text.c_str(), "Verify ERROR at 0x%X", &address) == 1) {
      facts_.verify_failed = true;
      facts_.first_bad_address = address;
    }
    shown_.ShowStatus(text);
  }
  void PaintLamps(const LampFlags& lamps) override { shown_.PaintLamps(lamps); }
  void PaintUploadLamp(bool green) override { shown_.PaintUploadLamp(green); }
  void ShowProgressBar(bool visible) override { shown_.ShowProgressBar(visible); }
  void SetProgressRange(int minimum, int maximum) override { shown_.SetProgressRange(minimum, maximum); }
  void SetProgressPosition(int position) override { shown_.SetProgressPosition(position); }
  void SetStartEnabled(bool enabled) override { shown_.SetStartEnabled(enabled); }
  void EnableRestart() override { shown_.EnableRestart(); }
  void HandOverDue() override { shown_.HandOverDue(); }
  void StageBegins(LoadStage stage) override {
    facts_.stages += std::string(facts_.stages.empty() ? "" : ",") + StageName(stage);
    if (stage == LoadStage::kVerify) facts_.verify_began = true;
    shown_.StageBegins(stage);
  }
  void RunEnded(LoadOutcome outcome, bool monitor_running) override {
    shown_.RunEnded(outcome, monitor_running);
    if (ended_) ended_(outcome);
  }
  void Notice(const std::string& text) override {
    if (facts_.verify_began && text.starts_with("verify: the board stopped answering")) facts_.verify_no_answer = true;
    shown_.Notice(text);
  }
  void UploadBytes(std::uint64_t bytes) override { shown_.UploadBytes(bytes); }
  void WaitElapsed(std::int64_t waited, std::int64_t bound) override { shown_.WaitElapsed(waited, bound); }

 private:
  LoadDisplay& shown_;
  RunFacts facts_;
  std::function<void(LoadOutcome)> ended_;
};

// One job on a board as it ended: what its record is made of.
struct EndedJob {
  std::chrono::system_clock::time_point began;
  std::chrono::system_clock::time_point ended;
  std::int64_t elapsed_us = 0;  // on the board's clock
  std::string port;             // as given: "COM1", "/dev/ttyUSB0@2", "sim:9#2"
  std::string port_target;      // what it reaches, a device's links resolved
  bool device = false;          // a device path (its by-id and by-path names are looked up)
  int variant = 0;
  std::string rom_file;         // as named ("-": standard input)
  const LoadedRom* rom = nullptr;  // none when it could not be read
  bool monitor_found_running = false;
  RunFacts facts;
  LoadOutcome outcome = LoadOutcome::kRunning;
  std::string outcome_name;     // "completed", "already-loaded", ...
  int exit_status = 0;
};

}  // namespace zz
