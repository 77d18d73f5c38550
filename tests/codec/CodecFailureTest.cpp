// Every way a compress or uncompress can fail, on real files: the error's kind and text, and
// that nothing the user had is harmed (an older destination stays byte-identical, the source
// is unchanged, no temporary is left).
#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>

#include "codec/Errors.h"
#include "codec/FileCodec.h"
#include "faces/FailureTexts.h"
#include "tests/support/TestSupport.h"

namespace {

using codec::TZCompressionLevel;
using namespace testing_support;

const Bytes kOlderDestination = {'o', 'l', 'd', '\n'};

// A real zlib stream made with a preset dictionary: its header has FLG bit 5 set.
Bytes CompressedWithDictionary(const Bytes& plain) {
  const std::string dictionary = "the file compress stream";
  return testing_support::ZlibDeflated(plain, {}, Bytes(dictionary.begin(), dictionary.end()));
}

struct FailureCase {
  const char* name;
  Command command;
  std::function<void(const TempDir&)> prepare;  // makes "src" (or not) in the folder
  const char* destination;                      // relative to the folder
  // Expected text; "%D" stands for the folder's full path.
  const char* message;
  const char* kind;  // KindOf the error raised
};

void Source(const TempDir& dir, const Bytes& bytes) {
  WriteFile(dir / "src", bytes);
}

Bytes Damaged(Bytes bytes, std::size_t at, std::uint8_t value) {
  bytes.at(at) = value;
  return bytes;
}

const Bytes kPlain = TextLike(20'000);

const FailureCase kCases[] = {
    {"missing_source", Command::kCompress, [](const TempDir&) {}, "dst",
     "Cannot open file \"%D/src\". No such file or directory", "EFOpenError"},
    {"folder_as_source", Command::kCompress,
     [](const TempDir& d) { fs::create_directory(d / "src"); }, "dst",
     "Cannot open file \"%D/src\". Is a directory", "EFOpenError"},
    {"destination_in_missing_folder", Command::kCompress,
     [](const TempDir& d) { Source(d, kPlain); }, "nowhere/dst",
     "Cannot create file \"%D/nowhere/dst\". No such file or directory", "EFCreateError"},
    {"destination_is_a_folder", Command::kCompress,
     [](const TempDir& d) {
       Source(d, kPlain);
       fs::create_directory(d / "folder");
     },
     "folder", "Cannot create file \"%D/folder\". Is a directory", "EFCreateError"},
    {"gzip_input", Command::kUncompress,
     [](const TempDir& d) { Source(d, RunFilter("gzip -c", kPlain)); }, "dst", "data error",
     "EZDecompressionError"},
    {"raw_deflate_input", Command::kUncompress,
     [](const TempDir& d) {
       const Bytes z = ZlibStream(kPlain);
       Source(d, Bytes(z.begin() + 2, z.end() - 4));
     },
     "dst", "data error", "EZDecompressionError"},
    {"damaged_body", Command::kUncompress,
     // 07: a final block of the reserved type 3.
     [](const TempDir& d) { Source(d, Damaged(ZlibStream(kPlain), 2, 0x07)); }, "dst", "data error",
     "EZDecompressionError"},
    {"wrong_adler32", Command::kUncompress,
     [](const TempDir& d) {
       Bytes z = ZlibStream(kPlain);
       z.back() ^= 0x01;
       Source(d, z);
     },
     "dst", "data error", "EZDecompressionError"},
    {"truncated", Command::kUncompress,
     [](const TempDir& d) {
       Bytes z = ZlibStream(kPlain);
       z.resize(z.size() / 2);
       Source(d, z);
     },
     "dst", "unexpected end of data", "EZDecompressionError"},
    {"truncated_in_the_checksum", Command::kUncompress,
     [](const TempDir& d) {
       Bytes z = ZlibStream(kPlain);
       z.resize(z.size() - 1);
       Source(d, z);
     },
     "dst", "unexpected end of data", "EZDecompressionError"},
    {"empty_input", Command::kUncompress, [](const TempDir& d) { Source(d, {}); }, "dst",
     "unexpected end of data", "EZDecompressionError"},
    {"preset_dictionary", Command::kUncompress,
     [](const TempDir& d) { Source(d, CompressedWithDictionary(kPlain)); }, "dst",
     "need dictionary", "EZDecompressionError"},
};

void PrintTo(const FailureCase& c, std::ostream* os) {
  *os << c.name;
}

class Failure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(Failure, RaisesItsKindAndTextAndHarmsNothing) {
  const FailureCase& c = GetParam();
  TempDir dir;
  c.prepare(dir);
  const bool had_destination =
      fs::exists((dir / c.destination).parent_path()) && !fs::exists(dir / c.destination);
  if (had_destination) WriteFile(dir / c.destination, kOlderDestination);
  const bool had_source = fs::is_regular_file(dir / "src");
  const Bytes source_before = had_source ? ReadFile(dir / "src") : Bytes{};
  const auto entries_before = dir.Entries();

  std::string message = c.message;
  if (const auto at = message.find("%D"); at != std::string::npos) {
    message.replace(at, 2, dir.path().string());
  }
  try {
    if (c.command == Command::kCompress) {
      codec::CompressFile(dir / "src", dir / c.destination, TZCompressionLevel::zcDefault);
    } else {
      codec::UncompressFile(dir / "src", dir / c.destination);
    }
    ADD_FAILURE() << "no error raised";
  } catch (const codec::ECodecError& e) {
    EXPECT_EQ(faces::FailureText(e), message);
    EXPECT_EQ(KindOf(e), c.kind) << faces::FailureText(e);
  }

  EXPECT_EQ(dir.Entries(), entries_before) << "a file was left behind or removed";
  if (had_destination) {
    EXPECT_EQ(ReadFile(dir / c.destination), kOlderDestination);
  }
  if (had_source) {
    EXPECT_EQ(ReadFile(dir / "src"), source_before);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Failure, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FailureText, RelativeNameIsShownAsAFullPathAgainstTheCurrentFolder) {
  TempDir dir;
  const fs::path previous = fs::current_path();
  fs::current_path(dir.path());
  try {
    codec::UncompressFile("./sub/../notes.zip", "notes");
    ADD_FAILURE() << "no error raised";
  } catch (const codec::EFOpenError& e) {
    EXPECT_EQ(faces::FailureText(e), "Cannot open file \"" + (dir / "notes.zip").string() +
                                         "\". No such file or directory");
  }
  fs::current_path(previous);
}

TEST(FailureText, ZlibCodesHaveTheirFixedTexts) {
  const std::pair<int, const char*> table[] = {{Z_NEED_DICT, "need dictionary"},
                                               {Z_STREAM_END, "stream end"},
                                               {Z_OK, ""},
                                               {Z_ERRNO, "file error"},
                                               {Z_STREAM_ERROR, "stream error"},
                                               {Z_DATA_ERROR, "data error"},
                                               {Z_MEM_ERROR, "insufficient memory"},
                                               {Z_BUF_ERROR, "buffer error"},
                                               {Z_VERSION_ERROR, "incompatible version"},
                                               {-7, ""},
                                               {3, ""},
                                               {-8, ""}};
  for (const auto& [code, text] : table) EXPECT_EQ(codec::ZlibCodeText(code), text) << code;
}

}  // namespace
