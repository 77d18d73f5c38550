// Files handed to the window from outside: dropped from a file manager (the first one's full
// name goes into the name box, wherever on the window it lands; anything but a local file is
// refused), or named on the command line (into the box exactly as typed).
#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QUrl>

#include "tests/TestSupport.h"
#include "tests/WindowTestSupport.h"
#include "window/CommandLine.h"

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

TEST_F(FileDrop, TheFirstLocalFileGoesIntoTheNameBox) {
  TempDir dir;
  const QString first = QString::fromStdString((dir / "first file.txt").string());
  const QString second = QString::fromStdString((dir / "second.txt").string());
  SetText("EditFile", "old text");
  struct Case {
    const char* where;
    QWidget* widget;
    QList<QUrl> urls;
  };
  const Case cases[] = {
      {"on the window", &Window(), {QUrl::fromLocalFile(first)}},
      {"on the name box", Find<QLineEdit>("EditFile"), {QUrl::fromLocalFile(first)}},
      {"on a button, several files",
       Find<QPushButton>("cmdCompress"),
       {QUrl::fromLocalFile(first), QUrl::fromLocalFile(second)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    SetText("EditFile", "old text");
    EXPECT_TRUE(Drop(c.widget, c.urls));
    EXPECT_EQ(Box(), first);
  }
}

TEST_F(FileDrop, WhatIsNotALocalFileIsRefused) {
  SetText("EditFile", "old text");
  EXPECT_FALSE(Drop(&Window(), {QUrl("https://example.org/a.zip")}));
  EXPECT_FALSE(Drop(Find<QLineEdit>("EditFile"), {QUrl("sftp://host/a.zip")}));
  EXPECT_EQ(Box(), "old text");
}

TEST_F(FileDrop, ANameFromTheCommandLineGoesIntoTheBoxExactlyAsTyped) {
  const auto commandLine = window::ParseCommandLine({u"--", u" -notes dir/r\u00e9sum\u00e9.txt "});
  ASSERT_EQ(commandLine.action, window::CommandLine::Action::kRun);
  form_->SetFileName(commandLine.fileName);
  EXPECT_EQ(Box(), QString::fromStdU16String(u" -notes dir/r\u00e9sum\u00e9.txt "));
}

}  // namespace
