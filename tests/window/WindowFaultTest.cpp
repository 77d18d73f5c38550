// Faults met through the real window: each ends in exactly one error box, the wait cursor is
// gone, and the next command works.
#include <sys/resource.h>

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <csignal>
#include <functional>
#include <map>

#include "tests/support/TestSupport.h"
#include "tests/window/WindowTestSupport.h"

namespace {

using namespace testing_support;

// A file size limit for this process while a scope lasts: writes past it fail (EFBIG) the
// way they do on a full disk.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{bytes, saved_.rlim_max};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previousHandler_);
  }

 private:
  rlimit saved_{};
  void (*previousHandler_)(int) = nullptr;
};

struct FaultCase {
  const char* name;
  std::function<void(const TempDir&)> prepare;
  const char* box;  // %D is the folder
  const char* button;
  const char* shown;  // the error box's text; %D is the folder
  bool limitFileSize = false;
};

const Bytes kOld = {'o', 'l', 'd'};

const FaultCase kFaults[] = {
    {"disk_full_while_compressing",
     [](const TempDir& d) {
       WriteFile(d / "big", Random(3 << 20));
       WriteFile(d / "big.zip", kOld);
     },
     "%D/big", "cmdCompress", "Stream write error.", true},
    {"source_removed_after_it_was_typed", [](const TempDir&) {}, "%D/gone.txt", "cmdCompress",
     "Cannot open file \"%D/gone.txt\". No such file or directory."},
    {"destination_is_a_folder",
     [](const TempDir& d) {
       WriteFile(d / "x", {1, 2, 3});
       fs::create_directory(d / "x.zip");
     },
     "%D/x", "cmdCompress", "Cannot create file \"%D/x.zip\". Is a directory."},
    {"device_as_source", [](const TempDir&) {}, "/dev/zero", "cmdCompress",
     "Cannot open file \"/dev/zero\". Not a regular file."},
    {"truncated_compressed_file",
     [](const TempDir& d) {
       Bytes z = RunFilter("zlib-flate -compress", TextLike(50'000));
       z.resize(z.size() / 2);
       WriteFile(d / "t.zip", z);
       WriteFile(d / "t", kOld);
     },
     "%D/t", "cmdUncompress", "unexpected end of data."},
};

void PrintTo(const FaultCase& c, std::ostream* os) {
  *os << c.name;
}

QString WithFolder(const char* text, const TempDir& dir) {
  return QString::fromUtf8(text).replace("%D", QString::fromStdString(dir.path().string()));
}

class WindowFault : public WindowFixture, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(WindowFault, ShowsOneErrorBoxRestoresTheCursorAndTakesTheNextCommand) {
  const FaultCase& c = GetParam();
  TempDir dir;
  c.prepare(dir);
  const auto before = dir.Entries();
  std::map<std::string, Bytes> contents;
  for (const auto& name : before) {
    if (fs::is_regular_file(dir / name)) contents[name] = ReadFile(dir / name);
  }
  SetText("EditFile", WithFolder(c.box, dir));
  std::vector<BoxSeen> boxes;
  {
    std::optional<FileSizeLimit> limit;
    if (c.limitFileSize) limit.emplace(1 << 20);
    boxes = AnswerBoxes([&] { QTest::mouseClick(Find<QPushButton>(c.button), Qt::LeftButton); });
  }
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, WithFolder(c.shown, dir));
  EXPECT_EQ(boxes[0].icon, QMessageBox::Critical);
  EXPECT_FALSE(boxes[0].cursor.has_value());
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  EXPECT_EQ(dir.Entries(), before) << "a file was written, removed or left behind";
  for (const auto& [name, bytes] : contents) EXPECT_EQ(ReadFile(dir / name), bytes) << name;

  WriteFile(dir / "next.txt", TextLike(1000));
  SetText("EditFile", WithFolder("%D/next.txt", dir));
  const auto next =
      AnswerBoxes([&] { QTest::mouseClick(Find<QPushButton>("cmdCompress"), Qt::LeftButton); });
  ASSERT_EQ(next.size(), 1u);
  EXPECT_EQ(next[0].text, "File successfully compressed!");
  EXPECT_TRUE(fs::exists(dir / "next.txt.zip"));
}

INSTANTIATE_TEST_SUITE_P(Faults, WindowFault, ::testing::ValuesIn(kFaults),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
