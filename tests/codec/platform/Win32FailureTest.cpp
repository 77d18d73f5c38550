// Failure texts of the Windows file services: the full path the system expands the name to,
// then the system's own text for the error, without its final period.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <utility>

#include "codec/Errors.h"
#include "codec/FileCodec.h"
#include "codec/ProgressObserver.h"
#include "faces/FailureTexts.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace testing_support;

std::string Expected(const char* what, const fs::path& name, DWORD error) {
  return std::string(what) + " \"" + codec::FullPathName(name) + "\". " +
         codec::SystemErrorText(static_cast<int>(error));
}

TEST(Win32Failure, TextsNameTheFullPathAndTheSystemsReason) {
  TempDir dir;
  WriteFile(dir / "src", TextLike(1000));
  WriteFile(dir / "log", TextLike(1000));
  fs::create_directory(dir / "folder");
  // Another program writing a file (a log, a download) lets others read it, not lock out its
  // writes: opening it as a source that nobody may change meanwhile is a sharing violation.
  const HANDLE writer =
      ::CreateFileW((dir / "log").c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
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
      {"source another program writes", dir / "log", dir / "out",
       Expected("Cannot open file", dir / "log", ERROR_SHARING_VIOLATION)},
  };
  for (const auto& c : cases) {
    try {
      codec::CompressFile(c.source, c.destination, codec::TZCompressionLevel::zcDefault);
      ADD_FAILURE() << c.name << ": no error";
    } catch (const codec::ECodecError& e) {
      EXPECT_EQ(faces::FailureText(e), c.message) << c.name;
    }
  }
  ::CloseHandle(writer);
  EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"folder", "log", "src"}))
      << "nothing left behind";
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
    EXPECT_NE(faces::FailureText(e).find(std::string(full.begin(), full.end())), std::string::npos)
        << faces::FailureText(e);
  }
}

// Opens `name` as another program would that lets others read it but neither write nor
// replace it; closes it when dropped.
struct HeldOpen {
  explicit HeldOpen(const fs::path& name)
      : handle(::CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                             nullptr)) {
    EXPECT_NE(handle, INVALID_HANDLE_VALUE) << name;
  }
  ~HeldOpen() { ::CloseHandle(handle); }
  HANDLE handle;
};

// What the system would only refuse at the final rename, after all the work, is refused
// before the source is read: a name longer than the volume takes (the compressed file of a
// source whose name has 255 characters), a destination another program holds open.
TEST(Win32Failure, ADestinationTheSystemWouldRefuseIsRefusedBeforeTheWork) {
  const std::string longest(255, 'n');
  struct Case {
    const char* name;
    std::string source;
    std::string destination;
    bool holdDestination;
    DWORD error;
  };
  const Case cases[] = {
      {"name too long", longest, longest + ".zip", false, ERROR_FILENAME_EXCED_RANGE},
      {"held open by another program", "x", "x.zip", true, ERROR_SHARING_VIOLATION},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteFile(dir / c.source, TextLike(3 << 20));
    if (c.holdDestination) WriteFile(dir / c.destination, {'o', 'l', 'd'});
    const auto entries = dir.Entries();
    WatchingObserver observer;
    std::string message = "no error";
    {
      std::unique_ptr<HeldOpen> held;
      if (c.holdDestination) held = std::make_unique<HeldOpen>(dir / c.destination);
      try {
        codec::CompressFile(dir / c.source, dir / c.destination, codec::TZCompressionLevel::zcMax,
                            &observer);
      } catch (const codec::EFCreateError& e) {
        message = faces::FailureText(e);
      }
    }
    EXPECT_EQ(message, Expected("Cannot create file", dir / c.destination, c.error));
    EXPECT_EQ(observer.calls, 0) << "the source was read first";
    EXPECT_EQ(dir.Entries(), entries);
    if (c.holdDestination) {
      EXPECT_EQ(ReadFile(dir / c.destination), (Bytes{'o', 'l', 'd'}));
    }
  }
}

