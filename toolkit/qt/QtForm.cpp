#include "toolkit/qt/QtForm.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDir>
#include <QDropEvent>
#include <QEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QToolButton>
#include <QUrl>
#include <algorithm>
#include <cmath>
#include <optional>
#include <stdexcept>

#include "toolkit/FormLayout.h"
#include "toolkit/ToolkitTexts.h"
#include "toolkit/qt/QtApplication.h"
#include "toolkit/qt/QtControls.h"
#include "toolkit/qt/QtResources.h"

namespace toolkit::qt {
namespace {

// Faces tried in order when the described one is missing: the classic small sans serif of
// the desktop it was drawn for is not on Linux, and Liberation Sans is the closest in width
// at the same pixel height.
QFont FormFont(const FormDescription& description, double scale) {
  QFont font;
  font.setFamilies({QString::fromStdString(description.fontName),
                    QStringLiteral("Microsoft Sans Serif"), QStringLiteral("Liberation Sans"),
                    QStringLiteral("Arimo"), QStringLiteral("DejaVu Sans")});
  font.setPixelSize(static_cast<int>(std::lround(description.fontPixelHeight * scale)));
  return font;
}

// A strip of square glyphs, the first for the normal look, the second for the disabled one,
// rendered at 1x and 2x ("picker-1x.png", "picker-2x.png"): each screen scale gets its own.
QIcon GlyphIcon(const std::string& picture, int glyphCount) {
  QIcon icon;
  if (glyphCount < 1) return icon;
  for (const char* scale : {"-1x.png", "-2x.png"}) {
    const QPixmap strip(ResourcePath(picture + scale));
    if (strip.isNull()) continue;
    const int side = strip.width() / glyphCount;
    icon.addPixmap(strip.copy(0, 0, side, strip.height()), QIcon::Normal);
    if (glyphCount > 1) {
      icon.addPixmap(strip.copy(side, 0, side, strip.height()), QIcon::Disabled);
    }
  }
  return icon;
}

// Turns a close of the form during a piece of work into a cancel: the form closes once the
// work has ended and cleaned up, so nothing is left half-written.
class CloseGuard final : public QObject {
 public:
  CloseGuard(QWidget& window, QtWorkRunner& runner) : runner_(runner) {
    window.installEventFilter(this);
  }
  bool eventFilter(QObject* /*target*/, QEvent* event) override {
    if (event->type() != QEvent::Close || !runner_.Running()) return false;
    runner_.CloseRequested();
    event->ignore();
    return true;
  }

 private:
  QtWorkRunner& runner_;
};

// Takes files dropped on the form or any of its controls and hands their full names to the
// form's drop handler. Drags that carry no local file pass on untouched, so text can still be
// dragged into an edit box as before.
class FileDropFilter final : public QObject {
 public:
  FileDropFilter(QWidget& window, std::function<void(const std::vector<Text>&)> onDrop)
      : onDrop_(std::move(onDrop)) {
    window.setAcceptDrops(true);
    window.installEventFilter(this);
    for (auto* child : window.findChildren<QWidget*>()) child->installEventFilter(this);
  }
  bool eventFilter(QObject* /*target*/, QEvent* event) override {
    switch (event->type()) {
      case QEvent::DragEnter:
      case QEvent::DragMove: {
        auto* drag = static_cast<QDropEvent*>(event);
        if (LocalFiles(drag->mimeData()).empty()) return false;
        drag->acceptProposedAction();
        return true;
      }
      case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        const std::vector<Text> files = LocalFiles(drop->mimeData());
        if (files.empty()) return false;
        drop->acceptProposedAction();
        onDrop_(files);
        return true;
      }
      default:
        return false;
    }
  }

 private:
  // The dropped items that are local files: each name's own bytes, from the URL's
  // percent-encoding, since QUrl::toLocalFile() would put a replacement character for each
  // byte of a name that is not UTF-8, naming no file.
  static std::vector<Text> LocalFiles(const QMimeData* data) {
    std::vector<Text> files;
    if (data == nullptr || !data->hasUrls()) return files;
    for (const QUrl& url : data->urls()) {
      if (!url.isLocalFile()) continue;
      const QByteArray name =
          QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
      files.push_back(
          FromUtf8(std::string_view(name.constData(), static_cast<std::size_t>(name.size()))));
    }
    return files;
  }

