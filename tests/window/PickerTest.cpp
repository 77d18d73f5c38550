// The picker button: where its dialog opens, what the choice puts into the name box.
#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QTreeView>
#include <algorithm>

#include "tests/support/TestSupport.h"
#include "tests/window/WindowTestSupport.h"

namespace {

using namespace testing_support;

// What the dialog showed when it opened.
struct DialogSeen {
  QString title;
  QString folder;
  QString fileNameField;
  QStringList filters;
  QFileDialog::FileMode mode = QFileDialog::AnyFile;
};

class Picker : public WindowFixture {
 protected:
  // A confirmed choice makes its folder current; every test starts and ends in the same one.
  ~Picker() override { fs::current_path(startFolder_); }

  // Clicks the picker; the dialog that opens is read, then `choose` is selected in it
  // (cancelled when empty).
  DialogSeen ClickPicker(const QString& choose) {
    DialogSeen seen;
    AnswerBoxes([&] { QTest::mouseClick(Find<QToolButton>("SbFile"), Qt::LeftButton); },
                [&](QWidget* modal) {
                  auto* dialog = qobject_cast<QFileDialog*>(modal);
                  ASSERT_NE(dialog, nullptr);
                  seen = {dialog->windowTitle(), dialog->directory().absolutePath(),
                          dialog->findChild<QLineEdit*>("fileNameEdit")->text(),
                          dialog->nameFilters(), dialog->fileMode()};
                  if (choose.isEmpty()) {
                    dialog->reject();
                  } else {
                    ChooseInFileDialog(*dialog, choose);
                  }
                });
    return seen;
  }

  const fs::path startFolder_ = fs::current_path();

