// toolkit::GatherVerbNames on Windows, as Explorer uses it: real copies of a small program
// (verb_names_child.exe, beside this one) started together, meeting at the real named pipe,
// under Wine. No verdict depends on how fast the machine is: every wait is for a process or
// an event, with a bound no working copy comes near.
#include <windows.h>
// After windows.h, which it needs.
#include <sddl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/TestSupport.h"
#include "toolkit/VerbNames.h"

namespace {

using namespace testing_support;
using namespace std::chrono_literals;

constexpr DWORD kBound = 120000;

std::wstring Wide(const std::string& text) {
  return std::wstring(text.begin(), text.end());
}

// What a copy wrote when it ended.
struct Report {
  bool gathers = false;
  bool handedOver = false;
  std::vector<std::vector<std::string>> batches;
  std::string text;  // as written, for messages
};

Report ReadReport(const fs::path& file) {
  Report report;
  std::ifstream in(file, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  report.text = all.str();
  std::istringstream lines(report.text);
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> fields;
    std::istringstream parts(line);
    for (std::string field; std::getline(parts, field, '\t');) fields.push_back(field);
    if (line == "gathers") report.gathers = true;
    if (line == "handed over") report.handedOver = true;
    if (!fields.empty() && fields[0] == "batch") {
      report.batches.emplace_back(fields.begin() + 1, fields.end());
    }
  }
  return report;
}

// A manual-reset event of the test's own, which the copies open by name.
class NamedEvent {
 public:
  NamedEvent() {
    static int count = 0;
    name_ = L"zlibcompress-verb-test-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
            std::to_wstring(++count);
    event_ = ::CreateEventW(nullptr, TRUE, FALSE, name_.c_str());
    EXPECT_NE(event_, nullptr);
  }
  ~NamedEvent() { ::CloseHandle(event_); }
  NamedEvent(const NamedEvent&) = delete;
  NamedEvent& operator=(const NamedEvent&) = delete;
  const std::wstring& Name() const { return name_; }
  void Set() { ::SetEvent(event_); }
  bool Await() { return ::WaitForSingleObject(event_, kBound) == WAIT_OBJECT_0; }

 private:
  std::wstring name_;
  HANDLE event_ = nullptr;
};

std::wstring ChildProgram() {
  wchar_t self[MAX_PATH] = {};
  ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  return (fs::path(self).parent_path() / "verb_names_child.exe").wstring();
}

// One copy of the program started for a verb, in `folder`, with `name`. It waits for `start`
// (when given) before it gathers; with `hold`, it sets `hold` after its first Next() and
// waits for `resume` before the next.
class Copy {
 public:
  Copy(const fs::path& report, const std::string& verb, const std::string& name,
       const fs::path& folder, const NamedEvent* start, const NamedEvent* hold = nullptr,
       const NamedEvent* resume = nullptr)
      : report_(report) {
    const auto eventName = [](const NamedEvent* event) {
      return event == nullptr ? std::wstring(L"-") : event->Name();
    };
    std::wstring command = L"\"" + ChildProgram() + L"\" \"" + report.wstring() + L"\" " +
                           Wide(verb) + L" " + eventName(start) + L" " + eventName(hold) + L" " +
                           eventName(resume) + L" \"" + Wide(name) + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    started_ = ::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                folder.c_str(), &startup, &process_);
    EXPECT_TRUE(started_) << "cannot start a copy: " << ::GetLastError();
  }
  ~Copy() {
    if (!started_) return;
    if (::WaitForSingleObject(process_.hProcess, 0) != WAIT_OBJECT_0) {
      ::TerminateProcess(process_.hProcess, 9);
      EXPECT_EQ(::WaitForSingleObject(process_.hProcess, kBound), WAIT_OBJECT_0)
          << "a copy did not end when terminated";
    }
    ::CloseHandle(process_.hThread);
    ::CloseHandle(process_.hProcess);
  }
  Copy(const Copy&) = delete;
  Copy& operator=(const Copy&) = delete;

  // Whether the copy has ended (or never started).
  bool HasEnded() const {
    return !started_ || ::WaitForSingleObject(process_.hProcess, 0) == WAIT_OBJECT_0;
  }

