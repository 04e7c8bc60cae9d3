// SPDX-License-Identifier: GPL-2.0-or-later
#include "ui/mx_unit5.h"

#include <QCloseEvent>
#include <QFrame>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPalette>
#include <QProgressBar>
#include <QPushButton>
#include <QTextEdit>
#include <QThread>

#include "ui/form_style.h"
#include "ui/lamp.h"
#include "ui/mx_win.h"
#include "window/port_dialog.h"

namespace zz::ui {
namespace {

using namespace window::form5;

QColor ColourOf(window::Rgb c) { return {c.red, c.green, c.blue}; }

void PlaceAt(QWidget& widget, const window::Box& box) { Place(widget, box.x, box.y, box.width, box.height); }

QFrame* LoweredPanel(QWidget* parent) {
  auto* panel = new QFrame(parent);
  panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  return panel;
}

// A line of detail: centred, one line, cut with an ellipsis where it is
// longer than its place (the whole text is its tooltip).
QLabel* DetailLabel(QWidget* parent, const window::Box& box) {
  auto* label = new QLabel(parent);
  PlaceAt(*label, box);
  label->setFont(FormFont(kDetailFontPixels));
  label->setAlignment(Qt::AlignCenter);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, ColourOf(window::kDetailColour));
  label->setPalette(palette);
  return label;
}

void SetElided(QLabel& label, const std::string& text) {
  const QString full = QString::fromStdString(text);
  label.setText(label.fontMetrics().elidedText(full, Qt::ElideRight, label.width()));
}

}  // namespace

