// The dialog that shows how far a long piece of work has come, with its "Cancel" button, and
// the same progress on the program's taskbar button.
#pragma once

#include <windows.h>

#include <chrono>
#include <cstdint>

#include "toolkit/Toolkit.h"

struct ITaskbarList3;

namespace toolkit::win32 {

class Win32ProgressDialog {
 public:
  // A popup owned by `owner`, centred on it, titled `title`, saying `caption`, drawn in
  // `font`. Cancel, Esc and the close box call `onCancel`.
  Win32ProgressDialog(HWND owner, const Text& title, const Text& caption, HFONT font,
                      void (*onCancel)(void*), void* context);
  ~Win32ProgressDialog();
  Win32ProgressDialog(const Win32ProgressDialog&) = delete;
  Win32ProgressDialog& operator=(const Win32ProgressDialog&) = delete;

  void Update(std::int64_t done, std::int64_t total, std::chrono::duration<double> elapsed);
  void Hide();
  HWND Window() const { return window_; }

 private:
  static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM w, LPARAM l);

  HWND window_ = nullptr;
  HWND bar_ = nullptr;
  HWND details_ = nullptr;
  HWND timeLeft_ = nullptr;
  void (*onCancel_)(void*);
  void* context_;
};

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

}  // namespace toolkit::win32
