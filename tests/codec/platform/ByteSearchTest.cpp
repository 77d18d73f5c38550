// FindByte, the restore's search for its cuts: the first match, or none, wherever the run
// starts and ends against the blocks the search compares at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "codec/platform/ByteSearch.h"

namespace {

using codec::FindByte;

// Every start (alignment) and length up to a few of the search's blocks, with the value
// nowhere, at each place, and at a place and every place after it (the first one counts).
TEST(ByteSearchTest, FindsTheFirstMatchAtEveryPlaceAndAlignment) {
  for (const std::uint8_t value : {std::uint8_t{0xFF}, std::uint8_t{0x00}, std::uint8_t{0x80}}) {
    const std::uint8_t other = static_cast<std::uint8_t>(value ^ 0x01);
    std::vector<std::uint8_t> bytes(16 + 200 + 16, other);
    for (std::size_t start = 0; start < 16; ++start) {
      for (std::size_t count = 0; count <= 200; ++count) {
        const std::uint8_t* const from = bytes.data() + start;
        // A match just outside the run is not one.
        bytes[start + count] = value;
        if (start > 0) bytes[start - 1] = value;
        ASSERT_EQ(FindByte(from, count, value), nullptr) << "start " << start << ", " << count;
        for (std::size_t at = 0; at < count; ++at) {
          bytes[start + at] = value;
          ASSERT_EQ(FindByte(from, count, value), from + at)
              << "start " << start << ", " << count << " bytes, match at " << at;
          std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(start + at + 1),
                    bytes.begin() + static_cast<std::ptrdiff_t>(start + count), value);
          ASSERT_EQ(FindByte(from, count, value), from + at)
              << "start " << start << ", " << count << " bytes, matches from " << at;
          std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(start + at),
                    bytes.begin() + static_cast<std::ptrdiff_t>(start + count), other);
        }
        std::fill(bytes.begin(), bytes.end(), other);
      }
    }
  }
}

}  // namespace
