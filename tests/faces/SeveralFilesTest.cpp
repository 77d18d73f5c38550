// Several files in one command, through the real window and the desktop verbs' face: the
// names handed over shown as a list, each file done by the rules of a single command, one
// progress dialog naming the file in hand, one box at the end, and a cancel part-way.
#include <unistd.h>
#include <zlib.h>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <cstdlib>

#include "faces/CommandLine.h"
#include "faces/VerbFace.h"
#include "tests/support/TestSupport.h"
#include "tests/window/WindowTestSupport.h"
#include "toolkit/ToolkitTexts.h"

namespace {

using namespace testing_support;

const Bytes kOlder = {'o', 'l', 'd'};

toolkit::Text Name(const fs::path& path) {
  return toolkit::FromUtf8(path.string());
}

// The text of the failure of one missing file, as the error box shows it.
QString MissingText(const fs::path& path) {
  return QString::fromStdString("Cannot open file \"" + path.string() +
                                "\". No such file or directory.");
}

std::string PlainName(const std::string& file) {
  return file.ends_with(".zip") ? file.substr(0, file.size() - 4) : file;
}

// Each file's own content, told apart by its name.
Bytes ContentOf(const std::string& plainName) {
  return TextLike(3000 + plainName.size(), static_cast<std::uint32_t>(plainName.size()));
}

class SeveralFiles : public WindowFixture {
 protected:
  std::vector<BoxSeen> Click(const char* button) {
    return AnswerBoxes([&] { QTest::mouseClick(Find<QPushButton>(button), Qt::LeftButton); });
  }
};

TEST_F(SeveralFiles, EachFileIsDoneAndOneBoxTellsHowItWent) {
  TempDir dir;
  struct Case {
    const char* name;
    const char* button;
    std::vector<std::string> files;  // made before the command: "x" plain, "x.zip" compressed
    std::vector<std::string> named;  // the names handed over
    QString text;                    // of the one box, "{dir}" standing for the folder
    QMessageBox::Icon icon;
    std::vector<std::string> entries;  // in the folder afterwards
  };
  const Case cases[] = {
      {"compress three",
       "cmdCompress",
       {"a.txt", "b c.txt", "d"},
       {"a.txt", "b c.txt", "d"},
       "3 files successfully compressed!",
       QMessageBox::NoIcon,
       {"a.txt", "a.txt.zip", "b c.txt", "b c.txt.zip", "d", "d.zip"}},
      {"uncompress, the middle one missing",
       "cmdUncompress",
       {"a.txt.zip", "d.zip"},
       {"a.txt.zip", "b.zip", "d"},
       "2 of 3 files uncompressed; 1 failed:\n{dir}/b.zip: " + MissingText("{dir}/b.zip"),
       QMessageBox::Critical,
       {"a.txt", "a.txt.zip", "d", "d.zip"}},
      {"compress, twelve missing among two",
       "cmdCompress",
       {"a.txt", "d"},
       {"a.txt", "m1", "m2", "m3", "m4", "m5", "m6", "m7", "m8", "m9", "m10", "m11", "m12", "d"},
       "",
       QMessageBox::Critical,
       {"a.txt", "a.txt.zip", "d", "d.zip"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& entry : dir.Entries()) fs::remove(dir / entry);
    for (const std::string& file : c.files) {
      if (file.ends_with(".zip")) {
        WriteFile(dir / file, RunFilter("zlib-flate -compress", ContentOf(PlainName(file))));
      } else {
        WriteFile(dir / file, ContentOf(file));
      }
    }
    std::vector<toolkit::Text> names;
    for (const std::string& name : c.named) names.push_back(Name(dir / name));
    form_->SetFileNames(names);
    EXPECT_EQ(Find<QLineEdit>("EditFile")->text().count('"'), 2 * static_cast<int>(names.size()));

    const auto boxes = Click(c.button);
    ASSERT_EQ(boxes.size(), 1u) << "one box for the whole batch";
    QString expected = c.text;
    expected.replace("{dir}", QString::fromStdString(dir.path().string()));
    if (c.text.isEmpty()) {
      // Ten failures named, in order, and the rest counted.
      expected = "2 of 14 files compressed; 12 failed:";
      for (int i = 1; i <= 10; ++i) {
        const fs::path missing = dir / ("m" + std::to_string(i));
        expected += "\n" + QString::fromStdString(missing.string()) + ": " + MissingText(missing);
      }
      expected += "\nand 2 more.";
    }
    EXPECT_EQ(boxes[0].text, expected);
    EXPECT_EQ(boxes[0].icon, c.icon);
    EXPECT_EQ(dir.Entries(), c.entries);
    // What was written is what a peer tool reads back.
    for (const std::string& file : c.files) {
      const std::string plain = PlainName(file);
      EXPECT_EQ(ReadFile(dir / plain), ContentOf(plain)) << plain;
      EXPECT_EQ(RunFilter("zlib-flate -uncompress", ReadFile(dir / (plain + ".zip"))),
                ContentOf(plain))
          << plain;
    }
  }
}

// The list stands only while the box shows it: typed over, or edited, the box holds one name
// again, quotes and all.
TEST_F(SeveralFiles, TypingReplacesTheList) {
  TempDir dir;
  WriteFile(dir / "a.txt", TextLike(100));
  WriteFile(dir / "b.txt", TextLike(200));
  form_->SetFileNames({Name(dir / "a.txt"), Name(dir / "b.txt")});
  SetText("EditFile", QString::fromStdString((dir / "a.txt").string()));
  auto boxes = Click("cmdCompress");
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "File successfully compressed!");
  EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"a.txt", "a.txt.zip", "b.txt"}));

  form_->SetFileNames({Name(dir / "a.txt"), Name(dir / "b.txt")});
  QTest::keyClick(Find<QLineEdit>("EditFile"), Qt::Key_End);
  QTest::keyClick(Find<QLineEdit>("EditFile"), Qt::Key_Space);
  boxes = Click("cmdCompress");
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_TRUE(boxes[0].text.startsWith("Cannot open file")) << boxes[0].text.toStdString();
  EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"a.txt", "a.txt.zip", "b.txt"}));
}

