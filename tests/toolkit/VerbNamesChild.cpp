// One copy of the program as Explorer starts it for a desktop verb, for VerbNamesTest.cpp:
//   verb_names_child REPORT VERB START HOLD RESUME NAME...
// Waits for the named event START (unless "-"), calls toolkit::GatherVerbNames(VERB, NAMES)
// and, when it gathers, calls Next() until it returns nothing. When HOLD is not "-", it sets
// the named event HOLD after the first Next() and waits for the named event RESUME before the
// next one. Then it writes REPORT (UTF-8), one line each:
//   "gathers" or "handed over"; then for each Next() "batch" and the names, tab-separated.
// On a failure REPORT holds "error" and the failure's text, and the exit status is 1.
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "toolkit/ToolkitTexts.h"
#include "toolkit/VerbNames.h"

namespace {

// Longer than any wait of a copy that works: only a broken test reaches it.
constexpr DWORD kEventBound = 120000;

void AwaitEvent(const std::wstring& name) {
  const HANDLE event = ::OpenEventW(SYNCHRONIZE, FALSE, name.c_str());
  if (event == nullptr) throw std::runtime_error("no event " + std::to_string(::GetLastError()));
  const DWORD woke = ::WaitForSingleObject(event, kEventBound);
  ::CloseHandle(event);
  if (woke != WAIT_OBJECT_0) throw std::runtime_error("the event never came");
}

void SetNamedEvent(const std::wstring& name) {
  const HANDLE event = ::OpenEventW(EVENT_MODIFY_STATE, FALSE, name.c_str());
  if (event == nullptr || !::SetEvent(event)) throw std::runtime_error("cannot set the event");
  ::CloseHandle(event);
}

std::string Run(const std::vector<std::wstring>& arguments) {
  const std::string verb(arguments[1].begin(), arguments[1].end());
  std::vector<toolkit::Text> names;
  for (std::size_t i = 5; i < arguments.size(); ++i) {
    names.emplace_back(arguments[i].begin(), arguments[i].end());
  }
  if (arguments[2] != L"-") AwaitEvent(arguments[2]);
  const auto gathered = toolkit::GatherVerbNames(verb, names);
  if (gathered == nullptr) return "handed over\n";
  std::string report = "gathers\n";
  for (bool first = true;; first = false) {
    const std::vector<toolkit::Text> batch = gathered->Next();
    report += "batch";
    for (const auto& name : batch) {
      report += '\t';
      report += toolkit::ToUtf8(name).value_or("?");
    }
    report += "\n";
    if (batch.empty()) return report;
    if (first && arguments[3] != L"-") {
      SetNamedEvent(arguments[3]);
      AwaitEvent(arguments[4]);
    }
  }
}

}  // namespace

int main() {
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  const std::vector<std::wstring> arguments(wide + 1, wide + count);
  ::LocalFree(wide);
  if (arguments.size() < 5) return 2;
  std::string report;
  int status = 0;
  try {
    report = Run(arguments);
  } catch (const std::exception& e) {
    report = std::string("error\t") + e.what() + "\n";
    status = 1;
  }
  std::ofstream(std::filesystem::path(arguments[0]), std::ios::binary) << report;
  return status;
}
