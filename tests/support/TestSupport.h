// Helpers shared by the tests: temporary folders, whole-file I/O, sample data, peer tools,
// sparse files, texts for failure messages, and the codec's errors and progress seen from
// outside.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "codec/ProgressObserver.h"
#include "codec/Stream.h"

namespace codec {
class ECodecError;
}

namespace testing_support {

using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }
  // Names of the entries in the folder, sorted.
  std::vector<std::string> Entries() const;

 private:
  fs::path path_;
};

void WriteFile(const fs::path& name, const Bytes& bytes);
Bytes ReadFile(const fs::path& name);

// Text-like bytes (words from a small vocabulary, lines) that compress the way documents do.
Bytes TextLike(std::size_t size, std::uint32_t seed = 1);
// Bytes that do not compress.
Bytes Random(std::size_t size, std::uint32_t seed = 1);

#ifndef _WIN32
// Runs a shell command with `input` on its standard input and returns its standard output.
// Fails the current test (and returns what it got) when the command exits non-zero.
Bytes RunFilter(const std::string& command, const Bytes& input);
#endif

Bytes FromHex(const std::string& hex);

// `parts`, one after the other.
Bytes Concat(std::initializer_list<Bytes> parts);

// Makes `name` a file of `size` zero bytes that takes next to no disk (sparse), at once: a
// source large enough that a command on it lasts seconds. Fails the current test when it
// cannot.
void MakeSparse(const fs::path& name, std::int64_t size);

// `text` in UTF-8, for failure messages; a lone surrogate becomes U+FFFD.
std::string Narrow(std::u16string_view text);
std::string Narrow(std::wstring_view text);

// The name of the codec error's type: "EFOpenError", "EZDecompressionError", ..., or
// "ECodecError" for the base itself.
std::string KindOf(const codec::ECodecError& error);

// The codec's two file commands, for tests that run each of them alike.
enum class Command { kCompress, kUncompress };
// Runs `command` from `source` to `destination`, compressing at the default level.
void RunCommand(Command command, const fs::path& source, const fs::path& destination);

// `plain` as one zlib stream made by zlib's own compress2 at `level` (-1: zlib's default):
// the reference that our decoders must read and our encoders must match.
Bytes ZlibStream(const Bytes& plain, int level = -1);

// What zlib's deflateInit2() at these settings and one deflate(..., Z_FINISH) make of `plain`,
// with `dictionary` set first when it is not empty. `windowBits` as deflateInit2 takes it:
// 9 to 15 a zlib stream, -9 to -15 raw deflate, 25 to 31 gzip. The stream every test that
// needs zlib's own output at a setting compares with.
struct DeflateSetting {
  int level = -1;  // Z_DEFAULT_COMPRESSION
  int windowBits = 15;
  int memLevel = 8;
  int strategy = 0;  // Z_DEFAULT_STRATEGY
};
Bytes ZlibDeflated(const Bytes& plain, const DeflateSetting& setting = {},
                   const Bytes& dictionary = {});

// What zlib's inflate restores from the zlib stream `stream`, whole. Fails the current test
// (and returns what it restored so far) when zlib refuses the stream or it ends early: the one
// way the tests read what the program compressed.
Bytes Inflated(const Bytes& stream);

// Raw deflate data (no zlib header) of `pieces` by zlib's deflate, each piece ending its own
// blocks (a sync flush after each, the last one finished). RawDeflate: one piece.
Bytes RawDeflateInPieces(const std::vector<Bytes>& pieces, int level, int strategy,
                         int memoryLevel = 8);
Bytes RawDeflate(const Bytes& plain, int level, int strategy, int memoryLevel = 8);

// The command line's level cases from the levels' table (codec::kCompressionLevels): no
// --level (option empty: the default level's row), then each name the command line offers,
// each with the second header byte its row names.
struct CommandLineLevel {
  std::string option;
  std::uint8_t flags;
};
std::vector<CommandLineLevel> CommandLineLevels();

// A zlib stream of `mebibytes` MiB of zero bytes, made in milliseconds however large: a small
// file that takes long to restore.
Bytes ZlibStreamOfZeros(std::int64_t mebibytes);

// Counts every call the codec makes to it, and runs `atEnd` once the whole source is read.
class WatchingObserver final : public codec::ProgressObserver {
 public:
  void Progress(std::int64_t done, std::int64_t total) override {
    ++calls;
    if (done == total && atEnd) std::exchange(atEnd, nullptr)();
  }
  bool StopRequested() override {
    ++calls;
    return false;
  }

  int calls = 0;
  std::function<void()> atEnd;
};

// A pipe's way of reading: `bytes` (which must outlive it) handed over at most `step` bytes a
// read, never as many as asked.
class Trickle final : public codec::InputStream {
 public:
  Trickle(const Bytes& bytes, std::size_t step) : bytes_(bytes), step_(step) {}
  std::size_t Read(std::span<std::uint8_t> into) override {
    const std::size_t n = std::min({into.size(), step_, bytes_.size() - at_});
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(at_), n, into.begin());
    at_ += n;
    return n;
  }

 private:
  const Bytes& bytes_;
  const std::size_t step_;
  std::size_t at_ = 0;
};

}  // namespace testing_support
