#include <exception>

#include "toolkit/Toolkit.h"
#include "toolkit/ToolkitTexts.h"

namespace toolkit {

void Application::Dispatch(const std::function<void()>& handler) {
  try {
    handler();
  } catch (const ECancelledByUser&) {
    // The user stopped it and knows; a box would only ask to be dismissed.
  } catch (const std::exception& failure) {
    ShowError(failureText_ ? failureText_(failure) : FromUtf8(failure.what()));
  } catch (...) {
    ShowError(u"Unknown error.");
  }
}

}  // namespace toolkit
