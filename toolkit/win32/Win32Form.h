// A form built with native Windows controls from a toolkit::FormDescription.
#pragma once

#include <windows.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "toolkit/FormHandlers.h"
#include "toolkit/Toolkit.h"
#include "toolkit/win32/Win32Controls.h"
#include "toolkit/win32/Win32WorkRunner.h"

namespace toolkit::win32 {

class Win32Application;

class Win32Form final : public Form {
 public:
  Win32Form(Win32Application& application, const FormDescription& description);
  ~Win32Form() override;

  Control& FindControl(const std::string& name) override { return *controls_.at(name); }
  FileOpenDialog& FindFileOpenDialog(const std::string& name) override {
    return *dialogs_.at(name);
  }
  void Bind(const std::string& handler, std::function<void()> call) override {
    handlers_.Bind(handler, std::move(call));
  }
  void BindFileDrop(std::function<void(const std::vector<Text>& names)> call) override {
    dropHandler_ = std::move(call);
  }
  void Show() override;
  void RunWithProgress(const Text& caption,
                       const std::function<void(WorkProgress&)>& work) override;

  // The top-level window; its child controls are created in the description's order.
  HWND Window() const { return window_; }

 private:
  static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM w, LPARAM l);
  LRESULT Handle(UINT message, WPARAM w, LPARAM l);
  // Creates the control; Layout() places it.
  void Build(const ControlDescription& control, int id);
  // Places, sizes and sets the font of every control, and picks the glyphs, at `scale`.
  void Layout(double scale);
  void SetGlyph(HWND button, const ControlDescription& control, double scale);

  Win32Application& application_;
  HWND window_ = nullptr;
  FormDescription description_;
  double scale_ = 1.0;
  HFONT font_ = nullptr;
  HWND tooltip_ = nullptr;
  std::vector<HICON> glyphs_;
  std::map<std::string, std::unique_ptr<Win32Control>> controls_;
  std::map<std::string, HWND> windows_;
  std::map<std::string, std::unique_ptr<Win32FileOpenDialog>> dialogs_;
  std::map<int, std::string> clickHandlers_;  // control id -> handler name
  FormHandlers handlers_;
  std::unique_ptr<Win32WorkRunner> runner_;
  std::function<void(const std::vector<Text>&)> dropHandler_;
  HWND focus_ = nullptr;  // the focused control when another window was last activated
};

}  // namespace toolkit::win32
