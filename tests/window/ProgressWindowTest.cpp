// Long commands through the real window: the progress dialog that appears after a second,
// its bar, Cancel in its three forms, the window that keeps processing events but takes no
// input, and a close of the window during a command. Each command is long by construction:
// a WorkHold keeps it at its progress reports until the dialog has shown or the cancel has
// been asked for, so that no verdict depends on how fast the machine codes the source (sparse
// files of zeros, which take no disk).
#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <optional>

#include "codec/FileCodec.h"
#include "tests/support/TestSupport.h"
#include "tests/window/WindowTestSupport.h"
#include "toolkit/WorkRunner.h"

namespace {

using namespace testing_support;

const Bytes kOlder = {'o', 'l', 'd'};

// What the progress dialog showed, gathered while it was open.
struct DialogSeen {
  int timesSeen = 0;
  QString title;
  QString caption;
  QStringList buttons;
  std::vector<int> barValues;
  int barMaximum = 0;
  int centreOffsetX = 0;     // from the main window's centre, across
  int topBelowTitleBar = 0;  // from the main window's client area's top edge
};

class ProgressWindow : public WindowFixture {
 protected:
  // Clicks `button` and answers whatever opens: the message boxes with "OK", the progress
  // dialog by recording it and, the first time it is seen, calling `onDialog`.
  std::vector<BoxSeen> Click(const char* button, DialogSeen& seen,
                             const std::function<void(QWidget*)>& onDialog = {}) {
    return AnswerBoxes(
        [&] { QTest::mouseClick(Find<QPushButton>(button), Qt::LeftButton); },
        [&](QWidget* dialog) {
          if (seen.timesSeen++ == 0) {
            seen.title = dialog->windowTitle();
            seen.caption = dialog->findChild<QLabel*>("lblCaption")->text();
            for (auto* b : dialog->findChildren<QPushButton*>()) seen.buttons << b->text();
            auto* bar = dialog->findChild<QProgressBar*>("ProgressBar");
            seen.barMaximum = bar->maximum();
            seen.barValues.push_back(bar->value());
            QObject::connect(bar, &QProgressBar::valueChanged,
                             [&seen](int value) { seen.barValues.push_back(value); });
            seen.centreOffsetX =
                dialog->frameGeometry().center().x() - Window().frameGeometry().center().x();
            seen.topBelowTitleBar = dialog->frameGeometry().top() - Window().geometry().top();
            if (onDialog) onDialog(dialog);
          }
        });
  }

  // A command that ends within the dialog's delay shows no dialog. How long a command lasts
  // is the machine's business, so the check is made on the runs of the compress button
  // (with the box's name as it is) that ended within the delay, measured around the click and
  // so longer than the command itself; the command is run again until one has, which on any
  // machine, however loaded, comes soon.
  void ExpectAShortCommandShowsNoDialog() {
    const auto giveUp =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kWindowPatienceMs);
    for (int runs = 1;; ++runs) {
      DialogSeen seen;
      const auto started = std::chrono::steady_clock::now();
      const auto boxes = Click("cmdCompress", seen);
      const auto lasted = std::chrono::steady_clock::now() - started;
      ASSERT_EQ(boxes.size(), 1u);
      ASSERT_EQ(boxes[0].text, "File successfully compressed!");
      if (lasted < toolkit::kProgressDialogDelay) {
        EXPECT_EQ(seen.timesSeen, 0) << "a short command shows no dialog";
        return;
      }
      if (std::chrono::steady_clock::now() > giveUp) {
        ADD_FAILURE() << "none of " << runs << " runs of a short command ended within "
                      << toolkit::kProgressDialogDelay.count() << " ms";
        return;
      }
    }
  }
};