  QString ExeFolder() const { return QCoreApplication::applicationDirPath(); }
  // A name of this run's own in the executable's folder, which copies of the test program
  // running side by side share.
  static std::string InExeFolderName(const std::string& stem) {
    return stem + "-" + std::to_string(QCoreApplication::applicationPid());
  }
  QString BoxText() {
    return QString::fromStdU16String(form_->Form().FindControl("EditFile").GetText());
  }
};

TEST_F(Picker, OpensInTheExecutablesFolderWhenTheBoxHasNoFolder) {
  for (const char* box : {"", "old.txt"}) {
    SetText("EditFile", box);
    const DialogSeen seen = ClickPicker({});
    EXPECT_EQ(seen.folder, ExeFolder()) << "box: " << box;
    EXPECT_EQ(seen.title, "Selezione del file");
    EXPECT_EQ(seen.filters, QStringList{"All files (*.*)"});
    EXPECT_EQ(seen.mode, QFileDialog::ExistingFile);
    EXPECT_EQ(seen.fileNameField, "");
    EXPECT_EQ(BoxText(), box) << "cancelling leaves the box as it was";
  }
}

TEST_F(Picker, OpensInTheFolderOfTheBoxWithAnEmptyFileName) {
  TempDir dir;
  WriteFile(dir / "old.txt", {});
  const QString box = QString::fromStdString((dir / "old.txt").string());
  SetText("EditFile", box);
  const DialogSeen seen = ClickPicker({});
  EXPECT_EQ(seen.folder, QString::fromStdString(dir.path().string()));
  EXPECT_EQ(seen.fileNameField, "");
  EXPECT_EQ(BoxText(), box);
}

TEST_F(Picker, AFileElsewhereGoesIntoTheBoxAsAFullPath) {
  TempDir dir;
  WriteFile(dir / "data.bin", {1, 2, 3});
  SetText("EditFile", QString::fromStdString(dir.path().string() + "/"));
  ClickPicker(QString::fromStdString((dir / "data.bin").string()));
  EXPECT_EQ(BoxText(), QString::fromStdString((dir / "data.bin").string()));
}

// "a.txt " (a blank at its end) is chosen beside "a.txt": it is the file compressed.
TEST_F(Picker, TheChosenFileIsTheFileUsed) {
  TempDir dir;
  WriteFile(dir / "a.txt", {1});
  WriteFile(dir / "a.txt ", {2});
  SetText("EditFile", QString::fromStdString(dir.path().string() + "/"));
  ClickPicker(QString::fromStdString((dir / "a.txt ").string()));
  EXPECT_EQ(BoxText(), QString::fromStdString((dir / "a.txt ").string()));
  AnswerBoxes([&] { QTest::mouseClick(Find<QPushButton>("cmdCompress"), Qt::LeftButton); });
  EXPECT_TRUE(fs::exists(dir / "a.txt .zip"));
  EXPECT_FALSE(fs::exists(dir / "a.txt.zip"));
}

TEST_F(Picker, AFileInTheExecutablesFolderGoesIntoTheBoxAsABareName) {
  const std::string name = InExeFolderName("picker-test-data");
  const fs::path file = fs::path(ExeFolder().toStdString()) / name;
  WriteFile(file, {1, 2, 3});
  ClickPicker(QString::fromStdString(file.string()));
  EXPECT_EQ(BoxText(), QString::fromStdString(name));
  // The dialog made the chosen file's folder current, so the bare name opens that file.
  EXPECT_TRUE(fs::exists(fs::path(name)));
  fs::remove(file);
}

TEST_F(Picker, AFileInASubFolderOfTheExecutablesFolderGetsTheFullPath) {
  const fs::path sub = fs::path(ExeFolder().toStdString()) / InExeFolderName("picker-test-sub");
  fs::create_directories(sub);
  WriteFile(sub / "data.bin", {1});
  ClickPicker(QString::fromStdString((sub / "data.bin").string()));
  EXPECT_EQ(BoxText(), QString::fromStdString((sub / "data.bin").string()));
  fs::remove_all(sub);
}

TEST_F(Picker, TheAllFilesFilterShowsNamesWithoutADot) {
  TempDir dir;
  WriteFile(dir / "README", {});
  WriteFile(dir / "notes.txt", {});
  SetText("EditFile", QString::fromStdString(dir.path().string() + "/"));
  QStringList listed;
  AnswerBoxes([&] { QTest::mouseClick(Find<QToolButton>("SbFile"), Qt::LeftButton); },
              [&](QWidget* modal) {
                auto* dialog = qobject_cast<QFileDialog*>(modal);
                auto* model = dialog->findChild<QFileSystemModel*>();
                const QModelIndex folder =
                    model->index(QString::fromStdString(dir.path().string()));
                EXPECT_TRUE(QTest::qWaitFor([&] { return model->rowCount(folder) >= 2; },
                                            kWindowPatienceMs))
                    << "the dialog's list of the folder never held both files";
                for (int row = 0; row < model->rowCount(folder); ++row) {
                  listed << model->index(row, 0, folder).data().toString();
                }
                dialog->reject();
              });
  listed.sort();
  EXPECT_EQ(listed, (QStringList{"README", "notes.txt"}));
}

// The dialog opens wide enough for its Size, Type and Date Modified columns to show whole
// beside the names, within the screen.
TEST_F(Picker, OpensWideEnoughForItsColumns) {
  TempDir dir;
  WriteFile(dir / "a file with a longer name than most.txt", Bytes(123456));
  SetText("EditFile", QString::fromStdString(dir.path().string() + "/"));
  AnswerBoxes(
      [&] { QTest::mouseClick(Find<QToolButton>("SbFile"), Qt::LeftButton); },
      [&](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        auto* view = dialog->findChild<QTreeView*>("treeView");
        ASSERT_NE(view, nullptr);
        auto* model = dialog->findChild<QFileSystemModel*>();
        const QModelIndex folder = model->index(QString::fromStdString(dir.path().string()));
        if (!QTest::qWaitFor([&] { return model->rowCount(folder) >= 1; }, kWindowPatienceMs)) {
          ADD_FAILURE() << "the dialog's list of the folder never held the file";
          dialog->reject();
          return;
        }
        const QHeaderView* header = view->header();
        const QModelIndex file = model->index(0, 0, folder);
        // Each column as wide as its title and what it shows; all of them in view.
        const auto fits = [&](bool say) {
          bool all = header->length() <= view->viewport()->width();
          for (int column = 1; column < header->count(); ++column) {
            const QString shown = file.siblingAtColumn(column).data().toString();
            const int needed = std::max(header->sectionSizeHint(column),
                                        view->fontMetrics().horizontalAdvance(shown));
            all = all && header->sectionSize(column) >= needed;
            if (say) {
              ADD_FAILURE() << "column " << column << " (" << shown.toStdString()
                            << "): " << header->sectionSize(column) << " of " << needed;
            }
          }
          return all;
        };
        if (!QTest::qWaitFor([&] { return fits(false); }, kWindowPatienceMs)) fits(true);
        dialog->reject();
      });
}

// The picker button takes no focus; a keyboard user opens it from the name box with Alt+Down
// or F4, the keys that open what a field offers. F4 in the level box opens the level box's
// own list, not the picker.
TEST_F(Picker, AltDownAndF4InTheNameBoxOpenIt) {
  TempDir dir;
  WriteFile(dir / "data.bin", {1, 2, 3});
  const QString chosen = QString::fromStdString((dir / "data.bin").string());
  // The offscreen platform gives the window back its activation only when asked.
  const auto focusOn = [this](const char* name) {
    Window().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&Window(), kWindowPatienceMs))
        << "the main window was never activated";
    Find<QWidget>(name)->setFocus(Qt::TabFocusReason);
  };
  for (const auto& [key, modifiers] :
       {std::pair{Qt::Key_Down, Qt::AltModifier}, std::pair{Qt::Key_F4, Qt::NoModifier}}) {
    SCOPED_TRACE(QKeySequence(key | modifiers).toString().toStdString());
    SetText("EditFile", QString::fromStdString(dir.path().string() + "/"));
    focusOn("EditFile");
    int dialogs = 0;
    AnswerBoxes([&] { QTest::keyClick(Find<QWidget>("EditFile"), key, modifiers); },
                [&](QWidget* modal) {
                  ++dialogs;
                  auto* dialog = qobject_cast<QFileDialog*>(modal);
                  ASSERT_NE(dialog, nullptr);
                  ChooseInFileDialog(*dialog, chosen);
                });
    EXPECT_EQ(dialogs, 1);
    EXPECT_EQ(BoxText(), chosen);
  }
  auto* combo = Find<QComboBox>("cmbLevel");
  focusOn("cmbLevel");
  int dialogs = 0;
  AnswerBoxes([&] { QTest::keyClick(combo->lineEdit(), Qt::Key_F4); },
              [&](QWidget*) { ++dialogs; });
  EXPECT_EQ(dialogs, 0);
  EXPECT_TRUE(combo->view()->isVisible()) << "F4 opens the level list";
  combo->hidePopup();
}

TEST_F(Picker, TheButtonIsNamedForScreenReadersByItsTooltip) {
  QAccessibleInterface* button = QAccessible::queryAccessibleInterface(Find<QToolButton>("SbFile"));
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->role(), QAccessible::Button);
  EXPECT_EQ(button->text(QAccessible::Name), "Selezione del file");
}

}  // namespace
