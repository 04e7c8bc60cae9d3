// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli/terminal_display.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "cli/json_text.h"
#include "zz_version.h"

namespace zz::cli {
namespace {

constexpr int kBarWidth = 30;
// Measured on the steady clock in Draw, so the bar is repainted at most ten times a second unless
// the draw is forced.
constexpr auto kRedrawEvery = std::chrono::milliseconds(100);
constexpr int kPlainStepPercent = 10;

// Ties a lamp's flag, as a pointer to member, to its name. PaintLamps walks the table for both
// outputs, so a name here is a JSON key as well as a label on the plain line.
struct LampName {
  bool LampFlags::*flag;
  const char* name;
};
constexpr LampName kLampNames[] = {
    {&LampFlags::ConnectionEstablished, "connected"}, {&LampFlags::DaemonRunning, "monitor"},
    {&LampFlags::RomFileSelected, "rom"},             {&LampFlags::FlashErased, "erased"},
    {&LampFlags::UploadInProgress, "uploading"},      {&LampFlags::UploadCompleted, "completed"},
};

}  // namespace

void NoteWriteFailure(std::FILE* out, std::FILE* err, int error) {
  static std::atomic<bool> noted{false};
  // The atomic exchange lets one caller through even when several displays fail at the same moment
  // on different threads.
  if (noted.exchange(true) || err == nullptr || err == out) return;
  const char* where = out == stdout ? "standard output" : "the output";
  std::fprintf(err, "zozuze-cli: writing to %s failed (%s); the run goes on without its lines, its exit status tells "
                    "how it ended\n",
               where, error != 0 ? std::strerror(error) : "write error");
  std::fflush(err);
}

std::string ByteText(double n) {
  char buf[32];
  if (n < 1024) {
    std::snprintf(buf, sizeof buf, "%.0f B", n);
  } else if (n < 1024 * 1024) {
    std::snprintf(buf, sizeof buf, "%.1f KiB", n / 1024);
  } else {
    std::snprintf(buf, sizeof buf, "%.2f MiB", n / (1024 * 1024));
  }
  return buf;
}

// NaN, which FiguresOf gives while nothing is done yet, comes out as "--:--". Rounding comes
// before the split, so 59.6 is "1:00" and not "0:60". Minutes don't carry into hours: 3725 is
// "62:05".
std::string DurationText(double s) {
  if (!std::isfinite(s) || s < 0) return "--:--";
  const long t = std::lround(s);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%ld:%02ld", t / 60, t % 60);
  return buf;
}

ProgressFigures FiguresOf(int minimum, int maximum, int position, long long bytes, double elapsed, bool counting) {
  ProgressFigures f;
  const int span = maximum - minimum;
  // An empty or reversed range counts as done, which also avoids dividing by zero. The clamp holds
  // positions outside the range to 0 or 1, and Draw needs that for its bar widths.
  f.fraction = span > 0 ? std::clamp(static_cast<double>(position - minimum) / span, 0.0, 1.0) : 1.0;
  f.percent = static_cast<int>(f.fraction * 100);
  f.rate = counting && elapsed > 0 ? static_cast<double>(bytes) / elapsed : 0;
  // Assumes the rest goes at the average pace so far: a quarter done after 10 s leaves 10 * 0.75 /
  // 0.25 = 30 s.
  f.left = f.fraction > 0 ? elapsed * (1 - f.fraction) / f.fraction : NAN;
  return f;
}

TerminalDisplay::TerminalDisplay(std::FILE* out, OutputMode mode, const Clock& clock, std::FILE* err)
    : out_(out), err_(err), mode_(mode), clock_(clock) {}

// The mutex is only pointed to, not owned, so it must outlive this display's writes. With null,
// Emit writes without a lock.
void TerminalDisplay::SetPort(const std::string& port, std::mutex* out_mutex) {
  port_ = port;
  out_mutex_ = out_mutex;
}

// All output passes through here. The lock covers one call, so text that must stay in one piece
// among the boards' lines has to arrive as one string.
void TerminalDisplay::Emit(const std::string& text) {
  std::unique_lock<std::mutex> lock;
  if (out_mutex_ != nullptr) lock = std::unique_lock<std::mutex>(*out_mutex_);
  // Once the stream has failed it stays failed; nothing more is written to it.
  if (std::ferror(out_) != 0) return;
  // Cleared so that an old errno isn't reported as the cause; if it is still 0 afterwards,
  // NoteWriteFailure says "write error".
  errno = 0;
  // The flush shows each line at once and brings out failures that fputs alone would leave hidden
  // in the buffer.
  if (std::fputs(text.c_str(), out_) < 0 || std::fflush(out_) != 0) NoteWriteFailure(out_, err_, errno);
}

// `fields` is pasted in as it stands: it must be empty or begin with a comma, with its strings
// already quoted by JsonString. `event` isn't escaped either, so it must be a plain word.
void TerminalDisplay::Event(const char* event, const std::string& fields) {
  std::string obj = std::string("{\"event\":\"") + event + "\"";
  if (!port_.empty()) obj += ",\"port\":" + JsonString(port_);
  Emit(obj + fields + "}\n");
}

double TerminalDisplay::Seconds() const { return static_cast<double>(clock_.Now()) / kMicrosPerSecond; }

// The bar and the waiting text are left without a newline so they can be redrawn. This ends that
// line before other text is written, which would otherwise continue on it.
void TerminalDisplay::EndBarLine() {
  if (bar_on_screen_) {
    Emit("\n");
    bar_on_screen_ = false;
  }
}

void TerminalDisplay::Line(const std::string& text) {
  EndBarLine();
  Emit((port_.empty() ? "" : port_ + ": ") + text + "\n");
}

void TerminalDisplay::StageBegins(LoadStage stage) {
  // The upload's figures count from its beginning on.
  counting_ = stage == LoadStage::kUpload;
  // Step 0 counts as shown already, so the first ten seconds of a stage's wait give no plain line
  // or event.
  wait_shown_ = 0;
  if (counting_) {
    bytes_ = 0;
    stage_start_ = clock_.Now();
  }
}

std::string TerminalDisplay::TimeField() const {
  char buf[40];
  std::snprintf(buf, sizeof buf, ",\"time\":%.3f", Seconds());
  return buf;
}

void TerminalDisplay::ShowStatus(const std::string& text) {
  if (mode_ == OutputMode::kJson) {
    Event("status", TimeField() + ",\"text\":" + JsonString(text));
    return;
  }
  Line("status: " + text);
}

void TerminalDisplay::PaintLamps(const LampFlags& lamps) {
  // Repeated states are dropped. `lamps_known_` lets the first call through even when its lamps
  // equal the default ones.
  if (lamps_known_ && lamps == lamps_) return;
  lamps_ = lamps;
  lamps_known_ = true;
  if (mode_ == OutputMode::kJson) {
    std::string fields = ",\"time\":" + std::to_string(Seconds());
    for (const auto& l : kLampNames) fields += std::string(",\"") + l.name + "\":" + (lamps.*l.flag ? "true" : "false");
    Event("lamps", fields);
    return;
  }
  std::string line = "lamps: ";
  for (const auto& l : kLampNames) line += std::string(lamps.*l.flag ? "[x] " : "[ ] ") + l.name + "  ";
  while (!line.empty() && line.back() == ' ') line.pop_back();
  Line(line);
}

void TerminalDisplay::ShowProgressBar(bool visible) {
  bar_visible_ = visible;
  if (!visible) EndBarLine();
}

void TerminalDisplay::SetProgressRange(int minimum, int maximum) {
  minimum_ = minimum;
  maximum_ = maximum;
  // No real percentage is -1, so a new range isn't held back for starting at the percentage the
  // last one ended on.
  last_percent_ = -1;
}

void TerminalDisplay::SetProgressPosition(int position) {
  position_ = position;
  // Reaching the maximum forces the draw, so the finished state isn't lost to the throttling.
  Draw(position >= maximum_);
}

// `bytes` is the total so far and replaces the old value. Nothing is drawn here; the next
// SetProgressPosition shows it.
void TerminalDisplay::UploadBytes(std::uint64_t bytes) {
  if (counting_) bytes_ = static_cast<long long>(bytes);
}

void TerminalDisplay::Draw(bool force) {
  if (!bar_visible_) return;
  const double elapsed = static_cast<double>(clock_.Now() - stage_start_) / kMicrosPerSecond;
  const ProgressFigures f = FiguresOf(minimum_, maximum_, position_, bytes_, elapsed, counting_);

  if (mode_ == OutputMode::kJson) {
    // One event for each change of percentage, plus one for every forced draw, even at the same
    // percentage.
    if (f.percent == last_percent_ && !force) return;
    last_percent_ = f.percent;
    char fields[160];
    std::snprintf(fields, sizeof fields, ",\"time\":%.3f,\"position\":%d,\"maximum\":%d,\"percent\":%d,\"bytes\":%lld,\"rate\":%.1f",
                  Seconds(), position_, maximum_, f.percent, counting_ ? bytes_ : 0LL, f.rate);
    Event("progress", fields);
    return;
  }
  std::string figures = std::to_string(f.percent) + "%";
  if (counting_) {
    figures += "  " + ByteText(static_cast<double>(bytes_)) + "  " + ByteText(f.rate) + "/s  " + DurationText(f.left) + " left";
  }
  if (mode_ == OutputMode::kPlain) {
    // A line for each new ten-percent step: after 20, 27 is skipped and 31 is shown. After a
    // reset, -1 / 10 is 0 in integer division, so 0 to 9 % stay silent unless forced.
    if (f.percent / kPlainStepPercent == last_percent_ / kPlainStepPercent && !force) return;
    // A forced draw gets past the step test, so this keeps a repeated 100 % from being printed
    // twice.
    if (f.percent == last_percent_) return;
    last_percent_ = f.percent;
    Line("progress: " + figures);
    return;
  }
  const auto now = std::chrono::steady_clock::now();
  if (!force && now - last_draw_ < kRedrawEvery) return;
  last_draw_ = now;
  // Between 0 and kBarWidth because the fraction is clamped; a larger value would make the
  // unsigned count of dots below wrap. Half done gives 15 of each.
  const int filled = static_cast<int>(f.fraction * kBarWidth);
  std::string bar(static_cast<std::size_t>(filled), '#');
  bar.append(static_cast<std::size_t>(kBarWidth - filled), '.');
  // The carriage return goes back over the old bar, and the escape sequence clears what a longer
  // earlier text left to the right.
  Emit("\r[" + bar + "] " + figures + "\x1b[K");
  bar_on_screen_ = true;
}

// Both times are in microseconds. A terminal is repainted on every call; the other modes go by
// ten-second steps: 12 s is step 1 and shown, 17 s is still step 1 and skipped, 23 s is step 2.
void TerminalDisplay::WaitElapsed(std::int64_t waited, std::int64_t bound) {
  constexpr std::int64_t kLineEvery = 10 * kMicrosPerSecond;
  const double w = static_cast<double>(waited) / kMicrosPerSecond;
  const double b = static_cast<double>(bound) / kMicrosPerSecond;
  if (mode_ == OutputMode::kTerminal) {
    Emit("\rwaiting " + DurationText(w) + " (at most " + DurationText(b) + ")\x1b[K");
    bar_on_screen_ = true;
    return;
  }
  if (waited / kLineEvery == wait_shown_) return;
  wait_shown_ = waited / kLineEvery;
  if (mode_ == OutputMode::kJson) {
    char fields[96];
    std::snprintf(fields, sizeof fields, ",\"time\":%.3f,\"waited\":%.1f,\"bound\":%.1f", Seconds(), w, b);
    Event("waiting", fields);
    return;
  }
  Line("progress: waiting " + DurationText(w) + " (at most " + DurationText(b) + ")");
}

void TerminalDisplay::Notice(const std::string& text) {
  if (mode_ == OutputMode::kJson) {
    Event("notice", TimeField() + ",\"text\":" + JsonString(text));
    return;
  }
  Line("note: " + text);
}

// Only JSON carries the recovery counts, ROM figures and version; the other modes print the
// message and exit status, after closing any open bar line.
void TerminalDisplay::Result(const char* outcome, int exit_code, const std::string& message, const LoadedRom* rom,
                             const LoadRecovery& recovery, const PackedCount& packed) {
  if (mode_ == OutputMode::kJson) {
    std::string fields = TimeField() + ",\"outcome\":" + JsonString(outcome) + ",\"exit\":" + std::to_string(exit_code) +
                         ",\"message\":" + JsonString(message) +
                         ",\"resent_frames\":" + std::to_string(recovery.resent_frames) +
                         ",\"repaired_sectors\":" + std::to_string(recovery.repaired_sectors) +
                         ",\"whole_erases\":" + std::to_string(recovery.whole_erases);
    if (rom != nullptr) {
      char rom_fields[80];
      // The CRC is a quoted string of eight hex digits, which keeps its leading zeros.
      std::snprintf(rom_fields, sizeof rom_fields, ",\"bytes\":%llu,\"crc32\":\"%08X\"",
                    static_cast<unsigned long long>(rom->Bytes()), rom->Crc32());
      fields += rom_fields;
    }
    // A zero wire count, the default, leaves the packed fields out and keeps the ratio from
    // dividing by zero. 3000 ROM bytes sent as 2000 give 1.500.
    if (packed.wire > 0) {
      char packed_fields[96];
      std::snprintf(packed_fields, sizeof packed_fields, ",\"packed_rom_bytes\":%llu,\"packed_wire_bytes\":%llu,\"packed_ratio\":%.3f",
                    static_cast<unsigned long long>(packed.rom), static_cast<unsigned long long>(packed.wire),
                    static_cast<double>(packed.rom) / static_cast<double>(packed.wire));
      fields += packed_fields;
    }
    fields += ",\"version\":" + JsonString(ZZ_VERSION);
    Event("result", fields);
    return;
  }
  Line("result: " + message + " (exit " + std::to_string(exit_code) + ")");
}

}  // namespace zz::cli
