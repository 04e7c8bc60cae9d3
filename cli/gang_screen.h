// SPDX-License-Identifier: GPL-2.0-or-later
// Several boards loading at once on a terminal: one line per board (port,
// stage, percentage, rate, the last status text), redrawn in place.
#pragma once

#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "link/port/clock.h"
#include "loader/load_display.h"

namespace zz::cli {

class GangScreen {
 public:
  // One line for each of `ports`, in this order; lines are cut to `width`
  // columns so that none wraps.
  GangScreen(std::FILE* out, const std::vector<std::string>& ports, int width);

  struct Row {
    std::string stage = "waiting";
    std::string figures;  // "45%  12.3 KiB/s"
    std::string text;     // the last status text or notice
  };
  // Replaces the line of board `index`; redrawn at once when `force`, else
  // at most every 100 ms.
  // `colour`: an SGR sequence for the whole line ("\x1b[32m"), or "".
  void Update(std::size_t index, const Row& row, bool force, const std::string& colour = "");
  // The last drawing, after every board has ended.
  void Finish();

 private:
  void Draw();  // with mu_ held

  std::FILE* out_;
  std::size_t width_;
  std::size_t port_width_ = 0;
  std::vector<std::string> ports_;
  std::vector<Row> rows_;
  std::vector<std::string> colours_;
  std::mutex mu_;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point last_draw_{};
};

// The display of one board on a GangScreen (no lamps: the stage says it).
class BoardRow final : public SilentLoadDisplay {
 public:
  BoardRow(GangScreen& screen, std::size_t index, const Clock& clock);

  void ShowStatus(const std::string& text) override;
  void ShowProgressBar(bool visible) override;
  void SetProgressRange(int minimum, int maximum) override;
  void SetProgressPosition(int position) override;
  void StageBegins(LoadStage stage) override;
  void Notice(const std::string& text) override;
  // The upload's bytes on the wire give its rate.
  void UploadBytes(std::uint64_t bytes) override;

 private:
  void Show(bool force);

  GangScreen& screen_;
  std::size_t index_;
  const Clock& clock_;
  GangScreen::Row row_;
  bool bar_visible_ = false;
  int minimum_ = 0;
  int maximum_ = 100;
  int position_ = 0;
  bool counting_ = false;
  long long bytes_ = 0;
  Micros stage_start_ = 0;
};

}  // namespace zz::cli
