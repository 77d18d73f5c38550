// The zlib frame (RFC 1950) around deflate data: two header bytes before it, the Adler-32 of
// the data after it. Its one home: the compressors that write deflate data themselves
// (ParallelDeflate.cpp, StoredDeflate.cpp) write the frame with these, and the restores that
// read it themselves (PipelinedInflate.cpp) read it with these. zlib's own deflate and inflate
// (ZlibStreams.cpp) handle theirs inside zlib.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "codec/pipelines/ZlibInflate.h"

namespace codec {

// The header zlib's deflate writes at `zlibLevel` (0-9, or Z_DEFAULT_COMPRESSION for 6) with
// a 32 KiB window and no dictionary: 78 01, 78 5E, 78 9C or 78 DA.
std::array<std::uint8_t, 2> ZlibHeaderBytes(int zlibLevel);

// The trailer after the deflate data: `adler`, most significant byte first.
std::array<std::uint8_t, 4> AdlerTrailerBytes(std::uint32_t adler);

// Checks a zlib header as inflate does, reading it from `input`, and returns the window it
// names, in bits. Raises "data error" for a header whose check does not add up, a method
// other than deflate or a window above 32 KiB; "need dictionary" for one that asks for a
// preset dictionary, once its identifier has arrived; "unexpected end of data" when the input
// ends first.
int CheckZlibHeader(ChunkedInput& input);

// Reads the trailer from `input`; none when the input ends before its four bytes. Raises what
// the source raises.
std::optional<std::uint32_t> ReadAdlerTrailer(ChunkedInput& input);

}  // namespace codec
