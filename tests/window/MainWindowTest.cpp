// The main window as the user meets it: its fixed layout, texts, fonts, focus and keys.
#include <QApplication>
#include <QComboBox>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <filesystem>

#include "codec/CompressionLevel.h"
#include "tests/support/TestSupport.h"
#include "tests/window/WindowTestSupport.h"

namespace {

using namespace testing_support;

struct ControlCase {
  const char* name;
  const char* className;
  QRect geometry;  // at 96 pixels per inch
  const char* text;
};

const ControlCase kControls[] = {
    {"lblFile", "QLabel", {7, 12, 53, 13}, "Source file:"},
    {"EditFile", "QLineEdit", {72, 7, 221, 21}, ""},
    {"SbFile", "QToolButton", {299, 7, 20, 20}, ""},
    {"lblLevel", "QLabel", {7, 39, 88, 13}, "Compression level:"},
    {"cmbLevel", "QComboBox", {111, 33, 85, 21}, "Default"},
    {"cmdCompress", "QPushButton", {7, 65, 104, 20}, "Compress"},
    {"cmdUncompress", "QPushButton", {215, 65, 104, 20}, "Uncompress"},
};

QString TextOf(QWidget* widget) {
  if (auto* label = qobject_cast<QLabel*>(widget)) return label->text();
  if (auto* edit = qobject_cast<QLineEdit*>(widget)) return edit->text();
  if (auto* combo = qobject_cast<QComboBox*>(widget)) return combo->currentText();
  if (auto* button = qobject_cast<QAbstractButton*>(widget)) return button->text();
  return {};
}

// The widget the keyboard focus is in, the combo box for its text field.
QWidget* Focused() {
  QWidget* focused = QApplication::focusWidget();
  if (focused != nullptr && qobject_cast<QComboBox*>(focused->parentWidget())) {
    return focused->parentWidget();
  }
  return focused;
}

using MainWindow = WindowFixture;

TEST_F(MainWindow, HasItsFixedCaptionSizeAndTitleBar) {
  QWidget& window = Window();
  EXPECT_EQ(window.windowTitle(), "Zlib Compress / Uncompress");
  EXPECT_EQ(window.size(), QSize(326, 92));
  EXPECT_EQ(window.minimumSize(), window.maximumSize()) << "the border must not resize";
  const Qt::WindowFlags flags = window.windowFlags();
  EXPECT_TRUE(flags & Qt::WindowSystemMenuHint);
  EXPECT_TRUE(flags & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
  EXPECT_FALSE(flags & Qt::WindowContextHelpButtonHint);
  EXPECT_FALSE(window.windowIcon().isNull());
  // Drawn at every usual size, so that no screen shows a small picture stretched.
  const QList<QSize> sizes = window.windowIcon().availableSizes();
  for (const int side : {16, 22, 24, 32, 48, 64, 128, 256}) {
    EXPECT_TRUE(sizes.contains(QSize(side, side))) << side;
  }
}

TEST_F(MainWindow, IsCentredOnTheScreenAtFirstShow) {
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  const QPoint offset = Window().frameGeometry().center() - screen.center();
  EXPECT_LE(offset.manhattanLength(), 1);
}

TEST_F(MainWindow, ControlsStandAtTheirPlacesWithTheirTexts) {
  for (const auto& c : kControls) {
    QWidget* widget = Find<QWidget>(c.name);
    ASSERT_NE(widget, nullptr);
    EXPECT_STREQ(widget->metaObject()->className(), c.className) << c.name;
    EXPECT_EQ(widget->pos(), c.geometry.topLeft()) << c.name;
    EXPECT_EQ(widget->height(), c.geometry.height()) << c.name;
    // Labels may grow to fit their caption in the substitute font; nothing else changes size.
    if (qobject_cast<QLabel*>(widget)) {
      EXPECT_GE(widget->width(), c.geometry.width()) << c.name;
    } else {
      EXPECT_EQ(widget->width(), c.geometry.width()) << c.name;
    }
    EXPECT_EQ(TextOf(widget), c.text) << c.name;
  }
}

TEST_F(MainWindow, LabelsStandForTheirControlsWithoutAccelerators) {
  EXPECT_EQ(Find<QLabel>("lblFile")->buddy(), Find<QWidget>("EditFile"));
  EXPECT_EQ(Find<QLabel>("lblLevel")->buddy(), Find<QWidget>("cmbLevel"));
  EXPECT_FALSE(Find<QLabel>("lblFile")->text().contains('&'));
  EXPECT_FALSE(Find<QLabel>("lblLevel")->text().contains('&'));
}

TEST_F(MainWindow, LevelBoxIsEditableWithThreeItemsAndNoneSelected) {
  auto* combo = Find<QComboBox>("cmbLevel");
  EXPECT_TRUE(combo->isEditable());
  ASSERT_EQ(combo->count(), 3);
  EXPECT_EQ(combo->itemText(0), "Fastest");
  EXPECT_EQ(combo->itemText(1), "Default");
  EXPECT_EQ(combo->itemText(2), "Max");
  EXPECT_EQ(combo->currentIndex(), -1);
  EXPECT_EQ(combo->currentText(), "Default");
}

TEST_F(MainWindow, PickerButtonIsFlatWithTwoGlyphsAndAnItalianTooltip) {
  auto* button = Find<QToolButton>("SbFile");
  EXPECT_TRUE(button->autoRaise());
  EXPECT_EQ(button->focusPolicy(), Qt::NoFocus);
  EXPECT_EQ(button->toolTip(), "Selezione del file");
  const QIcon icon = button->icon();
  const QImage normal = icon.pixmap(16, QIcon::Normal).toImage();
  const QImage disabled = icon.pixmap(16, QIcon::Disabled).toImage();
  EXPECT_EQ(normal.size(), QSize(16, 16));
  EXPECT_NE(normal, disabled) << "the disabled glyph is a picture of its own";
  // A glyph drawn at twice the size for screens at 200 %, not the small one stretched.
  EXPECT_TRUE(icon.availableSizes(QIcon::Normal).contains(QSize(32, 32)));
  EXPECT_TRUE(icon.availableSizes(QIcon::Disabled).contains(QSize(32, 32)));
}

TEST_F(MainWindow, FocusStartsInTheNameBoxAndTabSkipsThePicker) {
  ASSERT_TRUE(QTest::qWaitForWindowActive(&Window(), kWindowPatienceMs))
      << "the main window was never activated";
  const char* order[] = {"EditFile", "cmbLevel", "cmdCompress", "cmdUncompress", "EditFile"};
  EXPECT_EQ(QApplication::focusWidget(), Find<QWidget>("EditFile"));
  for (std::size_t i = 1; i < std::size(order); ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(Focused(), Find<QWidget>(order[i])) << "after tab " << i;
  }
}

TEST_F(MainWindow, NoButtonIsTheDefaultSoEnterAndEscStartNothing) {
  for (const char* name : {"cmdCompress", "cmdUncompress"}) {
    EXPECT_FALSE(Find<QPushButton>(name)->isDefault()) << name;
    EXPECT_FALSE(Find<QPushButton>(name)->autoDefault()) << name;
  }
  TempDir dir;
  WriteFile(dir / "x", TextLike(100));
  SetText("EditFile", QString::fromStdString((dir / "x").string()));
  ASSERT_TRUE(QTest::qWaitForWindowActive(&Window(), kWindowPatienceMs))
      << "the main window was never activated";
  const auto boxes = AnswerBoxes([&] {
    QTest::keyClick(Find<QWidget>("EditFile"), Qt::Key_Return);
    QTest::keyClick(Find<QWidget>("EditFile"), Qt::Key_Escape);
  });
  EXPECT_TRUE(boxes.empty());
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"x"});
  EXPECT_TRUE(Window().isVisible());
}

