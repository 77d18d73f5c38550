// The scan for zlib streams (format/ZlibScan.h) over a whole file, on every core: the file is
// cut into pieces that workers scan side by side, each reading on past its piece's end for
// the streams that start in it, and the pieces' findings are joined in order into what one
// scan from the first byte to the last finds.
#pragma once

#include <cstdint>
#include <functional>

#include "codec/ProgressObserver.h"
#include "codec/Stream.h"
#include "codec/format/ZlibScan.h"

namespace codec {

// The bytes of each piece: small enough that every core gets several pieces of a file of tens
// of megabytes (a stream far longer than its piece keeps one worker decoding while the others
// go on), large enough that the reads and the hand-over cost nothing beside the scanning.
inline constexpr std::int64_t kScanPieceSize = 1 << 20;

// Finds every zlib stream in `input` as ScanZlibStreams() over the whole of it would, with
// `keepBroken` as there, on `threads` workers (0: one per core; an input of one piece is
// scanned on the calling thread), and hands each to `found` on the calling thread in the
// order of their offsets, a stream that crosses a piece's cut once. Memory stays bounded
// whatever the input's size: a few pieces' findings ahead of `found`, and each worker's
// buffers. `observer` hears the bytes scanned and may stop the scan (ECancelled).
// `pieceSize` is for tests, which cut small inputs into many pieces.
// Raises what the input raises, EOutOfMemory, ECancelled, and what `found` raises.
void ScanForZlibStreams(const PositionalInput& input, bool keepBroken, unsigned threads,
                        const std::function<void(const ZlibStreamFacts&)>& found,
                        ProgressObserver* observer = nullptr,
                        std::int64_t pieceSize = kScanPieceSize);

}  // namespace codec
