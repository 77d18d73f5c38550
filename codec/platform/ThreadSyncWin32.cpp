#include "codec/platform/ThreadSync.h"

#include <windows.h>

namespace codec {

static_assert(sizeof(SRWLOCK) == sizeof(void*) && sizeof(CONDITION_VARIABLE) == sizeof(void*));

namespace {

PSRWLOCK Srw(void*& state) {
  return reinterpret_cast<PSRWLOCK>(&state);
}

}  // namespace

void ThreadLock::lock() {
  AcquireSRWLockExclusive(Srw(state_));
}
void ThreadLock::unlock() {
  ReleaseSRWLockExclusive(Srw(state_));
}
bool ThreadLock::try_lock() {
  return TryAcquireSRWLockExclusive(Srw(state_)) != 0;
}

void ThreadCondition::wait(std::unique_lock<ThreadLock>& lock) {
  // INFINITE: it returns only once woken (or spuriously, which the callers' predicates allow).
  SleepConditionVariableSRW(reinterpret_cast<PCONDITION_VARIABLE>(&state_),
                            Srw(lock.mutex()->state_), INFINITE, 0);
}
void ThreadCondition::notify_one() {
  WakeConditionVariable(reinterpret_cast<PCONDITION_VARIABLE>(&state_));
}
void ThreadCondition::notify_all() {
  WakeAllConditionVariable(reinterpret_cast<PCONDITION_VARIABLE>(&state_));
}

}  // namespace codec
