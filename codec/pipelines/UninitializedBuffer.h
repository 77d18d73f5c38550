// A byte buffer that grows without writing zeros first, for the pieces of the parallel
// pipelines: a read or a coder writes every byte of a piece before it is used, and zeroing each
// piece's megabytes would be work thrown away. Its memory is reused between pieces and
// commands as glibc reuses it, on Windows too (ReusedBlocks.h).
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "codec/platform/ReusedBlocks.h"

namespace codec {

template <typename T>
struct UninitializedAllocator : std::allocator<T> {
  UninitializedAllocator() = default;
  template <typename U>
  UninitializedAllocator(const UninitializedAllocator<U>&) noexcept {}

  T* allocate(std::size_t count) { return static_cast<T*>(TakeBlock(count * sizeof(T))); }
  void deallocate(T* block, std::size_t count) noexcept { GiveBackBlock(block, count * sizeof(T)); }

  // Default construction (what resize() asks for) leaves the bytes as they are.
  template <typename U>
  void construct(U* at) noexcept {
    ::new (static_cast<void*>(at)) U;
  }
};

using UninitializedBuffer = std::vector<std::uint8_t, UninitializedAllocator<std::uint8_t>>;

}  // namespace codec
