#include "tests/support/ReadGate.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace testing_support {
namespace {

[[noreturn]] void RaiseSystemError(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

}  // namespace

ReadGate::ReadGate(const std::filesystem::path& path, int passingReads, Holds holds)
    : budget_(passingReads) {
  // The thread's id, not the process's, in each event: a test may need to know which of the
  // program's threads waits.
  fanotify_ =
      ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC | FAN_REPORT_TID, O_RDONLY | O_LARGEFILE);
  if (fanotify_ < 0) RaiseSystemError("fanotify_init (the read gate needs root)");
  const std::uint64_t events = holds == Holds::kReads ? FAN_ACCESS_PERM : FAN_OPEN_PERM;
  if (::fanotify_mark(fanotify_, FAN_MARK_ADD, events, AT_FDCWD, path.c_str()) != 0 ||
      ::pipe2(wake_, O_CLOEXEC) != 0) {
    const int error = errno;
    ::close(fanotify_);
    errno = error;
    RaiseSystemError("fanotify_mark " + path.string());
  }
  listener_ = std::thread([this] { Listen(); });
}

ReadGate::~ReadGate() {
  Release();
  const char stop = 'x';
  (void)!::write(wake_[1], &stop, 1);
  listener_.join();
  ::close(wake_[0]);
  ::close(wake_[1]);
  // Closing the group also lets through any read that came after the listener stopped.
  ::close(fanotify_);
}

void ReadGate::Listen() {
  alignas(fanotify_event_metadata) char buffer[4096];
  for (;;) {
    pollfd watched[] = {{fanotify_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(watched, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (watched[1].revents != 0) return;
    const ssize_t length = ::read(fanotify_, buffer, sizeof buffer);
    if (length <= 0) continue;
    std::lock_guard lock(mutex_);
    auto* event = reinterpret_cast<fanotify_event_metadata*>(buffer);
    for (ssize_t left = length; FAN_EVENT_OK(event, left); event = FAN_EVENT_NEXT(event, left)) {
      if (event->fd >= 0) held_.push_back({event->fd, event->pid});
    }
    Answer();
    changed_.notify_all();
  }
}

void ReadGate::Answer() {
  while (!held_.empty() && (!budget_ || *budget_ > 0)) {
    const Held read = held_.front();
    held_.pop_front();
    const fanotify_response allow{read.fd, FAN_ALLOW};
    (void)!::write(fanotify_, &allow, sizeof allow);
    ::close(read.fd);
    ++passed_;
    if (budget_) --*budget_;
  }
}

std::optional<pid_t> ReadGate::WaitHeld(std::chrono::milliseconds patience) {
  std::unique_lock lock(mutex_);
  if (!changed_.wait_for(lock, patience, [this] { return !held_.empty(); })) return std::nullopt;
  return held_.front().thread;
}

void ReadGate::Allow(int reads) {
  std::lock_guard lock(mutex_);
  if (budget_) *budget_ += reads;
  Answer();
}

void ReadGate::Release() {
  std::lock_guard lock(mutex_);
  budget_.reset();
  Answer();
}

int ReadGate::Passed() const {
  std::lock_guard lock(mutex_);
  return passed_;
}

}  // namespace testing_support
