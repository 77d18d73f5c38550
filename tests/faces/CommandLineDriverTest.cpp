// The real Windows programs run from the command line under Wine, as a script or a console
// starts them: each command on files, several files with some failing, the exit statuses and
// the lines on standard error, pipes both ways, --test on intact, cut and damaged files, and a
// real Ctrl-C from the console. Both programs answer: zlibcompress-cli.exe, the console
// companion, and zlibcompress.exe given handles by its starter (redirected, as a script's are).
// What they wrote is restored by zlib. Usage: command_line_driver CLI.exe GUI.exe
#include "tests/support/WineReadGate.h"  // first: winsock2.h before windows.h

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "codec/platform/FileServices.h"
#include "faces/CommandLine.h"
#include "tests/faces/CommandLineCases.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace testing_support;

std::wstring gCompanion;
std::wstring gWindowed;

std::wstring Wide(const std::string& text) {
  return std::wstring(text.begin(), text.end());
}

// A pipe whose end `childEnd` (kRead or kWrite) is inherited by the program and the other is
// ours alone, as a shell's `|` gives it.
struct Pipe {
  enum End { kRead, kWrite };
  explicit Pipe(End childEnd) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    EXPECT_TRUE(::CreatePipe(&read, &write, &inherit, 0));
    ::SetHandleInformation(childEnd == kRead ? write : read, HANDLE_FLAG_INHERIT, 0);
  }
  HANDLE read = nullptr;
  HANDLE write = nullptr;
};

void Close(HANDLE& handle) {
  if (handle != nullptr) ::CloseHandle(handle);
  handle = nullptr;
}

