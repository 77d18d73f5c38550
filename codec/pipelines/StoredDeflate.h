// Level 0 without zlib's deflate: stored blocks written straight from the source.
#pragma once

#include "codec/Stream.h"

namespace codec {

// Writes everything `source` yields to `destination` as one zlib stream at level 0, the bytes
// zlib's own deflate gives at that level: the header 78 01, stored blocks of 65,535 bytes
// (the last one shorter and marked final; for an empty source one empty final block), and the
// Adler-32 of the source. Copying and checksumming are all it does, so it runs at the speed
// of the reads and writes: `destination` is written on a second thread while the calling
// thread reads, with up to 1.5 MiB in between. Raises what the streams raise; when reading
// raises, what is still waiting to be written is dropped.
void StoredDeflateStream(InputStream& source, OutputStream& destination);

}  // namespace codec