// Typed key by key and left with Tab, the level box keeps every letter as it was typed: no
// completion, no change of case, and its list keeps its three entries.
TEST_F(MainWindow, TheLevelBoxKeepsExactlyWhatIsTyped) {
  ASSERT_TRUE(QTest::qWaitForWindowActive(&Window(), kWindowPatienceMs))
      << "the main window was never activated";
  auto* combo = Find<QComboBox>("cmbLevel");
  for (const char* typed : {"max", "m", "M", "Ma", "fastest", "FASTEST", "f", "d", "Max"}) {
    SCOPED_TRACE(typed);
    combo->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(Focused(), combo);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(QApplication::focusWidget(), typed);
    EXPECT_EQ(combo->currentText(), typed) << "while typing";
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(Focused(), Find<QWidget>("cmdCompress"));
    EXPECT_EQ(combo->currentText(), typed) << "once the focus has left";
    EXPECT_EQ(combo->count(), 3);
  }
}

// Keys alone: the name typed, Tab to the level box, "max" typed, Tab to Compress, Enter. The
// level is matched exactly, so "max" compresses at the default level; Enter on Uncompress
// runs Uncompress.
TEST_F(MainWindow, EnterOnAFocusedButtonClicksIt) {
  TempDir dir;
  const Bytes report = TextLike(20'000);
  WriteFile(dir / "r.txt", report);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&Window(), kWindowPatienceMs))
      << "the main window was never activated";
  QTest::keyClicks(QApplication::focusWidget(), QString::fromStdString((dir / "r.txt").string()));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_A, Qt::ControlModifier);
  QTest::keyClicks(QApplication::focusWidget(), "max");
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  ASSERT_EQ(Focused(), Find<QWidget>("cmdCompress"));
  auto boxes = AnswerBoxes([&] { QTest::keyClick(Find<QWidget>("cmdCompress"), Qt::Key_Return); });
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "File successfully compressed!");
  const Bytes compressed = ReadFile(dir / "r.txt.zip");
  ASSERT_GE(compressed.size(), 2u);
  EXPECT_EQ(compressed[0], 0x78);
  EXPECT_EQ(compressed[1], codec::LevelRow(codec::kDefaultLevel).headerFlags)
      << "\"max\" is not \"Max\": the default level";

  fs::remove(dir / "r.txt");
  auto* uncompress = Find<QWidget>("cmdUncompress");
  uncompress->setFocus(Qt::TabFocusReason);
  boxes = AnswerBoxes([&] { QTest::keyClick(uncompress, Qt::Key_Enter, Qt::KeypadModifier); });
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "File successfully uncompressed!");
  EXPECT_EQ(ReadFile(dir / "r.txt"), report);
  EXPECT_FALSE(Find<QPushButton>("cmdCompress")->isDefault());
  EXPECT_FALSE(Find<QPushButton>("cmdUncompress")->isDefault());
}

