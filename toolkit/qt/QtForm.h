// A form built with Qt widgets from a toolkit::FormDescription.
#pragma once

#include <QWidget>
#include <map>
#include <memory>
#include <string>

#include "toolkit/FormHandlers.h"
#include "toolkit/Toolkit.h"
#include "toolkit/qt/QtWorkRunner.h"

namespace toolkit::qt {

class QtApplication;

class QtForm final : public Form {
 public:
  QtForm(QtApplication& application, const FormDescription& description);
  ~QtForm() override;

  Control& FindControl(const std::string& name) override;
  FileOpenDialog& FindFileOpenDialog(const std::string& name) override;
  void Bind(const std::string& handler, std::function<void()> call) override;
  void BindFileDrop(std::function<void(const std::vector<Text>& names)> call) override;
  void Show() override;
  void RunWithProgress(const Text& caption,
                       const std::function<void(WorkProgress&)>& work) override;

  // The top-level widget; its children carry the controls' names as object names.
  QWidget& Window() { return *window_; }

 private:
  void Build(const ControlDescription& control, double scale);

  QtApplication& application_;
  std::unique_ptr<QWidget> window_;
  std::map<std::string, std::unique_ptr<Control>> controls_;
  std::map<std::string, std::unique_ptr<FileOpenDialog>> dialogs_;
  FormHandlers handlers_;
  std::unique_ptr<QtWorkRunner> runner_;
  std::unique_ptr<QObject> closeGuard_;
  std::unique_ptr<QObject> dropFilter_;
  std::function<void(const std::vector<Text>&)> dropHandler_;
  bool centerOnScreen_ = false;
  bool shown_ = false;
};

}  // namespace toolkit::qt
