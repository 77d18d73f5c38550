// How the benchmark measures: each contender in a child process of its own, timed, the peak
// resident memory of its work taken, repeated and printed as one table row.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace bench {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

struct Sample {
  double seconds = 0;
  long peakKiB = 0;
};

// A whole file into memory, and memory into a whole file.
Bytes Load(const fs::path& name);
void Save(const fs::path& name, const Bytes& bytes);

// Runs `work` in a freshly forked child, which reports through a pipe the seconds of its timed
// part and the peak resident memory of what `work` did: of the largest process it ran and
// waited for (a command: the shell and the tool), else what the child grew by over the pages
// it shared with the benchmark when forked (work done in the child itself). Seconds are -1
// when `work` raised.
Sample InChild(const std::function<double()>& work);

// The seconds `work` takes.
double Timed(const std::function<void()>& work);

// A peer tool reading `input` on stdin and writing `output`, timed as a whole process. Raises
// std::runtime_error when it fails.
double RunTool(const std::string& command, const fs::path& input, const fs::path& output);
// The same with `input` handed over through a pipe by `cat`, as a tool in a pipeline gets it:
// the tool cannot seek, nor learn the size.
double RunToolOnPipe(const std::string& command, const fs::path& input, const fs::path& output);
// A shell command line, timed as a whole. Raises std::runtime_error when it fails.
double RunCommand(const std::string& line);

struct Contender {
  std::string tool;
  std::function<double()> run;  // the seconds of the part that counts
  fs::path output;              // whose size the row shows
  // When set, the row shows this instead: the bytes of a result made of many files.
  std::function<std::uintmax_t()> outputSize = nullptr;
};

struct Row {
  std::string tool;
  Sample sample;
  std::uintmax_t outputSize;
};

// Runs every contender `runs` times, taking turns so that a slow spell of the machine falls on
// all of them alike, and keeps each one's median run. Each run starts with no data of an
// earlier one waiting to reach the disk.
std::vector<Row> Measure(int runs, const std::vector<Contender>& contenders);

// One table row per contender; "× ref" is the time against that of the contender named
// `reference`, or of the first one when none is named (or none has that name).
void Print(const std::string& operation, const std::vector<Row>& rows, std::uintmax_t plainSize,
           const std::string& reference = "");

// The processors the benchmark may use (its affinity mask, as the codec counts them): the
// threads pigz is given in the rows that are read against it.
unsigned BenchCores();

// A file of `size` zero bytes written in 1 MiB writes and flushed to the disk, as `dd
// conv=fdatasync` does: the speed no command that flushes its result can pass.
void FlushedWrite(const fs::path& name, std::uintmax_t size);

}  // namespace bench