TEST_F(ProgressWindow, ASlowCommandShowsTheDialogWhoseBarEndsFull) {
  TempDir dir;
  MakeSparse(dir / "big", 64 << 20);
  SetText("EditFile", QString::fromStdString((dir / "big").string()));
  SetText("cmbLevel", "Max");

  // The command waits at its first report (a part of the source: the bar is not full) until
  // the dialog has shown and the window's timers have fired meanwhile; then it runs to the end.
  std::atomic<int> ticks = 0;
  std::atomic<bool> dialogShown = false;
  WorkHold hold([&](auto, auto, const auto&) { return dialogShown && ticks > 10; });
  // While the command runs the window's timers fire, and a second click starts nothing.
  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
  ticker.start(50);
  QTimer::singleShot(300, [&] {
    QTest::mouseClick(Find<QPushButton>("cmdCompress"), Qt::LeftButton);
    QTest::keyClick(Find<QWidget>("EditFile"), Qt::Key_X);
  });
  DialogSeen seen;
  const auto boxes = Click("cmdCompress", seen, [&](QWidget*) { dialogShown = true; });
  ticker.stop();

  EXPECT_TRUE(hold.Held());
  ASSERT_EQ(boxes.size(), 1u) << "one command, one message";
  EXPECT_EQ(boxes[0].text, "File successfully compressed!");
  EXPECT_EQ(Window().findChild<QWidget*>("EditFile")->property("text").toString(),
            QString::fromStdString((dir / "big").string()))
      << "the name box took no key";
  ASSERT_GT(seen.timesSeen, 0) << "no progress dialog";
  EXPECT_EQ(seen.title, QString::fromStdU16String(TestApplication().Title()));
  EXPECT_EQ(seen.caption, "Compressing big");
  EXPECT_EQ(seen.buttons, QStringList{"Cancel"});
  EXPECT_LE(std::abs(seen.centreOffsetX), 4) << "centred across the window";
  EXPECT_GE(seen.topBelowTitleBar, 0) << "the window's title bar stays in sight";
  ASSERT_GE(seen.barValues.size(), 2u);
  EXPECT_TRUE(std::is_sorted(seen.barValues.begin(), seen.barValues.end()));
  EXPECT_EQ(seen.barValues.back(), seen.barMaximum) << "the bar ends full";
  EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"big", "big.zip"}));
}

TEST_F(ProgressWindow, EveryWayToCancelLeavesNothingAndTheNextCommandWorks) {
  struct Way {
    const char* name;
    std::function<void(QWidget*)> cancel;
  };
  const Way ways[] = {
      {"cancel_button",
       [](QWidget* d) {
         QTest::mouseClick(d->findChild<QPushButton*>("cmdCancel"), Qt::LeftButton);
       }},
      {"escape", [](QWidget* d) { QTest::keyClick(d, Qt::Key_Escape); }},
      {"close_box", [](QWidget* d) { d->close(); }},
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way.name);
    TempDir dir;
    MakeSparse(dir / "big", 64 << 20);
    WriteFile(dir / "big.zip", kOlder);
    SetText("EditFile", QString::fromStdString((dir / "big").string()));
    SetText("cmbLevel", "Default");
    // Held until cancelled; the next command runs free.
    std::optional<WorkHold> hold(std::in_place, WorkHold::Cancelled);
    DialogSeen seen;
    QPointer<QWidget> dialog;
    const auto boxes = Click("cmdCompress", seen, [&](QWidget* d) {
      dialog = d;
      way.cancel(d);
    });
    ASSERT_EQ(seen.timesSeen, 1);
    EXPECT_TRUE(boxes.empty()) << "a cancelled command shows no box";
    EXPECT_TRUE(dialog.isNull() || !dialog->isVisible()) << "the dialog is gone";
    EXPECT_TRUE(Window().isEnabled());
    EXPECT_EQ(Window().focusWidget(), Find<QWidget>("cmdCompress")) << "the focus is back";
    EXPECT_EQ(ReadFile(dir / "big.zip"), kOlder);
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"big", "big.zip"}));
    EXPECT_TRUE(hold->Held());
    hold.reset();

    WriteFile(dir / "small", TextLike(5000));
    SetText("EditFile", QString::fromStdString((dir / "small").string()));
    ExpectAShortCommandShowsNoDialog();
  }
}

