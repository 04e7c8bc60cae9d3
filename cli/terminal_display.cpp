#include "cli/terminal_display.h"

#include <algorithm>
#include <cmath>

#include "cli/json_text.h"

namespace zz::cli {
namespace {

constexpr int kBarWidth = 30;
constexpr auto kRedrawEvery = std::chrono::milliseconds(100);
constexpr int kPlainStepPercent = 10;

struct LampName {
  bool LampFlags::*flag;
  const char* name;
};
constexpr LampName kLampNames[] = {
    {&LampFlags::ConnectionEstablished, "connected"}, {&LampFlags::DaemonRunning, "monitor"},
    {&LampFlags::RomFileSelected, "rom"},             {&LampFlags::FlashErased, "erased"},
    {&LampFlags::UploadInProgress, "uploading"},      {&LampFlags::UploadCompleted, "completed"},
};

std::string Bytes(double n) {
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

std::string Duration(double s) {
  if (!std::isfinite(s) || s < 0) return "--:--";
  const long t = std::lround(s);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%ld:%02ld", t / 60, t % 60);
  return buf;
}

}  // namespace

TerminalDisplay::TerminalDisplay(std::FILE* out, OutputMode mode, const Clock& clock)
    : out_(out), mode_(mode), clock_(clock) {}

double TerminalDisplay::Seconds() const { return static_cast<double>(clock_.Now()) / kMicrosPerSecond; }

void TerminalDisplay::EndBarLine() {
  if (bar_on_screen_) {
    std::fputc('\n', out_);
    bar_on_screen_ = false;
  }
}

void TerminalDisplay::Line(const std::string& text) {
  EndBarLine();
  std::fprintf(out_, "%s\n", text.c_str());
  std::fflush(out_);
}

void TerminalDisplay::StageBegins(LoadStage stage) {
  // The upload's figures count from its beginning on.
  counting_ = stage == LoadStage::kUpload;
  if (counting_) {
    bytes_ = 0;
    stage_start_ = clock_.Now();
  }
}

void TerminalDisplay::ShowStatus(const std::string& text) {
  if (mode_ == OutputMode::kJson) {
    std::fprintf(out_, "{\"event\":\"status\",\"time\":%.3f,\"text\":%s}\n", Seconds(), JsonString(text).c_str());
    std::fflush(out_);
    return;
  }
  Line("status: " + text);
}

void TerminalDisplay::PaintLamps(const LampFlags& lamps) {
  if (lamps_known_ && lamps == lamps_) return;
  lamps_ = lamps;
  lamps_known_ = true;
  if (mode_ == OutputMode::kJson) {
    std::string obj = "{\"event\":\"lamps\",\"time\":" + std::to_string(Seconds());
    for (const auto& l : kLampNames) obj += std::string(",\"") + l.name + "\":" + (lamps.*l.flag ? "true" : "false");
    std::fprintf(out_, "%s}\n", obj.c_str());
    std::fflush(out_);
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
  last_percent_ = -1;
}

void TerminalDisplay::SetProgressPosition(int position) {
  position_ = position;
  Draw(position >= maximum_);
}

void TerminalDisplay::OnPortEvent(const PortEvent& e) {
  if (counting_ && e.kind == PortEvent::Kind::kWrite) bytes_ += static_cast<long long>(e.bytes.size());
}

void TerminalDisplay::Draw(bool force) {
  if (!bar_visible_) return;
  const int span = maximum_ - minimum_;
  const double fraction = span > 0 ? std::clamp(static_cast<double>(position_ - minimum_) / span, 0.0, 1.0) : 1.0;
  const int percent = static_cast<int>(fraction * 100);
  const double elapsed = static_cast<double>(clock_.Now() - stage_start_) / kMicrosPerSecond;
  const double rate = counting_ && elapsed > 0 ? static_cast<double>(bytes_) / elapsed : 0;
  const double left = fraction > 0 ? elapsed * (1 - fraction) / fraction : NAN;

  if (mode_ == OutputMode::kJson) {
    if (percent == last_percent_ && !force) return;
    last_percent_ = percent;
    std::fprintf(out_,
                 "{\"event\":\"progress\",\"time\":%.3f,\"position\":%d,\"maximum\":%d,\"percent\":%d,"
                 "\"bytes\":%lld,\"rate\":%.1f}\n",
                 Seconds(), position_, maximum_, percent, counting_ ? bytes_ : 0LL, rate);
    std::fflush(out_);
    return;
  }
  std::string figures = std::to_string(percent) + "%";
  if (counting_) figures += "  " + Bytes(static_cast<double>(bytes_)) + "  " + Bytes(rate) + "/s  " + Duration(left) + " left";
  if (mode_ == OutputMode::kPlain) {
    if (percent / kPlainStepPercent == last_percent_ / kPlainStepPercent && !force) return;
    if (percent == last_percent_) return;
    last_percent_ = percent;
    Line("progress: " + figures);
    return;
  }
  const auto now = std::chrono::steady_clock::now();
  if (!force && now - last_draw_ < kRedrawEvery) return;
  last_draw_ = now;
  const int filled = static_cast<int>(fraction * kBarWidth);
  std::string bar(static_cast<std::size_t>(filled), '#');
  bar.append(static_cast<std::size_t>(kBarWidth - filled), '.');
  std::fprintf(out_, "\r[%s] %s\x1b[K", bar.c_str(), figures.c_str());
  std::fflush(out_);
  bar_on_screen_ = true;
}

void TerminalDisplay::Notice(const std::string& text) {
  if (mode_ == OutputMode::kJson) {
    std::fprintf(out_, "{\"event\":\"notice\",\"time\":%.3f,\"text\":%s}\n", Seconds(), JsonString(text).c_str());
    std::fflush(out_);
    return;
  }
  Line("note: " + text);
}

void TerminalDisplay::Result(const char* outcome, int exit_code, const std::string& message, const LoadedRom* rom) {
  if (mode_ == OutputMode::kJson) {
    std::string rom_fields;
    if (rom != nullptr) {
      char fields[80];
      std::snprintf(fields, sizeof fields, ",\"bytes\":%llu,\"crc32\":\"%08X\"",
                    static_cast<unsigned long long>(rom->Bytes()), rom->Crc32());
      rom_fields = fields;
    }
    std::fprintf(out_, "{\"event\":\"result\",\"time\":%.3f,\"outcome\":%s,\"exit\":%d,\"message\":%s%s}\n",
                 Seconds(), JsonString(outcome).c_str(), exit_code, JsonString(message).c_str(), rom_fields.c_str());
    std::fflush(out_);
    return;
  }
  Line("result: " + message + " (exit " + std::to_string(exit_code) + ")");
}

}  // namespace zz::cli
