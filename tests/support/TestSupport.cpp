#include "tests/support/TestSupport.h"

#include "codec/CompressionLevel.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include "codec/Errors.h"
#include "codec/FileCodec.h"
#ifdef _WIN32
#include <windows.h>
#include <winioctl.h>
#else
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

namespace testing_support {

TempDir::TempDir() {
  std::random_device random;
  for (int attempt = 0; path_.empty(); ++attempt) {
    const fs::path candidate =
        fs::temp_directory_path() / ("zlibcompress-test-" + std::to_string(random()));
    // create_directory is false when the name is taken: try another.
    if (fs::create_directory(candidate)) path_ = candidate;
    if (attempt == 100) throw std::runtime_error("no temporary folder");
  }
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Tests may leave read-only folders behind; make them removable first.
  for (auto it = fs::recursive_directory_iterator(path_, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
  }
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
  fs::remove_all(path_, ignored);
}

std::vector<std::string> TempDir::Entries() const {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(path_)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

void WriteFile(const fs::path& name, const Bytes& bytes) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + name.string());
}

Bytes ReadFile(const fs::path& name) {
  std::ifstream in(name, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + name.string());
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Bytes TextLike(std::size_t size, std::uint32_t seed) {
  static const char* const kWords[] = {"the",    "file",  "compress", "stream", "window",
                                       "zlib",   "level", "default",  "data",   "error",
                                       "buffer", "name",  "folder",   "byte",   "restore"};
  std::mt19937 random(seed);
  Bytes bytes;
  bytes.reserve(size + 16);
  while (bytes.size() < size) {
    const std::string word = kWords[random() % std::size(kWords)];
    bytes.insert(bytes.end(), word.begin(), word.end());
    bytes.push_back(random() % 9 == 0 ? '\n' : ' ');
  }
  bytes.resize(size);
  return bytes;
}

Bytes Random(std::size_t size, std::uint32_t seed) {
  std::mt19937 random(seed);
  Bytes bytes(size);
  for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random());
  return bytes;
}

#ifndef _WIN32
Bytes RunFilter(const std::string& command, const Bytes& input) {
  TempDir dir;
  WriteFile(dir / "in", input);
  const std::string full =
      command + " < '" + (dir / "in").string() + "' > '" + (dir / "out").string() + "'";
  const int status = std::system(full.c_str());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "command failed: " << command;
  return ReadFile(dir / "out");
}
#endif

Bytes ZlibStream(const Bytes& plain, int level) {
  uLongf size = compressBound(plain.size());
  Bytes out(size);
  if (compress2(out.data(), &size, plain.data(), plain.size(), level) != Z_OK) {
    throw std::runtime_error("zlib's compress2 failed");
  }
  out.resize(size);
  return out;
}

Bytes ZlibDeflated(const Bytes& plain, const DeflateSetting& setting, const Bytes& dictionary) {
  z_stream stream{};
  EXPECT_EQ(deflateInit2(&stream, setting.level, Z_DEFLATED, setting.windowBits, setting.memLevel,
                         setting.strategy),
            Z_OK);
  if (!dictionary.empty()) {
    EXPECT_EQ(
        deflateSetDictionary(&stream, dictionary.data(), static_cast<uInt>(dictionary.size())),
        Z_OK);
  }
  // Room for a gzip wrapper and a dictionary's id past what deflateBound counts.
  Bytes out(deflateBound(&stream, plain.size()) + 64);
  stream.next_in = const_cast<Bytef*>(plain.data());
  stream.avail_in = static_cast<uInt>(plain.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

Bytes Inflated(const Bytes& stream) {
  z_stream z{};
  Bytes plain;
  if (inflateInit(&z) != Z_OK) {
    ADD_FAILURE() << "zlib's inflateInit failed";
    return plain;
  }
  z.next_in = const_cast<Bytef*>(stream.data());
  z.avail_in = static_cast<uInt>(stream.size());
  std::uint8_t buffer[65536];
  int code = Z_OK;
  while (code == Z_OK) {
    z.next_out = buffer;
    z.avail_out = sizeof buffer;
    code = inflate(&z, Z_NO_FLUSH);
    plain.insert(plain.end(), buffer, buffer + (sizeof buffer - z.avail_out));
    if (code == Z_BUF_ERROR && z.avail_in == 0) break;  // the stream ends early
  }
  inflateEnd(&z);
  if (code != Z_STREAM_END) ADD_FAILURE() << "zlib refused the stream: code " << code;
  return plain;
}

Bytes RawDeflateInPieces(const std::vector<Bytes>& pieces, int level, int strategy,
                         int memoryLevel) {
  z_stream stream{};
  deflateInit2(&stream, level, Z_DEFLATED, -MAX_WBITS, memoryLevel, strategy);
  std::size_t total = 0;
  for (const Bytes& piece : pieces) total += piece.size();
  Bytes output(deflateBound(&stream, static_cast<uLong>(total)) + 6 * pieces.size());
  stream.next_out = output.data();
  stream.avail_out = static_cast<uInt>(output.size());
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    stream.next_in = const_cast<std::uint8_t*>(pieces[i].data());
    stream.avail_in = static_cast<uInt>(pieces[i].size());
    deflate(&stream, i + 1 < pieces.size() ? Z_SYNC_FLUSH : Z_FINISH);
  }
  output.resize(stream.total_out);
  deflateEnd(&stream);
  return output;
}

Bytes RawDeflate(const Bytes& plain, int level, int strategy, int memoryLevel) {
  return RawDeflateInPieces({plain}, level, strategy, memoryLevel);
}

Bytes ZlibStreamOfZeros(std::int64_t mebibytes) {
  // One MiB of zeros as raw deflate data ending in a sync flush: it refers back only to its
  // own zeros and ends on a byte boundary, so copies of it can follow one another.
  const Bytes zeros(1 << 20, 0);
  z_stream stream{};
  deflateInit2(&stream, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  Bytes block(deflateBound(&stream, zeros.size()) + 16);
  stream.next_in = const_cast<Bytef*>(zeros.data());
  stream.avail_in = static_cast<uInt>(zeros.size());
  stream.next_out = block.data();
  stream.avail_out = static_cast<uInt>(block.size());
  deflate(&stream, Z_SYNC_FLUSH);
  block.resize(stream.total_out);
  deflateEnd(&stream);

  const uLong blockAdler = adler32(adler32(0, nullptr, 0), zeros.data(), zeros.size());
  uLong adler = adler32(0, nullptr, 0);
  Bytes out = {0x78, 0x01};
  for (std::int64_t i = 0; i < mebibytes; ++i) {
    out.insert(out.end(), block.begin(), block.end());
    adler = adler32_combine(adler, blockAdler, static_cast<z_off_t>(zeros.size()));
  }
  // The last block: empty, fixed codes, final.
  out.insert(out.end(), {0x03, 0x00});
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<std::uint8_t>(adler >> shift));
  return out;
}

void RunCommand(Command command, const fs::path& source, const fs::path& destination) {
  if (command == Command::kCompress) {
    codec::CompressFile(source, destination, codec::TZCompressionLevel::zcDefault);
  } else {
    codec::UncompressFile(source, destination);
  }
}

Bytes FromHex(const std::string& hex) {
  std::string digits;
  std::copy_if(hex.begin(), hex.end(), std::back_inserter(digits), [](char c) { return c != ' '; });
  Bytes bytes;
  for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
    bytes.push_back(static_cast<std::uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

void MakeSparse(const fs::path& name, std::int64_t size) {
#ifdef _WIN32
  const HANDLE file = ::CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << name;
  // Without the mark NTFS writes every zero of the new length; where it cannot be set (not
  // NTFS), the file is merely slow to make.
  DWORD ignored = 0;
  ::DeviceIoControl(file, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &ignored, nullptr);
  LARGE_INTEGER end{};
  end.QuadPart = size;
  const bool sized = ::SetFilePointerEx(file, end, nullptr, FILE_BEGIN) && ::SetEndOfFile(file);
  ::CloseHandle(file);
  ASSERT_TRUE(sized) << name;
#else
  const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0) << name;
  const bool sized = ::ftruncate(fd, size) == 0;
  ::close(fd);
  ASSERT_TRUE(sized) << name;
#endif
}

namespace {

template <typename Char>
std::string ToUtf8(std::basic_string_view<Char> text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<std::uint32_t>(text[i]);
    if constexpr (sizeof(Char) == 2) {
      const bool high = c >= 0xD800 && c < 0xDC00;
      if (high && i + 1 < text.size() &&
          (static_cast<std::uint32_t>(text[i + 1]) & 0xFC00) == 0xDC00) {
        c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<std::uint32_t>(text[++i]) - 0xDC00);
      } else if (c >= 0xD800 && c < 0xE000) {
        c = 0xFFFD;
      }
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

}  // namespace

std::string Narrow(std::u16string_view text) {
  return ToUtf8(text);
}

std::string Narrow(std::wstring_view text) {
  return ToUtf8(text);
}

std::string KindOf(const codec::ECodecError& error) {
  if (dynamic_cast<const codec::EFOpenError*>(&error)) return "EFOpenError";
  if (dynamic_cast<const codec::EFCreateError*>(&error)) return "EFCreateError";
  if (dynamic_cast<const codec::EReadError*>(&error)) return "EReadError";
  if (dynamic_cast<const codec::EWriteError*>(&error)) return "EWriteError";
  if (dynamic_cast<const codec::EOutOfMemory*>(&error)) return "EOutOfMemory";
  if (dynamic_cast<const codec::EZCompressionError*>(&error)) return "EZCompressionError";
  if (dynamic_cast<const codec::EZDecompressionError*>(&error)) return "EZDecompressionError";
  if (dynamic_cast<const codec::ECancelled*>(&error)) return "ECancelled";
  return "ECodecError";
}

std::vector<CommandLineLevel> CommandLineLevels() {
  std::vector<CommandLineLevel> levels = {{"", codec::LevelRow(codec::kDefaultLevel).headerFlags}};
  for (const codec::CompressionLevelRow& row : codec::kCompressionLevels) {
    if (!row.optionName.empty()) levels.push_back({std::string(row.optionName), row.headerFlags});
  }
  return levels;
}

}  // namespace testing_support