  // Waits for the copy to end and reads what it wrote; fails the test when it does not end or
  // ends with a failure.
  Report Ended() {
    if (!started_) return {};
    EXPECT_EQ(::WaitForSingleObject(process_.hProcess, kBound), WAIT_OBJECT_0)
        << "a copy did not end";
    DWORD status = 1;
    ::GetExitCodeProcess(process_.hProcess, &status);
    Report report = ReadReport(report_);
    EXPECT_EQ(status, 0u) << report.text;
    EXPECT_NE(report.gathers, report.handedOver) << report.text;
    return report;
  }

 private:
  fs::path report_;
  bool started_ = false;
  PROCESS_INFORMATION process_{};
};

// A copy to start: the name it is given, the folder it starts in (below the test's folder),
// and the full name the batch must hold for it.
struct CopyCase {
  std::string verb;
  std::string name;
  std::string folder;
  std::string full;
};

// What the copies of one run did, per verb: the reports of those that gathered, and every
// name their batches held.
struct Outcome {
  std::map<std::string, std::vector<Report>> gatherers;
  std::map<std::string, std::vector<std::string>> names;
};

// Starts every copy of `cases` at once (they wait for one event, set once all exist), and
// collects what they did. Copies started together may reach the pipe more than the quiet
// second apart on a loaded machine, and one that comes after the gatherer has stopped rightly
// gathers for itself: so each gatherer (one per verb, if the copies meet) is held after its
// first round, while it still takes copies, until every other copy has ended; then all of
// them have met it, whatever the machine's speed.
Outcome RunAtOnce(const TempDir& dir, const std::vector<CopyCase>& cases) {
  NamedEvent start;
  NamedEvent firstRound;
  NamedEvent resume;
  std::vector<std::unique_ptr<Copy>> copies;
  std::set<std::string> verbs;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    fs::create_directories(dir / cases[i].folder);
    copies.push_back(std::make_unique<Copy>(dir / ("report" + std::to_string(i)), cases[i].verb,
                                            cases[i].name, dir / cases[i].folder, &start,
                                            &firstRound, &resume));
    verbs.insert(cases[i].verb);
  }
  start.Set();
  const auto ended = [&copies] {
    return static_cast<std::size_t>(std::count_if(
        copies.begin(), copies.end(), [](const auto& copy) { return copy->HasEnded(); }));
  };
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBound);
  while (ended() < copies.size() - verbs.size() && std::chrono::steady_clock::now() < giveUp) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(ended(), copies.size() - verbs.size())
      << "waited " << kBound << " ms for every copy but one gatherer per verb to end";
  resume.Set();
  Outcome outcome;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    Report report = copies[i]->Ended();
    if (!report.gathers) {
      EXPECT_TRUE(report.batches.empty()) << "a copy that handed over ran names: " << report.text;
      continue;
    }
    // Its own name first, made full, and a last, empty batch that ends the gathering.
    EXPECT_FALSE(report.batches.empty() || report.batches.front().empty()) << report.text;
    if (!report.batches.empty() && !report.batches.front().empty()) {
      EXPECT_EQ(report.batches.front().front(), cases[i].full) << report.text;
    }
    EXPECT_TRUE(!report.batches.empty() && report.batches.back().empty()) << report.text;
    for (const auto& batch : report.batches) {
      outcome.names[cases[i].verb].insert(outcome.names[cases[i].verb].end(), batch.begin(),
                                          batch.end());
    }
    outcome.gatherers[cases[i].verb].push_back(std::move(report));
  }
  return outcome;
}

std::vector<std::string> Sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

// Every full name `cases` give for `verb`, sorted.
std::vector<std::string> FullNamesOf(const std::vector<CopyCase>& cases, const std::string& verb) {
  std::vector<std::string> names;
  for (const auto& copy : cases) {
    if (copy.verb == verb) names.push_back(copy.full);
  }
  return Sorted(names);
}

