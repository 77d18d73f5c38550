// The dialog that shows how far a long piece of work has come, with its "Cancel" button.
#pragma once

#include <QDialog>
#include <chrono>

#include "toolkit/Toolkit.h"
#include "toolkit/WorkRunner.h"

class QLabel;
class QProgressBar;

namespace toolkit::qt {

class QtProgressDialog final : public QDialog, public ProgressDialog {
 public:
  // A dialog of `owner`'s, kept above it but not modal (the owner is disabled instead, see
  // QtWorkRunner); `title` is the application title, `caption` says what is being done.
  // Cancel, Esc and the close box all reject() the dialog.
  QtProgressDialog(QWidget* owner, const Text& title, const Text& caption);

  void Update(std::int64_t done, std::int64_t total, std::int64_t restored,
              std::chrono::duration<double> elapsed) override;
  void SetCaption(const Text& caption) override;

 private:
  QLabel* caption_;
  QProgressBar* bar_;
  QLabel* details_;
  QLabel* timeLeft_;
};

}  // namespace toolkit::qt