  std::function<void(const std::vector<Text>&)> onDrop_;
};

// Enter on a focused push button clicks it, as Space does and as a button with the focus
// answers on Windows. Qt's own way, the auto-default button, would also make the button the
// form's default while it has the focus; this form has no default button.
class EnterClicksButton final : public QObject {
 public:
  explicit EnterClicksButton(QAbstractButton& button) : QObject(&button) {
    button.installEventFilter(this);
  }
  bool eventFilter(QObject* target, QEvent* event) override {
    if (event->type() != QEvent::KeyPress) return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) return false;
    if ((key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) return false;
    // A held key would start the command again as soon as its message box is answered.
    if (!key->isAutoRepeat()) static_cast<QAbstractButton*>(target)->click();
    return true;
  }
};

// Alt with a letter types nothing into a text field, as in every text field on Windows and
// in GTK: Alt is for the window's keys, and a held Alt that missed its key should not leave a
// stray letter in a file name. Alt with a key that types nothing (Alt+Down) passes on, and
// AltGr, which types the third character of a key, is no Alt here.
class AltTypesNothing final : public QObject {
 public:
  explicit AltTypesNothing(QWidget& field) : QObject(&field) { field.installEventFilter(this); }
  bool eventFilter(QObject* /*target*/, QEvent* event) override {
    if (event->type() != QEvent::KeyPress) return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    const Qt::KeyboardModifiers modifiers = key->modifiers();
    return (modifiers & Qt::AltModifier) != 0 && (modifiers & Qt::ControlModifier) == 0 &&
           !key->text().isEmpty() && key->text().front().isPrint();
  }
};

}  // namespace

QtForm::QtForm(QtApplication& application, const FormDescription& description)
    : application_(application), window_(std::make_unique<QWidget>()), handlers_(description) {
  // Sizes in the description are at 96 pixels per inch; follow the screen's setting.
  const QScreen* screen = QGuiApplication::primaryScreen();
  const double scale = screen != nullptr ? screen->logicalDotsPerInch() / 96.0 : 1.0;

  QWidget& window = *window_;
  window.setObjectName(QString::fromStdString(description.name));
  window.setWindowTitle(QString::fromStdU16String(description.caption));
  window.setFont(FormFont(description, scale));
  window.setBackgroundRole(QPalette::Button);
  window.setAutoFillBackground(true);
  if (!description.icon.empty()) window.setWindowIcon(SizedIcon(description.icon));
  window.setFixedSize(Scaled(description.clientWidth, scale),
                      Scaled(description.clientHeight, scale));
  if (description.fixedSingleBorder) {
    window.setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint);
  }
  centerOnScreen_ = description.centerOnScreen;

  for (const auto& control : description.controls) Build(control, scale);

  // Links that need every control in place: labels' focus controls, the keys of an edit box
  // that click its browse button, and the tab order.
  for (const auto& control : description.controls) {
    if (control.kind == ControlKind::kLabel && !control.focusControl.empty()) {
      auto* label = window.findChild<QLabel*>(QString::fromStdString(control.name));
      label->setBuddy(window.findChild<QWidget*>(QString::fromStdString(control.focusControl)));
    }
    if (control.kind == ControlKind::kEdit && !control.browseButton.empty()) {
      auto* edit = window.findChild<QWidget*>(QString::fromStdString(control.name));
      auto* button =
          window.findChild<QAbstractButton*>(QString::fromStdString(control.browseButton));
      // Only while the box has the focus: F4 in the level box still opens its own list.
      for (const QKeySequence& keys :
           {QKeySequence(Qt::ALT | Qt::Key_Down), QKeySequence(Qt::Key_F4)}) {
        new QShortcut(keys, edit, button, &QAbstractButton::click, Qt::WidgetShortcut);
      }
    }
  }
  const std::vector<const ControlDescription*> tabbing = InTabOrder(description);
  for (std::size_t i = 1; i < tabbing.size(); ++i) {
    QWidget::setTabOrder(window.findChild<QWidget*>(QString::fromStdString(tabbing[i - 1]->name)),
                         window.findChild<QWidget*>(QString::fromStdString(tabbing[i]->name)));
  }
  if (auto* active =
          window.findChild<QWidget*>(QString::fromStdString(description.activeControl))) {
    active->setFocus();
  }
  if (!description.dropTarget.empty()) {
    dropFilter_ = std::make_unique<FileDropFilter>(window, [this](const std::vector<Text>& names) {
      if (dropHandler_) application_.Dispatch([&] { dropHandler_(names); });
    });
  }
  runner_ = std::make_unique<QtWorkRunner>(&window, application.Title());
  closeGuard_ = std::make_unique<CloseGuard>(window, *runner_);
}