TForm5::TForm5(std::string command_line, LoadSetup setup, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      view_(static_cast<window::MainViewHost&>(*this)),
      Timer1(view_.Timer1),
      command_line_(std::move(command_line)),
      setup_(std::move(setup)),
      posted_(view_, [this](std::function<void()> change) { OnGui(std::move(change)); }),
      session_(std::make_unique<LoadSession>(*setup_.clock, setup_.ports, setup_.images)),
      threads_(session_->GetClock()) {
  setObjectName(QStringLiteral("Form5"));
  setWindowTitle(QString::fromLatin1(kCaption));
  setFont(FormFont(kFontPixels));
  QPalette palette = this->palette();
  palette.setColor(QPalette::WindowText, Qt::black);
  setPalette(palette);
  setFixedSize(kClientWidth, kClientHeight);
  BuildControls();
  CenterOnScreen(*this);

  // An empty RomFileName, no lamp lit (ClearLamps), FirstStart set.
  session_->NewRun(posted_);
  session_->SetRomFile(setup_.rom_file);
}

TForm5::~TForm5() { Button4Click(); }

void TForm5::BuildControls() {
  Panel1 = LoweredPanel(this);
  PlaceAt(*Panel1, kPanel1);

  Label7 = new QLabel(QString::fromLatin1(kPortLabelCaption), Panel1);
  Label7->move(kLabel7X, kLabel7Y);
  Label7->adjustSize();

  GroupBox1 = new QGroupBox(QString::fromLatin1(kGroupCaption), Panel1);
  PlaceAt(*GroupBox1, kGroupBox1);
  GroupBox1->setAutoFillBackground(true);
  QPalette menu = GroupBox1->palette();
  menu.setColor(QPalette::Window, ColourOf(window::kGroupColour));
  GroupBox1->setPalette(menu);

  Panel2 = LoweredPanel(GroupBox1);
  PlaceAt(*Panel2, kPanel2);

  Memo1 = new QTextEdit(Panel2);
  PlaceAt(*Memo1, kMemo1);
  Memo1->setReadOnly(true);
  Memo1->setFocusPolicy(Qt::NoFocus);
  Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  Memo1->setLineWrapMode(QTextEdit::NoWrap);
  QTextOption centred = Memo1->document()->defaultTextOption();
  centred.setAlignment(Qt::AlignHCenter);
  Memo1->document()->setDefaultTextOption(centred);

  // Between the status line and the bar; the hint between the lamps and
  // the buttons.
  DetailLine = DetailLabel(Panel2, kDetailLine);
  DetailLine->setObjectName(QStringLiteral("DetailLine"));

  ProgressBar1 = new QProgressBar(Panel2);
  PlaceAt(*ProgressBar1, kProgressBar1);
  ProgressBar1->setRange(0, 100);
  ProgressBar1->setValue(0);
  ProgressBar1->setTextVisible(false);

  Button1 = new QPushButton(QString::fromLatin1(kStartCaption), Panel1);
  PlaceAt(*Button1, kButton1);
  Button1->setDefault(true);
  Button6 = new QPushButton(QString::fromLatin1(kRestartCaption), Panel1);
  PlaceAt(*Button6, kButton6);
  Button6->setFont(FormFont(kRestartFontPixels));
  FitCaption(*Button6);
  Button6->setEnabled(false);
  Button6->hide();
  Button4 = new QPushButton(QString::fromLatin1(kExitCaption), Panel1);
  PlaceAt(*Button4, kButton4);
  setTabOrder(Button1, Button6);
  setTabOrder(Button6, Button4);

  Panel3 = LoweredPanel(Panel1);
  PlaceAt(*Panel3, kPanel3);
  for (int i = 0; i < kLamps; ++i) {
    const Lamp& place = kLampPlaces[i];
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
  Shape1 = shapes_[0], Shape2 = shapes_[1], Shape3 = shapes_[2];
  Shape4 = shapes_[3], Shape5 = shapes_[4], Shape6 = shapes_[5];
  Label1 = lamp_labels_[0], Label2 = lamp_labels_[1], Label3 = lamp_labels_[2];
  Label4 = lamp_labels_[3], Label5 = lamp_labels_[4], Label6 = lamp_labels_[5];

  HintLine = DetailLabel(Panel1, kHintLine);
  HintLine->setObjectName(QStringLiteral("HintLine"));

  connect(Button1, &QPushButton::clicked, this, &TForm5::Button1Click);
  connect(Button4, &QPushButton::clicked, this, &TForm5::Button4Click);
  connect(Button6, &QPushButton::clicked, this, &TForm5::Button6Click);
}

void TForm5::SetPortDialog(TForm1* port_dialog) { port_dialog_ = port_dialog; }

void TForm5::SetPortLabel(const QString& text) {
  Label7->setText(text);
  Label7->adjustSize();
}

void TForm5::TakeFocus() { view_.Shown(); }

// --- threads -------------------------------------------------------------------

void TForm5::OnGui(std::function<void()> change) {
  if (QThread::currentThread() == thread()) {
    change();
  } else {
    QMetaObject::invokeMethod(this, std::move(change), Qt::QueuedConnection);
  }
}

window::StageThreads::Handle TForm5::StartJob(std::function<void()> job) {
  ++running_jobs_;
  const window::StageThreads::Handle handle = threads_.Run([this, job = std::move(job)] {
    job();
    // Queued behind the job's display changes.
    QMetaObject::invokeMethod(this, [this] { --running_jobs_; }, Qt::QueuedConnection);
  });
  if (handle == 0) {
    --running_jobs_;
    close();  // which presses Exit
  }
  return handle;
}

// --- Start, the hand-over tick, Restart Receiver, Exit ------------------------------

void TForm5::Button1Click() {
  if (exited_ || !view_.PressStart()) return;
  std::uint8_t port_index = 0;
  std::uint32_t link_baud = TForm1::kDefaultLinkBaud;
  int variant = TForm1::kDefaultVariant;
  if (port_dialog_ != nullptr) {
    port_index = port_dialog_->PortIndex();
    link_baud = port_dialog_->LinkBaud();
    variant = port_dialog_->TargetVariant();
  }
  const bool first = session_->FirstStart();
  StartConnectWorker([this, first, port_index, link_baud, variant] {
    session_->SetPortIndex(port_index);
    // From the first start on the wake-up keeps LinkBaud in the session.
    if (first) session_->SetLinkBaud(link_baud);
    session_->SetTargetVariant(variant);
    session_->Start();
  });
}

void TForm5::StartConnectWorker(std::function<void()> stage) {
  if (const window::StageThreads::Handle h = StartJob(std::move(stage)); h != 0) ConnectThread = h;
}

void TForm5::Timer1Due() { Timer1Timer(); }

void TForm5::Timer1Timer() {
  // Each enabling gives one tick.
  if (!view_.Timer1Timer()) return;
  StartUploadStage();
}

void TForm5::StartUploadStage() {
  if (exited_) return;
  if (session_->RomFileName().empty()) SelectRomFile();
  if (const window::StageThreads::Handle h = StartJob([this] { session_->UploadWorker(); }); h != 0) UploadThread = h;
}

void TForm5::SelectRomFile() {
  // The connect stage has ended (it enabled the timer), so the load run's
  // state is the GUI thread's until the worker starts.
  session_->HandOverTick();
  repaint();
}

void TForm5::Button6Click() {
  // The link belongs to a running stage; a restart now would cut into it.
  if (exited_ || StageRunning() || !view_.PressRestart()) return;
  StartJob([this] { session_->RestartReceiver(); });
}

void TForm5::Button4Click() {
  if (!exited_) {
    exited_ = true;
    view_.Exit();
    threads_.StopAndJoin();
    session_->ClosePort();
  }
  if (port_dialog_ != nullptr) port_dialog_->close();
}

void TForm5::FormClose() { Button4->click(); }

void TForm5::closeEvent(QCloseEvent* event) {
  FormClose();
  event->accept();
}

void TForm5::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (shown_once_) return;
  shown_once_ = true;
  view_.Shown();
  // Unattended start: one press of Start once the window is up.
  if (window::PortDialog::StartsUnattended(command_line_)) QMetaObject::invokeMethod(this, [this] { AutoStart(); }, Qt::QueuedConnection);
}

void TForm5::keyPressEvent(QKeyEvent* event) {
  if (!PressDefaultButton(*this, *Button1, *event)) QWidget::keyPressEvent(event);
}

void TForm5::AutoStart() {
  if (auto_start_done_) return;
  auto_start_done_ = true;
  // An operator's press that came first has begun the run already (and
  // disabled Start): no second one.
  if (session_->FirstStart()) Button1->click();
}

// --- drawing what the view says ------------------------------------------------------

void TForm5::DrawStatus(const window::MainViewState& state) {
  Memo1->setPlainText(QString::fromStdString(state.status));
  Memo1->repaint();
}

void TForm5::DrawDetail(const window::MainViewState& state) {
  SetElided(*DetailLine, state.detail);
  DetailLine->setToolTip(QString::fromStdString(state.all_details));
  SetElided(*HintLine, state.hint);
  DetailLine->repaint();
  HintLine->repaint();
}

void TForm5::DrawLamp(int n, bool green) { shapes_[static_cast<std::size_t>(n - 1)]->Paint(green ? kLampOn : kLampOff); }

void TForm5::DrawProgress(const window::MainViewState& state) {
  // An empty range is shown as an empty bar, not as the busy indicator a
  // QProgressBar draws for it.
  const int maximum = state.progress_max > state.progress_min ? state.progress_max : state.progress_min + 1;
  ProgressBar1->setRange(state.progress_min, maximum);
  ProgressBar1->setValue(state.progress_pos);
  ProgressBar1->setVisible(state.progress_visible);
  if (state.progress_visible) {
    ProgressBar1->setEnabled(true);
    ProgressBar1->repaint();
  }
}

void TForm5::DrawButtons(const window::MainViewState& state) {
  Button1->setEnabled(state.start_enabled);
  Button6->setEnabled(state.restart_enabled);
  Button6->setVisible(state.restart_shown);
}

void TForm5::FocusStart() {
  if (Button1->isEnabled()) Button1->setFocus(Qt::OtherFocusReason);
}

void TForm5::ReleaseFocus() {
  if (QWidget* focused = focusWidget(); focused != nullptr) focused->clearFocus();
}

}  // namespace zz::ui
