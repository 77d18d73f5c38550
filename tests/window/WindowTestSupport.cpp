#include "tests/window/WindowTestSupport.h"

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <cstdlib>
#include <set>
#include <thread>

#include "toolkit/WorkRunner.h"
#include "toolkit/qt/QtForm.h"

namespace testing_support {

// Set by main for the life of the test run.
toolkit::Application* theApplication = nullptr;

toolkit::Application& TestApplication() {
  return *theApplication;
}

WindowFixture::WindowFixture() {
  form_ = std::make_unique<window::TFCompressFile>(TestApplication());
  form_->Form().Show();
  EXPECT_TRUE(QTest::qWaitForWindowExposed(&Window(), kWindowPatienceMs))
      << "the main window was never shown";
}

WindowFixture::~WindowFixture() {
  form_.reset();
  QCoreApplication::processEvents();
}

QWidget& WindowFixture::Window() {
  return dynamic_cast<toolkit::qt::QtForm&>(form_->Form()).Window();
}

void WindowFixture::SetText(const char* control, const QString& text) {
  auto* widget = Find<QWidget>(control);
  if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
    edit->setText(text);
  } else if (auto* combo = qobject_cast<QComboBox*>(widget)) {
    combo->setEditText(text);
  } else {
    ADD_FAILURE() << control << " takes no typed text";
  }
}

std::vector<BoxSeen> AnswerBoxes(const std::function<void()>& action,
                                 const std::function<void(QWidget*)>& onOtherModal) {
  std::vector<BoxSeen> seen;
  // A handler may wait for events itself, and the watcher fires within that wait: the window
  // it is answering is not its again, but a box that window opens is answered.
  std::set<QWidget*> beingAnswered;
  const auto giveUp =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kWindowPatienceMs);
  QTimer watcher;
  watcher.setInterval(5);
  QObject::connect(&watcher, &QTimer::timeout, [&] {
    QWidget* modal = QApplication::activeModalWidget();
    // The progress dialog is no modal window: its owner is disabled instead.
    if (modal == nullptr) {
      for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->isVisible() && window->objectName() == QLatin1String("ProgressDialog")) {
          modal = window;
        }
      }
    }
    if (modal == nullptr || !modal->isVisible() || beingAnswered.count(modal) != 0) return;
    if (std::chrono::steady_clock::now() > giveUp) {
      ADD_FAILURE() << "waited " << kWindowPatienceMs << " ms for the window \""
                    << modal->windowTitle().toStdString() << "\" ("
                    << modal->metaObject()->className() << ") to be answered and closed";
      if (auto* dialog = qobject_cast<QDialog*>(modal)) dialog->reject();
      return;
    }
    auto* box = qobject_cast<QMessageBox*>(modal);
    if (box == nullptr) {
      if (onOtherModal) {
        beingAnswered.insert(modal);
        onOtherModal(modal);
        beingAnswered.erase(modal);
      }
      return;
    }
    BoxSeen box_seen{box->windowTitle(), box->text(), box->icon(), {}, {}};
    for (auto* button : box->buttons()) box_seen.buttons << button->text();
    if (const QCursor* cursor = QApplication::overrideCursor()) box_seen.cursor = cursor->shape();
    seen.push_back(box_seen);
    if (auto* ok = box->button(QMessageBox::Ok)) {
      ok->click();
    } else {
      box->reject();
    }
  });
  watcher.start();
  action();
  QCoreApplication::processEvents();
  watcher.stop();
  return seen;
}

void ChooseInFileDialog(QFileDialog& dialog, const QString& file) {
  // Typed, not QFileDialog::selectFile: that leaves a name field with the focus as it is (it
  // may hold what the user is typing), so once the dialog is active it chooses nothing, Open
  // stays disabled, and whether the dialog had been activated yet is a race with the window
  // system.
  auto* name = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
  ASSERT_NE(name, nullptr) << "the file dialog has no name field";
  name->setText(file);
  QPushButton* open = dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Open);
  ASSERT_NE(open, nullptr) << "the file dialog has no Open button";
  if (!open->isEnabled()) {
    ADD_FAILURE() << "Open is disabled with " << file.toStdString() << " typed";
  } else {
    open->click();
    if (!dialog.isVisible()) return;
    ADD_FAILURE() << "the file dialog did not take " << file.toStdString();
  }
  dialog.reject();
}

WorkHold::WorkHold(Release release) {
  toolkit::SetWorkReportHookForTesting(
      [release = std::move(release), held = held_](std::int64_t done, std::int64_t total,
                                                   const toolkit::WorkProgress& work) {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (!release(done, total, work)) {
          held->store(true);
          if (std::chrono::steady_clock::now() > giveUp) {
            ADD_FAILURE() << "the command was held and never released";
            return;
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
      });
}

WorkHold::~WorkHold() {
  toolkit::SetWorkReportHookForTesting({});
}

}  // namespace testing_support

// The application must outlive every window and die before the program's static objects do,
// so it lives in main's scope.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  auto application = toolkit::CreateApplication(argv[0]);
  testing_support::theApplication = application.get();
  const int result = RUN_ALL_TESTS();
  testing_support::theApplication = nullptr;
  return result;
}
