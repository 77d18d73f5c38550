// Finding a byte value in megabytes of data: the parallel restore looks for its cuts (a
// flush's 00 00 FF FF) through every compressed byte, on the one thread that feeds the others.
#pragma once

#include <cstddef>
#include <cstdint>

namespace codec {

// The first of the `count` bytes from `from` that equals `value`, or nullptr where none does.
// std::memchr's contract, at memchr's speed on every build: Wine's C library, which the
// Windows build calls under Wine, compares one byte at a time, a quarter of the speed of
// glibc's, and on the thread that every worker waits for.
const std::uint8_t* FindByte(const std::uint8_t* from, std::size_t count,
                             std::uint8_t value) noexcept;

}  // namespace codec
