// SPDX-License-Identifier: GPL-2.0-or-later
// Helpers for the window tests: simulated boards behind COM names, S-record
// texts for a monitor image and a ROM file, the status lines the window
// showed, and the lamps as a string ("GGWWWW": green or white, Shape1 to 6).
#pragma once

#include <gtest/gtest.h>

#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tests/common/srec_lines.h"
#include "sim/board.h"
#include "sim/sim_backend.h"
#include "ui/form_style.h"
#include "ui/lamp.h"
#include "ui/mx_unit5.h"

namespace zz::ui::testing {

namespace fs = std::filesystem;

using zz::testing::SRecord;

// `records` S3 records of 32 bytes from `base`, then the S7 end record.
inline std::string S3Text(std::uint32_t base, int records, const char* eol) {
  std::string text;
  for (int r = 0; r < records; ++r) {
    std::vector<std::uint8_t> data(32);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(r * 7 + static_cast<int>(i));
    text += SRecord('3', base + static_cast<std::uint32_t>(r * 32), data) + eol;
  }
  return text + SRecord('7', base, {}) + eol;
}

// A monitor image A for the variant-9 board (the board runs its monitor
// model once the code at 0x800 is called).
inline std::string MonitorImageA() { return S3Text(0x800, 8, ""); }

// A scratch folder with a ROM file for the variant-9 flash.
class RomFolder {
 public:
  static constexpr int kRecords = 40;
  RomFolder() {
    fs::create_directories(dir_);
    std::ofstream(RomFile()) << SRecord('0', 0, {'m', 'x'}) << "\n" << S3Text(0xC08000, kRecords, "\n");
  }
  ~RomFolder() { fs::remove_all(dir_); }
  std::string RomFile() const { return (dir_ / "mx.rom").string(); }
  // Lines of the ROM file: S0, the data records, S7.
  static constexpr int kLines = kRecords + 2;

 private:
  fs::path dir_ = fs::temp_directory_path() / ("zz_ui_" + std::to_string(::getpid()) + "_" + std::to_string(Next()));
  static int Next() {
    static int n = 0;
    return n++;
  }
};

// A simulated board reachable as a port name of its own.
class BoardOnPort {
 public:
  explicit BoardOnPort(sim::BoardOptions options = {})
      : board_(std::make_shared<sim::Board>(options, 0)), name_("sim:ui-" + std::to_string(Next())) {
    sim::RegisterSimBackend();
    sim::AttachBoard(name_, board_, 0);
  }
  ~BoardOnPort() { sim::DetachBoard(name_); }
  BoardOnPort(const BoardOnPort&) = delete;
  BoardOnPort& operator=(const BoardOnPort&) = delete;

  const std::string& Name() const { return name_; }
  sim::Board& Board() { return *board_; }
  // The board brought to the clock's time: it is passive and takes what the
  // host sent only when driven, so a frame sent last is seen only then.
  sim::Board& BoardAt(const Clock& clock) {
    std::lock_guard<std::mutex> lock(board_->Mutex());
    board_->AdvanceTo(sim::FromMicros(clock.Now()));
    return *board_;
  }

 private:
  static int Next() {
    static int n = 0;
    return n++;
  }
  std::shared_ptr<sim::Board> board_;
  std::string name_;
};

// Setup for a window whose COM1 reaches `target`.
inline LoadSetup SetupFor(Clock& clock, const std::string& target, std::string image_a, std::string rom_file) {
  LoadSetup setup;
  setup.clock = &clock;
  setup.ports.Set(1, target);
  setup.ports.Set(2, target);
  setup.images = [image_a = std::move(image_a)](char letter) -> std::optional<std::string_view> {
    if (letter != 'A' || image_a.empty()) return std::nullopt;
    return std::string_view(image_a);
  };
  setup.rom_file = std::move(rom_file);
  return setup;
}

// Every text the status line shows, in order.
class StatusLog {
 public:
  explicit StatusLog(TForm5& form) {
    QObject::connect(form.Memo1, &QTextEdit::textChanged, form.Memo1,
                     [this, memo = form.Memo1] { texts.push_back(memo->toPlainText().toStdString()); });
  }
  std::vector<std::string> texts;
  std::vector<std::string> Since(std::size_t from) const {
    return {texts.begin() + static_cast<std::ptrdiff_t>(std::min(from, texts.size())), texts.end()};
  }
};

// The widgets the Tab key reaches, in the order it reaches them.
inline std::vector<QWidget*> TabOrder(QWidget& window) {
  std::vector<QWidget*> order;
  for (QWidget* w = window.nextInFocusChain(); w != &window; w = w->nextInFocusChain()) {
    if ((w->focusPolicy() & Qt::TabFocus) != 0) order.push_back(w);
  }
  return order;
}

inline std::string Lamps(const TForm5& form) {
  std::string s;
  for (int n = 1; n <= TForm5::kLamps; ++n) {
    const QColor c = form.Shape(n)->Brush();
    s += c == kLampOn ? 'G' : c == kLampOff ? 'W' : '?';
  }
  return s;
}

// On the virtual clock the test gives the hand-over tick itself
// (Timer1Timer), to look at the window between the stages.
inline void HoldHandOverTimer(TForm5& form) { form.Timer1.Hold(true); }

// Waits (serving the GUI) until the window's stages have ended and their
// display changes are shown.
inline bool WaitIdle(TForm5& form, int ms = 20000) {
  return QTest::qWaitFor([&] { return !form.StageRunning(); }, ms);
}

// Start pressed, then the connect stage waited for.
inline void PressStartAndWait(TForm5& form) {
  QTest::mouseClick(form.Button1, Qt::LeftButton);
  ASSERT_TRUE(WaitIdle(form));
}

// The hand-over tick (a 1000 ms single-shot timer, held), then the upload
// stage waited for.
inline void TickAndWait(TForm5& form) {
  ASSERT_TRUE(form.Timer1.Enabled());
  form.Timer1Timer();
  EXPECT_FALSE(form.Timer1.Enabled());
  ASSERT_TRUE(WaitIdle(form));
}

}  // namespace zz::ui::testing
