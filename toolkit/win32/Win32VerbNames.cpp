// The copies Explorer starts for one choice of files meet at a named pipe,
// \\.\pipe\zlibcompress-<verb>-<session>-<user SID>: the copy whose FILE_FLAG_FIRST_PIPE_INSTANCE
// creation succeeds gathers (the system decides that atomically); each other copy connects,
// hands its names over and waits for the answer.
//
// What goes through the pipe (both ends are this program, so the machine's byte order):
// - the copy sends a 32-bit count of UTF-16 code units, then that many units: its full names,
//   each followed by a NUL (no Windows file name holds one);
// - the gatherer answers one byte, kTaken or kRefused (it has stopped gathering);
// - the copy closes its end once it has read the answer, and only then does the gatherer
//   disconnect: DisconnectNamedPipe drops what the other end has not read yet, and a lost
//   kTaken would make the copy gather names that are already being run.
// The answer is written under the same lock under which Next() decides to stop, and the
// names are kept only once kTaken is in the pipe: a copy either has its names in the batch
// or hears kRefused (or sees the pipe break before any answer) and tries to gather itself.
#include <windows.h>
// After windows.h, which these need.
#include <sddl.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "toolkit/ToolkitTexts.h"
#include "toolkit/VerbNames.h"
#include "toolkit/win32/Win32Text.h"

namespace toolkit {
namespace {

using Clock = std::chrono::steady_clock;

// The quiet that ends a round of gathering: Explorer starts the copies of one choice within
// moments of each other, a loaded machine over a second or more.
constexpr auto kQuiet = std::chrono::seconds(1);
// How long a connected copy may take to send its names and to read the answer. A copy that
// is slower is cut off before any answer and tries again, so this bounds only how long one
// stuck copy keeps the others waiting, never whether names are lost.
constexpr auto kCopyBound = std::chrono::seconds(10);
// How long a copy tries to reach a gatherer or become one before it gathers its own names
// alone: only a pipe held by something that answers no copy takes that long.
constexpr auto kHandOverBound = std::chrono::seconds(30);
// More than any choice of files Explorer hands over; a longer message is no copy of ours.
constexpr std::uint32_t kMostUnits = 1u << 24;
constexpr char kTaken = 1;
constexpr char kRefused = 0;

class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(HANDLE handle)
      : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
  ~UniqueHandle() {
    if (handle_ != nullptr) ::CloseHandle(handle_);
  }
  UniqueHandle(UniqueHandle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    std::swap(handle_, other.handle_);
    return *this;
  }
  HANDLE get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }

 private:
  HANDLE handle_ = nullptr;
};

// Memory the system allocated with LocalAlloc.
template <typename T>
class LocalMemory {
 public:
  LocalMemory() = default;
  ~LocalMemory() { ::LocalFree(memory_); }
  LocalMemory(const LocalMemory&) = delete;
  LocalMemory& operator=(const LocalMemory&) = delete;
  T* get() const { return memory_; }
  T** out() { return &memory_; }

 private:
  T* memory_ = nullptr;
};

std::string SystemText(DWORD code) {
  wchar_t* text = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring message(text, length);
  ::LocalFree(text);
  while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r')) {
    message.pop_back();
  }
  if (message.empty()) return "error " + std::to_string(code);
  return ToUtf8(win32::FromWide(message)).value_or("error " + std::to_string(code));
}

[[noreturn]] void Refused(const std::string& what) {
  throw EVerbNamesError(what + ": " + SystemText(::GetLastError()));
}

// The TOKEN_USER of `process`'s token, or empty when it cannot be read.
std::vector<std::uint8_t> TokenUserOf(HANDLE process) {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(process, TOKEN_QUERY, &token)) return {};
  const UniqueHandle owned(token);
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<std::uint8_t> user(size);
  if (size == 0 || !::GetTokenInformation(token, TokenUser, user.data(), size, &size)) return {};
  return user;
}

PSID SidOf(std::vector<std::uint8_t>& tokenUser) {
  return reinterpret_cast<TOKEN_USER*>(tokenUser.data())->User.Sid;
}

// This copy's user and session, and the pipe the copies for `verb` meet at.
struct Meeting {
  std::vector<std::uint8_t> user;
  std::wstring sid;
  std::wstring pipe;
};

