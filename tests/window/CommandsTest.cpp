// "Compress" and "Uncompress" end to end through the real window: the texts are set, the real
// button is clicked, and the files on disk and the boxes that opened are checked.
#include <zlib.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTextDocument>
#include <QTimer>
#include <cerrno>

#include "codec/CompressionLevel.h"
#include "codec/Errors.h"
#include "codec/FileCodec.h"
#include "tests/support/TestSupport.h"
#include "tests/window/WindowTestSupport.h"

namespace {

using namespace testing_support;

const Bytes kReport = TextLike(40'000, 11);
const Bytes kOld = {'o', 'l', 'd'};

enum class Button { kCompress, kUncompress };

struct CompressedFile {
  const char* name;
  std::uint8_t flags;  // the header's second byte, which tells the level
};

// The header's second byte of `level`, from the levels' table.
constexpr std::uint8_t FlagsOf(codec::TZCompressionLevel level) {
  return codec::LevelRow(level).headerFlags;
}

struct CommandCase {
  const char* name;
  std::vector<std::pair<const char*, Bytes>> before;  // files in the folder (a/b makes a/)
  const char* box;                                    // name box text; %D is the folder
  const char* level = "Default";
  Button button;
  const char* message = nullptr;  // the success message; nullptr when none is shown
  std::vector<std::pair<const char*, Bytes>> plainAfter = {};
  std::vector<CompressedFile> compressedAfter = {};  // each must restore kReport
};

const CommandCase kCases[] = {
    {.name = "compress_trims_the_name",
     .before = {{"report.txt", kReport}},
     .box = "  %D/report.txt \t",
     .button = Button::kCompress,
     .message = "File successfully compressed!",
     .plainAfter = {{"report.txt", kReport}},
     .compressedAfter = {{"report.txt.zip", FlagsOf(codec::kDefaultLevel)}}},
    {.name = "fastest_stores",
     .before = {{"report.txt", kReport}},
     .box = "%D/report.txt",
     .level = "Fastest",
     .button = Button::kCompress,
     .message = "File successfully compressed!",
     .compressedAfter = {{"report.txt.zip", FlagsOf(codec::TZCompressionLevel::zcNone)}}},
    {.name = "max_is_level_9",
     .before = {{"report.txt", kReport}},
     .box = "%D/report.txt",
     .level = "Max",
     .button = Button::kCompress,
     .message = "File successfully compressed!",
     .compressedAfter = {{"report.txt.zip", FlagsOf(codec::TZCompressionLevel::zcMax)}}},
    {.name = "lower_case_max_is_default",
     .before = {{"report.txt", kReport}},
     .box = "%D/report.txt",
     .level = "max",
     .button = Button::kCompress,
     .message = "File successfully compressed!",
     .compressedAfter = {{"report.txt.zip", FlagsOf(codec::kDefaultLevel)}}},
    {.name = "max_with_a_blank_is_default",
     .before = {{"report.txt", kReport}},
     .box = "%D/report.txt",
     .level = "Max ",
     .button = Button::kCompress,
     .message = "File successfully compressed!",
     .compressedAfter = {{"report.txt.zip", FlagsOf(codec::kDefaultLevel)}}},
    {.name = "empty_level_is_default",
     .before = {{"report.txt", kReport}},
     .box = "%D/report.txt",
     .level = "",
     .button = Button::kCompress,
     .message = "File successfully compressed!",
     .compressedAfter = {{"report.txt.zip", FlagsOf(codec::kDefaultLevel)}}},
    {.name = "compress_appends_zip_to_a_zip",
     .before = {{"a.zip", kReport}},
     .box = "%D/a.zip",
     .button = Button::kCompress,
     .message = "File successfully compressed!",
     .plainAfter = {{"a.zip", kReport}},
     .compressedAfter = {{"a.zip.zip", FlagsOf(codec::kDefaultLevel)}}},
    {.name = "compress_replaces_an_existing_destination",
     .before = {{"x", kReport}, {"x.zip", kOld}},
     .box = "%D/x",
     .button = Button::kCompress,
     .message = "File successfully compressed!",
     .compressedAfter = {{"x.zip", FlagsOf(codec::kDefaultLevel)}}},
    {.name = "uncompress_a_zip_name",
     .before = {{"report.txt.zip", ZlibStream(kReport)}},
     .box = "%D/report.txt.zip",
     .button = Button::kUncompress,
     .message = "File successfully uncompressed!",
     .plainAfter = {{"report.txt", kReport}}},
    {.name = "uncompress_an_upper_case_name",
     .before = {{"REPORT.TXT.ZIP", ZlibStream(kReport)}},
     .box = "%D/REPORT.TXT.ZIP",
     .button = Button::kUncompress,
     .message = "File successfully uncompressed!",
     .plainAfter = {{"REPORT.TXT", kReport}}},
    {.name = "uncompress_a_plain_name_reads_its_zip",
     .before = {{"report.txt.zip", ZlibStream(kReport)}, {"report.txt", kOld}},
     .box = "%D/report.txt",
     .button = Button::kUncompress,
     .message = "File successfully uncompressed!",
     .plainAfter = {{"report.txt", kReport}}},
    {.name = "uncompress_mixed_case_extension",
     .before = {{"archive.Zip", ZlibStream(kReport)}},
     .box = "%D/archive.Zip",
     .button = Button::kUncompress,
     .message = "File successfully uncompressed!",
     .plainAfter = {{"archive", kReport}}},
    {.name = "dot_in_a_folder_starts_no_extension",
     .before = {{"data.old/notes.zip", ZlibStream(kReport)}},
     .box = "%D/data.old/notes",
     .button = Button::kUncompress,
     .message = "File successfully uncompressed!",
     .plainAfter = {{"data.old/notes", kReport}}},
    {.name = "uncompress_strips_only_the_last_extension",
     .before = {{"a.b.zip", ZlibStream(kReport)}},
     .box = "%D/a.b.zip",
     .button = Button::kUncompress,
     .message = "File successfully uncompressed!",
     .plainAfter = {{"a.b", kReport}}},
    {.name = "empty_box_compresses_nothing",
     .before = {{"x", kReport}},
     .box = "",
     .button = Button::kCompress,
     .plainAfter = {{"x", kReport}}},
    {.name = "blank_box_uncompresses_nothing",
     .before = {{"x.zip", kOld}},
     .box = " \t ",
     .button = Button::kUncompress,
     .plainAfter = {{"x.zip", kOld}}},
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
    return Find<QPushButton>(button == Button::kCompress ? "cmdCompress" : "cmdUncompress");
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
    EXPECT_EQ(Inflated(compressed), kReport) << file.name;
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
  EXPECT_EQ(Inflated(ReadFile(dir / "report.txt.zip")), kReport);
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
  EXPECT_EQ(Inflated(ReadFile(dir / "x.zip")), kReport);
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

// A name far wider than the screen, without a blank, and an ordinary one: the error box shows
// every character of each inside its frame, breaking the long name where it must.
TEST_F(WindowFixture, TheErrorBoxShowsALongNameWhole) {
  const QString folder = "/tmp/" + QString("averyveryverylongfolder").repeated(4);
  for (const QString& name :
       {folder + "/" + QString("a_long_file_name_without_blanks_").repeated(7),
        QString("/tmp/x")}) {
    SCOPED_TRACE(name.toStdString());
    const QString message = "Cannot open file \"" + name + ".zip\". No such file or directory";
    QTimer watcher;
    QObject::connect(&watcher, &QTimer::timeout, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr || !box->isVisible()) return;
      watcher.stop();
      auto* label = box->findChild<QLabel*>("qt_msgbox_label");
      // Painted, and laid out again after what the paint changed, until it settles.
      for (int round = 0; round < 5; ++round) {
        box->grab();
        QCoreApplication::processEvents();
      }
      EXPECT_EQ(box->text(), message + ".");
      EXPECT_LE(box->width(), box->screen()->availableGeometry().width());
      EXPECT_TRUE(box->rect().contains(label->geometry())) << "the label lies inside the box";
      if (const auto* document = label->findChild<QTextDocument*>()) {
        EXPECT_LE(document->idealWidth(), label->contentsRect().width()) << "a line is cut";
        EXPECT_LE(document->size().height(), label->contentsRect().height()) << "lines are cut";
      } else {
        ADD_FAILURE() << "the box's text is no document";
      }
      // Answered whatever was seen: the box is modal and the test waits for it to close.
      box->button(QMessageBox::Ok)->click();
    });
    watcher.start(5);
    // The failure as a command raises it, through the dispatch that shows every failure.
    TestApplication().Dispatch([&] {
      throw codec::EFOpenError(codec::SystemFailure(name.toStdString() + ".zip", ENOENT));
    });
    EXPECT_FALSE(watcher.isActive()) << "the box was seen";
  }
}

}  // namespace
