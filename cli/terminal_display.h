// SPDX-License-Identifier: GPL-2.0-or-later
// The load run on a terminal: status texts, the lamps as a compact line and a
// progress bar redrawn in place (a terminal), plain lines (a pipe or file),
// or one JSON object per event.
#pragma once

#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>

#include "link/port/clock.h"
#include "loader/load_display.h"
#include "loader/rom_file.h"

namespace zz::cli {

enum class OutputMode { kTerminal, kPlain, kJson };

// What a progress line shows: the share of the range done and, while the
// upload counts, its rate and the time left.
struct ProgressFigures {
  double fraction = 0;  // 0 to 1
  int percent = 0;
  double rate = 0;      // bytes a second
  double left = 0;      // seconds; NaN when unknown
};
ProgressFigures FiguresOf(int minimum, int maximum, int position, long long bytes, double elapsed, bool counting);
// Says once per process on `err` that writing to `out` failed with `error`
// (errno), unless `err` is `out`.
void NoteWriteFailure(std::FILE* out, std::FILE* err, int error);

// "512 B", "1.5 KiB", "2.00 MiB".
std::string ByteText(double n);
// "1:05"; "--:--" when unknown.
std::string DurationText(double seconds);

// A write to `out` that fails (a closed pipe, a full disk) is noted once on
// the error stream and the run goes on: what the run does never depends on
// whether its lines could be shown.
class TerminalDisplay final : public LoadDisplay {
 public:
  TerminalDisplay(std::FILE* out, OutputMode mode, const Clock& clock, std::FILE* err = stderr);

  // One board of several: plain lines begin with "PORT: ", JSON events carry
  // "port"; every write holds `out_mutex`, which the boards' displays share.
  void SetPort(const std::string& port, std::mutex* out_mutex);

  void ShowStatus(const std::string& text) override;
  void PaintLamps(const LampFlags& lamps) override;
  void PaintUploadLamp(bool) override {}
  void ShowProgressBar(bool visible) override;
  void SetProgressRange(int minimum, int maximum) override;
  void SetProgressPosition(int position) override;
  void SetStartEnabled(bool) override {}
  void EnableRestart() override {}
  void StageBegins(LoadStage stage) override;
  void Notice(const std::string& text) override;
  // The upload's bytes on the wire give its figures.
  void UploadBytes(std::uint64_t bytes) override;
  // A long wait: its time so far on the progress line (a terminal), every
  // ten seconds as a line or event (a pipe, JSON).
  void WaitElapsed(std::int64_t waited, std::int64_t bound) override;
  // The final line: outcome and exit status.
  // A completed load or verify names the ROM's byte count and CRC-32; the
  // JSON result carries what the run mended.
  // A packed upload adds its ROM bytes, wire bytes and ratio to it.
  void Result(const char* outcome, int exit_code, const std::string& message, const LoadedRom* rom = nullptr,
              const LoadRecovery& recovery = {}, const PackedCount& packed = {});

 private:
  void Draw(bool force);
  void EndBarLine();
  void Line(const std::string& text);
  // A JSON event: its name (and port), then `fields` (",\"time\":...").
  void Event(const char* event, const std::string& fields);
  void Emit(const std::string& text);
  double Seconds() const;
  std::string TimeField() const;  // ",\"time\":12.345"

  std::FILE* out_;
  std::FILE* err_;
  OutputMode mode_;
  const Clock& clock_;
  std::string port_;
  std::mutex* out_mutex_ = nullptr;
  LampFlags lamps_;
  bool lamps_known_ = false;
  bool bar_visible_ = false;
  bool bar_on_screen_ = false;
  int minimum_ = 0;
  int maximum_ = 100;
  int position_ = 0;
  int last_percent_ = -1;
  bool counting_ = false;
  long long bytes_ = 0;
  Micros stage_start_ = 0;
  std::int64_t wait_shown_ = -1;  // the last wait's ten-second step shown
  std::chrono::steady_clock::time_point last_draw_{};
};

}  // namespace zz::cli
