// The memory of the parallel pipelines' pieces (UninitializedBuffer): blocks of up to a few
// MiB, taken and given back by every worker, many times in one command.
//
// glibc keeps such blocks for the next request once one has been given back, with their pages
// already in place. Windows' heap (and Wine's) hands every block of 512 KiB or more to the
// system when it is freed and maps fresh pages for the next: under Wine the frees at the end of
// a restore took 6 ms of a 70 ms command, on the thread that reports it done, and every piece
// that grew again paid its page faults anew. There these keep what was given back for reuse.
#pragma once

#include <cstddef>

namespace codec {

// A block of at least `bytes` bytes, its contents undefined; raises std::bad_alloc when there
// is no memory for it.
void* TakeBlock(std::size_t bytes);

// Gives `block`, taken with TakeBlock(`bytes`), the same `bytes`, back. On Windows a block of
// 256 KiB or more is kept for the next TakeBlock of its size class (powers of two), up to
// kKeptBlockBytes in all; everything else goes back to the heap. Safe from any thread.
void GiveBackBlock(void* block, std::size_t bytes) noexcept;

// The most that given-back blocks hold on Windows: two restores' pieces on 15 cores.
inline constexpr std::size_t kKeptBlockBytes = std::size_t{256} << 20;

}  // namespace codec