// A started program: standard input and output are pipes, standard error a file. With
// `ownConsole` it is started in a console of its own (CREATE_NEW_CONSOLE), which a Ctrl-C can
// be sent to.
class Started {
 public:
  Started(const std::wstring& program, const std::vector<std::string>& arguments,
          const fs::path& folder, bool ownConsole = false)
      : input_(Pipe::kRead), output_(Pipe::kWrite) {
    std::wstring command = L"\"" + program + L"\"";
    for (const auto& argument : arguments) command += L" \"" + Wide(argument) + L"\"";
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE err = ::CreateFileW((outputs_ / "err").c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                               CREATE_ALWAYS, 0, nullptr);
    EXPECT_NE(err, INVALID_HANDLE_VALUE);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input_.read;
    startup.hStdOutput = output_.write;
    startup.hStdError = err;
    EXPECT_TRUE(::CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE,
                                 ownConsole ? CREATE_NEW_CONSOLE : 0, nullptr, folder.c_str(),
                                 &startup, &process_))
        << "cannot start " << Narrow(command) << ": error " << ::GetLastError();
    ::CloseHandle(err);
    Close(output_.write);
    reader_ = std::thread([this] {
      std::uint8_t buffer[65536];
      DWORD got = 0;
      while (::ReadFile(output_.read, buffer, sizeof buffer, &got, nullptr) && got > 0) {
        out_.insert(out_.end(), buffer, buffer + got);
      }
    });
  }
  ~Started() {
    if (reader_.joinable()) Wait();
    Close(input_.read);
    Close(input_.write);
    Close(output_.read);
  }

  // Whether the program has ended.
  bool Exited() const { return ::WaitForSingleObject(process_.hProcess, 0) == WAIT_OBJECT_0; }

  // Writes `bytes` to the program's standard input, on a thread of its own so that the
  // program's output never waits for it; with `thenClose`, its end of the pipe closes after.
  void Feed(const Bytes& bytes, bool thenClose) {
    feeder_ = std::thread([this, bytes, thenClose] {
      DWORD put = 0;
      if (!bytes.empty()) ::WriteFile(input_.write, bytes.data(), bytes.size(), &put, nullptr);
      if (thenClose) Close(input_.write);
    });
  }

  // Waits until the program has read everything fed so far: by then it runs the command,
  // with its Ctrl-C handling in place.
  void WaitUntilDrained() {
    if (feeder_.joinable()) feeder_.join();
    for (int waited = 0; waited < 30'000; waited += 10) {
      DWORD pending = 0;
      ASSERT_TRUE(::PeekNamedPipe(input_.read, nullptr, 0, nullptr, &pending, nullptr));
      if (pending == 0) return;
      ::Sleep(10);
    }
    FAIL() << "the program read nothing";
  }

  // Ctrl-C in the program's own console, as typed there. A helper joins that console and
  // sends it: under Wine a process that has left one console and joined another once sends
  // no more events, so each Ctrl-C comes from a fresh process (this driver started again).
  void PressCtrlC() {
    wchar_t self[MAX_PATH];
    ASSERT_NE(::GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
    std::wstring command =
        L"\"" + std::wstring(self) + L"\" --press-ctrl-c " + std::to_wstring(process_.dwProcessId);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION helper{};
    ASSERT_TRUE(::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS,
                                 nullptr, nullptr, &startup, &helper));
    EXPECT_EQ(::WaitForSingleObject(helper.hProcess, 60'000), WAIT_OBJECT_0);
    DWORD status = 1;
    ::GetExitCodeProcess(helper.hProcess, &status);
    EXPECT_EQ(status, 0u) << "the Ctrl-C was not sent";
    ::CloseHandle(helper.hThread);
    ::CloseHandle(helper.hProcess);
  }

  // Waits for the program to end, and only then closes its input, if fed without closing:
  // a Ctrl-C it was sent must find it still waiting for more.
  // A program still running after two minutes is ended, so that its pipes close and the
  // threads that feed and read them end too; the test fails, saying so.
  Ran Wait() {
    Ran ran;
    if (::WaitForSingleObject(process_.hProcess, 120'000) != WAIT_OBJECT_0) {
      ADD_FAILURE() << "waited two minutes for the program to end; ended it";
      ::TerminateProcess(process_.hProcess, 99);
      ::WaitForSingleObject(process_.hProcess, 120'000);
    }
    if (feeder_.joinable()) feeder_.join();
    Close(input_.write);
    DWORD status = 0;
    ::GetExitCodeProcess(process_.hProcess, &status);
    ran.status = static_cast<int>(status);
    reader_.join();
    ::CloseHandle(process_.hThread);
    ::CloseHandle(process_.hProcess);
    ran.out = out_;
    const Bytes err = ReadFile(outputs_ / "err");
    ran.err.assign(err.begin(), err.end());
    return ran;
  }

 private:
  TempDir outputs_;
  Pipe input_;
  Pipe output_;
  PROCESS_INFORMATION process_{};
  std::thread reader_;
  std::thread feeder_;
  Bytes out_;
};

Ran RunProgram(const std::wstring& program, const std::vector<std::string>& arguments,
               const fs::path& folder, const Bytes& input = {}) {
  Started started(program, arguments, folder);
  started.Feed(input, true);
  return started.Wait();
}

// Each case runs with both programs.
class CommandLineDriver : public ::testing::TestWithParam<const std::wstring*> {
 protected:
  const std::wstring& Program() const { return *GetParam(); }
};

// The command line's table of cases (CommandLineCases.cpp) on each program.
TEST_P(CommandLineDriver, EveryCaseOfTheCommandLinesTable) {
  RunCommandLineCases(
      [this](const std::vector<std::string>& arguments, const fs::path& folder,
             const Bytes& input) { return RunProgram(Program(), arguments, folder, input); });
}

// --info --json as the Linux build says it, on a zlib stream with bytes after it, an empty
// file and text; and those bytes said by a test, which succeeds.
TEST_P(CommandLineDriver, InfoTellsWhatEachFileHoldsAndBytesAfterAStreamAreSaid) {
  TempDir dir;
  const Bytes stream = ZlibStream(kPlainB);
  WriteFile(dir / "a.zip", Concat({stream, Bytes(412, 't')}));
  WriteFile(dir / "empty", {});
  WriteFile(dir / "text", kPlainB);
  const Ran ran = RunProgram(Program(), {"--info", "--json", "a.zip", "empty", "text"}, dir.path());
  EXPECT_EQ(ran.status, 0) << ran.err;
  char adler[16];
  std::snprintf(adler, sizeof adler, "%08lx",
                adler32(1, kPlainB.data(), static_cast<uInt>(kPlainB.size())));
  const std::string size = std::to_string(stream.size());
  const std::string nulls =
      "\"header\": null, \"window\": null, \"level_hint\": null, \"dictionary\": null, "
      "\"compressed\": null, \"restored\": null, \"adler32\": null, \"adler32_ok\": null, "
      "\"end\": null, \"trailing\": null, \"damage\": null, \"made_by\": null}\n";
  EXPECT_EQ(std::string(ran.out.begin(), ran.out.end()),
            "{\"file\": \"a.zip\", \"kind\": \"zlib\", \"header\": \"789c\", \"window\": 32768, "
            "\"level_hint\": \"default\", \"dictionary\": null, \"compressed\": " +
                size + ", \"restored\": " + std::to_string(kPlainB.size()) + ", \"adler32\": \"" +
                adler + "\", \"adler32_ok\": true, \"end\": " + size +
                ", \"trailing\": 412, \"damage\": null, \"made_by\": {\"level\": 6, "
                "\"mem_level\": 8, \"window_bits\": 15, \"strategy\": \"default\"}}\n"
                "{\"file\": \"empty\", \"kind\": \"empty\", " +
                nulls + "{\"file\": \"text\", \"kind\": \"unknown\", " + nulls);

  const Ran tested = RunProgram(Program(), {"--test", "a.zip"}, dir.path());
  EXPECT_EQ(tested.status, 0);
  EXPECT_EQ(tested.err, "zlibcompress: a.zip: 412 bytes after the stream were ignored\n");
}

// What one program says beside the table: the console companion opens no window, so no command
// is a usage error there; the help names it.
TEST_P(CommandLineDriver, TheCompanionTakesNoWindowAndTheHelpNamesIt) {
  TempDir dir;
  WriteFile(dir / "a", kPlainA);
  if (&Program() == &gCompanion) {
    const Ran ran = RunProgram(Program(), {"a"}, dir.path());
    EXPECT_EQ(ran.status, 2);
    EXPECT_TRUE(ran.out.empty());
    EXPECT_EQ(std::count(ran.err.begin(), ran.err.end(), '\n'), 1) << ran.err;
    EXPECT_TRUE(ran.err.starts_with("zlibcompress: ")) << ran.err;
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"a"});
  }
  // The help of each program describes it: the companion's calls it by its own name. "/?"
  // asks for it as for every Windows console program.
  const std::string helpText =
      &Program() == &gCompanion ? faces::CompanionHelpText() : faces::HelpText();
  for (const char* asked : {"--help", "/?"}) {
    const Ran help = RunProgram(Program(), {asked}, dir.path());
    EXPECT_EQ(help.status, 0) << asked;
    EXPECT_EQ(std::string(help.out.begin(), help.out.end()), helpText) << asked;
  }
  EXPECT_NE(helpText.find(&Program() == &gCompanion ? "Usage: zlibcompress-cli --compress"
                                                    : "zlibcompress-cli.exe"),
            std::string::npos);
}

// Wildcards are the program's to expand, as every Windows program does: "*.zip" stands for
// the matching names in the folder named before it (here none, and "sub\\"), in their order
// by name; a pattern that matches nothing is the name it is, and fails as such a name does.
TEST_P(CommandLineDriver, ExpandsWildcardsInNames) {
  TempDir dir;
  WriteFile(dir / "b.zip", ZlibStream(kPlainB));
  WriteFile(dir / "a.zip", kStreamA);
  WriteFile(dir / "c.txt", kPlainB);
  fs::create_directory(dir / "sub");
  WriteFile(dir / "sub" / "y.txt", kPlainB);
  WriteFile(dir / "sub" / "x.txt", kPlainA);

  const Ran tested = RunProgram(Program(), {"--test", "*.zip", "?.txt"}, dir.path());
  EXPECT_EQ(tested.status, 1) << "c.txt is no zlib stream";
  EXPECT_EQ(std::count(tested.err.begin(), tested.err.end(), '\n'), 1) << tested.err;
  EXPECT_TRUE(tested.err.starts_with("zlibcompress: c.txt: ")) << tested.err;

  const Ran none = RunProgram(Program(), {"--test", "*.zip", "none*.zip"}, dir.path());
  EXPECT_EQ(none.status, 1);
  EXPECT_TRUE(none.err.starts_with("zlibcompress: none*.zip: ")) << none.err;
  EXPECT_EQ(std::count(none.err.begin(), none.err.end(), '\n'), 1) << none.err;

  // The order of the matches shows in the order of the lines of a failing batch.
  WriteFile(dir / "sub" / "w.txt.zip", {1, 2, 3});
  WriteFile(dir / "sub" / "v.txt.zip", {4, 5, 6});
  const Ran ordered = RunProgram(Program(), {"--test", "sub\\*.zip"}, dir.path());
  EXPECT_EQ(ordered.err.find("sub\\w.txt.zip"), ordered.err.rfind("sub\\w.txt.zip"));
  EXPECT_LT(ordered.err.find("sub\\v.txt.zip"), ordered.err.find("sub\\w.txt.zip")) << ordered.err;
  fs::remove(dir / "sub" / "w.txt.zip");
  fs::remove(dir / "sub" / "v.txt.zip");

  const Ran compressed = RunProgram(Program(), {"--compress", "sub\\*.txt"}, dir.path());
  EXPECT_EQ(compressed.status, 0) << compressed.err;
  EXPECT_EQ(Inflated(ReadFile(dir / "sub" / "x.txt.zip")), kPlainA);
  EXPECT_EQ(Inflated(ReadFile(dir / "sub" / "y.txt.zip")), kPlainB);
  EXPECT_FALSE(fs::exists(dir / "c.txt.zip")) << "only the folder named";
}

INSTANTIATE_TEST_SUITE_P(BothPrograms, CommandLineDriver,
                         ::testing::Values(&gCompanion, &gWindowed), [](const auto& info) {
                           return info.param == &gCompanion ? "Companion" : "Windowed";
                         });

// Ctrl-C in the console while the command waits for more input from a pipe the test keeps
// open: the command is as long as the test wants, whatever the machine's speed. Its result
// goes to standard output, so it ends at once with status 130 and no line.
TEST(CommandLineCtrlC, StopsACommandOnAPipeAtOnceWithStatus130) {
  for (const char* command : {"--compress", "--uncompress", "--test"}) {
    SCOPED_TRACE(command);
    TempDir dir;
    WriteFile(dir / "a", kOlder);
    Started started(gCompanion, {command, "-"}, dir.path(), true);
    started.Feed(std::string(command) == "--compress"
                     ? kPlainA
                     : Bytes(kStreamA.begin(), kStreamA.begin() + 1000),
                 false);
    started.WaitUntilDrained();
    started.PressCtrlC();
    const Ran ran = started.Wait();
    EXPECT_EQ(ran.status, 130);
    EXPECT_EQ(ran.err, "");
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"a"});
    EXPECT_EQ(ReadFile(dir / "a"), kOlder);
  }
}

