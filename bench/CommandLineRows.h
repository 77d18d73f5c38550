// The rows of what the command line is for: many small files in one call, a whole file
// tested, and pipes both ways, each beside the peers doing the same.
#pragma once

#include <cstdint>

#include "bench/Measure.h"

namespace bench {

// "compress -6, 2000 files": 2,000 files of 1 to 16 KB cut from `corpus` into a folder under
// `work`, compressed in one call each by us and by pigz.
void ManyFilesRows(const fs::path& corpus, const fs::path& work, int runs);

// "test -6": `compressed`, the corpus's level-6 file, checked whole by us and by `pigz -t`.
void TestRows(const fs::path& compressed, const fs::path& work, int runs, std::uintmax_t plainSize);

// "compress -6, pipe" and "uncompress -6, pipe": the corpus and `compressed` handed over
// through a pipe, the result written to a file, by us, pigz and zlib-flate.
void PipeRows(const fs::path& corpus, const fs::path& compressed, const fs::path& work, int runs,
              std::uintmax_t plainSize);

}  // namespace bench
