// What the codec's threads need of the process: hooks around fork(), for the little state a
// copied process must not take over as it is (the threads PooledThread.cpp keeps: the copy has
// only the thread that called fork()), and new threads that take no signal meant for the
// program. ProcessForkPosix.cpp implements them with pthread_atfork and the signal mask;
// ProcessForkWin32.cpp has neither fork() nor signals to keep away.
#pragma once

#include <functional>

namespace codec {

// Runs `start`, which starts a thread, so that the new thread takes none of the signals a
// person or another process sends (Ctrl-C's SIGINT, SIGTERM, SIGHUP ...): they go to the
// program's own threads, where the command line's Ctrl-C must interrupt the read its command
// waits in, and where its handler ends the process. The signals a thread brings on itself
// (SIGPIPE from a write to a closed pipe, faults) still reach the thread that caused them.
// Raises what `start` raises.
void StartWithoutSignals(const std::function<void()>& start);

// Runs `prepare` in the parent just before fork() copies the process, `parent` in the parent
// right after, and `child` in the copy. Hooks registered earlier run as pthread_atfork orders
// them.
void RunAroundFork(void (*prepare)(), void (*parent)(), void (*child)());

}  // namespace codec
