// The real window under Qt's offscreen platform: one application for the whole test program,
// a fresh main window per test, and a watcher that reads and answers the modal boxes a click
// opens.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QFileDialog>
#include <QMessageBox>
#include <QWidget>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "toolkit/Toolkit.h"
#include "window/UCompressFile.h"

namespace testing_support {

toolkit::Application& TestApplication();

// A fresh main window, shown.
class WindowFixture : public ::testing::Test {
 protected:
  WindowFixture();
  ~WindowFixture() override;

  QWidget& Window();
  template <typename Widget>
  Widget* Find(const char* name) {
    auto* widget = Window().findChild<Widget*>(QString::fromLatin1(name));
    EXPECT_NE(widget, nullptr) << name;
    return widget;
  }
  // Puts `text` into the edit box or combo box `control` as typing it would: straight into
  // the widget, not as a name the program chose.
  void SetText(const char* control, const QString& text);

  std::unique_ptr<window::TFCompressFile> form_;
};

// What one message box showed at the moment it was open.
struct BoxSeen {
  QString caption;
  QString text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QStringList buttons;
  std::optional<Qt::CursorShape> cursor;  // the application-wide cursor; empty for default
};

// How long a test waits for something the window does at once: far past what any machine,
// however loaded, takes, so that reaching it means the event never came.
// In milliseconds, as Qt's waits take it.
inline constexpr int kWindowPatienceMs = 2 * 60 * 1000;

// Runs `action` (a click that may open modal boxes) and answers every message box it opens
// with its "OK" button, recording what each showed. Any other modal window (the file dialog),
// and the progress dialog while it shows, is handed to `onOtherModal`, which must close the
// file dialog; a window handed over is not handed over again while its handler runs. A modal
// window still open after kWindowPatienceMs fails the test, naming it, and is closed.
std::vector<BoxSeen> AnswerBoxes(const std::function<void()>& action,
                                 const std::function<void(QWidget*)>& onOtherModal = {});

// Chooses `file` (a full path) in an open file dialog as a person does: types it into the
// dialog's name field and presses Open. Fails the test when the dialog does not take it.
void ChooseInFileDialog(QFileDialog& dialog, const QString& file);

// Holds every command that the window runs while it lives at each of its progress reports,
// until `release` says so (asked again every millisecond, on the command's thread): a
// command that lasts until the dialog has shown, or until the cancel has been asked for,
// on any machine. A hold never released within two minutes fails the test and lets go.
class WorkHold {
 public:
  using Release =
      std::function<bool(std::int64_t done, std::int64_t total, const toolkit::WorkProgress&)>;
  explicit WorkHold(Release release);
  ~WorkHold();
  WorkHold(const WorkHold&) = delete;
  WorkHold& operator=(const WorkHold&) = delete;
  // Whether a command has been held at all.
  bool Held() const { return held_->load(); }

  // The release of the commands that must be cancelled to end.
  static bool Cancelled(std::int64_t, std::int64_t, const toolkit::WorkProgress& work) {
    return work.CancelRequested();
  }

 private:
  std::shared_ptr<std::atomic<bool>> held_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace testing_support
