// The pieces' memory (ReusedBlocks.h): blocks kept for reuse are never handed out twice at once,
// whichever threads take and give them back, around the size classes' edges.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "codec/platform/ReusedBlocks.h"

namespace {

using codec::GiveBackBlock;
using codec::TakeBlock;

struct Held {
  std::uint8_t* bytes;
  std::size_t size;
  std::uint8_t mark;
};

// Each thread keeps several blocks at once, each filled with its own mark, and checks the
// mark is whole before giving the block back: a block handed out twice would hold another's.
TEST(ReusedBlocksTest, BlocksTakenAtOnceNeverShareMemory) {
  const std::size_t kib = 1024;
  const std::vector<std::size_t> sizes = {
      1,         4 * kib,        256 * kib - 1, 256 * kib,     256 * kib + 1,
      512 * kib, 1024 * kib - 1, 1024 * kib,    2048 * kib + 7};
  const unsigned threads = 4;
  std::vector<std::thread> workers;
  std::vector<std::string> failures(threads);
  for (unsigned t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      std::vector<Held> held;
      for (unsigned round = 0; round < 40; ++round) {
        const std::size_t size = sizes[(round * 7 + t) % sizes.size()];
        const auto mark = static_cast<std::uint8_t>(t * 64 + round);
        auto* const bytes = static_cast<std::uint8_t*>(TakeBlock(size));
        std::memset(bytes, mark, size);
        held.push_back({bytes, size, mark});
        // Keeps three or four at once; gives back the oldest.
        if (held.size() > 3 + round % 2) {
          const Held oldest = held.front();
          held.erase(held.begin());
          for (std::size_t i = 0; i < oldest.size; ++i) {
            if (oldest.bytes[i] != oldest.mark) {
              failures[t] = "thread " + std::to_string(t) + ": a block of " +
                            std::to_string(oldest.size) + " bytes changed at " + std::to_string(i);
              break;
            }
          }
          GiveBackBlock(oldest.bytes, oldest.size);
        }
      }
      for (const Held& block : held) GiveBackBlock(block.bytes, block.size);
    });
  }
  for (std::thread& worker : workers) worker.join();
  for (const std::string& failure : failures) EXPECT_EQ(failure, "");
}

}  // namespace