Meeting MeetingFor(const std::string& verb) {
  Meeting meeting;
  meeting.user = TokenUserOf(::GetCurrentProcess());
  if (meeting.user.empty()) Refused("Cannot read the user of the program");
  LocalMemory<wchar_t> sid;
  if (!::ConvertSidToStringSidW(SidOf(meeting.user), sid.out())) {
    Refused("Cannot read the user of the program");
  }
  meeting.sid = sid.get();
  DWORD session = 0;
  if (!::ProcessIdToSessionId(::GetCurrentProcessId(), &session)) {
    Refused("Cannot read the session of the program");
  }
  meeting.pipe = L"\\\\.\\pipe\\zlibcompress-" + std::wstring(verb.begin(), verb.end()) + L"-" +
                 std::to_wstring(session) + L"-" + meeting.sid;
  return meeting;
}

// Each name made full against the current folder; one the system cannot make full (empty,
// or too long) goes as it is, and the command that runs it says what is wrong with it.
std::vector<Text> FullNames(const std::vector<Text>& names) {
  std::vector<Text> full;
  for (const Text& name : names) {
    const DWORD size = ::GetFullPathNameW(win32::Wide(name), 0, nullptr, nullptr);
    std::wstring made(size, L'\0');
    const DWORD length =
        size == 0 ? 0 : ::GetFullPathNameW(win32::Wide(name), size, made.data(), nullptr);
    if (length == 0 || length >= size) {
      full.push_back(name);
      continue;
    }
    made.resize(length);
    full.push_back(win32::FromWide(made));
  }
  return full;
}

// Ends the overlapped operation `io` on `pipe` that a call just `started`: waits until it
// completes, `stop` (when given) is set or `bound` has passed, and cancels it in the last two
// cases. The operation has ended whichever way before this returns, so `io` may go. Returns
// the bytes it moved; none when it failed or was cancelled.
std::optional<DWORD> Finish(HANDLE pipe, OVERLAPPED& io, BOOL started, HANDLE stop, DWORD bound) {
  if (!started && ::GetLastError() != ERROR_IO_PENDING) return std::nullopt;
  const HANDLE events[] = {io.hEvent, stop};
  const DWORD woke = ::WaitForMultipleObjects(stop == nullptr ? 1 : 2, events, FALSE, bound);
  if (woke != WAIT_OBJECT_0) ::CancelIoEx(pipe, &io);
  DWORD moved = 0;
  if (!::GetOverlappedResult(pipe, &io, &moved, TRUE)) return std::nullopt;
  return moved;
}

DWORD MillisecondsUntil(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return static_cast<DWORD>(std::max<std::int64_t>(left.count(), 0));
}

// Reads exactly `size` bytes before `deadline`; false when the pipe fails, ends or is too slow.
bool ReadAll(HANDLE pipe, HANDLE event, void* into, std::size_t size, Clock::time_point deadline) {
  auto* bytes = static_cast<std::uint8_t*>(into);
  while (size > 0) {
    OVERLAPPED io{};
    io.hEvent = event;
    const BOOL started = ::ReadFile(
        pipe, bytes, static_cast<DWORD>(std::min<std::size_t>(size, 1 << 16)), nullptr, &io);
    const auto moved = Finish(pipe, io, started, nullptr, MillisecondsUntil(deadline));
    if (!moved || *moved == 0) return false;
    bytes += *moved;
    size -= *moved;
  }
  return true;
}

bool WriteAll(HANDLE pipe, HANDLE event, const void* from, DWORD size, Clock::time_point deadline) {
  OVERLAPPED io{};
  io.hEvent = event;
  const BOOL started = ::WriteFile(pipe, from, size, nullptr, &io);
  const auto moved = Finish(pipe, io, started, nullptr, MillisecondsUntil(deadline));
  return moved && *moved == size;
}

// The copy that gathers. Its thread serves the pipe, one copy at a time, until Next() returns
// an empty list or the object goes; the pipe closes when that thread ends, so copies that
// start afterwards create it anew and gather for themselves.
class PipeGatherer final : public VerbNames {
 public:
  // Without a pipe this copy gathers alone: Next() returns `own` and then nothing.
  PipeGatherer(UniqueHandle pipe, std::vector<Text> own)
      : pending_(std::move(own)), quietFrom_(Clock::now()), closing_(!pipe) {
    if (!pipe) return;
    stop_ = UniqueHandle(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!stop_) Refused("Cannot gather the names of the other copies");
    server_ = std::thread([this, served = std::move(pipe)] { Serve(served.get()); });
  }

