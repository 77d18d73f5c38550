#include "toolkit/qt/QtProgressDialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "toolkit/WorkState.h"

namespace toolkit::qt {

QtProgressDialog::QtProgressDialog(QWidget* owner, const Text& title, const Text& caption)
    : QDialog(owner, Qt::Dialog | Qt::WindowTitleHint | Qt::CustomizeWindowHint |
                         Qt::WindowCloseButtonHint) {
  setObjectName(QStringLiteral("ProgressDialog"));
  setWindowTitle(QString::fromStdU16String(title));
  auto* layout = new QVBoxLayout(this);
  caption_ = new QLabel(QString::fromStdU16String(caption), this);
  caption_->setObjectName(QStringLiteral("lblCaption"));
  bar_ = new QProgressBar(this);
  bar_->setObjectName(QStringLiteral("ProgressBar"));
  bar_->setRange(0, kProgressSteps);
  bar_->setValue(0);
  bar_->setTextVisible(false);
  bar_->setMinimumWidth(320);
  // Screen readers name the bar by what it measures.
  bar_->setAccessibleName(QString::fromStdU16String(caption));
  details_ = new QLabel(this);
  details_->setObjectName(QStringLiteral("lblDetails"));
  timeLeft_ = new QLabel(this);
  timeLeft_->setObjectName(QStringLiteral("lblTimeLeft"));
  auto* buttons = new QDialogButtonBox(this);
  QPushButton* cancel = buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
  cancel->setObjectName(QStringLiteral("cmdCancel"));
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(caption_);
  layout->addWidget(bar_);
  layout->addWidget(details_);
  layout->addWidget(timeLeft_);
  layout->addWidget(buttons);
  cancel->setFocus();
}

void QtProgressDialog::Update(std::int64_t done, std::int64_t total, std::int64_t restored,
                              std::chrono::duration<double> elapsed) {
  bar_->setValue(ProgressStep(done, total));
  details_->setText(QString::fromStdU16String(ProgressDetails(done, total, elapsed, restored)));
  timeLeft_->setText(QString::fromStdU16String(TimeLeftText(done, total, elapsed)));
}

void QtProgressDialog::SetCaption(const Text& caption) {
  caption_->setText(QString::fromStdU16String(caption));
  bar_->setAccessibleName(caption_->text());
  // Wider for a longer name, never narrower: a dialog that jumps at each file is harder to
  // read (and to hit Cancel on).
  resize(std::max(width(), sizeHint().width()), height());
}

}  // namespace toolkit::qt
