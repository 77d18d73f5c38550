// Compress and uncompress timings for zlibcompress against raw zlib and the peer tools, side
// by side on one machine in one run. Every measurement runs in a child process of its own, so
// its peak resident memory is the child's alone; each is repeated and the median is shown.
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
#include <thread>
#include <vector>

#include "bench/CommandLineRows.h"
#include "bench/InfoRows.h"
#include "bench/Measure.h"
#include "bench/ScalingRows.h"
#include "bench/ScanRows.h"
#include "codec/FileCodec.h"
#include "codec/format/DeflateChecker.h"
#include "codec/pipelines/ParallelInflate.h"
#include "codec/pipelines/PipelinedInflate.h"
#include "codec/platform/FileServices.h"
#include "codec/platform/Processors.h"
#if ZLIBCOMPRESS_HAVE_ISAL
#include <isa-l/igzip_lib.h>
#endif
#if ZLIBCOMPRESS_HAVE_LIBDEFLATE
#include <libdeflate.h>

#include "codec/engines/LibdeflatePiece.h"
#endif

namespace {

using namespace bench;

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
class Discard final : public codec::RestartableOutput {
 public:
  void Write(std::span<const std::uint8_t>) override {}
  void Restart() override {}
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

// pigz on one thread, on two, and on every core the benchmark may use, the reference of the
// compress rows.
std::vector<unsigned> PigzThreads() {
  std::vector<unsigned> threads = {1, 2};
  if (BenchCores() > 2) threads.push_back(BenchCores());
  return threads;
}

codec::TZCompressionLevel OurLevel(int level) {
  return level == 0   ? codec::TZCompressionLevel::zcNone
         : level == 9 ? codec::TZCompressionLevel::zcMax
                      : codec::TZCompressionLevel::zcDefault;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s CORPUS BIG_FILE WORK_FOLDER [RUNS [command-line|scan|info]]\n",
                 argv[0]);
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
                 restored = work / "restored", libdeflated = work / "libdeflate.zip";

