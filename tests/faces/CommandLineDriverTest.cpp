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
#include <string>
#include <thread>
#include <vector>

#include "codec/platform/FileServices.h"
#include "faces/CommandLine.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace testing_support;

std::wstring gCompanion;
std::wstring gWindowed;

std::wstring Wide(const std::string& text) {
  return std::wstring(text.begin(), text.end());
}

struct Ran {
  DWORD status = 0;
  Bytes out;
  std::string err;
};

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
                                 &startup, &process_));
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
  Ran Wait() {
    if (feeder_.joinable()) feeder_.join();
    Ran ran;
    EXPECT_EQ(::WaitForSingleObject(process_.hProcess, 120'000), WAIT_OBJECT_0);
    Close(input_.write);
    ::GetExitCodeProcess(process_.hProcess, &ran.status);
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

// What zlib restores from `stream`; empty when it refuses it.
Bytes Restored(const Bytes& stream) {
  z_stream z{};
  Bytes plain;
  if (inflateInit(&z) != Z_OK) return plain;
  z.next_in = const_cast<Bytef*>(stream.data());
  z.avail_in = static_cast<uInt>(stream.size());
  std::uint8_t buffer[65536];
  int result = Z_OK;
  while (result == Z_OK) {
    z.next_out = buffer;
    z.avail_out = sizeof buffer;
    result = inflate(&z, Z_NO_FLUSH);
    plain.insert(plain.end(), buffer, buffer + (sizeof buffer - z.avail_out));
  }
  inflateEnd(&z);
  if (result != Z_STREAM_END) plain.clear();
  return plain;
}

const Bytes kPlainA = TextLike(150'000, 1);
const Bytes kPlainB = TextLike(3'000, 2);
const Bytes kOlder = {'o', 'l', 'd', '\n'};
const Bytes kStreamA = ZlibStream(kPlainA);
const Bytes kCutA(kStreamA.begin(), kStreamA.end() - 3);
const Bytes kDamagedA = [] {
  Bytes bytes = kStreamA;
  bytes[bytes.size() / 2] ^= 0xFF;
  return bytes;
}();

// Each case runs with both programs.
class CommandLineDriver : public ::testing::TestWithParam<const std::wstring*> {
 protected:
  const std::wstring& Program() const { return *GetParam(); }
};

TEST_P(CommandLineDriver, CompressesEveryFileAtEachLevelAndUncompressesByTheNamingRule) {
  for (const CommandLineLevel& c : CommandLineLevels()) {
    SCOPED_TRACE(c.option);
    TempDir dir;
    WriteFile(dir / "a.txt", kPlainA);
    WriteFile(dir / " b", kPlainB);  // used exactly as given, leading blank and all
    WriteFile(dir / "a.txt.zip", kOlder);
    std::vector<std::string> arguments = {"--compress"};
    if (!c.option.empty()) arguments.insert(arguments.end(), {"--level", c.option});
    arguments.insert(arguments.end(), {"a.txt", " b"});
    const Ran ran = RunProgram(Program(), arguments, dir.path());
    EXPECT_EQ(ran.status, 0u);
    EXPECT_EQ(ran.err, "");
    EXPECT_TRUE(ran.out.empty());
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{" b", " b.zip", "a.txt", "a.txt.zip"}));
    for (const auto& [name, plain] : {std::pair{"a.txt", kPlainA}, std::pair{" b", kPlainB}}) {
      const Bytes compressed = ReadFile(dir / (std::string(name) + ".zip"));
      ASSERT_GT(compressed.size(), 2u);
      EXPECT_EQ(compressed[1], c.flags);
      EXPECT_EQ(Restored(compressed), plain);
    }
  }

  TempDir dir;
  WriteFile(dir / "a.txt.zip", kStreamA);
  WriteFile(dir / "a.txt", kOlder);  // replaced
  WriteFile(dir / "b.ZIP", ZlibStream(kPlainB, 0));
  WriteFile(dir / "c.zip", ZlibStream(kPlainB, 9));  // named without .zip
  const Ran ran = RunProgram(Program(), {"--uncompress", "a.txt.zip", "b.ZIP", "c"}, dir.path());
  EXPECT_EQ(ran.status, 0u);
  EXPECT_EQ(ran.err, "");
  EXPECT_EQ(ReadFile(dir / "a.txt"), kPlainA);
  EXPECT_EQ(ReadFile(dir / "b"), kPlainB);
  EXPECT_EQ(ReadFile(dir / "c"), kPlainB);
  EXPECT_EQ(dir.Entries(),
            (std::vector<std::string>{"a.txt", "a.txt.zip", "b", "b.ZIP", "c", "c.zip"}));
}

// Several files with some failing: one line each on standard error, in order, naming the file
// as given; the others still done; status 1; nothing harmed.
struct FailingCase {
  const char* name;
  std::vector<std::string> arguments;
  std::vector<std::pair<std::string, Bytes>> files;  // made before the run
  // How each line on standard error begins; "%D\" stands for the folder. The system's
  // texts after a file's name are Windows' (or Wine's) own.
  std::vector<std::string> errBegins;
  std::vector<std::pair<std::string, Bytes>> after;  // every file afterwards, and its bytes
};

const FailingCase kFailingCases[] = {
    {"compress_a_missing_file",
     {"--compress", "missing", "a", "also-missing"},
     {{"a", kPlainA}, {"a.zip", kOlder}},
     {"zlibcompress: missing: Cannot open file \"%D\\missing\". ",
      "zlibcompress: also-missing: Cannot open file \"%D\\also-missing\". "},
     {{"a", kPlainA}, {"a.zip", kPlainA}}},
    {"uncompress_damaged_and_cut",
     {"--uncompress", "bad.zip", "good", "cut.zip"},
     {{"bad.zip", kDamagedA}, {"bad", kOlder}, {"good.zip", kStreamA}, {"cut.zip", kCutA}},
     {"zlibcompress: bad.zip: data error.\n", "zlibcompress: cut.zip: unexpected end of data.\n"},
     {{"bad", kOlder},
      {"bad.zip", kDamagedA},
      {"cut.zip", kCutA},
      {"good", kPlainA},
      {"good.zip", kStreamA}}},
    {"test_intact_cut_damaged",
     {"--test", "good.zip", "cut.zip", "bad.zip", "empty.zip"},
     {{"good.zip", kStreamA}, {"cut.zip", kCutA}, {"bad.zip", kDamagedA}, {"empty.zip", {}}},
     {"zlibcompress: cut.zip: unexpected end of data.\n", "zlibcompress: bad.zip: data error.\n",
      "zlibcompress: empty.zip: unexpected end of data.\n"},
     {{"bad.zip", kDamagedA}, {"cut.zip", kCutA}, {"empty.zip", {}}, {"good.zip", kStreamA}}},
    {"destination_is_the_source_itself",
     {"--uncompress", "a.zip"},
     {{"a.zip", kStreamA}},  // "a" is made a hard link to it below
     {"zlibcompress: a.zip: Cannot create file \"%D\\a\". It is the source file itself.\n"},
     {{"a", kStreamA}, {"a.zip", kStreamA}}},
};

TEST_P(CommandLineDriver, EachFailureIsOneLineAndTheOtherFilesAreStillDone) {
  for (const auto& c : kFailingCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    for (const auto& [name, bytes] : c.files) WriteFile(dir / name, bytes);
    if (std::string(c.name) == "destination_is_the_source_itself") {
      ASSERT_TRUE(::CreateHardLinkW((dir / "a").c_str(), (dir / "a.zip").c_str(), nullptr));
    }
    const Ran ran = RunProgram(Program(), c.arguments, dir.path());
    EXPECT_EQ(ran.status, 1u);
    EXPECT_TRUE(ran.out.empty());
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < ran.err.size();) {
      const std::size_t end = ran.err.find('\n', at);
      ASSERT_NE(end, std::string::npos) << ran.err;
      lines.push_back(ran.err.substr(at, end + 1 - at));
      at = end + 1;
    }
    ASSERT_EQ(lines.size(), c.errBegins.size()) << ran.err;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      std::string begins = c.errBegins[i];
      if (const std::size_t at = begins.find("%D\\"); at != std::string::npos) {
        begins.replace(at, 3, codec::FullPathName(dir.path()) + "\\");
      }
      EXPECT_TRUE(lines[i].starts_with(begins)) << lines[i] << "\ndoes not begin\n" << begins;
    }
    std::vector<std::string> names;
    for (const auto& [name, bytes] : c.after) {
      names.push_back(name);
      const bool compressed = c.arguments.front() == "--compress" && name.ends_with(".zip");
      const Bytes content = ReadFile(dir / name);
      EXPECT_EQ(compressed ? Restored(content) : content, bytes) << name;
    }
    EXPECT_EQ(dir.Entries(), names);
  }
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
  EXPECT_EQ(ran.status, 0u) << ran.err;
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
  EXPECT_EQ(tested.status, 0u);
  EXPECT_EQ(tested.err, "zlibcompress: a.zip: 412 bytes after the stream were ignored\n");
}

TEST_P(CommandLineDriver, StandardOutputAndInputBothWaysAsBytes) {
  TempDir dir;
  // Line ends and a Ctrl-Z: a program that wrote its streams as text would change them.
  const Bytes plain = Concat({kPlainA, {'\r', '\n', '\n', 0x1A, '\r'}, Random(20'000)});
  const Bytes stream = ZlibStream(plain);
  WriteFile(dir / "a", plain);
  WriteFile(dir / "a.zip", stream);
  for (const CommandLineLevel& c : CommandLineLevels()) {
    if (c.option.empty()) continue;
    SCOPED_TRACE(c.option);
    for (const Ran& ran :
         {RunProgram(Program(), {"--compress", "--level", c.option, "--stdout", "a"}, dir.path()),
          RunProgram(Program(), {"--compress", "--level", c.option, "-"}, dir.path(), plain)}) {
      EXPECT_EQ(ran.status, 0u);
      EXPECT_EQ(ran.err, "");
      ASSERT_GT(ran.out.size(), 2u);
      EXPECT_EQ(ran.out[1], c.flags);
      EXPECT_EQ(Restored(ran.out), plain);
    }
  }
  for (const Ran& ran : {RunProgram(Program(), {"--uncompress", "--stdout", "a"}, dir.path()),
                         RunProgram(Program(), {"--uncompress", "-"}, dir.path(), stream)}) {
    EXPECT_EQ(ran.status, 0u);
    EXPECT_EQ(ran.err, "");
    EXPECT_EQ(ran.out, plain);
  }

  struct PipeCase {
    std::vector<std::string> arguments;
    Bytes input;
    std::string err;
  };
  for (const auto& c : {
           PipeCase{{"--uncompress", "-"}, kDamagedA, "zlibcompress: -: data error.\n"},
           PipeCase{{"--test", "-"}, kCutA, "zlibcompress: -: unexpected end of data.\n"},
           PipeCase{{"--test", "a.zip", "-"}, kDamagedA, "zlibcompress: -: data error.\n"},
           PipeCase{{"--test", "-"}, kStreamA, ""},
       }) {
    SCOPED_TRACE(c.arguments.back());
    const Ran ran = RunProgram(Program(), c.arguments, dir.path(), c.input);
    EXPECT_EQ(ran.status, c.err.empty() ? 0u : 1u);
    EXPECT_EQ(ran.err, c.err);
    if (c.arguments.front() == "--test") {
      EXPECT_TRUE(ran.out.empty());
    }
  }
  EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"a", "a.zip"}));
  EXPECT_EQ(ReadFile(dir / "a.zip"), stream);
}

TEST_P(CommandLineDriver, UsageErrorsAreOneLineAndStatusTwoAndHelpAndVersionPrint) {
  TempDir dir;
  WriteFile(dir / "a", kPlainA);
  std::vector<std::vector<std::string>> usageErrors = {{"--compress"},
                                                       {"--compress", "--level", "10", "a"},
                                                       {"--compress", "--stdout", "a", "a"},
                                                       {"--uncompress", "--test", "a"},
                                                       {"--bogus", "a"}};
  // The console companion opens no window: no command is a usage error there.
  if (&Program() == &gCompanion) usageErrors.push_back({"a"});
  for (const auto& arguments : usageErrors) {
    const Ran ran = RunProgram(Program(), arguments, dir.path());
    EXPECT_EQ(ran.status, 2u) << arguments.back();
    EXPECT_TRUE(ran.out.empty());
    EXPECT_EQ(std::count(ran.err.begin(), ran.err.end(), '\n'), 1) << ran.err;
    EXPECT_TRUE(ran.err.starts_with("zlibcompress: ")) << ran.err;
  }
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"a"});

  const Ran version = RunProgram(Program(), {"--version"}, dir.path());
  EXPECT_EQ(version.status, 0u);
  EXPECT_EQ(std::string(version.out.begin(), version.out.end()),
            "zlibcompress " ZLIBCOMPRESS_VERSION "\n");
  // The help of each program describes it: the companion's calls it by its own name. "/?"
  // asks for it as for every Windows console program.
  const std::string helpText =
      &Program() == &gCompanion ? faces::CompanionHelpText() : faces::HelpText();
  for (const char* asked : {"--help", "/?"}) {
    const Ran help = RunProgram(Program(), {asked}, dir.path());
    EXPECT_EQ(help.status, 0u) << asked;
    EXPECT_EQ(std::string(help.out.begin(), help.out.end()), helpText) << asked;
  }
  EXPECT_NE(helpText.find(&Program() == &gCompanion ? "Usage: zlibcompress-cli --compress"
                                                    : "zlibcompress-cli.exe"),
            std::string::npos);
}

