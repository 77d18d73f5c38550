#include "toolkit/qt/QtWorkRunner.h"

#include <QEventLoop>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <algorithm>

#include "toolkit/qt/QtProgressDialog.h"

namespace toolkit::qt {
namespace {

// Just below the owner's title bar, centred across it, and inside the owner's screen: the
// owner's caption says which window is busy.
void PlaceBelowTitleBar(QWidget& dialog, const QWidget& owner) {
  dialog.adjustSize();
  const QRect frame = owner.frameGeometry();
  QPoint place(frame.center().x() - dialog.width() / 2, owner.geometry().top());
  if (const QScreen* screen = owner.screen()) {
    const QRect room = screen->availableGeometry();
    place.setX(
        std::clamp(place.x(), room.left(), std::max(room.left(), room.right() - dialog.width())));
    place.setY(
        std::clamp(place.y(), room.top(), std::max(room.top(), room.bottom() - dialog.height())));
  }
  dialog.move(place);
}

// Centred on the primary screen, where a window of no program's window goes.
void CentreOnScreen(QWidget& dialog) {
  dialog.adjustSize();
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect frame = dialog.frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    dialog.move(frame.topLeft());
  }
}

}  // namespace

QtWorkRunner::QtWorkRunner(QWidget* owner, Text title)
    : owner_(owner), formless_(owner == nullptr), title_(std::move(title)) {}

void QtWorkRunner::BeginWork() {
  if (formless_) return;
  // Qt's own way to refuse input: a disabled window drops every click, key and drop (none is
  // kept for later), and it still paints, and the desktop's close still reaches it. A modal
  // dialog would refuse input too, but Qt drops the desktop's close of a window behind a
  // modal one, and the work begins a second before the dialog shows.
  focus_ = owner_->focusWidget();
  owner_->setEnabled(false);
}

void QtWorkRunner::EndWork() {
  if (formless_ || owner_ == nullptr) return;
  // A dialog hidden by a cancel was active a moment ago; none of ours is now, the window
  // having refused the focus meanwhile.
  const bool active = owner_->isActiveWindow() ||
                      (dialog_ != nullptr && (dialog_->isActiveWindow() || !dialog_->isVisible()));
  if (QWindow* window = owner_->windowHandle(); window != nullptr && refusesFocus_) {
    window->setFlag(Qt::WindowDoesNotAcceptFocus, false);
  }
  refusesFocus_ = false;
  owner_->setEnabled(true);
  if (focus_ != nullptr) focus_->setFocus(Qt::OtherFocusReason);
  if (active) owner_->activateWindow();
}

void QtWorkRunner::ProcessEvents(std::chrono::milliseconds atMost) {
  QEventLoop events;
  events_ = &events;
  QTimer::singleShot(atMost, &events, &QEventLoop::quit);
  events.exec();
  events_ = nullptr;
}

void QtWorkRunner::Wake() {
  // Queued to the window's thread, where the loop lives. A call that arrives between two
  // loops ends the next one early, which costs one more look at the work.
  QMetaObject::invokeMethod(
      &waker_,
      [this] {
        if (events_ != nullptr) events_->quit();
      },
      Qt::QueuedConnection);
}

std::unique_ptr<ProgressDialog> QtWorkRunner::ShowProgress(const Text& caption,
                                                           std::function<void()> onCancel) {
  auto dialog = std::make_unique<QtProgressDialog>(owner_, title_, caption);
  QObject::connect(dialog.get(), &QDialog::rejected, dialog.get(),
                   [onCancel = std::move(onCancel)] { onCancel(); });
  if (formless_) {
    CentreOnScreen(*dialog);
  } else {
    // A click on the disabled window would activate it all the same (the window manager
    // does), and keys would then go nowhere: while the dialog shows, the window asks the
    // window manager not to give it the focus, so that Esc still reaches the dialog. Should a
    // window manager activate it anyway, the dialog takes the activation back (queued: the
    // activation being handled ends first).
    if (QWindow* window = owner_->windowHandle()) {
      window->setFlag(Qt::WindowDoesNotAcceptFocus, true);
      refusesFocus_ = true;
    }
    QObject::connect(
        qGuiApp, &QGuiApplication::focusWindowChanged, dialog.get(),
        [this, shown = dialog.get()](QWindow* focused) {
          if (focused != nullptr && owner_ != nullptr && focused == owner_->windowHandle() &&
              runner_.Running() && shown->isVisible()) {
            shown->activateWindow();
          }
        },
        Qt::QueuedConnection);
    PlaceBelowTitleBar(*dialog, *owner_);
  }
  dialog->show();
  dialog->activateWindow();
  dialog_ = dialog.get();
  return dialog;
}

void QtWorkRunner::CloseFormLater() {
  if (formless_) return;
  QTimer::singleShot(0, owner_, [owner = owner_] {
    if (owner != nullptr) owner->close();
  });
}

}  // namespace toolkit::qt