// The copies of one choice of twelve files, started in folders of their own: names given
// full, bare, with "." and "..", each of which the batch must hold as the full name.
std::vector<CopyCase> TwelveCopies(const TempDir& dir, const std::string& verb) {
  const std::string root = dir.path().string();
  std::vector<CopyCase> cases;
  for (int i = 0; i < 3; ++i) {
    const std::string n = std::to_string(i);
    const std::string folder = "copy" + n;
    const std::string in = root + "\\" + folder + "\\";
    cases.push_back({verb, root + "\\full" + n + ".txt", folder, root + "\\full" + n + ".txt"});
    cases.push_back({verb, "bare" + n + ".txt", folder, in + "bare" + n + ".txt"});
    cases.push_back({verb, ".\\dot" + n + ".txt", folder, in + "dot" + n + ".txt"});
    cases.push_back({verb, "..\\up" + n + ".txt", folder, root + "\\up" + n + ".txt"});
  }
  return cases;
}

TEST(VerbNames, TwelveCopiesStartedTogetherMakeOneBatchOfFullNames) {
  TempDir dir;
  const auto cases = TwelveCopies(dir, "compress");
  ASSERT_EQ(cases.size(), 12u);
  const Outcome outcome = RunAtOnce(dir, cases);
  EXPECT_EQ(outcome.gatherers.count("compress") ? outcome.gatherers.at("compress").size() : 0u, 1u);
  EXPECT_EQ(Sorted(outcome.names.count("compress") ? outcome.names.at("compress")
                                                   : std::vector<std::string>{}),
            FullNamesOf(cases, "compress"));
}

TEST(VerbNames, CopiesForTwoVerbsGatherApart) {
  TempDir dir;
  std::vector<CopyCase> cases;
  // Interleaved, so that neither verb's copies all start first.
  for (int i = 0; i < 6; ++i) {
    for (const std::string verb : {"compress", "uncompress"}) {
      const std::string name = dir.path().string() + "\\" + verb + std::to_string(i);
      cases.push_back({verb, name, ".", name});
    }
  }
  const Outcome outcome = RunAtOnce(dir, cases);
  for (const std::string verb : {"compress", "uncompress"}) {
    SCOPED_TRACE(verb);
    ASSERT_EQ(outcome.gatherers.count(verb), 1u);
    EXPECT_EQ(outcome.gatherers.at(verb).size(), 1u);
    EXPECT_EQ(Sorted(outcome.names.at(verb)), FullNamesOf(cases, verb));
  }
}

// A copy that a loaded machine starts late, after the gatherer's first round has returned, is
// taken while the batch runs and comes with the next round.
TEST(VerbNames, ACopyStartedWhileTheBatchRunsComesWithTheNextRound) {
  TempDir dir;
  const std::string early = dir.path().string() + "\\early.txt";
  const std::string late = dir.path().string() + "\\late.txt";
  NamedEvent firstRound;
  NamedEvent resume;
  Copy gatherer(dir / "report-early", "compress", early, dir.path(), nullptr, &firstRound, &resume);
  ASSERT_TRUE(firstRound.Await()) << "the first copy never finished its first round";
  Copy latecomer(dir / "report-late", "compress", late, dir.path(), nullptr);
  EXPECT_TRUE(latecomer.Ended().handedOver);
  resume.Set();
  const Report report = gatherer.Ended();
  EXPECT_TRUE(report.gathers);
  EXPECT_EQ(report.batches, (std::vector<std::vector<std::string>>{{early}, {late}, {}}))
      << report.text;
}

// Copies that keep arriving about as often as a gatherer stops: a quiet second after the last
// copy ends its round, and a second with none after that its gathering, so one copy every two
// seconds or so reaches a gatherer just before, just after or just as it stops (under Wine
// here, four or so of ten copies end up gathering). Whoever gathers, and however many, every
// name is run exactly once.
TEST(VerbNames, CopiesArrivingAsAGathererStopsAreRunExactlyOnce) {
  TempDir dir;
  std::vector<std::unique_ptr<Copy>> copies;
  std::vector<std::string> names;
  for (int i = 0; i < 10; ++i) {
    names.push_back(dir.path().string() + "\\staggered" + std::to_string(i));
    copies.push_back(std::make_unique<Copy>(dir / ("report" + std::to_string(i)), "compress",
                                            names.back(), dir.path(), nullptr));
    std::this_thread::sleep_for(std::chrono::milliseconds(1800 + 75 * (i % 6)));
  }
  std::vector<std::string> ran;
  for (auto& copy : copies) {
    const Report report = copy->Ended();
    for (const auto& batch : report.batches) ran.insert(ran.end(), batch.begin(), batch.end());
  }
  EXPECT_EQ(Sorted(ran), Sorted(names));
}

