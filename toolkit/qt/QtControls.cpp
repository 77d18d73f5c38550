#include "toolkit/qt/QtControls.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QTreeView>
#include <algorithm>

namespace toolkit::qt {

Text QtControl::GetText() const {
  if (auto* edit = qobject_cast<QLineEdit*>(widget_)) return edit->text().toStdU16String();
  if (auto* combo = qobject_cast<QComboBox*>(widget_)) {
    return combo->currentText().toStdU16String();
  }
  if (auto* label = qobject_cast<QLabel*>(widget_)) return label->text().toStdU16String();
  if (auto* button = qobject_cast<QAbstractButton*>(widget_)) {
    return button->text().toStdU16String();
  }
  return {};
}

void QtControl::SetText(const Text& text) {
  lastSet_ = text;
  const QString value = QString::fromStdU16String(text);
  if (auto* edit = qobject_cast<QLineEdit*>(widget_)) {
    edit->setText(value);
  } else if (auto* combo = qobject_cast<QComboBox*>(widget_)) {
    combo->setEditText(value);
  } else if (auto* label = qobject_cast<QLabel*>(widget_)) {
    label->setText(value);
  } else if (auto* button = qobject_cast<QAbstractButton*>(widget_)) {
    button->setText(value);
  }
}

QtFileOpenDialog::QtFileOpenDialog(QWidget* owner, const ControlDescription& description)
    : owner_(owner), title_(QString::fromStdU16String(description.text)) {
  // The filter reads "label|pattern"; this toolkit offers the first pair.
  const QStringList parts = QString::fromStdU16String(description.filter).split(u'|');
  filterLabel_ = parts.value(0);
  for (const QString& pattern : parts.value(1).split(u';', Qt::SkipEmptyParts)) {
    // "*.*" means every file, as on the desktop the filter was written for; as a plain
    // wildcard it would hide every name without a dot.
    patterns_ << (pattern == QStringLiteral("*.*") ? QStringLiteral("*") : pattern);
  }
}

bool QtFileOpenDialog::Execute() {
  QFileDialog dialog(owner_, title_);
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setFileMode((options_ & kFileMustExist) != 0 ? QFileDialog::ExistingFile
                                                      : QFileDialog::AnyFile);
  dialog.setNameFilter(filterLabel_);
  // The label is shown as written; the files shown follow the translated patterns.
  const auto applyPatterns = [&dialog, this] {
    if (auto* model = dialog.findChild<QFileSystemModel*>()) model->setNameFilters(patterns_);
  };
  applyPatterns();
  QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog, applyPatterns);
  // Qt opens the dialog at a fixed size, where the Size, Type and Date Modified columns are
  // cut short ("120.56 K..."). Once the folder is read the columns take the width of what
  // they show and the dialog grows to hold them beside the names, within the screen.
  auto* view = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
  auto* model = dialog.findChild<QFileSystemModel*>();
  if (view != nullptr && model != nullptr) {
    const auto fitColumns = [&dialog, view] {
      for (int column = 1; column < view->header()->count(); ++column) {
        view->resizeColumnToContents(column);
      }
      const int missing = view->header()->length() - view->viewport()->width();
      if (missing <= 0) return;
      const QRect screen = dialog.screen()->availableGeometry();
      const int width = std::min(dialog.width() + missing, screen.width());
      dialog.resize(width, dialog.height());
      // Grown to the right past the screen's edge: back within it.
      if (dialog.isVisible() && dialog.frameGeometry().right() > screen.right()) {
        dialog.move(std::max(screen.left(), screen.right() - dialog.frameGeometry().width()),
                    dialog.y());
      }
    };
    QObject::connect(model, &QFileSystemModel::directoryLoaded, &dialog, fitColumns,
                     Qt::QueuedConnection);
  }
  dialog.setDefaultSuffix(QString::fromStdU16String(defaultExt_));
  dialog.setDirectory(QString::fromStdU16String(initialDir_));
  if (!fileName_.empty()) dialog.selectFile(QString::fromStdU16String(fileName_));
  if (dialog.exec() != QDialog::Accepted) return false;
  const QString chosen = dialog.selectedFiles().value(0);
  if (chosen.isEmpty()) return false;
  fileName_ = QDir::toNativeSeparators(QFileInfo(chosen).absoluteFilePath()).toStdU16String();
  if ((options_ & kNoChangeDir) == 0) QDir::setCurrent(QFileInfo(chosen).absolutePath());
  return true;
}

}  // namespace toolkit::qt
