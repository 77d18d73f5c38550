// Failure texts of the Windows file services: the full path the system expands the name to,
// then the system's own text for the error, without its final period.
#include <windows.h>

#include <gtest/gtest.h>

#include "codec/Errors.h"
#include "codec/FileCodec.h"
#include "tests/TestSupport.h"

namespace {

using namespace testing_support;

std::string Expected(const char* what, const fs::path& name, DWORD error) {
  return std::string(what) + " \"" + codec::FullPathName(name) + "\". " +
         codec::SystemErrorText(static_cast<int>(error));
}

TEST(Win32Failure, TextsNameTheFullPathAndTheSystemsReason) {
  TempDir dir;
  WriteFile(dir / "src", TextLike(1000));
  fs::create_directory(dir / "folder");
  struct Case {
    const char* name;
    fs::path source;
    fs::path destination;
    std::string message;
  };
  const Case cases[] = {
      {"missing source", dir / "missing", dir / "out",
       Expected("Cannot open file", dir / "missing", ERROR_FILE_NOT_FOUND)},
      {"folder as source", dir / "folder", dir / "out",
       Expected("Cannot open file", dir / "folder", ERROR_ACCESS_DENIED)},
      {"destination in a missing folder", dir / "src", dir / "nowhere" / "out",
       Expected("Cannot create file", dir / "nowhere" / "out", ERROR_PATH_NOT_FOUND)},
  };
  for (const auto& c : cases) {
    try {
      codec::CompressFile(c.source, c.destination, codec::TZCompressionLevel::zcDefault);
      ADD_FAILURE() << c.name << ": no error";
    } catch (const codec::ECodecError& e) {
      EXPECT_EQ(e.what(), c.message) << c.name;
    }
  }
  EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"folder", "src"})) << "nothing left behind";
}

TEST(Win32Failure, SystemTextIsTrimmedOfItsPeriodAndLineBreak) {
  for (const DWORD error : {ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_PATH_NOT_FOUND}) {
    const std::string text = codec::SystemErrorText(static_cast<int>(error));
    ASSERT_FALSE(text.empty()) << error;
    EXPECT_GT(static_cast<unsigned char>(text.back()), ' ') << error;
    EXPECT_NE(text.back(), '.') << error;
  }
}

TEST(Win32Failure, RelativeNamesExpandAgainstTheCurrentFolder) {
  TempDir dir;
  const fs::path previous = fs::current_path();
  fs::current_path(dir.path());
  const std::string full = codec::FullPathName("sub\\..\\notes.zip");
  fs::current_path(previous);
  EXPECT_EQ(full, (dir / "notes.zip").string());
}

TEST(Win32Names, NonAsciiNamesRoundTripAndShowInTexts) {
  TempDir dir;
  const fs::path name = dir.path() / fs::path(u8"R\u00e9sum\u00e9 \u00fcber \u65e5\u672c.txt");
  const Bytes plain = TextLike(20'000);
  WriteFile(name, plain);
  fs::path zipped = name;
  zipped += L".zip";
  codec::CompressFile(name, zipped, codec::TZCompressionLevel::zcDefault);
  fs::remove(name);
  codec::UncompressFile(zipped, name);
  EXPECT_EQ(ReadFile(name), plain);

  fs::path missing = name;
  missing += L".missing";
  try {
    codec::UncompressFile(missing, name);
    ADD_FAILURE() << "no error";
  } catch (const codec::EFOpenError& e) {
    // The message is UTF-8: the path reads back exactly as the system spells it.
    const std::u8string full = missing.u8string();
    EXPECT_NE(std::string(e.what()).find(std::string(full.begin(), full.end())), std::string::npos)
        << e.what();
  }
}

TEST(Win32Failure, ReplacingAnOpenDestinationFailsAndKeepsIt) {
  // Windows refuses to replace a file another program holds open without sharing: the
  // temporary goes, the destination stays as it was.
  TempDir dir;
  WriteFile(dir / "x", TextLike(3000));
  WriteFile(dir / "x.zip", {'o', 'l', 'd'});
  const HANDLE held =
      ::CreateFileW((dir / "x.zip").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  EXPECT_THROW(codec::CompressFile(dir / "x", dir / "x.zip", codec::TZCompressionLevel::zcMax),
               codec::EWriteError);
  ::CloseHandle(held);
  EXPECT_EQ(ReadFile(dir / "x.zip"), (Bytes{'o', 'l', 'd'}));
  EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"x", "x.zip"}));
}

}  // namespace
