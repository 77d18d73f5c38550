#include "bench/Measure.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "codec/platform/Processors.h"

namespace bench {

using Clock = std::chrono::steady_clock;

Bytes Load(const fs::path& name) {
  std::ifstream in(name, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Save(const fs::path& name, const Bytes& bytes) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

namespace {

// A figure of this process's /proc/self/status in KiB ("VmRSS", "VmHWM"); 0 where it has none.
long StatusKiB(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  }
  return 0;
}

// The peak resident memory of what `work` did in this freshly forked child, in KiB: the
// largest of the processes it ran and waited for, or what the child itself grew by. Not the
// child's own peak: a fork starts with every page of the benchmark's process resident (the
// corpus it loaded, what its allocator kept), and that alone read 92 MiB for every tool.
long WorkPeakKiB(long residentAtStart) {
  rusage children{};
  ::getrusage(RUSAGE_CHILDREN, &children);
  return std::max(children.ru_maxrss, StatusKiB("VmHWM") - residentAtStart);
}

}  // namespace

Sample InChild(const std::function<double()>& work) {
  int channel[2];
  if (::pipe(channel) != 0) std::exit(2);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(channel[0]);
    // The high-water mark starts again from what the fork holds now (a kernel that cannot
    // reset it leaves the parent's, which only makes the figure larger).
    if (std::ofstream clear("/proc/self/clear_refs"); clear) clear << "5";
    const long residentAtStart = StatusKiB("VmRSS");
    Sample sample;
    try {
      sample.seconds = work();
    } catch (const std::exception& e) {
      sample.seconds = -1;
      std::fprintf(stderr, "failed: %s\n", e.what());
    }
    sample.peakKiB = WorkPeakKiB(residentAtStart);
    if (::write(channel[1], &sample, sizeof sample) != sizeof sample) ::_exit(3);
    ::_exit(sample.seconds < 0 ? 1 : 0);
  }
  ::close(channel[1]);
  Sample sample;
  if (::read(channel[0], &sample, sizeof sample) != sizeof sample) sample.seconds = -1;
  ::close(channel[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return sample;
}

double Timed(const std::function<void()>& work) {
  const auto start = Clock::now();
  work();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double RunCommand(const std::string& line) {
  return Timed([&] {
    if (std::system(line.c_str()) != 0) throw std::runtime_error("failed: " + line);
  });
}

double RunTool(const std::string& command, const fs::path& input, const fs::path& output) {
  return RunCommand(command + " < '" + input.string() + "' > '" + output.string() + "'");
}

double RunToolOnPipe(const std::string& command, const fs::path& input, const fs::path& output) {
  return RunCommand("cat '" + input.string() + "' | " + command + " > '" + output.string() + "'");
}

std::vector<Row> Measure(int runs, const std::vector<Contender>& contenders) {
  std::vector<std::vector<Sample>> samples(contenders.size());
  for (int i = 0; i < runs; ++i) {
    for (std::size_t c = 0; c < contenders.size(); ++c) {
      // What an earlier run wrote without flushing (the peers and raw zlib never flush) would
      // still be going to the disk, and a run that flushes would wait for it: each starts
      // with nothing pending, untimed.
      ::sync();
      samples[c].push_back(InChild(contenders[c].run));
    }
  }
  std::vector<Row> rows;
  for (std::size_t c = 0; c < contenders.size(); ++c) {
    auto& s = samples[c];
    std::sort(s.begin(), s.end(),
              [](const Sample& a, const Sample& b) { return a.seconds < b.seconds; });
    rows.push_back({contenders[c].tool, s[s.size() / 2],
                    contenders[c].outputSize ? contenders[c].outputSize()
                                             : fs::file_size(contenders[c].output)});
  }
  return rows;
}

void Print(const std::string& operation, const std::vector<Row>& rows, std::uintmax_t plainSize,
           const std::string& referenceTool) {
  const auto named = std::find_if(rows.begin(), rows.end(),
                                  [&](const Row& row) { return row.tool == referenceTool; });
  const double reference = (named == rows.end() ? rows.front() : *named).sample.seconds;
  for (const auto& row : rows) {
    std::printf("| %s | %s | %.3f | %.0f | %.2f | %ju | %.1f |\n", operation.c_str(),
                row.tool.c_str(), row.sample.seconds, plainSize / 1e6 / row.sample.seconds,
                row.sample.seconds / reference, row.outputSize, row.sample.peakKiB / 1024.0);
  }
}

unsigned BenchCores() {
  return codec::UsableProcessors();
}

void FlushedWrite(const fs::path& name, std::uintmax_t size) {
  const Bytes zeros(1 << 20);
  const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  for (std::uintmax_t written = 0; written < size;) {
    const std::size_t step =
        static_cast<std::size_t>(std::min<std::uintmax_t>(zeros.size(), size - written));
    if (::write(fd, zeros.data(), step) != static_cast<ssize_t>(step)) {
      throw std::runtime_error("write failed");
    }
    written += step;
  }
  if (::fdatasync(fd) != 0 || ::close(fd) != 0) throw std::runtime_error("flush failed");
}

}  // namespace bench