// The pipe the copies for `verb` meet at, as Win32VerbNames.cpp names it: the verb, the
// session and the user's SID.
std::wstring MeetingPipe(const std::string& verb) {
  HANDLE token = nullptr;
  EXPECT_TRUE(::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token));
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<std::uint8_t> user(size);
  EXPECT_TRUE(::GetTokenInformation(token, TokenUser, user.data(), size, &size));
  ::CloseHandle(token);
  wchar_t* sid = nullptr;
  EXPECT_TRUE(::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &sid));
  const std::wstring sidText = sid == nullptr ? L"" : sid;
  ::LocalFree(sid);
  DWORD session = 0;
  EXPECT_TRUE(::ProcessIdToSessionId(::GetCurrentProcessId(), &session));
  return L"\\\\.\\pipe\\zlibcompress-" + Wide(verb) + L"-" + std::to_wstring(session) + L"-" +
         sidText;
}

// A copy whose names reach the gatherer only once it has decided to stop (this test, speaking
// the copies' protocol: a count of UTF-16 units, the names each ended by a NUL, and one byte
// back, 1 for taken) must hear no, and run them itself; a copy that hears yes must be in the
// batch. The test connects while the gatherer still gathers, and sends its names a few
// seconds after the gatherer's first round, by when it has decided on all but the slowest
// machine; which answer it hears does not decide the verdict, only that the answer and the
// batch agree.
TEST(VerbNames, NamesThatComeAsTheGathererStopsAreTakenOnlyWhenItSaysSo) {
  TempDir dir;
  const std::string own = dir.path().string() + "\\own.txt";
  const std::u16string late = u"C:\\late.txt";
  NamedEvent firstRound;
  NamedEvent resume;
  resume.Set();
  Copy gatherer(dir / "report", "compress", own, dir.path(), nullptr, &firstRound, &resume);
  const std::wstring pipe = MeetingPipe("compress");
  HANDLE client = INVALID_HANDLE_VALUE;
  for (const auto giveUp = std::chrono::steady_clock::now() + 60s;
       client == INVALID_HANDLE_VALUE && std::chrono::steady_clock::now() < giveUp;) {
    client = ::CreateFileW(pipe.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                           nullptr);
    if (client == INVALID_HANDLE_VALUE) std::this_thread::sleep_for(10ms);
  }
  ASSERT_NE(client, INVALID_HANDLE_VALUE) << "no gatherer to connect to";
  ASSERT_TRUE(firstRound.Await()) << "the gatherer never finished its first round";
  std::this_thread::sleep_for(3s);

  const std::u16string units = late + u'\0';
  const auto count = static_cast<std::uint32_t>(units.size());
  std::vector<std::uint8_t> message(sizeof count + units.size() * sizeof(char16_t));
  std::memcpy(message.data(), &count, sizeof count);
  std::memcpy(message.data() + sizeof count, units.data(), units.size() * sizeof(char16_t));
  DWORD moved = 0;
  char answer = 0;
  const bool taken =
      ::WriteFile(client, message.data(), static_cast<DWORD>(message.size()), &moved, nullptr) &&
      ::ReadFile(client, &answer, 1, &moved, nullptr) && moved == 1 && answer == 1;
  ::CloseHandle(client);

  const Report report = gatherer.Ended();
  std::vector<std::string> ran;
  for (const auto& batch : report.batches) ran.insert(ran.end(), batch.begin(), batch.end());
  const std::vector<std::string> expected =
      taken ? std::vector<std::string>{own, Narrow(late)} : std::vector<std::string>{own};
  EXPECT_EQ(ran, expected) << (taken ? "taken" : "told no");
}

// The verb becomes part of the pipe's name, where a backslash would make another name.
TEST(VerbNames, AVerbOfOtherThanLettersDigitsAndDashesIsRefused) {
  for (const std::string verb : {"", "com press", "a\\b", "a/b", "compress\xc3\xa9"}) {
    EXPECT_THROW(toolkit::GatherVerbNames(verb, {u"a"}), std::invalid_argument) << verb;
  }
}

}  // namespace
