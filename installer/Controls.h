#pragma once
// The thin control layer the main window's workflow writes to: Win32
// controls in the product (Form2Window_win32.cpp), headless controls in the
// tests. Positions are logical pixels of the 96-DPI layout; the Win32 layer
// scales them. Every call is made on the UI thread.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Secret.h"

namespace installer {

class Control {
 public:
  virtual ~Control() = default;
  virtual void SetVisible(bool visible) = 0;
  virtual bool Visible() const = 0;
  virtual void SetEnabled(bool enabled) = 0;
  virtual bool Enabled() const = 0;
  virtual void SetLeft(int left) = 0;
  virtual int Left() const = 0;
};

class ButtonControl : public Control {
 public:
  virtual void SetCaption(const std::string& caption) = 0;
  virtual std::string Caption() const = 0;
};

// The read-only multi-line text box; lines are ANSI text.
class MemoControl : public Control {
 public:
  virtual void Clear() = 0;
  virtual void AddLine(const std::string& line) = 0;
  // Replaces the whole content.
  virtual void SetLines(const std::vector<std::string>& lines) = 0;
  virtual std::vector<std::string> Lines() const = 0;
};

class AnimationControl : public Control {
 public:
  // Plays the clip from its first frame, looping, until Stop.
  virtual void Play() = 0;
  virtual void Stop() = 0;
  virtual bool Playing() const = 0;
};

// The percentage gauge: progress from 0 to MaxValue.
class GaugeControl : public Control {
 public:
  virtual void SetMaxValue(std::int32_t maxValue) = 0;
  virtual std::int32_t MaxValue() const = 0;
  // Adds to the progress; it never goes beyond MaxValue.
  virtual void AddProgress(std::int32_t amount) = 0;
  virtual std::int32_t Progress() const = 0;
};

class TimerControl {
 public:
  virtual ~TimerControl() = default;
  virtual void SetEnabled(bool enabled) = 0;
  virtual bool Enabled() const = 0;
};

// A single-line edit of ANSI text. Every change of its text, also through
// SetText, raises the owner's change event (in the product EN_CHANGE).
class EditControl : public Control {
 public:
  virtual void SetText(const std::string& text) = 0;
  virtual std::string Text() const = 0;
};

// The password edit, which shows every character as "*". Its text is only
// ever read as a secret.
class PasswordEditControl : public Control {
 public:
  virtual SecretText SecretContent() const = 0;
  // Overwrites the text the control holds, and what it keeps for undoing,
  // then empties it.
  virtual void WipeContent() = 0;
};

// The window itself.
class WindowControl {
 public:
  virtual ~WindowControl() = default;
  virtual void Hide() = 0;
  virtual bool Visible() const = 0;
  // Closes the window, which ends the message loop and the program.
  virtual void Close() = 0;
  // Lets the window handle its pending messages (repaints) and returns.
  virtual void ProcessMessages() = 0;
  // Runs `task` on the UI thread later, in the order posted; may be called
  // from any thread.
  virtual void PostToUiThread(std::function<void()> task) = 0;
};

// The components of the main window, by their designer names.
struct Form2Controls {
  WindowControl& Form;
  MemoControl& Memo1;
  ButtonControl& BitBtnInstall;
  ButtonControl& BitBtnExit;
  Control& PanelAnim;
  GaugeControl& Gauge;
  AnimationControl& AnimateSearchingKey;
  AnimationControl& AnimateCopyFiles;
  TimerControl& TimerClose;
};

// The components of the credentials dialog that its logic uses, by their
// designer names (the labels only show text).
struct PasswordDlgControls {
  PasswordEditControl& EditPassword;
  ButtonControl& OKBtn;
  ButtonControl& CancelBtn;
  EditControl& EditUsername;
  EditControl& EditDomain;
};

}  // namespace installer