// Ctrl-C while files are written: the file in hand leaves nothing and its older destination
// stays, the files after it are not begun. The file in hand (64 MiB) is held at the read gate
// after a few reads; Ctrl-C comes while a read waits there, and from then on the command gets
// its reads one at a time. Its handler runs on a thread of its own meanwhile, so the command
// must stop within a read or two, whatever the machine's speed, long before the 64 reads of a
// MiB that finishing would take.
TEST(CommandLineCtrlC, DuringFilesKeepsEveryOlderDestination) {
  TempDir dir;
  MakeSparse(dir / "huge", std::int64_t{64} << 20);
  WriteFile(dir / "huge.zip", kOlder);
  WriteFile(dir / "next", kPlainB);
  const std::vector<std::string> before = dir.Entries();
  ReadGate gate(dir / "huge", 4);
  Started started(gCompanion, {"--compress", "huge", "next"}, dir.path(), true);
  ASSERT_TRUE(gate.WaitHeld()) << "the command never read its source";
  EXPECT_GT(dir.Entries().size(), before.size()) << "the new content is not begun";
  started.PressCtrlC();
  int allowed = 0;
  for (int waited = 0; !started.Exited() && allowed < 64 && waited < 30'000;) {
    if (gate.IsHeld()) {
      gate.Allow(1);
      ++allowed;
    } else {
      ::Sleep(5);
      waited += 5;
    }
  }
  EXPECT_LT(allowed, 64) << "the command did not stop";
  gate.Release();
  const Ran ran = started.Wait();
  EXPECT_EQ(ran.status, 130);
  EXPECT_EQ(ran.err, "");
  EXPECT_EQ(dir.Entries(), before);
  EXPECT_EQ(ReadFile(dir / "huge.zip"), kOlder);
}

