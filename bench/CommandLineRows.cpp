#include "bench/CommandLineRows.h"

#include <fcntl.h>
#include <unistd.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

#include "codec/FileBatch.h"
#include "codec/FileCodec.h"
#include "codec/StandardStreams.h"

namespace bench {
namespace {

// The program as a user starts it; its rows include its start (loading Qt).
const std::string kProgram = ZLIBCOMPRESS_PROGRAM;

// A batch heard by nobody, as the command line hears it when nothing fails.
class Unheard final : public codec::BatchObserver {
 public:
  void FileStarting(std::size_t) override {}
  void Progress(std::int64_t, std::int64_t) override {}
  bool StopRequested() override { return false; }
  void FileDone(std::size_t, std::exception_ptr failure) override {
    if (failure) std::rethrow_exception(failure);
  }
};

// The files in `folder` whose names end in `suffix`: removed, or their bytes counted.
void RemoveEnding(const fs::path& folder, const std::string& suffix) {
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().string().ends_with(suffix)) fs::remove(entry.path());
  }
}

std::uintmax_t BytesEnding(const fs::path& folder, const std::string& suffix) {
  std::uintmax_t bytes = 0;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().string().ends_with(suffix)) bytes += entry.file_size();
  }
  return bytes;
}

// Runs `work` with what the run before left of its results removed and flushed away first,
// untimed, so that every run creates its files anew.
double Afresh(const fs::path& folder, const std::string& suffix,
              const std::function<double()>& work) {
  RemoveEnding(folder, suffix);
  ::sync();
  return work();
}

// Feeds `input` into a pipe that becomes standard input, as `cat` would, and sends standard
// output to `output`, then times `work`, which reads and writes them.
double OnPipe(const fs::path& input, const fs::path& output, const std::function<void()>& work) {
  int ends[2];
  if (::pipe(ends) != 0) throw std::runtime_error("no pipe");
  const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (out < 0 || ::dup2(ends[0], STDIN_FILENO) < 0 || ::dup2(out, STDOUT_FILENO) < 0) {
    throw std::runtime_error("no redirection");
  }
  ::close(ends[0]);
  ::close(out);
  std::thread feeder([&] {
    const int in = ::open(input.c_str(), O_RDONLY);
    std::vector<char> buffer(128 << 10);
    for (ssize_t n; (n = ::read(in, buffer.data(), buffer.size())) > 0;) {
      for (ssize_t put = 0; put < n;) {
        const ssize_t m = ::write(ends[1], buffer.data() + put, static_cast<std::size_t>(n - put));
        if (m <= 0) break;
        put += m;
      }
    }
    ::close(in);
    ::close(ends[1]);
  });
  const double seconds = Timed(work);
  feeder.join();
  return seconds;
}

}  // namespace

void ManyFilesRows(const fs::path& corpus, const fs::path& work, int runs) {
  const fs::path folder = work / "many";
  fs::remove_all(folder);
  fs::create_directories(folder);
  std::vector<codec::BatchFile> files;
  std::uintmax_t total = 0;
  {
    // Freed before the runs, whose children would count it in their peak memory.
    const Bytes plain = Load(corpus);
    std::mt19937 random(28);
    for (int i = 0; i < 2000; ++i) {
      const std::size_t size = std::uniform_int_distribution<std::size_t>(1000, 16000)(random);
      const std::size_t at =
          std::uniform_int_distribution<std::size_t>(0, plain.size() - size)(random);
      char name[16];
      std::snprintf(name, sizeof name, "f%04d", i);
      Save(folder / name, Bytes(plain.begin() + static_cast<std::ptrdiff_t>(at),
                                plain.begin() + static_cast<std::ptrdiff_t>(at + size)));
      files.push_back({folder / name, folder / (std::string(name) + ".zip")});
      total += size;
    }
  }
  const std::string inFolder = "cd '" + folder.string() + "' && ";
  const std::string allCores = "pigz -z -k -p" + std::to_string(BenchCores());
  const auto ours = [&] { return BytesEnding(folder, ".zip"); };
  const auto pigzOnFiles = [&](const std::string& command) {
    return Contender{command,
                     [&, command] {
                       return Afresh(folder, ".zz",
                                     [&] { return RunCommand(inFolder + command + " -6 f????"); });
                     },
                     folder, [&] { return BytesEnding(folder, ".zz"); }};
  };
  std::vector<Contender> compressors = {
      {"zlibcompress",
       [&] {
         return Afresh(folder, ".zip", [&] {
           Unheard unheard;
           return Timed([&] {
             codec::RunFileBatch(codec::Operation::kCompress, codec::TZCompressionLevel::zcDefault,
                                 files, unheard);
           });
         });
       },
       folder, ours},
      {"zlibcompress, program",
       [&] {
         return Afresh(folder, ".zip",
                       [&] { return RunCommand(inFolder + kProgram + " --compress f????"); });
       },
       folder, ours},
      pigzOnFiles("pigz -z -k -p2")};
  if (BenchCores() != 2) compressors.push_back(pigzOnFiles(allCores));
  Print("compress -6, 2000 files", Measure(runs, compressors), total, allCores);
  fs::remove_all(folder);
}