// "-" in the window names a file, as it does for one name: the command line's standard input is
// no name the window has.
TEST_F(SeveralFiles, ADashIsTheFileNamedSo) {
  TempDir dir;
  WriteFile(dir / "-", ContentOf("-"));
  WriteFile(dir / "b", ContentOf("b"));
  const fs::path previous = fs::current_path();
  fs::current_path(dir.path());
  form_->SetFileNames({u"-", u"b"});
  const auto boxes = Click("cmdCompress");
  fs::current_path(previous);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "2 files successfully compressed!");
  EXPECT_EQ(RunFilter("zlib-flate -uncompress", ReadFile(dir / "-.zip")), ContentOf("-"));
}

// Root's list in a sticky, world-writable folder (as /tmp) where another user planted a FIFO
// among the sources and a link at one destination, to a file of root's elsewhere: the FIFO
// is refused without being opened (the window would wait on it for ever), the link is
// refused and left as it was with root's file, and the files beside them are done.
TEST_F(SeveralFiles, WhatAnotherUserPlantedIsRefusedAndTheOthersAreDone) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, and the user nobody to plant files";
  TempDir dir;
  fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::others_exec);
  const fs::path shared = dir / "shared";
  fs::create_directory(shared);
  fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
  WriteFile(dir / "secret", kOlder);
  WriteFile(shared / "a", ContentOf("a"));
  WriteFile(shared / "c", ContentOf("c"));
  const std::string plant = "cd '" + shared.string() +
                            "' && runuser -u nobody -- sh -c 'mkfifo pipe && ln -s " +
                            (dir / "secret").string() + " c.zip'";
  ASSERT_EQ(std::system(plant.c_str()), 0) << plant;
  form_->SetFileNames({Name(shared / "a"), Name(shared / "pipe"), Name(shared / "c")});
  const auto boxes = Click("cmdCompress");
  ASSERT_EQ(boxes.size(), 1u);
  const QString in = QString::fromStdString(shared.string());
  EXPECT_EQ(boxes[0].text, "1 of 3 files compressed; 2 failed:\n" + in +
                               "/pipe: Cannot open file \"" + in +
                               "/pipe\". Not a regular file.\n" + in + "/c: Cannot create file \"" +
                               in + "/c.zip\". Permission denied.");
  EXPECT_EQ(RunFilter("zlib-flate -uncompress", ReadFile(shared / "a.zip")), ContentOf("a"));
  EXPECT_TRUE(fs::is_symlink(shared / "c.zip"));
  EXPECT_TRUE(fs::is_fifo(shared / "pipe"));
  EXPECT_EQ(ReadFile(dir / "secret"), kOlder);
  std::vector<std::string> entries;
  for (const auto& entry : fs::directory_iterator(shared)) {
    entries.push_back(entry.path().filename().string());
  }
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, (std::vector<std::string>{"a", "a.zip", "c", "c.zip", "pipe"}));
}

