// Hooks around fork(), for the little state a copied process must not take over as it is
// (the threads PooledThread.cpp keeps: the copy has only the thread that called fork()).
// ProcessForkPosix.cpp hands them to pthread_atfork; ProcessForkWin32.cpp ignores them, as
// Windows has no fork().
#pragma once

namespace codec {

// Runs `prepare` in the parent just before fork() copies the process, `parent` in the parent
// right after, and `child` in the copy. Hooks registered earlier run as pthread_atfork orders
// them.
void RunAroundFork(void (*prepare)(), void (*parent)(), void (*child)());

}  // namespace codec
