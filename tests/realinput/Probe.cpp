// What a person would see of the programs running in this Wine prefix, for the real-input
// tests: the foreground window, the control with the keyboard focus, and each visible top-level
// window with its controls (class, id, text, place on the screen; a list view's items too). It
// changes nothing and sends nothing: the tests act through the X server, as a person does.
//
// Runs until its input ends; each line read ("snapshot") is answered with one line of JSON.
#include <windows.h>

#include <commctrl.h>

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

// A list view's items (a file dialog's list of files): their texts and places on the screen.
// Its messages take pointers into the list's own process, so the questions and answers are
// laid out in memory borrowed there.
void AddItems(std::ostream& out, HWND list) {
  struct Question {
    LVITEMW item;
    RECT rect;
    wchar_t text[260];
  };
  DWORD processId = 0;
  ::GetWindowThreadProcessId(list, &processId);
  const HANDLE process =
      ::OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, processId);
  out << ",\"items\":[";
  if (process != nullptr) {
    auto* remote = static_cast<Question*>(
        ::VirtualAllocEx(process, nullptr, sizeof(Question), MEM_COMMIT, PAGE_READWRITE));
    const auto count = static_cast<int>(::SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
    for (int i = 0; remote != nullptr && i < count && i < 200; ++i) {
      Question question{};
      question.item.iSubItem = 0;
      question.item.pszText = remote->text;
      question.item.cchTextMax = static_cast<int>(std::size(question.text));
      question.rect.left = LVIR_LABEL;
      ::WriteProcessMemory(process, remote, &question, sizeof question, nullptr);
      ::SendMessageW(list, LVM_GETITEMTEXTW, i, reinterpret_cast<LPARAM>(&remote->item));
      ::SendMessageW(list, LVM_GETITEMRECT, i, reinterpret_cast<LPARAM>(&remote->rect));
      Question answer{};
      ::ReadProcessMemory(process, remote, &answer, sizeof answer, nullptr);
      answer.text[std::size(answer.text) - 1] = L'\0';
      ::MapWindowPoints(list, nullptr, reinterpret_cast<POINT*>(&answer.rect), 2);
      out << (i > 0 ? "," : "") << "{\"text\":" << Json(answer.text) << ",\"rect\":["
          << answer.rect.left << "," << answer.rect.top << "," << answer.rect.right << ","
          << answer.rect.bottom << "]}";
    }
    if (remote != nullptr) ::VirtualFreeEx(process, remote, 0, MEM_RELEASE);
    ::CloseHandle(process);
  }
  out << "]";
}

BOOL CALLBACK AddControl(HWND control, LPARAM data) {
  auto& listing = *reinterpret_cast<Listing*>(data);
  listing.Separate();
  listing.out << "{";
  Common(listing.out, control);
  listing.out << ",\"id\":" << ::GetDlgCtrlID(control)
              << ",\"parent\":" << Handle(::GetParent(control));
  if (ClassOf(control) == WC_LISTVIEWW && ::IsWindowVisible(control)) {
    AddItems(listing.out, control);
  }
  listing.out << "}";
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
