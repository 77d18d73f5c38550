// The toolkit's application on Qt 6 Widgets.
#pragma once

#include <QApplication>
#include <memory>

#include "toolkit/Toolkit.h"

namespace toolkit::qt {

class QtApplication final : public Application {
 public:
  explicit QtApplication(const char* programPath);
  ~QtApplication() override;

  std::unique_ptr<Form> CreateForm(const FormDescription& description) override;
  void SetCursor(Cursor cursor) override;
  void ShowMessage(const Text& text) override;
  void ShowError(const Text& message) override;
  void RunWithProgress(const Text& caption,
                       const std::function<void(WorkProgress&)>& work) override;
  int Run(Form& mainForm) override;
  Text ExeName() const override;
  Text Title() const override;

 private:
  // QApplication keeps references to argc and argv for its whole life.
  int argc_ = 1;
  char* argv_[2];
  std::unique_ptr<QApplication> application_;
};

}  // namespace toolkit::qt
