// "Compress" and "Uncompress" end to end through the real window: the texts are set, the real
// button is clicked, and the files on disk and the boxes that opened are checked.
#include <zlib.h>

#include <QApplication>
#include <QPushButton>
#include <QTest>

#include "codec/FileCodec.h"
#include "tests/TestSupport.h"
#include "tests/WindowTestSupport.h"

namespace {

using namespace testing_support;

const Bytes kReport = TextLike(40'000, 11);
const Bytes kOld = {'o', 'l', 'd'};

Bytes Inflate(const Bytes& compressed) {
  Bytes plain(1 << 20);
  uLongf size = plain.size();
  EXPECT_EQ(uncompress(plain.data(), &size, compressed.data(), compressed.size()), Z_OK);
  plain.resize(size);
  return plain;
}

Bytes Deflated(const Bytes& plain) {
  uLongf size = compressBound(plain.size());
  Bytes out(size);
  compress(out.data(), &size, plain.data(), plain.size());
  out.resize(size);
  return out;
}

enum class Button { Compress, Uncompress };

struct CompressedFile {
  const char* name;
  std::uint8_t flags;  // the header's second byte, which tells the level
};

struct CommandCase {
  const char* name;
  std::vector<std::pair<const char*, Bytes>> before;  // files in the folder (a/b makes a/)
  const char* box;                                    // name box text; %D is the folder
  const char* level;
  Button button;
  const char* message;  // the success message; nullptr when none is shown
  std::vector<std::pair<const char*, Bytes>> plainAfter;
  std::vector<CompressedFile> compressedAfter;  // each must restore kReport
};

const CommandCase kCases[] = {
    {"compress_trims_the_name",
     {{"report.txt", kReport}},
     "  %D/report.txt \t",
     "Default",
     Button::Compress,
     "File successfully compressed!",
     {{"report.txt", kReport}},
     {{"report.txt.zip", 0x9C}}},
    {"fastest_stores",
     {{"report.txt", kReport}},
     "%D/report.txt",
     "Fastest",
     Button::Compress,
     "File successfully compressed!",
     {},
     {{"report.txt.zip", 0x01}}},
    {"max_is_level_9",
     {{"report.txt", kReport}},
     "%D/report.txt",
     "Max",
     Button::Compress,
     "File successfully compressed!",
     {},
     {{"report.txt.zip", 0xDA}}},
    {"lower_case_max_is_default",
     {{"report.txt", kReport}},
     "%D/report.txt",
     "max",
     Button::Compress,
     "File successfully compressed!",
     {},
     {{"report.txt.zip", 0x9C}}},
    {"max_with_a_blank_is_default",
     {{"report.txt", kReport}},
     "%D/report.txt",
     "Max ",
     Button::Compress,
     "File successfully compressed!",
     {},
     {{"report.txt.zip", 0x9C}}},
    {"empty_level_is_default",
     {{"report.txt", kReport}},
     "%D/report.txt",
     "",
     Button::Compress,
     "File successfully compressed!",
     {},
     {{"report.txt.zip", 0x9C}}},
    {"compress_appends_zip_to_a_zip",
     {{"a.zip", kReport}},
     "%D/a.zip",
     "Default",
     Button::Compress,
     "File successfully compressed!",
     {{"a.zip", kReport}},
     {{"a.zip.zip", 0x9C}}},
    {"compress_replaces_an_existing_destination",
     {{"x", kReport}, {"x.zip", kOld}},
     "%D/x",
     "Default",
     Button::Compress,
     "File successfully compressed!",
     {},
     {{"x.zip", 0x9C}}},
    {"uncompress_a_zip_name",
     {{"report.txt.zip", Deflated(kReport)}},
     "%D/report.txt.zip",
     "Default",
     Button::Uncompress,
     "File successfully uncompressed!",
     {{"report.txt", kReport}},
     {}},
    {"uncompress_an_upper_case_name",
     {{"REPORT.TXT.ZIP", Deflated(kReport)}},
     "%D/REPORT.TXT.ZIP",
     "Default",
     Button::Uncompress,
     "File successfully uncompressed!",
     {{"REPORT.TXT", kReport}},
     {}},
    {"uncompress_a_plain_name_reads_its_zip",
     {{"report.txt.zip", Deflated(kReport)}, {"report.txt", kOld}},
     "%D/report.txt",
     "Default",
     Button::Uncompress,
     "File successfully uncompressed!",
     {{"report.txt", kReport}},
     {}},
    {"uncompress_mixed_case_extension",
     {{"archive.Zip", Deflated(kReport)}},
     "%D/archive.Zip",
     "Default",
     Button::Uncompress,
     "File successfully uncompressed!",
     {{"archive", kReport}},
     {}},
    {"dot_in_a_folder_starts_no_extension",
     {{"data.old/notes.zip", Deflated(kReport)}},
     "%D/data.old/notes",
     "Default",
     Button::Uncompress,
     "File successfully uncompressed!",
     {{"data.old/notes", kReport}},
     {}},
    {"uncompress_strips_only_the_last_extension",
     {{"a.b.zip", Deflated(kReport)}},
     "%D/a.b.zip",
     "Default",
     Button::Uncompress,
     "File successfully uncompressed!",
     {{"a.b", kReport}},
     {}},
    {"empty_box_compresses_nothing",
     {{"x", kReport}},
     "",
     "Default",
     Button::Compress,
     nullptr,
     {{"x", kReport}},
     {}},
    {"blank_box_uncompresses_nothing",
     {{"x.zip", kOld}},
     " \t ",
     "Default",
     Button::Uncompress,
     nullptr,
     {{"x.zip", kOld}},
     {}},
};

void PrintTo(const CommandCase& c, std::ostream* os) {
  *os << c.name;
}

QString WithFolder(const char* text, const TempDir& dir) {
  return QString::fromUtf8(text).replace("%D", QString::fromStdString(dir.path().string()));
}

class Command : public WindowFixture, public ::testing::WithParamInterface<CommandCase> {
 protected:
  QPushButton* ButtonFor(Button button) {
    return Find<QPushButton>(button == Button::Compress ? "cmdCompress" : "cmdUncompress");
  }
};

TEST_P(Command, WritesTheDerivedFileAndConfirmsIt) {
  const CommandCase& c = GetParam();
  TempDir dir;
  for (const auto& [name, bytes] : c.before) {
    fs::create_directories((dir / name).parent_path());
    WriteFile(dir / name, bytes);
  }
  SetText("EditFile", WithFolder(c.box, dir));
  SetText("cmbLevel", c.level);

  const auto boxes = AnswerBoxes([&] { QTest::mouseClick(ButtonFor(c.button), Qt::LeftButton); });

  if (c.message == nullptr) {
    EXPECT_TRUE(boxes.empty());
  } else {
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, c.message);
    EXPECT_EQ(boxes[0].caption, QString::fromStdU16String(TestApplication().Title()));
    EXPECT_EQ(boxes[0].icon, QMessageBox::NoIcon);
    EXPECT_EQ(boxes[0].buttons, QStringList{"OK"});
    EXPECT_EQ(boxes[0].cursor, Qt::WaitCursor) << "the message opens under the wait cursor";
  }
  EXPECT_EQ(QApplication::overrideCursor(), nullptr) << "the default cursor is back";
  for (const auto& [name, bytes] : c.plainAfter) EXPECT_EQ(ReadFile(dir / name), bytes) << name;
  for (const auto& file : c.compressedAfter) {
    const Bytes compressed = ReadFile(dir / file.name);
    ASSERT_GE(compressed.size(), 2u);
    EXPECT_EQ(compressed[1], file.flags) << file.name;
    EXPECT_EQ(Inflate(compressed), kReport) << file.name;
  }
  // The commands never change what the boxes say.
  EXPECT_EQ(form_->Form().FindControl("EditFile").GetText(),
            WithFolder(c.box, dir).toStdU16String());
  EXPECT_EQ(form_->Form().FindControl("cmbLevel").GetText(), QString(c.level).toStdU16String());
}

INSTANTIATE_TEST_SUITE_P(Cases, Command, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowFixture, RelativeNameResolvesAgainstTheCurrentFolder) {
  TempDir dir;
  WriteFile(dir / "report.txt", kReport);
  const fs::path previous = fs::current_path();
  fs::current_path(dir.path());
  SetText("EditFile", "report.txt");
  const auto boxes =
      AnswerBoxes([&] { QTest::mouseClick(Find<QPushButton>("cmdCompress"), Qt::LeftButton); });
  fs::current_path(previous);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(Inflate(ReadFile(dir / "report.txt.zip")), kReport);
}

TEST_F(WindowFixture, FailureShowsOneErrorBoxAndTheWindowTakesTheNextCommand) {
  TempDir dir;
  SetText("EditFile", QString::fromStdString((dir / "x").string()));
  const auto failed =
      AnswerBoxes([&] { QTest::mouseClick(Find<QPushButton>("cmdUncompress"), Qt::LeftButton); });

  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].text.toStdString(),
            "Cannot open file \"" + (dir / "x.zip").string() + "\". No such file or directory.");
  EXPECT_EQ(failed[0].icon, QMessageBox::Critical);
  EXPECT_EQ(failed[0].buttons, QStringList{"OK"});
  EXPECT_EQ(failed[0].caption, QString::fromStdU16String(TestApplication().Title()));
  EXPECT_FALSE(failed[0].cursor.has_value()) << "the cursor is restored before the error shows";
  EXPECT_TRUE(dir.Entries().empty()) << "nothing was written";

  WriteFile(dir / "x", kReport);
  const auto next =
      AnswerBoxes([&] { QTest::mouseClick(Find<QPushButton>("cmdCompress"), Qt::LeftButton); });
  ASSERT_EQ(next.size(), 1u);
  EXPECT_EQ(next[0].text, "File successfully compressed!");
  EXPECT_EQ(Inflate(ReadFile(dir / "x.zip")), kReport);
}

TEST_F(WindowFixture, DamagedInputShowsTheCodecTextWithItsPeriodAndKeepsTheOldFile) {
  TempDir dir;
  WriteFile(dir / "x.zip", RunFilter("gzip -c", kReport));
  WriteFile(dir / "x", kOld);
  SetText("EditFile", QString::fromStdString((dir / "x.zip").string()));
  const auto boxes =
      AnswerBoxes([&] { QTest::mouseClick(Find<QPushButton>("cmdUncompress"), Qt::LeftButton); });
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "data error.");
  EXPECT_EQ(ReadFile(dir / "x"), kOld);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

}  // namespace
