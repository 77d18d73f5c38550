// The dialog that shows how far a long piece of work has come, with its "Cancel" button, and
// the same progress on the program's taskbar button.
#pragma once

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "toolkit/Toolkit.h"
#include "toolkit/WorkRunner.h"

struct ITaskbarList3;

namespace toolkit::win32 {

// The progress on the program's taskbar button, cleared when it goes. Does nothing where the
// system offers no taskbar list.
class TaskbarProgress {
 public:
  explicit TaskbarProgress(HWND window);
  ~TaskbarProgress();
  TaskbarProgress(const TaskbarProgress&) = delete;
  TaskbarProgress& operator=(const TaskbarProgress&) = delete;

  void Update(std::int64_t done, std::int64_t total);

 private:
  HWND window_;
  ITaskbarList3* list_ = nullptr;
  bool comStarted_ = false;
};

// The face and pixel height (at 96 pixels per inch) the dialog's texts are drawn in.
struct DialogFont {
  std::string name;
  int pixelHeight = 0;
};

class Win32ProgressDialog final : public ProgressDialog {
 public:
  // A popup owned by `owner` (which takes no input meanwhile), shown at once: titled `title`,
  // saying `caption`, in `font`, laid out at `scale` (the owner's pixels per inch over 96)
  // and again whenever the system moves it to a screen of another density. It sits just
  // below the owner's title bar, centred across it; with a null owner it is a window of its
  // own (the program's icon, a taskbar button, the activation), centred on the screen.
  // Cancel, Esc and the close box call
  // `onCancel` and disable Cancel; the dialog stays until destroyed.
  Win32ProgressDialog(HWND owner, const Text& title, const Text& caption, DialogFont font,
                      double scale, std::function<void()> onCancel);
  ~Win32ProgressDialog() override;
  Win32ProgressDialog(const Win32ProgressDialog&) = delete;
  Win32ProgressDialog& operator=(const Win32ProgressDialog&) = delete;

  void Update(std::int64_t done, std::int64_t total, std::int64_t restored,
              std::chrono::duration<double> elapsed) override;
  void SetCaption(const Text& caption) override;
  HWND Window() const { return window_; }
  // Whether `window` is a progress dialog: the message loop hands it its keys (Esc, Enter).
  static bool IsOne(HWND window);

 private:
  static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM w, LPARAM l);
  LRESULT Handle(UINT message, WPARAM w, LPARAM l);
  // Sizes the window and places every control at `scale`; returns the client size.
  // The client area is at least `leastWidth` wide (the width it had before a new caption).
  SIZE Layout(double scale, int leastWidth = 0);

  HWND window_ = nullptr;
  HWND caption_ = nullptr;
  HWND bar_ = nullptr;
  HWND details_ = nullptr;
  HWND timeLeft_ = nullptr;
  HWND cancel_ = nullptr;
  DialogFont fontDescription_;
  double scale_ = 1.0;  // the last Layout()'s
  HFONT font_ = nullptr;
  std::function<void()> onCancel_;
  std::unique_ptr<TaskbarProgress> taskbar_;
};

}  // namespace toolkit::win32