  ~PipeGatherer() override { StopServing(); }
  PipeGatherer(const PipeGatherer&) = delete;
  PipeGatherer& operator=(const PipeGatherer&) = delete;

  std::vector<Text> Next() override {
    std::unique_lock lock(mutex_);
    // A later call waits for a quiet second from now; names that came while the batch ran
    // have waited long enough already unless more are still coming.
    if (!first_ && pending_.empty()) quietFrom_ = std::max(quietFrom_, Clock::now());
    first_ = false;
    while (!closing_ && Clock::now() < quietFrom_ + kQuiet) {
      arrived_.wait_for(lock, quietFrom_ + kQuiet - Clock::now());
    }
    std::vector<Text> names = std::exchange(pending_, {});
    if (!names.empty()) return names;
    // Decided under the lock the server answers under: every copy from here on hears
    // kRefused.
    closing_ = true;
    lock.unlock();
    StopServing();
    return names;
  }

 private:
  void StopServing() {
    {
      const std::lock_guard lock(mutex_);
      closing_ = true;
    }
    if (stop_) ::SetEvent(stop_.get());
    if (server_.joinable()) server_.join();
  }

  void Serve(HANDLE pipe) {
    const UniqueHandle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    while (event && AwaitCopy(pipe, event.get())) {
      ServeCopy(pipe, event.get());
      if (!::DisconnectNamedPipe(pipe)) break;
    }
    // Stopped, or the pipe failed: no copy is taken any more, and a Next() that waits for
    // copies returns what it has.
    {
      const std::lock_guard lock(mutex_);
      closing_ = true;
    }
    arrived_.notify_all();
  }

  // Waits for a copy to connect; false once stop_ is set or the pipe fails.
  bool AwaitCopy(HANDLE pipe, HANDLE event) {
    OVERLAPPED io{};
    io.hEvent = event;
    const BOOL started = ::ConnectNamedPipe(pipe, &io);
    if (!started && ::GetLastError() == ERROR_PIPE_CONNECTED) return true;
    return Finish(pipe, io, started, stop_.get(), INFINITE).has_value();
  }

  void ServeCopy(HANDLE pipe, HANDLE event) {
    const auto deadline = Clock::now() + kCopyBound;
    std::uint32_t units = 0;
    if (!ReadAll(pipe, event, &units, sizeof units, deadline) || units > kMostUnits) return;
    std::u16string message(units, u'\0');
    if (!ReadAll(pipe, event, message.data(), units * sizeof(char16_t), deadline)) return;
    if (!message.empty() && message.back() != u'\0') return;
    std::vector<Text> names;
    for (std::size_t from = 0; from < message.size();) {
      const std::size_t end = message.find(u'\0', from);
      names.push_back(message.substr(from, end - from));
      from = end + 1;
    }
    bool taken = false;
    {
      const std::lock_guard lock(mutex_);
      const char answer = closing_ ? kRefused : kTaken;
      taken = WriteAll(pipe, event, &answer, 1, Clock::now() + kCopyBound) && answer == kTaken;
      if (taken) {
        pending_.insert(pending_.end(), names.begin(), names.end());
        quietFrom_ = Clock::now();
      }
    }
    if (taken) arrived_.notify_all();
    // The copy closes once it has read the answer; the read ends there.
    char none = 0;
    ReadAll(pipe, event, &none, 1, Clock::now() + kCopyBound);
  }

  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<Text> pending_;
  Clock::time_point quietFrom_;
  bool first_ = true;
  bool closing_;
  UniqueHandle stop_;
  // Last: started once everything it uses exists.
  std::thread server_;
};

enum class HandOver { kTaken, kRefused, kNoGatherer, kBusy, kStranger };

// Whether the process at the other end of `client` runs as `user`: names go to no other
// user's program that took the pipe's name first.
bool ServedBy(HANDLE client, std::vector<std::uint8_t>& user) {
  ULONG id = 0;
  if (!::GetNamedPipeServerProcessId(client, &id)) return false;
  const UniqueHandle server(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id));
  if (!server) return false;
  std::vector<std::uint8_t> serverUser = TokenUserOf(server.get());
  return !serverUser.empty() && ::EqualSid(SidOf(serverUser), SidOf(user));
}

