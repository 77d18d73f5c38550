// The dialog that shows how far a long piece of work has come, with its "Cancel" button.
#pragma once

#include <QDialog>
#include <chrono>

#include "toolkit/Toolkit.h"

class QLabel;
class QProgressBar;

namespace toolkit::qt {

class QtProgressDialog final : public QDialog {
 public:
  // Modal to `owner` and centred on it; `title` is the application title, `caption` says
  // what is being done. Cancel, Esc and the close box all reject() the dialog.
  QtProgressDialog(QWidget* owner, const Text& title, const Text& caption);

  // Shows `done` of `total`, `elapsed` after the work began.
  void Update(std::int64_t done, std::int64_t total, std::chrono::duration<double> elapsed);

 private:
  QProgressBar* bar_;
  QLabel* details_;
  QLabel* timeLeft_;
};

}  // namespace toolkit::qt
