// SPDX-License-Identifier: GPL-2.0-or-later
// The forms as laid out, without a toolkit: captions, client sizes, font
// heights, every control's place and text, the lamps with their labels.
// Places are in pixels at 96 dots per inch, relative to the control's
// parent as named; a front end scales them for its screen.
#pragma once

namespace zz::window {

struct Box {
  int x;
  int y;
  int width;
  int height;
};

// The font of every form; a front end takes the closest sans face where it
// is missing.
inline constexpr char kFormFontFamily[] = "MS Sans Serif";

// The lamp colours: a set flag paints green, a clear one white.
struct Rgb {
  int red;
  int green;
  int blue;
};
inline constexpr Rgb kLampOn{0, 128, 0};
inline constexpr Rgb kLampOff{255, 255, 255};
inline constexpr Rgb kDetailColour{128, 0, 0};
inline constexpr Rgb kGroupColour{240, 240, 240};  // the menu colour of the status group

// The port dialog, Form1.
namespace form1 {
inline constexpr char kCaption[] = "ZO_Zuze 1.4";
inline constexpr int kClientWidth = 225;
inline constexpr int kClientHeight = 273;
inline constexpr int kFontPixels = 11;
inline constexpr char kGroupCaption[] = "COM Port Select";
inline constexpr Box kGroupBox1{8, 16, 209, 193};
inline constexpr char kOkCaption[] = "OK";
inline constexpr Box kButton1{80, 224, 73, 33};
// The port buttons on GroupBox1: three columns of up to seven.
inline constexpr int kColumnX[] = {8, 72, 136};
inline constexpr int kRowY[] = {16, 40, 64, 88, 112, 136, 160};
inline constexpr int kPortsPerColumn = 7;
inline constexpr int kRadioWidth = 60;  // within the 64-pixel column pitch
inline constexpr int kRadioHeight = 17;
// The place of port `port`'s button (1 to 20) on GroupBox1.
constexpr Box RadioButtonBox(int port) {
  const int slot = port - 1;
  return {kColumnX[slot / kPortsPerColumn], kRowY[slot % kPortsPerColumn], kRadioWidth, kRadioHeight};
}
}  // namespace form1

// The main window, Form5.
namespace form5 {
inline constexpr char kCaption[] = "ZO_Zuze 1.4 (July-8-02)";
inline constexpr int kClientWidth = 573;
inline constexpr int kClientHeight = 340;
inline constexpr int kFontPixels = 13;
inline constexpr int kRestartFontPixels = 12;
inline constexpr int kDetailFontPixels = 12;

// On the window.
inline constexpr Box kPanel1{0, 0, 573, 337};
// On Panel1.
inline constexpr char kPortLabelCaption[] = "COM 1";  // Label7
inline constexpr int kLabel7X = 272;
inline constexpr int kLabel7Y = 8;
inline constexpr char kGroupCaption[] = "Status ";
inline constexpr Box kGroupBox1{16, 24, 545, 137};
inline constexpr Box kPanel3{16, 168, 545, 89};
inline constexpr Box kHintLine{16, 259, 545, 19};  // what the operator does next
inline constexpr char kStartCaption[] = "Start";
inline constexpr Box kButton1{16, 280, 89, 33};
inline constexpr char kRestartCaption[] = "Restart Receiver";
inline constexpr Box kButton6{384, 280, 89, 33};
inline constexpr char kExitCaption[] = "Exit";
inline constexpr Box kButton4{480, 280, 81, 33};
// On GroupBox1.
inline constexpr Box kPanel2{8, 16, 529, 113};
// On Panel2.
inline constexpr Box kMemo1{8, 16, 513, 33};       // the status line
inline constexpr Box kDetailLine{8, 51, 513, 19};  // the fault behind it
inline constexpr Box kProgressBar1{8, 72, 513, 33};

// The lamps on Panel3: Shape1 to Shape6, each a circle with its label
// Label1 to Label6 to its right at the same height.
inline constexpr int kLampDiameter = 17;
inline constexpr int kLampLabelGap = 24;
struct Lamp {
  int x;
  int y;
  const char* caption;
  const char* hint;  // shown on hover, or none
};
inline constexpr Lamp kLampPlaces[] = {
    {16, 16, "Connection Established", "Indicating whether or not the connection to target is established"},
    {16, 48, "RERIZU Running", nullptr},
    {200, 16, "ROM File Selected", nullptr},
    {200, 48, "Flash Memory Erased", nullptr},
    {368, 16, "Up Load in Progress", nullptr},
    {368, 48, "Up Load Completed", nullptr},
};
}  // namespace form5

}  // namespace zz::window