HandOver HandOverTo(Meeting& meeting, const std::vector<std::uint8_t>& message) {
  // Identification only: the gatherer may learn who sent the names, never act as that user.
  const UniqueHandle client(
      ::CreateFileW(meeting.pipe.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                    SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
  if (!client) {
    switch (::GetLastError()) {
      case ERROR_FILE_NOT_FOUND:
        return HandOver::kNoGatherer;
      case ERROR_PIPE_BUSY:
        // The gatherer is serving another copy.
        ::WaitNamedPipeW(meeting.pipe.c_str(), 1000);
        return HandOver::kBusy;
      case ERROR_ACCESS_DENIED:
        return HandOver::kStranger;
      default:
        return HandOver::kBusy;
    }
  }
  if (!ServedBy(client.get(), meeting.user)) return HandOver::kStranger;
  DWORD moved = 0;
  if (!::WriteFile(client.get(), message.data(), static_cast<DWORD>(message.size()), &moved,
                   nullptr) ||
      moved != message.size()) {
    return HandOver::kRefused;
  }
  char answer = kRefused;
  if (!::ReadFile(client.get(), &answer, 1, &moved, nullptr) || moved != 1) {
    return HandOver::kRefused;
  }
  return answer == kTaken ? HandOver::kTaken : HandOver::kRefused;
}

std::vector<std::uint8_t> MessageOf(const std::vector<Text>& names) {
  std::u16string units;
  for (const Text& name : names) units += name + u'\0';
  const auto count = static_cast<std::uint32_t>(units.size());
  std::vector<std::uint8_t> message(sizeof count + units.size() * sizeof(char16_t));
  std::memcpy(message.data(), &count, sizeof count);
  std::memcpy(message.data() + sizeof count, units.data(), units.size() * sizeof(char16_t));
  return message;
}

}  // namespace

std::unique_ptr<VerbNames> GatherVerbNames(const std::string& verb,
                                           const std::vector<Text>& names) {
  const bool plain = !verb.empty() && std::all_of(verb.begin(), verb.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  });
  if (!plain) throw std::invalid_argument("A verb's name is letters, digits and '-': " + verb);
  std::vector<Text> full = FullNames(names);
  Meeting meeting = MeetingFor(verb);
  const std::vector<std::uint8_t> message = MessageOf(full);

  // Only this user may open the pipe; PIPE_REJECT_REMOTE_CLIENTS keeps it off the network.
  LocalMemory<void> descriptor;
  const std::wstring rules = L"D:P(A;;GA;;;" + meeting.sid + L")";
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(rules.c_str(), SDDL_REVISION_1,
                                                              descriptor.out(), nullptr)) {
    Refused("Cannot guard the pipe of the copies");
  }
  SECURITY_ATTRIBUTES security{sizeof security, descriptor.get(), FALSE};

  const auto giveUp = Clock::now() + kHandOverBound;
  for (;;) {
    UniqueHandle pipe(::CreateNamedPipeW(
        meeting.pipe.c_str(),
        PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE | FILE_FLAG_OVERLAPPED,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 4096, 4096,
        0, &security));
    if (pipe) return std::make_unique<PipeGatherer>(std::move(pipe), std::move(full));
    // Another copy holds the pipe: ERROR_ACCESS_DENIED for the first-instance flag,
    // ERROR_PIPE_BUSY for the single instance.
    const DWORD error = ::GetLastError();
    if (error != ERROR_ACCESS_DENIED && error != ERROR_PIPE_BUSY) {
      Refused("Cannot create the pipe of the copies");
    }
    switch (HandOverTo(meeting, message)) {
      case HandOver::kTaken:
        return nullptr;
      case HandOver::kStranger:
        return std::make_unique<PipeGatherer>(UniqueHandle(), std::move(full));
      case HandOver::kRefused:
        // The gatherer is closing its pipe; a moment, and this copy can create it.
        ::Sleep(10);
        break;
      case HandOver::kNoGatherer:
      case HandOver::kBusy:
        break;
    }
    if (Clock::now() >= giveUp) {
      return std::make_unique<PipeGatherer>(UniqueHandle(), std::move(full));
    }
  }
}

}  // namespace toolkit