void TestRows(const fs::path& compressed, const fs::path& work, int runs,
              std::uintmax_t plainSize) {
  // Nothing is written: the rows show no output bytes.
  const fs::path nothing = work / "nothing";
  Save(nothing, {});
  Print("test -6",
        Measure(
            runs,
            {{"zlibcompress", [&] { return Timed([&] { codec::TestFile(compressed); }); }, nothing},
             {"zlibcompress, program",
              [&] { return RunCommand(kProgram + " --test '" + compressed.string() + "'"); },
              nothing},
             // pigz finds the zlib header itself and checks the data and its Adler-32.
             {"pigz -t", [&] { return RunTool("pigz -t", compressed, nothing); }, nothing}}),
        plainSize);
  fs::remove(nothing);
}

void PipeRows(const fs::path& corpus, const fs::path& compressed, const fs::path& work, int runs,
              std::uintmax_t plainSize) {
  // Each contender's result apart, so that each row shows its own size.
  const fs::path ours = work / "pipe-ours.out", program = work / "pipe-program.out",
                 pigz = work / "pipe-pigz.out", flate = work / "pipe-zlib-flate.out";
  const std::string allCores = "pigz -z -p" + std::to_string(BenchCores()) + " -c";
  const auto inProcess = [&](const fs::path& input, bool compress) {
    return [&, compress] {
      return OnPipe(input, ours, [compress] {
        codec::StandardInput in;
        codec::StandardOutput out;
        if (compress) {
          codec::CompressSequential(in, out, codec::TZCompressionLevel::zcDefault);
        } else {
          codec::UncompressSequential(in, out);
        }
      });
    };
  };
  const auto tool = [&](const std::string& command, const fs::path& input, const fs::path& output) {
    return [&, command] { return RunToolOnPipe(command, input, output); };
  };
  std::vector<Contender> compressors = {
      {"zlibcompress", inProcess(corpus, true), ours},
      {"zlibcompress, program", tool(kProgram + " --compress -", corpus, program), program},
      {"pigz -z -p2 -c", tool("pigz -z -p2 -c -6", corpus, pigz), pigz},
      {"zlib-flate -compress", tool("zlib-flate -compress=6", corpus, flate), flate}};
  if (BenchCores() != 2) {
    compressors.insert(compressors.begin() + 3,
                       {allCores, tool(allCores + " -6", corpus, pigz), pigz});
  }
  Print("compress -6, pipe", Measure(runs, compressors), plainSize, allCores);
  Print("uncompress -6, pipe",
        Measure(runs, {{"zlibcompress", inProcess(compressed, false), ours},
                       {"zlibcompress, program",
                        tool(kProgram + " --uncompress -", compressed, program), program},
                       {"pigz -dzc", tool("pigz -dzc", compressed, pigz), pigz},
                       {"zlib-flate -uncompress", tool("zlib-flate -uncompress", compressed, flate),
                        flate}}),
        plainSize);
  for (const fs::path& result : {ours, program, pigz, flate}) fs::remove(result);
}

}  // namespace bench
