#include "toolkit/FormHandlers.h"

#include <stdexcept>

#include "toolkit/Toolkit.h"

namespace toolkit {

FormHandlers::FormHandlers(const FormDescription& description) {
  for (const auto& control : description.controls) {
    if (!control.onClick.empty()) calls_[control.onClick];
  }
}

void FormHandlers::Bind(const std::string& handler, std::function<void()> call) {
  const auto found = calls_.find(handler);
  if (found == calls_.end()) {
    throw std::invalid_argument("no control of the form calls a handler named " + handler);
  }
  found->second = std::move(call);
}

void FormHandlers::RequireAllBound() const {
  for (const auto& [handler, call] : calls_) {
    if (!call) throw std::logic_error("the form's handler " + handler + " is not bound");
  }
}

void FormHandlers::Fire(Application& application, const std::string& handler) const {
  const auto found = calls_.find(handler);
  if (found != calls_.end() && found->second) application.Dispatch(found->second);
}

}  // namespace toolkit
