// The read gate for test programs that run under Wine: a fanotify gate on the Linux side
// (realinput/read_gate.py serve, which wraps the test program's run and passes its port as
// READ_GATE_PORT) holds a command's reads of its source until the test has acted, so that the
// command is part-way whatever the machine's speed. Windows test programs only.
#pragma once

#include <winsock2.h>
// winsock2.h before windows.h, which would otherwise bring the older winsock.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace testing_support {

// The read gate on one file, asked of the Linux side (read_gate.py serve): the file's first
// `passingReads` reads pass, each later one waits until Allow or Release. A refusal fails the
// current test. The gate opens when this goes, whatever the test did.
class ReadGate {
 public:
  ReadGate(const std::filesystem::path& file, int passingReads) {
    // Winsock counts its users: each gate starts it for itself and ends it when it goes.
    WSADATA winsock{};
    started_ = ::WSAStartup(MAKEWORD(2, 2), &winsock) == 0;
    const char* port = std::getenv("READ_GATE_PORT");
    if (port == nullptr) {
      ADD_FAILURE() << "no READ_GATE_PORT: run this program through read_gate.py serve";
      return;
    }
    socket_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = ::htons(static_cast<u_short>(std::atoi(port)));
    server.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
    if (socket_ == INVALID_SOCKET ||
        ::connect(socket_, reinterpret_cast<const sockaddr*>(&server), sizeof server) != 0) {
      ADD_FAILURE() << "cannot reach the read gate on port " << port;
      return;
    }
    Ask("hold " + std::to_string(passingReads) + " " + UnixName(file));
  }
  ~ReadGate() {
    if (socket_ != INVALID_SOCKET) ::closesocket(socket_);
    if (started_) ::WSACleanup();
  }
  ReadGate(const ReadGate&) = delete;
  ReadGate& operator=(const ReadGate&) = delete;

  // Waits until a read is held; false when none is within the gate's patience (120 s).
  bool WaitHeld() { return Ask("wait-held"); }
  // Lets `reads` more reads pass, the held one first; the read after them is held.
  void Allow(int reads) { Ask("allow " + std::to_string(reads)); }
  // Lets every read pass from now on.
  void Release() { Ask("release"); }
  // Whether a read waits at the gate now.
  bool IsHeld() {
    if (socket_ == INVALID_SOCKET || ::send(socket_, "held\n", 5, 0) != 5) return false;
    return Answer() == "yes";
  }

 private:
  // The name of `file` on the Linux side, as Wine maps it.
  static std::string UnixName(const std::filesystem::path& file) {
    using ToUnix = char*(CDECL*)(LPCWSTR);
    const auto toUnix = reinterpret_cast<ToUnix>(reinterpret_cast<void*>(
        ::GetProcAddress(::GetModuleHandleW(L"kernel32"), "wine_get_unix_file_name")));
    if (toUnix == nullptr) return {};
    char* name = toUnix(file.c_str());
    if (name == nullptr) return {};
    std::string unix = name;
    ::HeapFree(::GetProcessHeap(), 0, name);
    return unix;
  }
  // Sends one request and reads its answer line; true for "ok".
  bool Ask(const std::string& request) {
    if (socket_ == INVALID_SOCKET) return false;
    const std::string line = request + "\n";
    if (::send(socket_, line.data(), static_cast<int>(line.size()), 0) !=
        static_cast<int>(line.size())) {
      ADD_FAILURE() << "the read gate is gone";
      return false;
    }
    const std::string answer = Answer();
    if (answer != "ok") ADD_FAILURE() << request << ": " << answer;
    return answer == "ok";
  }

  // The next line the gate sends, without its line break.
  std::string Answer() {
    std::string answer;
    char c = 0;
    while (::recv(socket_, &c, 1, 0) == 1 && c != '\n') answer += c;
    return answer;
  }

  bool started_ = false;
  SOCKET socket_ = INVALID_SOCKET;
};

}  // namespace testing_support