TEST_F(ProgressWindow, CancellingAnUncompressKeepsTheOlderFile) {
  TempDir dir;
  WriteFile(dir / "big.zip", ZlibStreamOfZeros(256));
  WriteFile(dir / "big", kOlder);
  SetText("EditFile", QString::fromStdString((dir / "big.zip").string()));
  WorkHold hold(WorkHold::Cancelled);
  DialogSeen seen;
  QString details;
  const auto boxes = Click("cmdUncompress", seen, [&details](QWidget* d) {
    // A restore's figures: the bytes restored first, then the compressed bytes read.
    auto* label = d->findChild<QLabel*>("lblDetails");
    EXPECT_TRUE(QTest::qWaitFor([label] { return !label->text().isEmpty(); }, kWindowPatienceMs))
        << "the dialog showed no figures";
    details = label->text();
    QTest::mouseClick(d->findChild<QPushButton*>("cmdCancel"), Qt::LeftButton);
  });
  ASSERT_EQ(seen.timesSeen, 1);
  EXPECT_EQ(seen.caption, "Uncompressing big.zip");
  EXPECT_TRUE(details.contains(QRegularExpression(
      "^[0-9.]+ [kMG]B restored.* \\([0-9.]+ [kMG]B of [0-9.]+ [kMG]B read\\)$")))
      << details.toStdString();
  EXPECT_TRUE(boxes.empty());
  EXPECT_EQ(ReadFile(dir / "big"), kOlder);
  EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"big", "big.zip"}));
}

TEST_F(ProgressWindow, ClosingTheWindowDuringACommandCancelsItThenCloses) {
  TempDir dir;
  MakeSparse(dir / "big", 64 << 20);
  WriteFile(dir / "big.zip", kOlder);
  SetText("EditFile", QString::fromStdString((dir / "big").string()));
  WorkHold hold(WorkHold::Cancelled);
  QTimer::singleShot(300, [&] { Window().close(); });
  DialogSeen seen;
  const auto boxes = Click("cmdCompress", seen);
  EXPECT_TRUE(boxes.empty());
  QCoreApplication::processEvents();
  EXPECT_FALSE(Window().isVisible()) << "the window closes once the command has cleaned up";
  EXPECT_EQ(ReadFile(dir / "big.zip"), kOlder);
  EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"big", "big.zip"}));
}

// Not a check: a picture of the dialog once the time left shows (the README shows it). The
// command runs freely to a third of its source, then waits there until it is cancelled.
TEST_F(ProgressWindow, ScreenshotIsWritten) {
  TempDir dir;
  MakeSparse(dir / "report-2026.tar", 2ll << 30);
  SetText("EditFile", QString::fromStdString((dir / "report-2026.tar").string()));
  WorkHold hold([](std::int64_t done, std::int64_t total, const toolkit::WorkProgress& work) {
    return done < total / 3 || work.CancelRequested();
  });
  const std::filesystem::path target =
      std::filesystem::path(QCoreApplication::applicationDirPath().toStdString()) /
      "zlibcompress-progress.png";
  bool saved = false;
  DialogSeen seen;
  // Looked at every 50 ms until the time left shows (the dialog owns the timer, so it stops
  // with the dialog); AnswerBoxes fails the test should it never show.
  QTimer look;
  Click("cmdCompress", seen, [&](QWidget* dialog) {
    look.callOnTimeout(dialog, [&, dialog] {
      if (dialog->findChild<QLabel*>("lblTimeLeft")->text().isEmpty()) return;
      look.stop();
      saved = dialog->grab().save(QString::fromStdString(target.string()));
      dialog->close();
    });
    look.start(50);
  });
  EXPECT_TRUE(saved);
}

}  // namespace