TEST_F(MainWindow, EveryTextFitsItsControlInTheFontUsed) {
  const QFont font = Window().font();
  EXPECT_EQ(font.pixelSize(), 11);
  EXPECT_NE(QFontInfo(font).family(), "") << "some sans-serif face was found";
  for (const char* name : {"lblFile", "lblLevel"}) {
    auto* label = Find<QLabel>(name);
    EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->width()) << name;
    EXPECT_LE(label->fontMetrics().height(), label->height() + 2) << name;
  }
  EXPECT_LT(Find<QLabel>("lblLevel")->geometry().right(), Find<QWidget>("cmbLevel")->x());
  EXPECT_LT(Find<QLabel>("lblFile")->geometry().right(), Find<QWidget>("EditFile")->x());
  for (const char* name : {"cmdCompress", "cmdUncompress"}) {
    auto* button = Find<QPushButton>(name);
    EXPECT_LE(button->fontMetrics().horizontalAdvance(button->text()) + 8, button->width()) << name;
  }
  auto* combo = Find<QComboBox>("cmbLevel");
  for (int i = 0; i < combo->count(); ++i) {
    EXPECT_LE(combo->fontMetrics().horizontalAdvance(combo->itemText(i)),
              combo->lineEdit()->width())
        << combo->itemText(i).toStdString();
  }
}

// Not a check: a picture of the window for people to look at (the README shows it).
TEST_F(MainWindow, ScreenshotIsWritten) {
  const std::filesystem::path target =
      std::filesystem::path(QCoreApplication::applicationDirPath().toStdString()) /
      "zlibcompress-window.png";
  ASSERT_TRUE(Window().grab().save(QString::fromStdString(target.string())));
  EXPECT_GT(std::filesystem::file_size(target), 500u);
}

}  // namespace
