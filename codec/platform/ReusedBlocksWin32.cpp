#include <array>
#include <bit>
#include <mutex>
#include <new>

#include "codec/platform/ReusedBlocks.h"
#include "codec/platform/ThreadSync.h"

namespace codec {
namespace {

constexpr unsigned kSmallestKeptShift = 18;  // 256 KiB: smaller blocks the heap itself reuses
constexpr unsigned kLargestKeptShift = 30;   // 1 GiB
constexpr std::size_t kBlocksPerClass = 128;

bool Kept(std::size_t bytes) {
  return bytes >= (std::size_t{1} << kSmallestKeptShift) &&
         bytes <= (std::size_t{1} << kLargestKeptShift);
}

// The power of two a kept block of `bytes` is rounded up to, as a shift.
unsigned ClassShift(std::size_t bytes) {
  return static_cast<unsigned>(std::bit_width(bytes - 1));
}

// The blocks given back, by size class. Never destroyed: buffers in static objects may be
// given back during the process's exit, after any destructor of this would have run.
class KeptBlocks {
 public:
  void* Take(unsigned shift) {
    std::lock_guard lock(mutex_);
    Class& kept = classes_[shift - kSmallestKeptShift];
    if (kept.count == 0) return nullptr;
    held_ -= std::size_t{1} << shift;
    return kept.blocks[--kept.count];
  }
  // False where the block is not kept: its class or the whole is full.
  bool Keep(void* block, unsigned shift) {
    std::lock_guard lock(mutex_);
    Class& kept = classes_[shift - kSmallestKeptShift];
    const std::size_t size = std::size_t{1} << shift;
    if (kept.count == kBlocksPerClass || held_ + size > kKeptBlockBytes) return false;
    kept.blocks[kept.count++] = block;
    held_ += size;
    return true;
  }

 private:
  struct Class {
    std::array<void*, kBlocksPerClass> blocks{};
    std::size_t count = 0;
  };
  ThreadLock mutex_;
  std::array<Class, kLargestKeptShift - kSmallestKeptShift + 1> classes_{};
  std::size_t held_ = 0;
};

KeptBlocks& Blocks() {
  static KeptBlocks* const blocks = new KeptBlocks;
  return *blocks;
}

}  // namespace

void* TakeBlock(std::size_t bytes) {
  if (!Kept(bytes)) return ::operator new(bytes);
  const unsigned shift = ClassShift(bytes);
  if (void* const block = Blocks().Take(shift)) return block;
  return ::operator new (std::size_t{1} << shift);
}

void GiveBackBlock(void* block, std::size_t bytes) noexcept {
  if (block == nullptr) return;
  if (Kept(bytes) && Blocks().Keep(block, ClassShift(bytes))) return;
  ::operator delete(block);
}

}  // namespace codec