// Another program opens the destination while the work runs: the final rename is refused,
// which is a failure to create the file, with the system's text for a sharing violation (the
// rename's own "access denied" would read like a read-only file); the temporary goes and the
// destination stays as it was.
TEST(Win32Failure, ADestinationOpenedDuringTheWorkIsACreationFailure) {
  TempDir dir;
  WriteFile(dir / "x", TextLike(3 << 20));
  WriteFile(dir / "x.zip", {'o', 'l', 'd'});
  std::unique_ptr<HeldOpen> held;
  WatchingObserver observer;
  observer.atEnd = [&] { held = std::make_unique<HeldOpen>(dir / "x.zip"); };
  std::string message = "no error";
  try {
    codec::CompressFile(dir / "x", dir / "x.zip", codec::TZCompressionLevel::zcMax, &observer);
  } catch (const codec::EFCreateError& e) {
    message = faces::FailureText(e);
  }
  held.reset();
  ASSERT_GT(observer.calls, 0);
  EXPECT_EQ(message, Expected("Cannot create file", dir / "x.zip", ERROR_SHARING_VIOLATION));
  EXPECT_EQ(ReadFile(dir / "x.zip"), (Bytes{'o', 'l', 'd'}));
  EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"x", "x.zip"}));
}

std::string MessageOf(const std::function<void()>& operation) {
  try {
    operation();
  } catch (const codec::EFCreateError& e) {
    return faces::FailureText(e);
  }
  return "no EFCreateError";
}

