// Adapters from the toolkit's control and dialog interfaces to Qt widgets.
#pragma once

#include <QFileDialog>
#include <QPointer>
#include <QWidget>

#include "toolkit/StoredFileOpenDialog.h"
#include "toolkit/Toolkit.h"

namespace toolkit::qt {

// Text access for any of the description's visible kinds.
class QtControl final : public Control {
 public:
  explicit QtControl(QWidget* widget) : widget_(widget) {}
  Text GetText() const override;
  void SetText(const Text& text) override;
  bool ShowsTextAsSet() const override { return !lastSet_.empty() && GetText() == lastSet_; }

 private:
  Text lastSet_;
  QPointer<QWidget> widget_;
};

// Qt's own (not the desktop's) file dialog, so that it looks and behaves alike everywhere
// and can be driven in tests. A new dialog is made for each Execute(): only the settings
// carry over, as the toolkit promises.
class QtFileOpenDialog final : public StoredFileOpenDialog {
 public:
  QtFileOpenDialog(QWidget* owner, const ControlDescription& description);
  bool Execute() override;

 private:
  QPointer<QWidget> owner_;
  QString title_;
  QString filterLabel_;
  QStringList patterns_;
};

}  // namespace toolkit::qt
