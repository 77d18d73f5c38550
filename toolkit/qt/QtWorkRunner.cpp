#include "toolkit/qt/QtWorkRunner.h"

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QPointer>
#include <QTimer>
#include <exception>
#include <memory>

#include "toolkit/qt/QtProgressDialog.h"

namespace toolkit::qt {
namespace {

// Swallows the user's input meant for any window but the progress dialog: painting, timers
// and the desktop's messages go on, but no click or key reaches the form, and none is kept
// for later (a queued click would start a second command once the first has ended).
class InputBlocker final : public QObject {
 public:
  explicit InputBlocker(QPointer<QWidget>& allowed) : allowed_(allowed) {
    qApp->installEventFilter(this);
  }
  ~InputBlocker() override { qApp->removeEventFilter(this); }

  bool eventFilter(QObject* target, QEvent* event) override {
    switch (event->type()) {
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::MouseButtonDblClick:
      case QEvent::KeyPress:
      case QEvent::KeyRelease:
      case QEvent::ShortcutOverride:
      case QEvent::Shortcut:
      case QEvent::Wheel:
      case QEvent::ContextMenu:
      case QEvent::TouchBegin:
      case QEvent::Drop:
        break;
      default:
        return false;
    }
    auto* widget = qobject_cast<QWidget*>(target);
    const bool inDialog = allowed_ != nullptr && widget != nullptr &&
                          (widget == allowed_ || allowed_->isAncestorOf(widget));
    return !inDialog;
  }

 private:
  QPointer<QWidget>& allowed_;
};

}  // namespace

QtWorkRunner::QtWorkRunner(QWidget& owner, Text title) : owner_(owner), title_(std::move(title)) {}

void QtWorkRunner::CloseRequested() {
  if (state_ == nullptr) return;
  closeRequested_ = true;
  state_->RequestCancel();
}

void QtWorkRunner::Run(const Text& caption, const std::function<void(WorkProgress&)>& work) {
  WorkState state;
  // What CloseRequested() acts on, for exactly as long as this runs.
  struct Current {
    WorkState*& slot;
    Current(WorkState*& s, WorkState& state) : slot(s) { slot = &state; }
    ~Current() { slot = nullptr; }
  } current(state_, state);
  closeRequested_ = false;
  QEventLoop loop;
  QPointer<QWidget> dialog;
  std::unique_ptr<QtProgressDialog> dialogOwner;
  InputBlocker blocker(dialog);
  const auto started = std::chrono::steady_clock::now();

  // The work's thread owns nothing of the window's: it reports through the atomics of
  // `state`, and its end reaches the loop as a queued call.
  WorkerThread worker(state, work, [&loop] {
    QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
  });

  QTimer showDialog;
  showDialog.setSingleShot(true);
  QObject::connect(&showDialog, &QTimer::timeout, &loop, [&] {
    dialogOwner = std::make_unique<QtProgressDialog>(&owner_, title_, caption);
    dialog = dialogOwner.get();
    QObject::connect(dialogOwner.get(), &QDialog::rejected, &loop,
                     [&state] { state.RequestCancel(); });
    dialogOwner->Update(state.Done(), state.Total(), std::chrono::steady_clock::now() - started);
    dialogOwner->show();
  });
  showDialog.start(kProgressDialogDelay);
  QTimer refresh;
  QObject::connect(&refresh, &QTimer::timeout, &loop, [&] {
    if (dialogOwner != nullptr && !state.CancelRequested()) {
      dialogOwner->Update(state.Done(), state.Total(), std::chrono::steady_clock::now() - started);
    }
  });
  refresh.start(kProgressRefresh);

  loop.exec();
  worker.Join();
  if (dialogOwner != nullptr) {
    // A finished work ends with a full bar, shown for the moment the dialog takes to close.
    if (!worker.Failure()) {
      dialogOwner->Update(state.Total(), state.Total(), std::chrono::steady_clock::now() - started);
    }
    dialogOwner->hide();
  }
  if (closeRequested_) {
    // Posted, so that the close happens once this command has returned to the event loop.
    QTimer::singleShot(0, &owner_, [owner = QPointer<QWidget>(&owner_)] {
      if (owner != nullptr) owner->close();
    });
  }
  if (state.CancelRequested()) throw ECancelledByUser();
  if (worker.Failure()) std::rethrow_exception(worker.Failure());
}

}  // namespace toolkit::qt
