// The scaling table: this program and pigz as whole commands, each pinned to 1, 2, 4, ... and
// then every core the benchmark may use, side by side at each count.
#pragma once

#include "bench/Measure.h"

namespace bench {

// Compress -6 and -9 of `corpus`, and the restore of its level-6 file, all in RAM (/dev/shm)
// so that the disk is out of the race (the program's flush costs nothing there). One row per
// tool and core count: the median of `runs` runs taken in turns with the other tool's at the
// same count, the speed-up over the tool's own time on one core, the time against pigz's and
// the peak memory. After each compress, whether ours stayed within `targets` of pigz's time
// (0.60 at -6, 0.35 at -9) at every count.
void ScalingRows(const fs::path& corpus, const fs::path& program, int runs);

}  // namespace bench