// Cancelled while the second of three files is in hand: the first stays done, the second keeps
// its older destination, the third is not begun, nothing is left behind and no box shows.
TEST_F(SeveralFiles, ACancelStopsTheFileInHandAndBeginsNoOther) {
  TempDir dir;
  WriteFile(dir / "first", TextLike(5000));
  MakeSparse(dir / "big", 8 << 20);
  WriteFile(dir / "big.zip", kOlder);
  MakeSparse(dir / "last", 8 << 20);
  form_->SetFileNames({Name(dir / "first"), Name(dir / "big"), Name(dir / "last")});
  // Held at the first report past the first file, until cancelled.
  WorkHold hold([](std::int64_t done, std::int64_t, const toolkit::WorkProgress& work) {
    return done <= 5000 || work.CancelRequested();
  });
  QString caption;
  const auto boxes =
      AnswerBoxes([&] { QTest::mouseClick(Find<QPushButton>("cmdCompress"), Qt::LeftButton); },
                  [&](QWidget* dialog) {
                    if (!caption.isEmpty()) return;
                    caption = dialog->findChild<QLabel*>("lblCaption")->text();
                    QTest::keyClick(dialog, Qt::Key_Escape);
                  });
  EXPECT_TRUE(hold.Held());
  EXPECT_EQ(caption, "Compressing big (2 of 3)");
  EXPECT_TRUE(boxes.empty()) << "a cancelled batch shows no box";
  EXPECT_EQ(dir.Entries(),
            (std::vector<std::string>{"big", "big.zip", "first", "first.zip", "last"}));
  EXPECT_EQ(ReadFile(dir / "big.zip"), kOlder);
  EXPECT_EQ(RunFilter("zlib-flate -uncompress", ReadFile(dir / "first.zip")),
            ReadFile(dir / "first"));
}

// A failure in the window's box keeps the window's text; the verbs' box says after it what the
// file holds (the command line's words), since the verbs are used on whatever a file manager
// shows with a .zip name.
TEST_F(SeveralFiles, TheWindowsBoxKeepsItsTextsTheVerbsSayWhatTheFileIs) {
  TempDir dir;
  const Bytes plain = TextLike(40'000);
  const Bytes stream = ZlibStream(plain);
  WriteFile(dir / "g.zip", RunFilter("gzip -c", plain));
  WriteFile(dir / "cut.zip", Bytes(stream.begin(), stream.begin() + 2000));
  const std::vector<toolkit::Text> names = {Name(dir / "g.zip"), Name(dir / "cut.zip")};
  const QString g = QString::fromStdString((dir / "g.zip").string());
  const QString cut = QString::fromStdString((dir / "cut.zip").string());

  form_->SetFileNames(names);
  const auto boxes = Click("cmdUncompress");
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "0 of 2 files uncompressed; 2 failed:\n" + g + ": data error.\n" + cut +
                               ": unexpected end of data.");

  std::vector<std::u16string> arguments = {u"--gui", u"--uncompress"};
  arguments.insert(arguments.end(), names.begin(), names.end());
  int status = -1;
  const auto verbBoxes = AnswerBoxes(
      [&] { status = faces::RunVerb(TestApplication(), faces::ParseCommandLine(arguments)); });
  EXPECT_EQ(status, 1);
  ASSERT_EQ(verbBoxes.size(), 1u);
  z_stream z{};
  inflateInit(&z);
  Bytes out(plain.size());
  z.next_in = const_cast<Bytef*>(stream.data());
  z.avail_in = 2000;
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  inflate(&z, Z_NO_FLUSH);
  const auto restored = QString::number(z.total_out);
  inflateEnd(&z);
  EXPECT_EQ(verbBoxes[0].text, "0 of 2 files uncompressed; 2 failed:\n" + g +
                                   ": data error. (a gzip file, not a zlib stream)\n" + cut +
                                   ": unexpected end of data. (cut short after " + restored +
                                   " bytes restored)");
  EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"cut.zip", "g.zip"}));
}