  // "scaling": only the scaling table, taken over at least 5 runs on a machine others share.
  const int scalingRuns = std::max(runs, 5);
  if (argc > 5 && std::string(argv[5]) == "scaling") {
    ScalingRows(corpus, ZLIBCOMPRESS_PROGRAM, scalingRuns);
    return 0;
  }
  std::printf(
      "Cores the benchmark may use: %u. × ref is against `pigz -z -p%u` in the compress "
      "rows (the pipe's and the 2,000 files' too), else against the first row.\n\n",
      BenchCores(), BenchCores());
  std::printf("| Operation | Tool | Wall s | MB/s | × ref | Output bytes | Peak MiB |\n");
  std::printf("|---|---|---|---|---|---|---|\n");
  // "scan": only the row of the scan for streams inside other files.
  if (argc > 5 && std::string(argv[5]) == "scan") {
    ScanRows(corpus, work, runs);
    return 0;
  }
  // "info": only the rows of --info on the corpus's stream.
  if (argc > 5 && std::string(argv[5]) == "info") {
    InfoRows(corpus, work, runs);
    return 0;
  }
  // "command-line": only the rows of the command line's uses, on a level-6 file made first.
  if (argc > 5 && std::string(argv[5]) == "command-line") {
    const fs::path compressed = work / "ours.zip";
    codec::CompressFile(corpus, compressed, codec::TZCompressionLevel::zcDefault);
    TestRows(compressed, work, runs, plainSize);
    PipeRows(corpus, compressed, work, runs, plainSize);
    ManyFilesRows(corpus, work, runs);
    ScanRows(corpus, work, runs);
    InfoRows(corpus, work, runs);
    fs::remove(compressed);
    return 0;
  }
  // The disk's floor for a durable result of the corpus's size, as Fastest writes it.
  const fs::path flushed = work / "flushed.bin";
  Print("flushed write",
        Measure(runs, {{"dd-like", [&] { return Timed([&] { FlushedWrite(flushed, plainSize); }); },
                        flushed}}),
        plainSize);
  fs::remove(flushed);
  // Whether the restores on every core met their targets, said after the tables.
  std::vector<std::string> restoreVerdicts;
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
#if ZLIBCOMPRESS_HAVE_LIBDEFLATE
      // libdeflate alone at the level our box entry uses, the zlib format, one call.
      {"libdeflate -" + std::to_string(codec::LibdeflateLevel(OurLevel(level))) +
           " in memory, 1 thread",
       [&] {
         const Bytes plain = Load(corpus);
         Bytes out;
         const double seconds = Timed([&] {
           libdeflate_compressor* compressor =
               libdeflate_alloc_compressor(codec::LibdeflateLevel(OurLevel(level)));
           out.resize(libdeflate_zlib_compress_bound(compressor, plain.size()));
           out.resize(libdeflate_zlib_compress(compressor, plain.data(), plain.size(), out.data(),
                                               out.size()));
           libdeflate_free_compressor(compressor);
         });
         Save(libdeflated, out);
         return seconds;
       },
       libdeflated},
#endif
      {"zlibcompress",
       [&] { return Timed([&] { codec::CompressFile(corpus, ours, OurLevel(level)); }); }, ours},
      {"zlibcompress, observed",
       [&] {
         DialogLikeObserver observer;
         return Timed([&] { codec::CompressFile(corpus, ours, OurLevel(level), &observer); });
       },
       ours},
    };
    for (const unsigned threads : PigzThreads()) {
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
    Print("compress -" + n, Measure(runs, compressors), plainSize,
          "pigz -z -p" + std::to_string(BenchCores()));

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
                   data.subspan(at, std::min(codec::kInputChunkSize, data.size() - at))) !=
               codec::DeflateChecker::Verdict::kMore) {
             break;
           }
         }
       }),
       restored},
      {"zlibcompress in memory, no write",
       [&] {
         // The compressed bytes in memory before the clock starts, as the engines' rows have
         // them (see the row on every core below).
         codec::MemoryStream source(Load(ours));
         Discard discard;
         return Timed([&] { codec::PipelinedInflateStream(source, discard); });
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
      {"zlibcompress, one thread",
       file(codec::InflateWriting::kOnThisThread, codec::InflateEngine::kIsalFirst), restored},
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
#if ZLIBCOMPRESS_HAVE_ISAL
      // The restore on every core beside ISA-L's own inflate on one thread, in the same run:
      // our files, and, at level 6, the stream zlib made in one piece.
      // `zlibMade`: a stream zlib made in one piece, whose target is the looser one.
      const auto everyCore = [&](const std::string& operation, const fs::path& compressed,
                                 bool zlibMade) {
        fs::copy_file(compressed, ramZip, fs::copy_options::overwrite_existing);
        const auto loaded = [&](auto inflate) {
          return [&, inflate] {
            const Bytes bytes = Load(ramZip);
            Bytes plain(plainSize);
            return Timed([&] { inflate(bytes, plain); });
          };
        };
        const std::vector<Row> rows = Measure(
            runs, {{"ISA-L inflate in memory, 1 thread", loaded(IsalInflateInMemory), ramOut},
                   {"zlibcompress",
                    [&] { return Timed([&] { codec::UncompressFile(ramZip, ramOut); }); }, ramOut},
                   {"zlibcompress in memory, no write",
                    [&] {
                      // The compressed bytes in memory before the clock starts, as ISA-L's row
                      // has them: copying them into a MemoryStream inside the timed part (29 MB
                      // into pages touched for the first time) was about 15 ms of the 37 this
                      // row read on 15 cores.
                      codec::MemoryStream source(Load(ramZip));
                      Discard discard;
                      return Timed([&] {
                        codec::ParallelInflateStream(source, discard, codec::UsableProcessors());
                      });
                    },
                    ramOut},
                   {"zlibcompress, pipelined on two cores",
                    [&] {
                      return Timed([&] {
                        Uncompress(ramZip, ramOut, codec::InflateWriting::kOnSecondThread,
                                   codec::InflateEngine::kIsalFirst);
                      });
                    },
                    ramOut}});
        Print(operation, rows, plainSize);
        // Against ISA-L on one thread: at most 0.3 of its time for our files and 0.5 for zlib's
        // on 8 cores or more, 0.65 and 0.9 on two to seven.
        const unsigned cores = BenchCores();
        const double target = cores >= 8   ? (zlibMade ? 0.5 : 0.3)
                              : cores >= 2 ? (zlibMade ? 0.9 : 0.65)
                                           : 0;
        const double ratio = rows[1].sample.seconds / rows[0].sample.seconds;
        char verdict[300];
        std::snprintf(verdict, sizeof verdict,
                      "%s: at most %.2f × ISA-L's one-thread time on %u cores: %s (%.2f; in "
                      "memory, no write, %.2f)\n",
                      operation.c_str(), target, cores, ratio <= target ? "met" : "MISSED", ratio,
                      rows[2].sample.seconds / rows[0].sample.seconds);
        restoreVerdicts.push_back(verdict);
      };
      if (level != 0) everyCore("uncompress -" + n + ", in RAM, every core", ours, false);
      if (level == 6) everyCore("uncompress, zlib-made, in RAM, every core", raw, true);
#endif
      fs::remove(ramZip);
      fs::remove(ramOut);
    }
    if (level == 6) {
      // zlib's own bytes through the program's files, beside zlib alone in memory.
      const fs::path exact = work / "exact.zip";
      Print("compress -6, exact zlib",
            Measure(runs, {{"zlib in memory, 1 thread", rawCompress(false), raw},
                           {"zlibcompress --zlib",
                            [&] {
                              return Timed([&] {
                                codec::CompressFileExactly(corpus, exact,
                                                           codec::ExactZlibSettings{});
                              });
                            },
                            exact}}),
            plainSize);
      fs::remove(exact);
      TestRows(ours, work, runs, plainSize);
      PipeRows(corpus, ours, work, runs, plainSize);
      ManyFilesRows(corpus, work, runs);
    }
  }

  ScanRows(corpus, work, runs);
  InfoRows(corpus, work, runs);

  // Memory does not grow with the file: one run each on a file of 1 GiB.
  const auto bigSize = fs::file_size(big);
  const fs::path bigZip = work / "big.zip", bigBack = work / "big.back";
  const std::vector<Row> bigCompress =
      Measure(1, {{"zlibcompress",
                   [&] {
                     return Timed([&] {
                       codec::CompressFile(big, bigZip, codec::TZCompressionLevel::zcDefault);
                     });
                   },
                   bigZip}});
  Print("compress -6, 1 GiB", bigCompress, bigSize);
  // The disk's own limit beside the restore of the 1 GiB file, in the same run.
  const std::vector<Row> flushedWrite = Measure(
      1, {{"dd-like", [&] { return Timed([&] { FlushedWrite(flushed, bigSize); }); }, flushed}});
  fs::remove(flushed);
  Print("flushed write, 1 GiB", flushedWrite, bigSize);
  const std::vector<Row> bigUncompress = Measure(
      1, {{"zlibcompress", [&] { return Timed([&] { codec::UncompressFile(bigZip, bigBack); }); },
           bigBack}});
  Print("uncompress -6, 1 GiB", bigUncompress, bigSize);
  std::printf("\nCompress -6 of 1 GiB at %.0f %% of the flushed write speed.\n",
              100.0 * flushedWrite.front().sample.seconds / bigCompress.front().sample.seconds);
  std::printf("Uncompress of 1 GiB at %.0f %% of the flushed write speed.\n",
              100.0 * flushedWrite.front().sample.seconds / bigUncompress.front().sample.seconds);
  // A thousandfold expansion: 1 GiB of zeros from a file of about 1 MiB, restored in RAM on
  // every core, whose memory stays that of the pieces in flight.
  if (fs::is_directory(inRam)) {
    const fs::path zeros = inRam / "zlibcompress-zeros",
                   zerosZip = inRam / "zlibcompress-zeros.zip";
    {
      std::ofstream out(zeros, std::ios::binary);
      const std::vector<char> mebibyte(1 << 20, 0);
      for (int i = 0; i < 1024; ++i) out.write(mebibyte.data(), mebibyte.size());
    }
    codec::CompressFile(zeros, zerosZip, codec::TZCompressionLevel::zcDefault);
    fs::remove(zeros);
    Print("uncompress, 1 GiB of zeros, in RAM",
          Measure(
              1, {{"zlibcompress",
                   [&] { return Timed([&] { codec::UncompressFile(zerosZip, zeros); }); }, zeros}}),
          std::uintmax_t{1} << 30);
    fs::remove(zeros);
    fs::remove(zerosZip);
  }
  std::printf("\n");
  for (const std::string& verdict : restoreVerdicts) std::printf("%s", verdict.c_str());
  fs::remove(bigZip);
  fs::remove(bigBack);
  // The scaling table in a process of its own. A command's peak memory is read from the
  // processes the benchmark forks to start it, and a fork of this process, grown by the rows
  // above (the corpus, the 1 GiB file's buffers), starts with all of that resident: every row
  // of the table read 96 MiB, pigz's too.
  std::fflush(stdout);
  std::string again;
  for (const std::string& argument :
       {fs::read_symlink("/proc/self/exe").string(), corpus.string(), big.string(),
        work.string()}) {
    again.append(again.empty() ? "'" : " '").append(argument).append("'");
  }
  again.append(" ").append(std::to_string(runs)).append(" scaling");
  return std::system(again.c_str()) == 0 ? 0 : 1;
}
