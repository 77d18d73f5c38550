// What a person would see of the programs running in this Wine prefix, for the real-input
// tests: the foreground window, the control with the keyboard focus, and each visible top-level
// window with its controls (class, id, text, place on the screen). It changes nothing and
// sends nothing: the tests act through the X server, as a person does.
//
// Runs until its input ends; each line read ("snapshot") is answered with one line of JSON.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <ostream>
#include <string>

namespace {

std::string Json(const std::wstring& text) {
  std::string out = "\"";
  for (wchar_t c : text) {
    if (c == L'"' || c == L'\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c) & 0xFFFF);
      out += escaped;
    }
  }
  return out + "\"";
}

std::uintptr_t Handle(HWND window) {
  return reinterpret_cast<std::uintptr_t>(window);
}

std::wstring TextOf(HWND window) {
  wchar_t buffer[2048] = {};
  DWORD_PTR ignored = 0;
  // A hung window must not hang the probe.
  ::SendMessageTimeoutW(window, WM_GETTEXT, std::size(buffer), reinterpret_cast<LPARAM>(buffer),
                        SMTO_ABORTIFHUNG, 2000, &ignored);
  return buffer;
}

std::wstring ClassOf(HWND window) {
  wchar_t name[128] = {};
  ::GetClassNameW(window, name, std::size(name));
  return name;
}

// The fields every window and control shares.
void Common(std::ostream& out, HWND window) {
  RECT rect{};
  ::GetWindowRect(window, &rect);
  DWORD process = 0;
  ::GetWindowThreadProcessId(window, &process);
  out << "\"hwnd\":" << Handle(window) << ",\"class\":" << Json(ClassOf(window))
      << ",\"text\":" << Json(TextOf(window)) << ",\"rect\":[" << rect.left << "," << rect.top
      << "," << rect.right << "," << rect.bottom << "]"
      << ",\"visible\":" << (::IsWindowVisible(window) ? "true" : "false")
      << ",\"enabled\":" << (::IsWindowEnabled(window) ? "true" : "false") << ",\"pid\":" << process
      << ",\"style\":" << ::GetWindowLongW(window, GWL_STYLE);
}

struct Listing {
  std::ostream& out;
  bool first = true;
  void Separate() {
    if (!first) out << ",";
    first = false;
  }
};

BOOL CALLBACK AddControl(HWND control, LPARAM data) {
  auto& listing = *reinterpret_cast<Listing*>(data);
  listing.Separate();
  listing.out << "{";
  Common(listing.out, control);
  listing.out << ",\"id\":" << ::GetDlgCtrlID(control)
              << ",\"parent\":" << Handle(::GetParent(control)) << "}";
  return TRUE;
}

BOOL CALLBACK AddWindow(HWND window, LPARAM data) {
  if (!::IsWindowVisible(window)) return TRUE;
  auto& listing = *reinterpret_cast<Listing*>(data);
  listing.Separate();
  listing.out << "{";
  Common(listing.out, window);
  listing.out << ",\"owner\":" << Handle(::GetWindow(window, GW_OWNER)) << ",\"controls\":[";
  Listing controls{listing.out};
  ::EnumChildWindows(window, AddControl, reinterpret_cast<LPARAM>(&controls));
  listing.out << "]}";
  return TRUE;
}

void Snapshot(std::ostream& out) {
  const HWND foreground = ::GetForegroundWindow();
  GUITHREADINFO thread{};
  thread.cbSize = sizeof thread;
  if (foreground != nullptr) {
    ::GetGUIThreadInfo(::GetWindowThreadProcessId(foreground, nullptr), &thread);
  }
  out << "{\"foreground\":" << Handle(foreground) << ",\"active\":" << Handle(thread.hwndActive)
      << ",\"focus\":" << Handle(thread.hwndFocus) << ",\"windows\":[";
  Listing windows{out};
  ::EnumWindows(AddWindow, reinterpret_cast<LPARAM>(&windows));
  out << "]}";
}

}  // namespace

int main() {
  std::string line;
  while (std::getline(std::cin, line)) {
    Snapshot(std::cout);
    std::cout << std::endl;
  }
  return 0;
}
