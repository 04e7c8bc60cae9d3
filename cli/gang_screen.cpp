// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli/gang_screen.h"

#include <algorithm>

#include "cli/terminal_display.h"

namespace zz::cli {
namespace {

// Keeps the latest row of each board and repaints all of them together with terminal escape
// sequences. A BoardRow turns one board's display calls into a Row and hands it to the shared
// GangScreen, whose mutex covers both the stored rows and the drawing, as boards report from their
// own threads.
constexpr auto kRedrawEvery = std::chrono::milliseconds(100);
constexpr std::size_t kStageWidth = 10;
constexpr std::size_t kFiguresWidth = 22;

// Pads but never cuts: a longer text pushes the columns after it to the right.
std::string Padded(std::string text, std::size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

}  // namespace

// The minimum is applied before the cast, since a negative width would become a huge size_t.
GangScreen::GangScreen(std::FILE* out, const std::vector<std::string>& ports, int width)
    : out_(out), width_(static_cast<std::size_t>(std::max(width, 20))), ports_(ports), rows_(ports.size()), colours_(ports.size()) {
  for (const std::string& p : ports_) port_width_ = std::max(port_width_, p.size());
}

void GangScreen::Update(std::size_t index, const Row& row, bool force, const std::string& colour) {
  std::lock_guard<std::mutex> lock(mu_);
  rows_.at(index) = row;
  colours_.at(index) = colour;
  const auto now = std::chrono::steady_clock::now();
  // A skipped row is already stored, so the next drawing for any board shows it. With unforced
  // updates at 0, 40 and 120 ms, the first and third draw, and the third also shows what the
  // second brought.
  if (!force && drawn_ && now - last_draw_ < kRedrawEvery) return;
  last_draw_ = now;
  Draw();
}

void GangScreen::Finish() {
  std::lock_guard<std::mutex> lock(mu_);
  Draw();
}

void GangScreen::Draw() {
  std::string screen;
  // Back to the first line of the last drawing.
  if (drawn_) screen += "\x1b[" + std::to_string(rows_.size()) + "A";
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    const Row& r = rows_[i];
    std::string line = Padded(ports_[i], port_width_) + "  " + Padded(r.stage, kStageWidth) +
                       Padded(r.figures, kFiguresWidth) + r.text;
    // Cut before the colour is added, so the escape sequences are neither counted nor truncated.
    // At width 80, a line of 80 bytes or more keeps 79.
    if (line.size() >= width_) line.resize(width_ - 1);
    if (!colours_[i].empty()) line = colours_[i] + line + "\x1b[0m";
    screen += "\r" + line + "\x1b[K\n";
  }
  std::fputs(screen.c_str(), out_);
  std::fflush(out_);
  drawn_ = true;
}

BoardRow::BoardRow(GangScreen& screen, std::size_t index, const Clock& clock)
    : screen_(screen), index_(index), clock_(clock) {}

void BoardRow::Show(bool force) {
  row_.figures.clear();
  if (bar_visible_) {
    const double elapsed = static_cast<double>(clock_.Now() - stage_start_) / kMicrosPerSecond;
    const ProgressFigures f = FiguresOf(minimum_, maximum_, position_, bytes_, elapsed, counting_);
    row_.figures = std::to_string(f.percent) + "%";
    if (counting_) row_.figures += "  " + ByteText(f.rate) + "/s";
  }
  screen_.Update(index_, row_, force);
}

void BoardRow::StageBegins(LoadStage stage) {
  row_.stage = StageName(stage);
  counting_ = stage == LoadStage::kUpload;
  // Only the upload has a rate, so its byte count and start time are reset here.
  if (counting_) {
    bytes_ = 0;
    stage_start_ = clock_.Now();
  }
  Show(true);
}

void BoardRow::ShowStatus(const std::string& text) {
  row_.text = text;
  Show(true);
}

void BoardRow::Notice(const std::string& text) {
  row_.text = text;
  Show(true);
}

void BoardRow::ShowProgressBar(bool visible) {
  bar_visible_ = visible;
  Show(false);
}

void BoardRow::SetProgressRange(int minimum, int maximum) {
  minimum_ = minimum;
  maximum_ = maximum;
}

void BoardRow::SetProgressPosition(int position) {
  position_ = position;
  // Reaching the maximum forces a drawing, so the redraw interval cannot hold back the final
  // percentage.
  Show(position >= maximum_);
}

// Replaces the count rather than adding to it, and draws nothing; the next Show uses it.
void BoardRow::UploadBytes(std::uint64_t bytes) {
  if (counting_) bytes_ = static_cast<long long>(bytes);
}

}  // namespace zz::cli
