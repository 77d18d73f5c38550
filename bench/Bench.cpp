// Compress and uncompress timings for zlibcompress against raw zlib and the peer tools, side
// by side on one machine in one run. Every measurement runs in a child process of its own, so
// its peak resident memory is the child's alone; each is repeated and the median is shown.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "codec/FileCodec.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<unsigned char>;

// What the window's progress dialog does with the codec's reports: keeps the latest figures
// where another thread reads them, and answers "stop?" from a flag.
class DialogLikeObserver final : public codec::ProgressObserver {
 public:
  void Progress(std::int64_t done, std::int64_t total) override {
    done_.store(done, std::memory_order_relaxed);
    total_.store(total, std::memory_order_relaxed);
  }
  bool StopRequested() override { return stop_.load(std::memory_order_relaxed); }

 private:
  std::atomic<std::int64_t> done_{0};
  std::atomic<std::int64_t> total_{0};
  std::atomic<bool> stop_{false};
};

struct Sample {
  double seconds = 0;
  long peakKiB = 0;
};

Bytes Load(const fs::path& name) {
  std::ifstream in(name, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Save(const fs::path& name, const Bytes& bytes) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// Runs `work` in a child. The child reports the seconds of its timed part through a pipe;
// the parent reads the child's peak resident memory from wait4.
Sample InChild(const std::function<double()>& work) {
  int channel[2];
  if (::pipe(channel) != 0) std::exit(2);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(channel[0]);
    double seconds = -1;
    try {
      seconds = work();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "failed: %s\n", e.what());
    }
    if (::write(channel[1], &seconds, sizeof seconds) != sizeof seconds) ::_exit(3);
    ::_exit(seconds < 0 ? 1 : 0);
  }
  ::close(channel[1]);
  Sample sample;
  if (::read(channel[0], &sample.seconds, sizeof sample.seconds) != sizeof sample.seconds) {
    sample.seconds = -1;
  }
  ::close(channel[0]);
  int status = 0;
  rusage usage{};
  ::wait4(child, &status, 0, &usage);
  sample.peakKiB = usage.ru_maxrss;
  return sample;
}

