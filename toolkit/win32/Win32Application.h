// The toolkit's application on the native Windows API.
#pragma once

#include <windows.h>

#include "toolkit/Toolkit.h"

namespace toolkit::win32 {

class Win32Application final : public Application {
 public:
  Win32Application();
  std::unique_ptr<Form> CreateForm(const FormDescription& description) override;
  void SetCursor(Cursor cursor) override;
  // Both boxes break their text into lines that fit the screen, inside a long name where it
  // has no blank (the system's box breaks at blanks only).
  void ShowMessage(const Text& text) override;
  void ShowError(const Text& message) override;
  void RunWithProgress(const Text& caption,
                       const std::function<void(WorkProgress&)>& work) override;
  int Run(Form& mainForm) override;
  Text ExeName() const override;
  Text Title() const override;

  // Whether the wait cursor is set: the forms' windows show it while it is.
  bool Waiting() const { return waiting_; }

 private:
  bool waiting_ = false;
};

}  // namespace toolkit::win32