// What a console shows: each row of its screen buffer as text, trailing blanks dropped, and its
// width. Read by a helper (this driver started again) that joins the console of process `pid`,
// as PressCtrlC's does.
struct ConsoleScreen {
  int columns = 0;
  std::vector<std::wstring> rows;
};

ConsoleScreen ReadConsoleOf(DWORD pid) {
  ConsoleScreen screen;
  wchar_t self[MAX_PATH];
  EXPECT_NE(::GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
  TempDir outputs;
  const fs::path shown = outputs / "screen";
  std::wstring command = L"\"" + std::wstring(self) + L"\" --read-console " + std::to_wstring(pid) +
                         L" \"" + shown.wstring() + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION helper{};
  if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr,
                        nullptr, &startup, &helper)) {
    ADD_FAILURE() << "cannot start the console reader";
    return screen;
  }
  EXPECT_EQ(::WaitForSingleObject(helper.hProcess, 60'000), WAIT_OBJECT_0);
  DWORD status = 1;
  ::GetExitCodeProcess(helper.hProcess, &status);
  ::CloseHandle(helper.hThread);
  ::CloseHandle(helper.hProcess);
  EXPECT_EQ(status, 0u) << "the console was not read";
  // The helper's file: the width, then one row a line, in UTF-16.
  const Bytes bytes = ReadFile(shown);
  std::wstring text(bytes.size() / 2, L'\0');
  std::memcpy(text.data(), bytes.data(), text.size() * 2);
  std::size_t at = text.find(L'\n');
  if (at == std::wstring::npos) return screen;
  screen.columns = std::stoi(text.substr(0, at));
  for (std::size_t next; (next = text.find(L'\n', at + 1)) != std::wstring::npos; at = next) {
    screen.rows.push_back(text.substr(at + 1, next - at - 1));
  }
  return screen;
}

// The helper: joins the console of `pid` and writes what it shows to `file`.
int WriteConsoleScreen(DWORD pid, const fs::path& file) {
  ::FreeConsole();
  if (!::AttachConsole(pid)) return 1;
  const HANDLE console =
      ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (console == INVALID_HANDLE_VALUE || !::GetConsoleScreenBufferInfo(console, &info)) return 1;
  std::wstring text = std::to_wstring(info.dwSize.X) + L"\n";
  for (SHORT y = 0; y < info.dwSize.Y && y < 25; ++y) {
    std::wstring row(info.dwSize.X, L' ');
    DWORD got = 0;
    if (!::ReadConsoleOutputCharacterW(console, row.data(), info.dwSize.X, COORD{0, y}, &got)) {
      return 1;
    }
    row.resize(got);
    while (!row.empty() && row.back() == L' ') row.pop_back();
    text += row + L"\n";
  }
  ::CloseHandle(console);
  WriteFile(file, Bytes(reinterpret_cast<const std::uint8_t*>(text.data()),
                        reinterpret_cast<const std::uint8_t*>(text.data() + text.size())));
  return 0;
}

// The progress line in a console of 80 columns, as a new Windows user's cmd has: a name
// that would make it longer shortened so that it fits in 79, rewritten in place (it stays on
// the first row while the figures change, and no row below it fills), no "file 1 of 1".
TEST(CommandLineConsole, TheProgressLineFitsEightyColumnsAndIsRewrittenInPlace) {
  TempDir dir;
  const std::string name = "a-file-whose-name-alone-takes-most-of-a-line-of-eighty-columns.bin";
  MakeSparse(dir / name, std::int64_t{64} << 20);
  ReadGate gate(dir / name, 2);
  const std::wstring command = L"\"" + gCompanion + L"\" --compress " + Wide(name);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USECOUNTCHARS;
  startup.dwXCountChars = 80;
  startup.dwYCountChars = 25;
  PROCESS_INFORMATION process{};
  std::wstring line = command;
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NEW_CONSOLE,
                               nullptr, dir.path().c_str(), &startup, &process));
  ASSERT_TRUE(gate.WaitHeld()) << "the command never read its source";
  // The program shows the line once it has run for a second, and redraws it at most every
  // 0.2 s, by its own clock: the test holds the command at the gate while that clock passes
  // each mark (how long the work takes does not enter), then lets one read on and reads the
  // console once the next read is held, until the line has shown three different figures.
  std::vector<std::wstring> shown;
  auto mark = started + std::chrono::milliseconds(1100);
  for (int reads = 0; shown.size() < 3 && reads < 16; ++reads) {
    std::this_thread::sleep_until(mark);
    gate.Allow(1);
    if (!gate.WaitHeld()) break;
    const ConsoleScreen screen = ReadConsoleOf(process.dwProcessId);
    ASSERT_EQ(screen.columns, 80);
    ASSERT_FALSE(screen.rows.empty());
    for (std::size_t row = 1; row < screen.rows.size(); ++row) {
      EXPECT_EQ(screen.rows[row], L"") << "row " << row << " under the line";
    }
    if (!screen.rows[0].empty() && (shown.empty() || shown.back() != screen.rows[0])) {
      shown.push_back(screen.rows[0]);
    }
    mark = std::chrono::steady_clock::now() + std::chrono::milliseconds(250);
  }
  gate.Release();
  EXPECT_EQ(::WaitForSingleObject(process.hProcess, 120'000), WAIT_OBJECT_0);
  DWORD status = 1;
  ::GetExitCodeProcess(process.hProcess, &status);
  EXPECT_EQ(status, 0u);
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  ASSERT_GE(shown.size(), 2u) << "the line was not rewritten";
  for (const auto& row : shown) {
    EXPECT_LE(row.size(), 79u) << std::string(row.begin(), row.end());
    // How much of the name's two ends is kept depends on the figures beside it.
    EXPECT_TRUE(row.starts_with(L"zlibcompress: a-f")) << std::string(row.begin(), row.end());
    EXPECT_NE(row.find(L"..."), std::wstring::npos) << std::string(row.begin(), row.end());
    EXPECT_NE(row.find(L".bin: "), std::wstring::npos) << std::string(row.begin(), row.end());
    EXPECT_EQ(row.find(L"file 1 of 1"), std::wstring::npos);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // The helper of ReadConsoleOf: what the console of process argv[2] shows, into file argv[3].
  if (argc == 4 && std::string(argv[1]) == "--read-console") {
    return WriteConsoleScreen(std::stoul(argv[2]), argv[3]);
  }
  // The helper of PressCtrlC: Ctrl-C in the console of process argv[2], not to itself.
  if (argc == 3 && std::string(argv[1]) == "--press-ctrl-c") {
    ::FreeConsole();
    if (!::AttachConsole(std::stoul(argv[2]))) return 1;
    ::SetConsoleCtrlHandler(nullptr, TRUE);
    return ::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0) ? 0 : 1;
  }
  ::testing::InitGoogleTest(&argc, argv);
  if (argc < 3) {
    std::fprintf(stderr, "usage: command_line_driver CLI.exe GUI.exe\n");
    return 2;
  }
  const auto wide = [](const char* path) {
    return std::wstring(path, path + std::char_traits<char>::length(path));
  };
  gCompanion = wide(argv[1]);
  gWindowed = wide(argv[2]);
  return RUN_ALL_TESTS();
}