// Wildcards are the program's to expand, as every Windows program does: "*.zip" stands for
// the matching names in the folder named before it (here none, and "sub\"), in their order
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
  EXPECT_EQ(tested.status, 1u) << "c.txt is no zlib stream";
  EXPECT_EQ(std::count(tested.err.begin(), tested.err.end(), '\n'), 1) << tested.err;
  EXPECT_TRUE(tested.err.starts_with("zlibcompress: c.txt: ")) << tested.err;

  const Ran none = RunProgram(Program(), {"--test", "*.zip", "none*.zip"}, dir.path());
  EXPECT_EQ(none.status, 1u);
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
  EXPECT_EQ(compressed.status, 0u) << compressed.err;
  EXPECT_EQ(Restored(ReadFile(dir / "sub" / "x.txt.zip")), kPlainA);
  EXPECT_EQ(Restored(ReadFile(dir / "sub" / "y.txt.zip")), kPlainB);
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
    EXPECT_EQ(ran.status, 130u);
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
  EXPECT_EQ(ran.status, 130u);
  EXPECT_EQ(ran.err, "");
  EXPECT_EQ(dir.Entries(), before);
  EXPECT_EQ(ReadFile(dir / "huge.zip"), kOlder);
}

}  // namespace

int main(int argc, char** argv) {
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
