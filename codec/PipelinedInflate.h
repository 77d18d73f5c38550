// Inflate on one core while a second one checks and writes what it produces.
#pragma once

#include <cstddef>

#include "codec/Stream.h"

namespace codec {

// The same contract as InflateStream (same results, same errors, same texts), arranged for
// speed: the zlib header is checked here, zlib decodes the raw deflate data, and the Adler-32
// and the writes to `destination` run on a second thread, in parallel with the decoding. The
// trailer is compared with the checksum once every byte is written.
std::size_t PipelinedInflateStream(InputStream& source, OutputStream& destination);

}  // namespace codec
