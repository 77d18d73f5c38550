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

#include "codec/DeflateChecker.h"
#include "codec/FileCodec.h"
#include "codec/FileServices.h"
#include "codec/PipelinedInflate.h"
#if ZLIBCOMPRESS_HAVE_ISAL
#include <isa-l/igzip_lib.h>
#endif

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

// Restores `source` into `destination` the way UncompressFile does, with the pipeline and the
// engine given.
void Uncompress(const fs::path& source, const fs::path& destination, codec::InflateWriting writing,
                codec::InflateEngine engine) {
  codec::SourceFile input(source);
  codec::ReplacingFile output(destination, input);
  codec::PipelinedInflateStream(input, output, writing, codec::kInputChunkSize, engine);
  output.Commit();
}

// A sink that keeps nothing, for decoding without writing.
class Discard final : public codec::OutputStream {
 public:
  void Write(std::span<const std::uint8_t>) override {}
};

// Each library's own inflate of a zlib stream already in memory, into memory: no file, no
// checksum beyond the library's own, nothing else.
void ZlibInflateInMemory(const Bytes& compressed, Bytes& plain) {
  uLongf size = plain.size();
  uncompress(plain.data(), &size, compressed.data(), compressed.size());
}

#if ZLIBCOMPRESS_HAVE_ISAL
void IsalInflateInMemory(const Bytes& compressed, Bytes& plain) {
  static inflate_state state;
  isal_inflate_init(&state);
  state.crc_flag = ISAL_ZLIB;
  state.next_in = const_cast<std::uint8_t*>(compressed.data());
  state.avail_in = static_cast<std::uint32_t>(compressed.size());
  state.next_out = plain.data();
  state.avail_out = static_cast<std::uint32_t>(plain.size());
  isal_inflate(&state);
}
#endif

// A file of `size` zero bytes written in 1 MiB writes and flushed to the disk, as `dd
// conv=fdatasync` does: the speed no uncompress that flushes its result can pass.
void FlushedWrite(const fs::path& name, std::uintmax_t size) {
  const Bytes zeros(1 << 20);
  const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  for (std::uintmax_t written = 0; written < size; written += zeros.size()) {
    if (::write(fd, zeros.data(), zeros.size()) != static_cast<ssize_t>(zeros.size())) {
      throw std::runtime_error("write failed");
    }
  }
  if (::fdatasync(fd) != 0 || ::close(fd) != 0) throw std::runtime_error("flush failed");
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
  // A RAM-backed folder (tmpfs) where the system has one.
  const fs::path inRam = "/dev/shm";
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

    // Where the time goes: each engine alone in memory, then the whole restore of a file.
    const auto inMemory = [&](auto inflate) {
      return [&, inflate] {
        const Bytes compressed = Load(ours);
        Bytes plain(plainSize);
        return Timed([&] { inflate(compressed, plain); });
      };
    };
    const auto file = [&](codec::InflateWriting writing, codec::InflateEngine engine) {
      return [&, writing, engine] {
        return Timed([&] { Uncompress(ours, restored, writing, engine); });
      };
    };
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
      {"zlib inflate in memory", inMemory(ZlibInflateInMemory), restored},
#if ZLIBCOMPRESS_HAVE_ISAL
      {"ISA-L inflate in memory", inMemory(IsalInflateInMemory), restored},
#endif
      {"checker in memory", inMemory([](const Bytes& compressed, Bytes&) {
         // In the pieces it is given when restoring a file.
         codec::DeflateChecker checker;
         const std::span<const std::uint8_t> data(compressed.data() + 2, compressed.size() - 2);
         for (std::size_t at = 0; at < data.size(); at += codec::kInputChunkSize) {
           if (checker.Follow(
                   data.subspan(at, std::min(codec::kInputChunkSize, data.size() - at)))) {
             break;
           }
         }
       }),
       restored},
      {"zlibcompress in memory, no write", inMemory([](const Bytes& compressed, Bytes&) {
         codec::MemoryStream source(compressed);
         Discard discard;
         codec::PipelinedInflateStream(source, discard);
       }),
       restored},
      {"zlibcompress", [&] { return Timed([&] { codec::UncompressFile(ours, restored); }); },
       restored},
      {"zlibcompress, observed",
       [&] {
         DialogLikeObserver observer;
         return Timed([&] { codec::UncompressFile(ours, restored, &observer); });
       },
       restored},
      {"zlibcompress, one thread",
       file(codec::InflateWriting::kOnThisThread, codec::InflateEngine::kFastest), restored},
      {"zlibcompress, zlib engine",
       file(codec::InflateWriting::kOnSecondThread, codec::InflateEngine::kZlib), restored},
      {"zlibcompress, zlib engine, one thread",
       file(codec::InflateWriting::kOnThisThread, codec::InflateEngine::kZlib), restored},
      {"pigz -dz", [&] { return RunTool("pigz -dz -c", ours, restored); }, restored},
      {"zlib-flate", [&] { return RunTool("zlib-flate -uncompress", ours, restored); }, restored},
    };
    Print("uncompress -" + n, Measure(runs, decompressors), plainSize);

    // The same restores with both files in RAM: what is left when the disk is out of the
    // race (our flush then costs nothing, as it costs the peers nothing on a disk).
    if (fs::is_directory(inRam)) {
      const fs::path ramZip = inRam / "zlibcompress-bench.zip",
                     ramOut = inRam / "zlibcompress-bench.out";
      fs::copy_file(ours, ramZip, fs::copy_options::overwrite_existing);
      Print(
          "uncompress -" + n + ", in RAM",
          Measure(runs,
                  {{"zlibcompress",
                    [&] { return Timed([&] { codec::UncompressFile(ramZip, ramOut); }); }, ramOut},
                   {"pigz -dz", [&] { return RunTool("pigz -dz -c", ramZip, ramOut); }, ramOut},
                   {"zlib-flate", [&] { return RunTool("zlib-flate -uncompress", ramZip, ramOut); },
                    ramOut}}),
          plainSize);
      fs::remove(ramZip);
      fs::remove(ramOut);
    }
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
  // The disk's own limit beside the restore of the 1 GiB file, in the same run.
  const fs::path flushed = work / "flushed.bin";
  const std::vector<Row> flushedWrite = Measure(
      1, {{"dd-like", [&] { return Timed([&] { FlushedWrite(flushed, bigSize); }); }, flushed}});
  fs::remove(flushed);
  Print("flushed write, 1 GiB", flushedWrite, bigSize);
  const std::vector<Row> bigUncompress = Measure(
      1, {{"zlibcompress", [&] { return Timed([&] { codec::UncompressFile(bigZip, bigBack); }); },
           bigBack}});
  Print("uncompress -6, 1 GiB", bigUncompress, bigSize);
  std::printf("\nUncompress of 1 GiB at %.0f %% of the flushed write speed.\n",
              100.0 * flushedWrite.front().sample.seconds / bigUncompress.front().sample.seconds);
  fs::remove(bigZip);
  fs::remove(bigBack);
  return 0;
}
