// SPDX-License-Identifier: GPL-2.0-or-later
// The stages a window drives, on an absent port: what a press of Start
// hands its connect worker (LinkBaud only while the session has not
// started), and the order of Timer1's tick (file chosen, window redrawn,
// then the upload worker), once per enabling and never after Exit.
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "loader/rom_file.h"
#include "tests/common/srec_lines.h"
#include "window/load_stages.h"

namespace zz::window {
namespace {

struct Dialog {
  std::uint8_t PortIndex() const { return port_index; }
  std::uint32_t LinkBaud() const { return link_baud; }
  std::int16_t TargetVariant() const { return variant; }
  std::uint8_t port_index;
  std::uint32_t link_baud;
  std::int16_t variant;
};

class Window final : public MainViewHost, public LoadStagesHost {
 public:
  explicit Window(std::string rom_file) : stages(*this, *this, Setup(clock_, std::move(rom_file))) { stages.Open(); }
  ~Window() override { stages.Exit(); }

  // Runs what the workers posted until no stage is left.
  void RunUntilIdle() {
    while (stages.StageRunning()) {
      std::function<void()> change;
      {
        std::unique_lock<std::mutex> lock(mu_);
        posted_.wait(lock, [this] { return !queue_.empty(); });
        change = std::move(queue_.front());
        queue_.pop_front();
      }
      change();
    }
  }

  std::vector<std::string> redraws;  // what the session had chosen, and whether a worker had started
  int closes = 0;

 private:
  static LoadSetup Setup(Clock& clock, std::string rom_file) {
    LoadSetup setup;
    setup.clock = &clock;
    for (int com = 1; com <= kPortCount; ++com) setup.ports.Set(com, "/nonexistent/zz-port");
    setup.rom_file = std::move(rom_file);
    return setup;
  }

  void DrawStatus(const MainViewState&) override {}
  void DrawDetail(const MainViewState&) override {}
  void DrawLamp(int, bool) override {}
  void DrawProgress(const MainViewState&) override {}
  void DrawButtons(const MainViewState&) override {}
  void FocusStart() override {}
  void ReleaseFocus() override {}
  void Timer1Due() override {}

  void PostToWindow(std::function<void()> change) override {
    if (std::this_thread::get_id() == window_thread_) {
      change();
      return;
    }
    std::lock_guard<std::mutex> lock(mu_);
    queue_.push_back(std::move(change));
    posted_.notify_one();
  }
  void RedrawNow() override {
    redraws.push_back(stages.Session().RomFileName() + (stages.UploadThread == 0 ? " before upload" : " after"));
  }
  void CloseWindow() override { ++closes; }

  VirtualClock clock_;
  const std::thread::id window_thread_ = std::this_thread::get_id();
  std::mutex mu_;
  std::condition_variable posted_;
  std::deque<std::function<void()>> queue_;

 public:
  LoadStages stages;
};

TEST(LoadStages, StartTakesTheDialogsSettingsAndLinkBaudOnlyUntilTheSessionHasStarted) {
  Window w("mx.rom");
  LoadSession& session = w.stages.Session();
  using testing::SRecord;
  session.SetRom(LoadedRom::FromText("mx.rom", SRecord('0', 0, {'m', 'x'}) + "\n" +
                                                    SRecord('3', 0xC08000, {1, 2, 3, 4}) + "\n" + SRecord('7', 0, {})));
  session.SetFlashMapCheck(false);

  // The port and the variant are the dialog's at every press; the line's
  // rate stays what the first press gave.
  struct Press {
    Dialog dialog;
    const char* port;
    std::uint32_t link_baud;
  };
  const Press presses[] = {{{3, 19200, 10}, "COM4", 19200}, {{5, 38400, 9}, "COM6", 19200}};
  StageThreads::Handle handle = 0;
  for (const Press& press : presses) {
    SCOPED_TRACE(press.port);
    // An absent port leaves Start disabled; enabled as after a refused ROM.
    w.stages.View().SetStartEnabled(true);
    w.stages.PressStart(&press.dialog);
    w.RunUntilIdle();
    EXPECT_EQ(w.stages.ConnectThread, ++handle);
    EXPECT_EQ(session.PortName(), press.port);
    EXPECT_EQ(session.LinkBaud(), press.link_baud);
    EXPECT_EQ(session.TargetVariant(), press.dialog.variant);
    EXPECT_FALSE(session.FirstStart());
    EXPECT_EQ(session.Outcome(), LoadOutcome::kPortNotOpened);
  }
  // Start disabled: the press starts nothing.
  w.stages.PressStart(&presses[0].dialog);
  EXPECT_EQ(w.stages.ConnectThread, handle);
  EXPECT_FALSE(w.stages.StageRunning());
  EXPECT_EQ(w.closes, 0);
}

TEST(LoadStages, TheTickChoosesTheFileAndRedrawsBeforeTheUploadWorkerOncePerEnabling) {
  Window w("/nonexistent/zz-rom/mx.rom");
  w.stages.Timer1Timer();  // not enabled: no tick
  EXPECT_TRUE(w.redraws.empty());
  EXPECT_EQ(w.stages.UploadThread, 0u);

  w.stages.View().Timer1.SetEnabled(true);
  w.stages.Timer1Timer();
  w.stages.Timer1Timer();  // the same enabling: no second tick
  w.RunUntilIdle();
  EXPECT_EQ(w.redraws, std::vector<std::string>{"/nonexistent/zz-rom/mx.rom before upload"});
  EXPECT_EQ(w.stages.UploadThread, 1u);
  // The file cannot be read: nothing was erased or loaded.
  EXPECT_NE(w.stages.Session().Outcome(), LoadOutcome::kCompleted);
  EXPECT_FALSE(w.stages.Session().Lamps().FlashErased);

  // After Exit no press and no tick starts a stage.
  EXPECT_TRUE(w.stages.Exit());
  EXPECT_FALSE(w.stages.Exit());
  const Dialog dialog{0, 9600, 9};
  w.stages.PressStart(&dialog);
  w.stages.View().Timer1.SetEnabled(true);
  w.stages.Timer1Timer();
  w.stages.PressRestart();
  EXPECT_EQ(w.stages.ConnectThread, 0u);
  EXPECT_EQ(w.stages.UploadThread, 1u);
  EXPECT_FALSE(w.stages.StageRunning());
}

}  // namespace
}  // namespace zz::window
