// SPDX-License-Identifier: GPL-2.0-or-later
#include "ui/mx_unit5.h"

#include <QCloseEvent>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QPalette>
#include <QProgressBar>
#include <QPushButton>
#include <QTextEdit>
#include <QThread>
#include <QTimer>
#include <cstdio>

#include "ui/form_style.h"
#include "ui/lamp.h"
#include "ui/mx_win.h"

namespace zz::ui {
namespace {

constexpr int kFontPixels = 13;
constexpr int kRestartFontPixels = 12;
constexpr int kLampLabelGap = 24;
const QColor kMenuColour{240, 240, 240};

struct LampPlace {
  int x;
  int y;
  const char* caption;
  const char* hint;
};
// Shape1 to Shape6 with Label1 to Label6.
constexpr LampPlace kLampPlaces[TForm5::kLamps] = {
    {16, 16, "Connection Established", "Indicating whether or not the connection to target is established"},
    {16, 48, "RERIZU Running", nullptr},
    {200, 16, "ROM File Selected", nullptr},
    {200, 48, "Flash Memory Erased", nullptr},
    {368, 16, "Up Load in Progress", nullptr},
    {368, 48, "Up Load Completed", nullptr},
};

// The flag each lamp shows, in lamp order.
std::array<bool, TForm5::kLamps> LampStates(const LampFlags& f) {
  return {f.ConnectionEstablished, f.DaemonRunning, f.RomFileSelected,
          f.FlashErased,           f.UploadInProgress, f.UploadCompleted};
}

QFrame* LoweredPanel(QWidget* parent) {
  auto* panel = new QFrame(parent);
  panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  return panel;
}

}  // namespace

TForm5::TForm5(std::string command_line, LoadSetup setup, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      command_line_(std::move(command_line)),
      setup_(std::move(setup)),
      session_(std::make_unique<LoadSession>(*setup_.clock, setup_.ports, setup_.images)),
      threads_(session_->GetClock()) {
  setObjectName(QStringLiteral("Form5"));
  setWindowTitle(QStringLiteral("ZO_Zuze 1.4 (July-8-02)"));
  setFont(FormFont(kFontPixels));
  QPalette palette = this->palette();
  palette.setColor(QPalette::WindowText, Qt::black);
  setPalette(palette);
  setFixedSize(kClientWidth, kClientHeight);
  BuildControls();
  CenterOnScreen(*this);

  // An empty RomFileName, no lamp lit (ClearLamps), FirstStart set.
  session_->NewRun(static_cast<LoadDisplay&>(*this));
  session_->SetRomFile(setup_.rom_file);
}

TForm5::~TForm5() { Button4Click(); }

void TForm5::BuildControls() {
  Panel1 = LoweredPanel(this);
  Place(*Panel1, 0, 0, kClientWidth, 337);

  Label7 = new QLabel(QStringLiteral("COM 1"), Panel1);
  Label7->move(272, 8);
  Label7->adjustSize();

  GroupBox1 = new QGroupBox(QStringLiteral("Status "), Panel1);
  Place(*GroupBox1, 16, 24, 545, 137);
  GroupBox1->setAutoFillBackground(true);
  QPalette menu = GroupBox1->palette();
  menu.setColor(QPalette::Window, kMenuColour);
  GroupBox1->setPalette(menu);

  Panel2 = LoweredPanel(GroupBox1);
  Place(*Panel2, 8, 16, 529, 113);

  Memo1 = new QTextEdit(Panel2);
  Place(*Memo1, 8, 16, 513, 33);
  Memo1->setReadOnly(true);
  Memo1->setFocusPolicy(Qt::NoFocus);
  Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  Memo1->setLineWrapMode(QTextEdit::NoWrap);
  QTextOption centred = Memo1->document()->defaultTextOption();
  centred.setAlignment(Qt::AlignHCenter);
  Memo1->document()->setDefaultTextOption(centred);

  ProgressBar1 = new QProgressBar(Panel2);
  Place(*ProgressBar1, 8, 72, 513, 33);
  ProgressBar1->setRange(0, 100);
  ProgressBar1->setValue(0);
  ProgressBar1->setTextVisible(false);

  Button1 = new QPushButton(QStringLiteral("Start"), Panel1);
  Place(*Button1, 16, 280, 89, 33);
  Button6 = new QPushButton(QStringLiteral("Restart Receiver"), Panel1);
  Place(*Button6, 384, 280, 89, 33);
  Button6->setFont(FormFont(kRestartFontPixels));
  Button6->setEnabled(false);
  Button6->hide();
  Button4 = new QPushButton(QStringLiteral("Exit"), Panel1);
  Place(*Button4, 480, 280, 81, 33);
  setTabOrder(Button1, Button6);
  setTabOrder(Button6, Button4);

  Panel3 = LoweredPanel(Panel1);
  Place(*Panel3, 16, 168, 545, 89);
  for (int i = 0; i < kLamps; ++i) {
    const LampPlace& place = kLampPlaces[i];
    auto* shape = new TShape(Panel3);
    shape->setObjectName(QStringLiteral("Shape%1").arg(i + 1));
    shape->move(place.x, place.y);
    auto* label = new QLabel(QString::fromLatin1(place.caption), Panel3);
    label->setObjectName(QStringLiteral("Label%1").arg(i + 1));
    label->move(place.x + kLampLabelGap, place.y);
    label->adjustSize();
    if (place.hint != nullptr) label->setToolTip(QString::fromLatin1(place.hint));
    shapes_[static_cast<std::size_t>(i)] = shape;
    lamp_labels_[static_cast<std::size_t>(i)] = label;
  }

  // The hand-over wait runs on the load run's clock; Timer1 carries the tick
  // that follows it to the GUI thread.
  Timer1 = new QTimer(this);
  Timer1->setSingleShot(true);
  Timer1->setInterval(0);

  connect(Button1, &QPushButton::clicked, this, &TForm5::Button1Click);
  connect(Button4, &QPushButton::clicked, this, &TForm5::Button4Click);
  connect(Button6, &QPushButton::clicked, this, &TForm5::Button6Click);
  connect(Timer1, &QTimer::timeout, this, &TForm5::Timer1Timer);
}

void TForm5::SetPortDialog(TForm1* port_dialog) { port_dialog_ = port_dialog; }

void TForm5::SetPortLabel(const QString& text) {
  Label7->setText(text);
  Label7->adjustSize();
}

// --- threads -------------------------------------------------------------------

void TForm5::OnGui(std::function<void()> change) {
  if (QThread::currentThread() == thread()) {
    change();
  } else {
    QMetaObject::invokeMethod(this, std::move(change), Qt::QueuedConnection);
  }
}

bool TForm5::StartJob(std::function<void()> job) {
  ++running_jobs_;
  const bool started = threads_.Run([this, job = std::move(job)] {
    job();
    // Queued behind the job's display changes.
    QMetaObject::invokeMethod(this, [this] { --running_jobs_; }, Qt::QueuedConnection);
  });
  if (!started) {
    --running_jobs_;
    close();  // which presses Exit
  }
  return started;
}

// --- Start, the hand-over tick, Restart Receiver, Exit ------------------------------

void TForm5::Button1Click() {
  if (exited_ || !Button1->isEnabled()) return;
  // Disabled here already, so a second click cannot queue a second run; the
  // stage disables it too as it begins.
  Button1->setEnabled(false);
  std::uint8_t port_index = 0;
  std::uint32_t link_baud = TForm1::kDefaultLinkBaud;
  int variant = TForm1::kDefaultVariant;
  if (port_dialog_ != nullptr) {
    port_index = port_dialog_->PortIndex();
    link_baud = port_dialog_->LinkBaud();
    variant = port_dialog_->TargetVariant();
  }
  const bool first = session_->FirstStart();
  StartJob([this, first, port_index, link_baud, variant] {
    session_->SetPortIndex(port_index);
    // From the first start on the wake-up keeps LinkBaud in the session.
    if (first) session_->SetLinkBaud(link_baud);
    session_->SetTargetVariant(variant);
    session_->Start();
  });
}

void TForm5::Timer1Timer() {
  Timer1->stop();  // each enabling gives one tick
  StartUploadStage();
}

void TForm5::StartUploadStage() {
  if (exited_) return;
  if (session_->RomFileName().empty()) {
    // SelectRomFile: the connect stage has ended (it started the timer), so
    // the load run's state is the GUI thread's until the worker starts.
    session_->HandOverTick();
    repaint();
  }
  StartJob([this] { session_->UploadWorker(); });
}

void TForm5::Button6Click() {
  // The link belongs to a running stage; a restart now would cut into it.
  if (exited_ || StageRunning()) return;
  StartJob([this] { session_->RestartReceiver(); });
}

void TForm5::Button4Click() {
  if (!exited_) {
    exited_ = true;
    Timer1->stop();
    threads_.StopAndJoin();
    session_->ClosePort();
  }
  if (port_dialog_ != nullptr) port_dialog_->close();
}

void TForm5::closeEvent(QCloseEvent* event) {
  Button4->click();
  event->accept();
}

void TForm5::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (shown_once_) return;
  shown_once_ = true;
  // Unattended start: one press of Start once the window is up.
  if (!command_line_.empty()) QMetaObject::invokeMethod(this, [this] { AutoStart(); }, Qt::QueuedConnection);
}

void TForm5::AutoStart() {
  if (auto_start_done_) return;
  auto_start_done_ = true;
  // An operator's press that came first has begun the run already (and
  // disabled Start): no second one.
  if (session_->FirstStart()) Button1->click();
}

// --- LoadDisplay ------------------------------------------------------------------

void TForm5::ShowStatus(const std::string& text) {
  OnGui([this, text] {
    Memo1->setPlainText(QString::fromStdString(text));
    Memo1->repaint();
  });
}

void TForm5::PaintLamps(const LampFlags& lamps) {
  OnGui([this, states = LampStates(lamps)] {
    for (std::size_t i = 0; i < states.size(); ++i) shapes_[i]->Paint(states[i] ? kLampOn : kLampOff);
  });
}

void TForm5::PaintUploadLamp(bool green) {
  OnGui([this, green] { shapes_[4]->Paint(green ? kLampOn : kLampOff); });
}

void TForm5::ShowProgressBar(bool visible) {
  OnGui([this, visible] {
    ProgressBar1->setVisible(visible);
    if (visible) {
      ProgressBar1->setEnabled(true);
      ProgressBar1->repaint();
    }
  });
}

void TForm5::SetProgressRange(int minimum, int maximum) {
  OnGui([this, minimum, maximum] {
    // An empty range is shown as an empty bar, not as the busy indicator a
    // QProgressBar draws for it.
    ProgressBar1->setRange(minimum, maximum > minimum ? maximum : minimum + 1);
    ProgressBar1->repaint();
  });
}

void TForm5::SetProgressPosition(int position) {
  OnGui([this, position] {
    ProgressBar1->setValue(position);
    ProgressBar1->repaint();
  });
}

void TForm5::SetStartEnabled(bool enabled) {
  OnGui([this, enabled] { Button1->setEnabled(enabled && !exited_); });
}

void TForm5::EnableRestart() {
  OnGui([this] {
    Button6->setEnabled(true);
    Button6->show();
  });
}

void TForm5::HandOverDue() {
  OnGui([this] {
    if (!exited_) Timer1->start();
  });
}

void TForm5::Notice(const std::string& text) {
  std::fprintf(stderr, "zozuze: %s\n", text.c_str());
  OnGui([this, text] { Memo1->setToolTip(QString::fromStdString(text)); });
}

}  // namespace zz::ui
