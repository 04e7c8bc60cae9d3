// SPDX-License-Identifier: GPL-2.0-or-later
// What a run showed, noted on its way to the display it is shown on: the
// stages it reached and how its verify ended. The record of a load is made
// from it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "cli/gang_screen.h"
#include "loader/load_display.h"

namespace zz::cli {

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
  void RunEnded(LoadOutcome outcome, bool monitor_running) override { shown_.RunEnded(outcome, monitor_running); }
  void Notice(const std::string& text) override {
    if (facts_.verify_began && text.starts_with("verify: the board stopped answering")) facts_.verify_no_answer = true;
    shown_.Notice(text);
  }
  void UploadBytes(std::uint64_t bytes) override { shown_.UploadBytes(bytes); }
  void WaitElapsed(std::int64_t waited, std::int64_t bound) override { shown_.WaitElapsed(waited, bound); }

 private:
  LoadDisplay& shown_;
  RunFacts facts_;
};

}  // namespace zz::cli
