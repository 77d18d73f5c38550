// The row of the scan for streams inside other files, on a blob made here.
#pragma once

#include "bench/Measure.h"

namespace bench {

// "scan, mixed 60 MB": a 60 MB blob under `work` of corpus pieces, random bytes and 240 zlib
// streams of every level and of window bits 9-15 at random offsets, scanned by the codec's
// call and by the program as a whole process; then one line with the MB/s per core and
// whether every stream was found and nothing else.
void ScanRows(const fs::path& corpus, const fs::path& work, int runs);

}  // namespace bench
