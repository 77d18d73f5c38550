// Our small window layer: what the program's form needs from a window toolkit, and nothing
// more. toolkit/qt/ implements it on Qt 6 Widgets (QtApplication, QtForm, QtControls) and
// toolkit/win32/ on the native Windows API, file for file (Win32Application, Win32Form,
// Win32Controls). Nothing here names a type of either.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "toolkit/FormDescription.h"

namespace toolkit {

// A control of a built form, found by the name it has in the form's description.
class Control {
 public:
  virtual ~Control() = default;
  // The caption, the edit text, or a combo box's current (typed) text.
  virtual Text GetText() const = 0;
  virtual void SetText(const Text& text) = 0;
  // Whether the control shows exactly the text SetText() last gave it (also a file dropped on
  // the form, which the toolkit sets in the drop target), rather than text the user has typed
  // or edited since. False before any SetText() and after an empty one.
  virtual bool ShowsTextAsSet() const = 0;
};

// The file-open dialog of a form. Its title and filter come from the form's description;
// the rest is set before each Execute().
class FileOpenDialog {
 public:
  enum Option : unsigned {
    kFileMustExist = 1u << 0,  // only an existing file can be chosen
    kNoChangeDir = 1u << 1,    // keep the process's current folder; without it a confirmed
                               // choice makes the chosen file's folder current
  };

  virtual ~FileOpenDialog() = default;
  virtual void SetDefaultExt(const Text& extension) = 0;
  virtual void SetOptions(unsigned options) = 0;
  virtual void SetInitialDir(const Text& folder) = 0;
  virtual void SetFileName(const Text& name) = 0;
  // Runs the dialog modally; true when the user confirmed a choice.
  virtual bool Execute() = 0;
  // The chosen file's full name, after a confirmed Execute().
  virtual Text FileName() const = 0;
};

// What a piece of work run by Form::RunWithProgress tells the toolkit, and hears from it.
// Both calls are thread-safe and cheap: the work calls them from its own thread.
class WorkProgress {
 public:
  virtual ~WorkProgress() = default;
  // `done` of `total` units (bytes) are done; `done` never goes back.
  virtual void Report(std::int64_t done, std::int64_t total) = 0;
  // A restore has written `bytes` of its result so far (never going back): the dialog then
  // shows these and their speed, while the bar still follows Report(). Nothing by default.
  virtual void ReportRestored(std::int64_t /*bytes*/) {}
  // The progress dialog says `caption` from now on instead of what it said (work on several
  // files names the one in hand).
  virtual void SetCaption(const Text& caption) = 0;
  // True once the user has asked to cancel: Cancel, Esc or the close box of the progress
  // dialog, or closing the form. The work should then stop soon and raise.
  virtual bool CancelRequested() const = 0;
};

// Raised by Form::RunWithProgress when the user cancelled the work. The dispatch shows no box
// for it: the user knows.
class ECancelledByUser : public std::runtime_error {
 public:
  ECancelledByUser() : std::runtime_error("ECancelledByUser") {}
};

// A form built from a description.
class Form {
 public:
  virtual ~Form() = default;
  // Raises std::out_of_range for a name the description does not hold.
  virtual Control& FindControl(const std::string& name) = 0;
  virtual FileOpenDialog& FindFileOpenDialog(const std::string& name) = 0;
  // Makes events whose description names `handler` call `call`. Whatever `call` raises is
  // shown in the error box, and the event loop goes on. Raises std::invalid_argument when no
  // control of the description names `handler`.
  virtual void Bind(const std::string& handler, std::function<void()> call) = 0;
  // Makes a drop of local files anywhere on the form call `call` with their full names, in
  // the order the drag holds them (items that are not local files left out), through the
  // application's dispatch as a handler is. Only a form whose description names a dropTarget
  // takes drops; until this is called, a drop does nothing.
  virtual void BindFileDrop(std::function<void(const std::vector<Text>& names)> call) = 0;
  // Shows the form. Raises std::logic_error, and shows nothing, when a handler that the
  // description names has not been bound.
  virtual void Show() = 0;

