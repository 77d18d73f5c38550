// The handlers a form's description names and the code bound to them, with the wiring checked
// both ways: every toolkit keeps its form's handlers in one of these.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "toolkit/FormDescription.h"

namespace toolkit {

class Application;

class FormHandlers {
 public:
  // The handlers that the controls of `description` name.
  explicit FormHandlers(const FormDescription& description);

  // Makes `handler` call `call`. Raises std::invalid_argument when no control of the
  // description names `handler`: a misspelt name would otherwise leave a button dead.
  void Bind(const std::string& handler, std::function<void()> call);
  // Raises std::logic_error naming the first handler that the description names and nothing
  // bound. A form calls this before it is first shown.
  void RequireAllBound() const;
  // Runs the code bound to `handler` through the application's dispatch, which shows whatever
  // it raises in the error box.
  void Fire(Application& application, const std::string& handler) const;

 private:
  std::map<std::string, std::function<void()>> calls_;  // an empty call: named, not bound
};

}  // namespace toolkit
