#include <new>

#include "codec/platform/ReusedBlocks.h"

namespace codec {

// glibc's heap keeps given-back blocks itself.
void* TakeBlock(std::size_t bytes) {
  return ::operator new(bytes);
}

void GiveBackBlock(void* block, std::size_t) noexcept {
  ::operator delete(block);
}

}  // namespace codec