// The desktop verbs' face: no window; quiet when every file is done, one error box otherwise,
// and the exit status.
TEST(VerbFace, QuietOnSuccessOneBoxOtherwise) {
  TempDir dir;
  struct Case {
    const char* name;
    std::vector<std::string> named;
    int status;
    QString text;  // of the one box; empty for none
  };
  const Case cases[] = {
      {"two done", {"a.txt", "b.txt"}, 0, ""},
      {"one, missing", {"gone"}, 1, "{dir}/gone: " + MissingText("{dir}/gone")},
      {"two, one missing",
       {"a.txt", "gone"},
       1,
       "1 of 2 files compressed; 1 failed:\n{dir}/gone: " + MissingText("{dir}/gone")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& entry : dir.Entries()) fs::remove(dir / entry);
    WriteFile(dir / "a.txt", TextLike(1000));
    WriteFile(dir / "b.txt", TextLike(2000));
    std::vector<std::u16string> arguments = {u"--gui", u"--compress"};
    for (const std::string& name : c.named) arguments.push_back(Name(dir / name));
    const faces::CommandLine commandLine = faces::ParseCommandLine(arguments);
    ASSERT_EQ(commandLine.action, faces::CommandLine::Action::kBatch);
    int status = -1;
    const auto boxes =
        AnswerBoxes([&] { status = faces::RunVerb(TestApplication(), commandLine); });
    EXPECT_EQ(status, c.status);
    QString expected = c.text;
    expected.replace("{dir}", QString::fromStdString(dir.path().string()));
    if (expected.isEmpty()) {
      EXPECT_TRUE(boxes.empty());
    } else {
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_EQ(boxes[0].text, expected);
      EXPECT_EQ(boxes[0].icon, QMessageBox::Critical);
    }
    if (c.named.front() == "a.txt") {
      EXPECT_EQ(RunFilter("zlib-flate -uncompress", ReadFile(dir / "a.txt.zip")),
                ReadFile(dir / "a.txt"));
    }
  }
}

// A long verb: its progress dialog is a window of its own, centred on the screen; Esc cancels
// it, and the status says so.
TEST(VerbFace, ALongVerbShowsItsOwnDialogAndEscCancels) {
  TempDir dir;
  MakeSparse(dir / "big", 8 << 20);
  WorkHold hold(WorkHold::Cancelled);
  const faces::CommandLine commandLine =
      faces::ParseCommandLine({u"--gui", u"--compress", Name(dir / "big")});
  int status = -1;
  QString caption;
  bool ownWindow = false;
  int offCentre = -1;
  const auto boxes = AnswerBoxes(
      [&] { status = faces::RunVerb(TestApplication(), commandLine); },
      [&](QWidget* dialog) {
        if (!caption.isEmpty()) return;
        caption = dialog->findChild<QLabel*>("lblCaption")->text();
        ownWindow = dialog->parentWidget() == nullptr;
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        offCentre = (dialog->frameGeometry().center() - screen.center()).manhattanLength();
        QTest::keyClick(dialog, Qt::Key_Escape);
      });
  EXPECT_EQ(status, 130);
  EXPECT_TRUE(boxes.empty());
  EXPECT_EQ(caption, "Compressing big (1 of 1)");
  EXPECT_TRUE(ownWindow);
  EXPECT_LE(offCentre, 4);
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"big"});
}

}  // namespace
