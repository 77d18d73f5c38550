// Files handed to the window from outside: dropped from a file manager (their full names go
// into the name box, wherever on the window they land, several each in double quotes;
// anything but a local file is left out, and a drag of none is refused), or named on the
// command line (into the box exactly as typed).
#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QUrl>
#include <functional>

#include "faces/CommandLine.h"
#include "tests/support/TestSupport.h"
#include "tests/window/WindowTestSupport.h"
#include "toolkit/ToolkitTexts.h"

namespace {

using namespace testing_support;

class FileDrop : public WindowFixture {
 protected:
  // Drags `urls` over `widget` and drops them there, as a file manager would; false when the
  // widget refused the drag.
  bool Drop(QWidget* widget, const QList<QUrl>& urls) {
    QMimeData data;
    data.setUrls(urls);
    const QPoint at = widget->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &enter);
    if (!enter.isAccepted()) return false;
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &drop);
    return drop.isAccepted();
  }
  QString Box() { return Find<QLineEdit>("EditFile")->text(); }
};

TEST_F(FileDrop, TheLocalFilesGoIntoTheNameBox) {
  TempDir dir;
  const QString first = QString::fromStdString((dir / "first file.txt").string());
  const QString second = QString::fromStdString((dir / "second.txt").string());
  struct Case {
    const char* where;
    QWidget* widget;
    QList<QUrl> urls;
    QString shown;
  };
  const Case cases[] = {
      {"one, on the window", &Window(), {QUrl::fromLocalFile(first)}, first},
      {"one, on the name box", Find<QLineEdit>("EditFile"), {QUrl::fromLocalFile(first)}, first},
      {"two, on a button",
       Find<QPushButton>("cmdCompress"),
       {QUrl::fromLocalFile(first), QUrl::fromLocalFile(second)},
       "\"" + first + "\" \"" + second + "\""},
      {"two, among a web address",
       &Window(),
       {QUrl::fromLocalFile(second), QUrl("https://example.org/a.zip"), QUrl::fromLocalFile(first)},
       "\"" + second + "\" \"" + first + "\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    SetText("EditFile", "old text");
    EXPECT_TRUE(Drop(c.widget, c.urls));
    EXPECT_EQ(Box(), c.shown);
  }
}

TEST_F(FileDrop, WhatIsNotALocalFileIsRefused) {
  SetText("EditFile", "old text");
  EXPECT_FALSE(Drop(&Window(), {QUrl("https://example.org/a.zip")}));
  EXPECT_FALSE(Drop(Find<QLineEdit>("EditFile"), {QUrl("sftp://host/a.zip")}));
  EXPECT_EQ(Box(), "old text");
}

TEST_F(FileDrop, NamesFromTheCommandLineGoIntoTheBoxExactlyAsTyped) {
  const auto one = faces::ParseCommandLine({u"--", u" -notes dir/r\u00e9sum\u00e9.txt "});
  ASSERT_EQ(one.action, faces::CommandLine::Action::kRun);
  form_->SetFileNames(one.fileNames);
  EXPECT_EQ(Box(), QString::fromStdU16String(u" -notes dir/r\u00e9sum\u00e9.txt "));
  form_->SetFileNames(faces::ParseCommandLine({u"a.txt", u" b .txt"}).fileNames);
  EXPECT_EQ(Box(), QString::fromStdU16String(u"\"a.txt\" \" b .txt\""));
}

// Beside "a.txt" lies "a.txt " (a blank at its end), and "caf\xe9.txt", named in Latin-1: the
// file dropped or named on the command line is the one compressed, though the box shows a
// replacement mark for the byte that is not UTF-8. Typed text is trimmed as ever.
TEST_F(FileDrop, TheFileHandedOverIsTheFileUsed) {
  TempDir dir;
  const std::string trailing = "a.txt ";
  const std::string latin1 = "caf\xE9.txt";
  for (const std::string& name : {std::string("a.txt"), trailing, latin1}) {
    WriteFile(dir / name, Bytes(name.begin(), name.end()));
  }
  const auto url = [&](const std::string& name) {
    // The name's own bytes, percent-encoded as a file manager sends them.
    const QByteArray bytes = QByteArray::fromStdString((dir / name).string());
    return QUrl(QString::fromLatin1(bytes.toPercentEncoding("/")).prepend("file://"));
  };
  const auto argument = [&](const std::string& name) {
    return faces::ParseCommandLine({toolkit::FromUtf8((dir / name).string())}).fileNames;
  };
  struct Case {
    const char* how;
    std::function<void()> hand;
    std::string compressed;  // the file whose ".zip" must appear
  };
  const Case cases[] = {
      {"dropped, blank at the end", [&] { Drop(&Window(), {url(trailing)}); }, trailing},
      {"dropped, Latin-1", [&] { Drop(&Window(), {url(latin1)}); }, latin1},
      {"command line, blank at the end", [&] { form_->SetFileNames(argument(trailing)); },
       trailing},
      {"command line, Latin-1", [&] { form_->SetFileNames(argument(latin1)); }, latin1},
      {"typed, blank at the end",
       [&] { SetText("EditFile", QString::fromStdString((dir / trailing).string())); }, "a.txt"},
      {"dropped, then edited",
       [&] {
         Drop(&Window(), {url(trailing)});
         QTest::keyClick(Find<QLineEdit>("EditFile"), Qt::Key_Space);
       },
       "a.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    c.hand();
    const auto boxes =
        AnswerBoxes([&] { QTest::mouseClick(Find<QPushButton>("cmdCompress"), Qt::LeftButton); });
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "File successfully compressed!") << boxes[0].text.toStdString();
    std::vector<std::string> zips;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      if (entry.path().extension() == ".zip") zips.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(zips, std::vector<std::string>{c.compressed + ".zip"});
    const Bytes restored =
        RunFilter("zlib-flate -uncompress", ReadFile(dir / (c.compressed + ".zip")));
    EXPECT_EQ(restored, Bytes(c.compressed.begin(), c.compressed.end()));
    for (const auto& zip : zips) fs::remove(dir / zip);
  }
}

}  // namespace
