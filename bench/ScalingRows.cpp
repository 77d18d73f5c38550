#include "bench/ScalingRows.h"

#include <sched.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace bench {
namespace {

// Keeps the calling process, and whatever it starts, to the first `count` processors of those
// it may use.
void KeepToFirst(unsigned count) {
  cpu_set_t mask;
  if (::sched_getaffinity(0, sizeof mask, &mask) != 0) throw std::runtime_error("no affinity");
  cpu_set_t kept;
  CPU_ZERO(&kept);
  for (int cpu = 0; cpu < CPU_SETSIZE && count > 0; ++cpu) {
    if (CPU_ISSET(cpu, &mask)) CPU_SET(cpu, &kept), --count;
  }
  if (count > 0 || ::sched_setaffinity(0, sizeof kept, &kept) != 0) {
    throw std::runtime_error("cannot pin");
  }
}

// 1, 2, 4, ... below `all`, then `all`.
std::vector<unsigned> CoreCounts(unsigned all) {
  std::vector<unsigned> counts;
  for (unsigned n = 1; n < all; n *= 2) counts.push_back(n);
  counts.push_back(all);
  return counts;
}

struct Operation {
  std::string name;
  std::string ours;  // the command lines, run in the folder of the corpus's copy
  std::string pigz;
  fs::path ourOutput;
  fs::path pigzOutput;
  double target;  // ours against pigz at every count; 0 for none
};

// Prints the rows of one operation; returns the line that says whether it met its target.
std::string PrintScaling(const Operation& operation, const std::vector<unsigned>& counts,
                         const std::vector<std::vector<Row>>& rows, std::uintmax_t plainSize) {
  double worst = 0;
  unsigned worstAt = 0;
  for (std::size_t c = 0; c < counts.size(); ++c) {
    const double pigz = rows[c][1].sample.seconds;
    for (std::size_t t = 0; t < 2; ++t) {
      const Row& row = rows[c][t];
      std::printf("| %s | %u | %s | %.3f | %.0f | %.2f | %.2f | %.1f |\n", operation.name.c_str(),
                  counts[c], row.tool.c_str(), row.sample.seconds,
                  plainSize / 1e6 / row.sample.seconds,
                  rows[0][t].sample.seconds / row.sample.seconds, row.sample.seconds / pigz,
                  row.sample.peakKiB / 1024.0);
    }
    if (rows[c][0].sample.seconds / pigz > worst) {
      worst = rows[c][0].sample.seconds / pigz;
      worstAt = counts[c];
    }
  }
  if (operation.target <= 0) return "";
  char verdict[200];
  std::snprintf(verdict, sizeof verdict,
                "%s: at most %.2f × pigz's time at every core count: %s (the most %.2f, at %u)\n",
                operation.name.c_str(), operation.target,
                worst <= operation.target ? "met" : "MISSED", worst, worstAt);
  return verdict;
}

}  // namespace

void ScalingRows(const fs::path& corpus, const fs::path& program, int runs) {
  const fs::path folder = "/dev/shm/zlibcompress-scaling";
  fs::remove_all(folder);
  fs::create_directories(folder / "restore");
  fs::copy_file(corpus, folder / "corpus.bin");
  // Appended, not concatenated: g++ 12 sees a false overlap in "'" + ... (-Wrestrict).
  std::string p = "'";
  p.append(program.string()).append("'");
  if (std::system(("cd " + folder.string() + " && " + p +
                   " --compress corpus.bin && mv corpus.bin.zip restore/")
                      .c_str()) != 0) {
    throw std::runtime_error("cannot make the level-6 file");
  }
  const auto plainSize = fs::file_size(corpus);
  const std::vector<unsigned> counts = CoreCounts(BenchCores());
  // Every command writes a file in RAM: ours replaces its destination (and flushes it, which
  // costs nothing there), pigz overwrites its own.
  const std::vector<Operation> operations = {
      {"compress -6", p + " --compress corpus.bin", "pigz -z -k -f -6 -p %u corpus.bin",
       folder / "corpus.bin.zip", folder / "corpus.bin.zz", 0.60},
      {"compress -9", p + " --compress --level max corpus.bin", "pigz -z -k -f -9 -p %u corpus.bin",
       folder / "corpus.bin.zip", folder / "corpus.bin.zz", 0.35},
      {"uncompress -6", p + " --uncompress restore/corpus.bin.zip",
       "pigz -dz -c -p %u restore/corpus.bin.zip > restore/pigz.out", folder / "restore/corpus.bin",
       folder / "restore/pigz.out", 0},
  };
  std::printf(
      "\nScaling: whole commands pinned to the first N of the %u cores, files in RAM, "
      "median of %d runs taken in turns; speed-up against the tool's own time on 1 core.\n\n",
      BenchCores(), runs);
  std::printf("| Operation | Cores | Tool | Wall s | MB/s | Speed-up | × pigz | Peak MiB |\n");
  std::printf("|---|---|---|---|---|---|---|---|\n");
  const std::string inFolder = "cd '" + folder.string() + "' && ";
  std::string verdicts;
  for (const Operation& operation : operations) {
    std::vector<std::vector<Row>> rows;
    for (const unsigned n : counts) {
      char pigz[200];
      std::snprintf(pigz, sizeof pigz, operation.pigz.c_str(), n);
      const auto pinned = [&, n](const std::string& line) {
        return [&, n, line] {
          KeepToFirst(n);
          return RunCommand(inFolder + line);
        };
      };
      rows.push_back(Measure(runs, {{"zlibcompress", pinned(operation.ours), operation.ourOutput},
                                    {"pigz", pinned(pigz), operation.pigzOutput}}));
    }
    verdicts += PrintScaling(operation, counts, rows, plainSize);
  }
  std::printf("\n%s", verdicts.c_str());
  fs::remove_all(folder);
}

}  // namespace bench
