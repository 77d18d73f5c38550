// The rows of --info on the corpus's stream: what telling a stream's facts and searching the
// zlib settings that made it cost on a large stream.
#pragma once

#include "bench/Measure.h"

namespace bench {

// "info, corpus stream": `zlibcompress --info` as a whole process on the corpus compressed by
// this program at Default (pieces no zlib setting writes: every trial stops early) and by
// zlib's own compress2 at level 6 (the search confirms level 6 over the whole stream); then a
// line per stream with the settings tried and the restored bytes they were fed. Files under
// `work`, removed afterwards.
void InfoRows(const fs::path& corpus, const fs::path& work, int runs);

}  // namespace bench