double Timed(const std::function<void()>& work) {
  const auto start = Clock::now();
  work();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A peer tool reading `input` on stdin and writing `output`, timed as a whole process.
double RunTool(const std::string& command, const fs::path& input, const fs::path& output) {
  return Timed([&] {
    const std::string line = command + " < '" + input.string() + "' > '" + output.string() + "'";
    if (std::system(line.c_str()) != 0) throw std::runtime_error("failed: " + command);
  });
}

struct Contender {
  std::string tool;
  std::function<double()> run;
  fs::path output;
};

struct Row {
  std::string tool;
  Sample sample;
  std::uintmax_t outputSize;
};

// Runs every contender `runs` times, taking turns so that a slow spell of the machine falls on
// all of them alike, and keeps each one's median run.
std::vector<Row> Measure(int runs, const std::vector<Contender>& contenders) {
  std::vector<std::vector<Sample>> samples(contenders.size());
  for (int i = 0; i < runs; ++i) {
    for (std::size_t c = 0; c < contenders.size(); ++c) {
      samples[c].push_back(InChild(contenders[c].run));
    }
  }
  std::vector<Row> rows;
  for (std::size_t c = 0; c < contenders.size(); ++c) {
    auto& s = samples[c];
    std::sort(s.begin(), s.end(),
              [](const Sample& a, const Sample& b) { return a.seconds < b.seconds; });
    rows.push_back({contenders[c].tool, s[s.size() / 2], fs::file_size(contenders[c].output)});
  }
  return rows;
}

// One table row per contender; "× ref" is the time against the first contender's.
void Print(const std::string& operation, const std::vector<Row>& rows, std::uintmax_t plainSize) {
  const double reference = rows.front().sample.seconds;
  for (const auto& row : rows) {
    std::printf("| %s | %s | %.3f | %.0f | %.2f | %ju | %.1f |\n", operation.c_str(),
                row.tool.c_str(), row.sample.seconds, plainSize / 1e6 / row.sample.seconds,
                row.sample.seconds / reference, row.outputSize, row.sample.peakKiB / 1024.0);
  }
}

codec::TZCompressionLevel OurLevel(int level) {
  return level == 0   ? codec::TZCompressionLevel::zcNone
         : level == 9 ? codec::TZCompressionLevel::zcMax
                      : codec::TZCompressionLevel::zcDefault;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s CORPUS BIG_FILE WORK_FOLDER [RUNS]\n", argv[0]);
    return 2;
  }
  const fs::path corpus = argv[1];
  const fs::path big = argv[2];
  const fs::path work = argv[3];
  const int runs = argc > 4 ? std::atoi(argv[4]) : 3;
  const auto plainSize = fs::file_size(corpus);
  const fs::path ours = work / "ours.zip", raw = work / "raw.zip", peer = work / "peer.zip",
                 restored = work / "restored";

  std::printf("| Operation | Tool | Wall s | MB/s | × ref | Output bytes | Peak MiB |\n");
  std::printf("|---|---|---|---|---|---|---|\n");
  for (const int level : {0, 6, 9}) {
    const std::string n = std::to_string(level);
    // The reference first: zlib on one thread, on bytes already in memory.
    const auto rawCompress = [&](bool write) {
      return [&, write] {
        const Bytes plain = Load(corpus);
        return Timed([&] {
          Bytes out(compressBound(plain.size()));
          uLongf outSize = out.size();
          compress2(out.data(), &outSize, plain.data(), plain.size(), level);
          out.resize(outSize);
          if (write) Save(raw, out);
        });
      };
    };
    // Leaves `raw` behind for the row's output size.
    InChild([&] {
      const Bytes plain = Load(corpus);
      Bytes out(compressBound(plain.size()));
      uLongf outSize = out.size();
      compress2(out.data(), &outSize, plain.data(), plain.size(), level);
      out.resize(outSize);
      Save(raw, out);
      return 0.0;
    });
    std::vector<Contender> compressors = {
        {"zlib in memory, 1 thread", rawCompress(false), raw},
        {"zlib in memory + write", rawCompress(true), raw},
        {"zlibcompress",
         [&] { return Timed([&] { codec::CompressFile(corpus, ours, OurLevel(level)); }); }, ours},
        {"zlibcompress, observed",
         [&] {
           DialogLikeObserver observer;
           return Timed([&] { codec::CompressFile(corpus, ours, OurLevel(level), &observer); });
         },
         ours},
    };
    for (const int threads : {1, 2}) {
      const fs::path output = work / ("pigz-p" + std::to_string(threads) + ".zip");
      compressors.push_back({"pigz -z -p" + std::to_string(threads),
                             [&, threads, output] {
                               return RunTool("pigz -z -c -p " + std::to_string(threads) + " -" + n,
                                              corpus, output);
                             },
                             output});
    }
    compressors.push_back(
        {"zlib-flate", [&] { return RunTool("zlib-flate -compress=" + n, corpus, peer); }, peer});
    Print("compress -" + n, Measure(runs, compressors), plainSize);

    std::vector<Contender> decompressors = {
        {"zlib in memory + write",
         [&] {
           const Bytes compressed = Load(ours);
           return Timed([&] {
             Bytes out(plainSize);
             uLongf outSize = out.size();
             uncompress(out.data(), &outSize, compressed.data(), compressed.size());
             out.resize(outSize);
             Save(restored, out);
           });
         },
         restored},
        {"zlibcompress", [&] { return Timed([&] { codec::UncompressFile(ours, restored); }); },
         restored},
        {"zlibcompress, observed",
         [&] {
           DialogLikeObserver observer;
           return Timed([&] { codec::UncompressFile(ours, restored, &observer); });
         },
         restored},
        {"pigz -dz", [&] { return RunTool("pigz -dz -c", ours, restored); }, restored},
        {"zlib-flate", [&] { return RunTool("zlib-flate -uncompress", ours, restored); }, restored},
    };
    Print("uncompress -" + n, Measure(runs, decompressors), plainSize);
  }

  // Memory does not grow with the file: one run each on a file of 1 GiB.
  const auto bigSize = fs::file_size(big);
  const fs::path bigZip = work / "big.zip", bigBack = work / "big.back";
  Print("compress -6, 1 GiB",
        Measure(1, {{"zlibcompress",
                     [&] {
                       return Timed([&] {
                         codec::CompressFile(big, bigZip, codec::TZCompressionLevel::zcDefault);
                       });
                     },
                     bigZip}}),
        bigSize);
  Print("uncompress -6, 1 GiB",
        Measure(
            1, {{"zlibcompress",
                 [&] { return Timed([&] { codec::UncompressFile(bigZip, bigBack); }); }, bigBack}}),
        bigSize);
  fs::remove(bigZip);
  fs::remove(bigBack);
  return 0;
}