QtForm::~QtForm() = default;

void QtForm::Build(const ControlDescription& control, double scale) {
  QWidget* window = window_.get();
  const QString text = QString::fromStdU16String(control.text);
  QWidget* widget = nullptr;
  QAbstractButton* clickable = nullptr;
  switch (control.kind) {
    case ControlKind::kLabel:
      widget = new QLabel(text, window);
      break;
    case ControlKind::kEdit:
      widget = new QLineEdit(text, window);
      new AltTypesNothing(*widget);
      break;
    case ControlKind::kFlatToolButton: {
      auto* button = new QToolButton(window);
      button->setAutoRaise(true);
      button->setFocusPolicy(Qt::NoFocus);
      button->setIcon(GlyphIcon(control.picture, control.glyphCount));
      button->setIconSize(QSize(Scaled(16, scale), Scaled(16, scale)));
      button->setToolTip(QString::fromStdU16String(control.hint));
      // A picture has no text to read out: a screen reader says what the tooltip says.
      button->setAccessibleName(QString::fromStdU16String(control.hint));
      widget = clickable = button;
      break;
    }
    case ControlKind::kComboBox: {
      auto* combo = new QComboBox(window);
      combo->setEditable(true);
      // Enter in the text must not add what was typed to the list.
      combo->setInsertPolicy(QComboBox::NoInsert);
      // The text is kept exactly as typed: Qt's completer would complete "m" to "Max" and,
      // matching without regard to case, turn "max" into "Max" when the focus leaves.
      combo->setCompleter(nullptr);
      for (const auto& item : control.items) combo->addItem(QString::fromStdU16String(item));
      combo->setCurrentIndex(-1);
      combo->setEditText(text);
      // The combo box has the focus and hands its keys to its text field past any filter there.
      new AltTypesNothing(*combo);
      widget = combo;
      break;
    }
    case ControlKind::kPushButton: {
      auto* button = new QPushButton(text, window);
      // Neither Enter nor Esc may trigger a command from elsewhere; Enter on the button itself
      // clicks it.
      button->setAutoDefault(false);
      button->setDefault(false);
      new EnterClicksButton(*button);
      widget = clickable = button;
      break;
    }
    case ControlKind::kFileOpenDialog:
      dialogs_[control.name] = std::make_unique<QtFileOpenDialog>(window, control);
      return;
  }
  widget->setObjectName(QString::fromStdString(control.name));
  int width = Scaled(control.width, scale);
  // Labels size themselves to their text, so a wider substitute font never cuts a caption.
  if (control.kind == ControlKind::kLabel) width = std::max(width, widget->sizeHint().width());
  widget->setGeometry(Scaled(control.left, scale), Scaled(control.top, scale), width,
                      Scaled(control.height, scale));
  if (control.tabOrder < 0 && control.kind != ControlKind::kLabel) {
    widget->setFocusPolicy(Qt::NoFocus);
  }
  if (clickable != nullptr && !control.onClick.empty()) {
    QObject::connect(clickable, &QAbstractButton::clicked, window,
                     [this, handler = control.onClick] { handlers_.Fire(application_, handler); });
  }
  controls_[control.name] = std::make_unique<QtControl>(widget);
}

Control& QtForm::FindControl(const std::string& name) {
  return *controls_.at(name);
}

FileOpenDialog& QtForm::FindFileOpenDialog(const std::string& name) {
  return *dialogs_.at(name);
}

void QtForm::Bind(const std::string& handler, std::function<void()> call) {
  handlers_.Bind(handler, std::move(call));
}

void QtForm::BindFileDrop(std::function<void(const std::vector<Text>& names)> call) {
  dropHandler_ = std::move(call);
}

void QtForm::RunWithProgress(const Text& caption, const std::function<void(WorkProgress&)>& work) {
  runner_->Run(caption, work);
}

void QtForm::Show() {
  handlers_.RequireAllBound();
  const bool first = !shown_;
  shown_ = true;
  window_->show();
  // Centred by its frame, which is known only once the window is shown.
  if (first && centerOnScreen_) {
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
      const QRect frame = window_->frameGeometry();
      window_->move(window_->pos() + screen->availableGeometry().center() - frame.center());
    }
  }
  window_->activateWindow();
}

}  // namespace toolkit::qt
