#include <pthread.h>
#include <signal.h>

#include "codec/platform/ProcessFork.h"

namespace codec {

void StartWithoutSignals(const std::function<void()>& start) {
  sigset_t blocked;
  ::sigfillset(&blocked);
  for (const int own : {SIGPIPE, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS}) {
    ::sigdelset(&blocked, own);
  }
  sigset_t before;
  ::pthread_sigmask(SIG_BLOCK, &blocked, &before);
  // The mask is this thread's again on every way out, also when starting fails.
  struct Restore {
    const sigset_t& mask;
    ~Restore() { ::pthread_sigmask(SIG_SETMASK, &mask, nullptr); }
  } restore{before};
  start();
}

void RunAroundFork(void (*prepare)(), void (*parent)(), void (*child)()) {
  ::pthread_atfork(prepare, parent, child);
}

}  // namespace codec
