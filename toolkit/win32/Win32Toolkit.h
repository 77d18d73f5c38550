// The toolkit on the native Windows API: the same form description, native controls.
#pragma once

#include <windows.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "toolkit/StoredFileOpenDialog.h"
#include "toolkit/Toolkit.h"

namespace toolkit::win32 {

class Win32Application;

class Win32Control final : public Control {
 public:
  explicit Win32Control(HWND window) : window_(window) {}
  Text GetText() const override;
  void SetText(const Text& text) override;

 private:
  HWND window_;
};

class Win32FileOpenDialog final : public StoredFileOpenDialog {
 public:
  Win32FileOpenDialog(HWND owner, const ControlDescription& description);
  bool Execute() override;

 private:
  HWND owner_;
  Text title_;
  Text filter_;  // pairs separated by NUL, ending in two NULs, as the dialog takes them
};

class Win32Form final : public Form {
 public:
  Win32Form(Win32Application& application, const FormDescription& description);
  ~Win32Form() override;

  Control& FindControl(const std::string& name) override { return *controls_.at(name); }
  FileOpenDialog& FindFileOpenDialog(const std::string& name) override { return *dialogs_.at(name); }
  void Bind(const std::string& handler, std::function<void()> call) override {
    handlers_[handler] = std::move(call);
  }
  void Show() override;

  HWND Window() const { return window_; }

 private:
  static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM w, LPARAM l);
  LRESULT Handle(UINT message, WPARAM w, LPARAM l);
  void Build(const ControlDescription& control, int id, double scale);

  Win32Application& application_;
  HWND window_ = nullptr;
  HFONT font_ = nullptr;
  HWND tooltip_ = nullptr;
  std::vector<HICON> icons_;
  std::vector<HBITMAP> bitmaps_;
  std::string activeControl_;
  std::map<std::string, std::unique_ptr<Win32Control>> controls_;
  std::map<std::string, HWND> windows_;
  std::map<std::string, std::unique_ptr<Win32FileOpenDialog>> dialogs_;
  std::map<int, std::string> clickHandlers_;  // control id -> handler name
  std::map<std::string, std::function<void()>> handlers_;
};

class Win32Application final : public Application {
 public:
  Win32Application();
  std::unique_ptr<Form> CreateForm(const FormDescription& description) override;
  void SetCursor(Cursor cursor) override;
  void ShowMessage(const Text& text) override;
  void ShowError(const Text& message) override;
  int Run(Form& mainForm) override;
  Text ExeName() const override;
  Text Title() const override;

  bool Waiting() const { return waiting_; }

 private:
  bool waiting_ = false;
};

}  // namespace toolkit::win32