  // Runs `work` on a thread of its own and returns when it has ended. Meanwhile the event
  // loop goes on: the form stays painted and answers the desktop but takes no input, so no
  // second command can start. Work still running after about a second gets a progress
  // dialog, above the form and just below its title bar, titled with the application title: the
  // `caption` (what is being done to which file), a bar, the units done of the total with
  // the speed, the time left once the figure is steady, and a "Cancel" button. Short work
  // shows nothing at all. While the dialog shows it keeps the activation: a click on the
  // form leaves the keyboard (Esc) with the dialog.
  // Rethrows here whatever `work` raised. Raises ECancelledByUser instead when the user
  // cancelled, whatever the work then raised. Afterwards the form takes input again, with the
  // focus where it was. Closing the form during the work cancels it; once the work has ended
  // the form closes, which ends Application::Run with 0.
  virtual void RunWithProgress(const Text& caption,
                               const std::function<void(WorkProgress&)>& work) = 0;
};

enum class Cursor { kDefault, kWait };

// The running application: one per process.
class Application {
 public:
  virtual ~Application() = default;
  virtual std::unique_ptr<Form> CreateForm(const FormDescription& description) = 0;
  // The application-wide cursor, shown over every window of the program.
  virtual void SetCursor(Cursor cursor) = 0;
  // A modal message with an "OK" button and no icon, captioned with the application title and
  // centred on the screen; returns when dismissed.
  virtual void ShowMessage(const Text& text) = 0;
  // The error box: the message with the error icon and an "OK" button, captioned with the
  // application title. `message` is shown as it is given.
  virtual void ShowError(const Text& message) = 0;
  // Runs the event loop until `mainForm` is closed; returns the exit code.
  virtual int Run(Form& mainForm) = 0;
  // As Form::RunWithProgress, for work that belongs to no window (the desktop's verbs): the
  // progress dialog, once the work outlasts a second, is a window of its own, centred on the
  // screen, active, with the program's icon and a button on the taskbar. Cancel, Esc and its
  // close box cancel the work. Needs no form shown, nor an event loop running.
  virtual void RunWithProgress(const Text& caption,
                               const std::function<void(WorkProgress&)>& work) = 0;
  // The full file name of the running executable.
  virtual Text ExeName() const = 0;
  // The title the application's boxes carry, as ApplicationTitle() makes it.
  virtual Text Title() const = 0;

  // Calls `handler`; whatever it raises is shown in the error box, in the text that
  // SetFailureText's function gives for it (what() read as UTF-8 until one is set), and the
  // event loop goes on; ECancelledByUser shows nothing. Every event that runs the program's
  // code comes through here: no C++ exception may unwind through the toolkit's own frames.
  void Dispatch(const std::function<void()>& handler);
  // How Dispatch says a failure: the program's texts for its failures, which the toolkit does
  // not know.
  void SetFailureText(std::function<Text(const std::exception&)> failureText) {
    failureText_ = std::move(failureText);
  }

 private:
  std::function<Text(const std::exception&)> failureText_;
};

// The application-wide wait cursor for the life of a scope: the default cursor comes back on
// every path out of it, a raised error included.
class WaitCursor {
 public:
  explicit WaitCursor(Application& application) : application_(application) {
    application_.SetCursor(Cursor::kWait);
  }
  ~WaitCursor() { application_.SetCursor(Cursor::kDefault); }
  WaitCursor(const WaitCursor&) = delete;
  WaitCursor& operator=(const WaitCursor&) = delete;

 private:
  Application& application_;
};

// There is no screen to show a window on; what() is the one line to print.
class ENoDisplay : public std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The arguments after the program's name, as the system passed them: decoded from UTF-8 on
// Linux, the wide command line on Windows. Needs no display.
std::vector<Text> CommandLineArguments(int argc, char** argv);

// Prints `text` for whoever started the program from a terminal: to standard output, or to
// standard error when `error` is set. Needs no display (on Windows it writes to the console
// the program was started from, if any).
void PrintToTerminal(const std::string& text, bool error);

// The platform's application: QtApplication on Linux, Win32Application on Windows.
// Raises ENoDisplay when there is no screen to show a window on.
std::unique_ptr<Application> CreateApplication(const char* programPath);

}  // namespace toolkit