// A second name for one file: writing the destination would destroy the source as it is
// read, so the command is refused before anything is written.
TEST(Win32Failure, ADestinationThatIsTheSourceIsRefused) {
  struct Case {
    const char* name;
    Command command;
    const char* source;
    const char* destination;
    std::function<bool(const TempDir&)> link;  // false: this system cannot make the link
  };
  const Case cases[] = {
      {"compress onto a hard link", Command::kCompress, "h", "h.zip",
       [](const TempDir& d) {
         return ::CreateHardLinkW((d / "h.zip").c_str(), (d / "h").c_str(), nullptr) != 0;
       }},
      {"uncompress onto a hard link", Command::kUncompress, "u.zip", "u",
       [](const TempDir& d) {
         return ::CreateHardLinkW((d / "u").c_str(), (d / "u.zip").c_str(), nullptr) != 0;
       }},
      {"two spellings of one name", Command::kUncompress, "s.zip", "S.ZIP",
       [](const TempDir&) { return true; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const Bytes plain = TextLike(20'000);
    const Bytes sourceBytes = c.command == Command::kCompress ? plain : ZlibStream(plain);
    WriteFile(dir / c.source, sourceBytes);
    ASSERT_TRUE(c.link(dir));
    const auto entries = dir.Entries();
    EXPECT_EQ(MessageOf([&] { RunCommand(c.command, dir / c.source, dir / c.destination); }),
              "Cannot create file \"" + codec::FullPathName(dir / c.destination) +
                  "\". It is the source file itself");
    EXPECT_EQ(ReadFile(dir / c.source), sourceBytes);
    EXPECT_EQ(dir.Entries(), entries);
  }
}

// The read-only mark says "do not overwrite this": refused before anything is written.
TEST(Win32Failure, AReadOnlyDestinationIsRefused) {
  for (const Command command : {Command::kCompress, Command::kUncompress}) {
    TempDir dir;
    const Bytes plain = TextLike(20'000);
    WriteFile(dir / "src", command == Command::kCompress ? plain : ZlibStream(plain));
    WriteFile(dir / "dst", {'o', 'l', 'd'});
    ASSERT_TRUE(::SetFileAttributesW((dir / "dst").c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(MessageOf([&] { RunCommand(command, dir / "src", dir / "dst"); }),
              Expected("Cannot create file", dir / "dst", ERROR_ACCESS_DENIED));
    ::SetFileAttributesW((dir / "dst").c_str(), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(ReadFile(dir / "dst"), (Bytes{'o', 'l', 'd'}));
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"dst", "src"}));
  }
}

// Whether a temporary of the codec's in `folder` holds at least `bytes` of the output.
bool TemporaryHolds(const fs::path& folder, std::uintmax_t bytes) {
  for (const auto& entry : fs::directory_iterator(folder)) {
    std::error_code error;
    if (entry.path().filename().string().starts_with(".zlibcompress-") &&
        entry.file_size(error) >= bytes && !error) {
      return true;
    }
  }
  return false;
}

// The child half of the next test: compresses the file the parent names at the level it
// names and, once its temporary holds the bytes the parent names, waits there for good. The
// codec asks its observer before each read and once more after the last write, before the
// rename, so the command is held before it could end, however fast. Disabled, so that it runs
// only when the parent asks for it.
TEST(Win32Child, DISABLED_CompressTheNamedFile) {
  const char* source = std::getenv("ZLIBCOMPRESS_CHILD_SOURCE");
  const char* level = std::getenv("ZLIBCOMPRESS_CHILD_LEVEL");
  const char* held = std::getenv("ZLIBCOMPRESS_CHILD_HELD_AT");
  ASSERT_NE(source, nullptr);
  ASSERT_NE(level, nullptr);
  ASSERT_NE(held, nullptr);
  class HoldingObserver final : public codec::ProgressObserver {
   public:
    HoldingObserver(fs::path folder, std::uintmax_t bytes)
        : folder_(std::move(folder)), bytes_(bytes) {}
    void Progress(std::int64_t, std::int64_t) override {}
    bool StopRequested() override {
      if (TemporaryHolds(folder_, bytes_)) ::Sleep(INFINITE);
      return false;
    }

   private:
    fs::path folder_;
    std::uintmax_t bytes_;
  } holding(fs::path(source).parent_path(), std::strtoull(held, nullptr, 10));
  codec::CompressFile(source, std::string(source) + ".zip",
                      static_cast<codec::TZCompressionLevel>(std::atoi(level)), &holding);
}

// A process that dies part-way leaves no temporary: it is marked for deletion, which the
// system carries out when the process ends. So too when the temporary of a large file has a
// second handle, which flushes it beside the writes.
TEST(Win32Failure, ACommandKilledPartWayLeavesNothingBehind) {
  struct Case {
    const char* name;
    codec::TZCompressionLevel level;
    std::uintmax_t heldAt;  // bytes in the temporary
  };
  const Case cases[] = {
      {"compressed, the first bytes written", codec::TZCompressionLevel::zcMax, 1},
      {"stored, flushed beside the writes", codec::TZCompressionLevel::zcNone, 24 << 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteFile(dir / "big", TextLike(64 << 20, 5));
    WriteFile(dir / "big.zip", {'o', 'l', 'd'});
    const auto entries = dir.Entries();

    wchar_t self[MAX_PATH] = {};
    ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring command = L"\"" + std::wstring(self) +
                           L"\" --gtest_also_run_disabled_tests "
                           L"--gtest_filter=Win32Child.DISABLED_CompressTheNamedFile";
    ::SetEnvironmentVariableW(L"ZLIBCOMPRESS_CHILD_SOURCE", (dir / "big").c_str());
    ::SetEnvironmentVariableW(L"ZLIBCOMPRESS_CHILD_LEVEL",
                              std::to_wstring(static_cast<int>(c.level)).c_str());
    ::SetEnvironmentVariableW(L"ZLIBCOMPRESS_CHILD_HELD_AT", std::to_wstring(c.heldAt).c_str());
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child{};
    ASSERT_TRUE(::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                 nullptr, &startup, &child));
    for (const wchar_t* name : {L"ZLIBCOMPRESS_CHILD_SOURCE", L"ZLIBCOMPRESS_CHILD_LEVEL",
                                L"ZLIBCOMPRESS_CHILD_HELD_AT"}) {
      ::SetEnvironmentVariableW(name, nullptr);
    }

    // Killed once its temporary holds that much of the output, where the child waits for it.
    bool ended = false;
    bool held = false;
    for (const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(2);
         !ended && !(held = TemporaryHolds(dir.path(), c.heldAt)) &&
         std::chrono::steady_clock::now() < giveUp;) {
      ended = ::WaitForSingleObject(child.hProcess, 5) == WAIT_OBJECT_0;
    }
    EXPECT_FALSE(ended) << "the command ended without being held";
    EXPECT_TRUE(ended || held) << "waited two minutes for the command's temporary to hold data";
    ::TerminateProcess(child.hProcess, 9);
    EXPECT_EQ(::WaitForSingleObject(child.hProcess, 120'000), WAIT_OBJECT_0)
        << "the killed command did not end";
    ::CloseHandle(child.hThread);
    ::CloseHandle(child.hProcess);
    EXPECT_EQ(dir.Entries(), entries);
    EXPECT_EQ(ReadFile(dir / "big.zip"), (Bytes{'o', 'l', 'd'}));
  }
}

}  // namespace
