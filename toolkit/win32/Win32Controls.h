// Adapters from the toolkit's control and dialog interfaces to native Windows controls.
#pragma once

#include <windows.h>

#include "toolkit/StoredFileOpenDialog.h"
#include "toolkit/Toolkit.h"

namespace toolkit::win32 {

// Makes Alt+Down and F4 in `edit` click `button`: the keys that open what a field offers to
// choose from, as they open a combo box's list.
void ClickOnBrowseKeys(HWND edit, HWND button);

// Makes `button` click without ever keeping the focus: whatever control had the focus before
// the press has it again at once. For the flat tool buttons, which stay out of the tab order.
void NeverFocused(HWND button);

// The first `side` columns of a 32-bit glyph strip (a bitmap with its alpha) as an icon, which
// a button draws with its transparency, where a bitmap is drawn pixel for pixel. Null when the
// strip is not a 32-bit bitmap with its bits in memory. The caller destroys the icon.
HICON FirstGlyph(HBITMAP strip, int side);

// Text access for any of the description's visible kinds: the window text of the control.
class Win32Control final : public Control {
 public:
  explicit Win32Control(HWND window) : window_(window) {}
  Text GetText() const override;
  void SetText(const Text& text) override;
  bool ShowsTextAsSet() const override { return !lastSet_.empty() && GetText() == lastSet_; }

 private:
  Text lastSet_;
  HWND window_;
};

// For the life of a scope that shows a box or dialog of the system: the window active when it
// began is active again when it ends, with the focus on the control that had it. The box
// disables that window, so the system would activate another program's window when the box
// closes, and the window itself would have the focus rather than its control.
class KeepActive {
 public:
  KeepActive() : active_(::GetActiveWindow()), focus_(::GetFocus()) {}
  ~KeepActive();
  KeepActive(const KeepActive&) = delete;
  KeepActive& operator=(const KeepActive&) = delete;

 private:
  HWND active_;
  HWND focus_;
};

// The common file-open dialog of Windows, owned by the form's window.
class Win32FileOpenDialog final : public StoredFileOpenDialog {
 public:
  Win32FileOpenDialog(HWND owner, const ControlDescription& description);
  bool Execute() override;

 private:
  HWND owner_;
  Text title_;
  Text filter_;  // pairs separated by NUL, ending in two NULs, as the dialog takes them
};

}  // namespace toolkit::win32
