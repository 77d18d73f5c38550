#include "toolkit/qt/QtApplication.h"

#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QTextDocument>
#include <QTextOption>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "toolkit/ToolkitTexts.h"
#include "toolkit/qt/QtForm.h"
#include "toolkit/qt/QtResources.h"
#include "toolkit/qt/QtWorkRunner.h"

namespace toolkit {

std::unique_ptr<Application> CreateApplication(const char* programPath) {
  // Without a display Qt's xcb plugin aborts the process; say why in one line instead.
  const auto unset = [](const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr || *value == '\0';
  };
  if (unset("QT_QPA_PLATFORM") && unset("DISPLAY") && unset("WAYLAND_DISPLAY")) {
    throw ENoDisplay("zlibcompress: no display to show its window on (DISPLAY is not set)");
  }
  return std::make_unique<qt::QtApplication>(programPath);
}

namespace qt {

namespace {

// What Qt says while it connects to the display, held back until it has: a display that is
// set but cannot be reached (gone, or not ours) makes Qt print its reasons over several lines
// and then abort. The program ends instead with one line and status 1, as when no display is
// set at all; a start that succeeds passes on what was held back.
class StartupMessages {
 public:
  StartupMessages() { previous_ = qInstallMessageHandler(&StartupMessages::Hold); }
  ~StartupMessages() {
    qInstallMessageHandler(previous_);
    for (const auto& [type, text] : held_) {
      if (previous_ != nullptr) previous_(type, QMessageLogContext(), text);
    }
    held_.clear();
  }
  StartupMessages(const StartupMessages&) = delete;
  StartupMessages& operator=(const StartupMessages&) = delete;

 private:
  static void Hold(QtMsgType type, const QMessageLogContext& /*context*/, const QString& text) {
    if (type != QtFatalMsg) {
      held_.emplace_back(type, text);
      return;
    }
    const char* display = std::getenv("DISPLAY");
    std::fprintf(stderr, "zlibcompress: cannot open the display %s to show its window on\n",
                 display != nullptr && *display != '\0' ? display : "(none)");
    std::fflush(stderr);
    std::_Exit(1);
  }

  static inline QtMessageHandler previous_ = nullptr;
  static inline std::vector<std::pair<QtMsgType, QString>> held_;
};

}  // namespace

QtApplication::QtApplication(const char* programPath)
    : argv_{const_cast<char*>(programPath), nullptr} {
  {
    StartupMessages startup;
    application_ = std::make_unique<QApplication>(argc_, argv_);
  }
  QApplication::setWindowIcon(SizedIcon("zlibcompress"));
}

QtApplication::~QtApplication() = default;

std::unique_ptr<Form> QtApplication::CreateForm(const FormDescription& description) {
  return std::make_unique<QtForm>(*this, description);
}

void QtApplication::SetCursor(Cursor cursor) {
  // One application-wide setting, not a stack: setting the wait cursor twice and the
  // default once leaves the default.
  if (cursor == Cursor::kWait) {
    if (QApplication::overrideCursor() != nullptr) {
      QApplication::changeOverrideCursor(Qt::WaitCursor);
    } else {
      QApplication::setOverrideCursor(Qt::WaitCursor);
    }
    return;
  }
  while (QApplication::overrideCursor() != nullptr) QApplication::restoreOverrideCursor();
}

namespace {

// Makes a message box show its whole text. Qt's box grows with its text up to a limit set by
// the screen; past it, Qt asks the label to wrap a name too long for a line anywhere, but the
// label puts its own word wrap back whenever it lays the text out again, so a long path
// without blanks ran off the right edge. Before each paint of the label, its text is wrapped
// at blanks where it can and inside a long name where it must, and the label asks for the
// height that takes.
class WholeText final : public QObject {
 public:
  explicit WholeText(QLabel& label) : QObject(&label), label_(label) {
    label.installEventFilter(this);
  }

  bool eventFilter(QObject* /*target*/, QEvent* event) override {
    if (event->type() != QEvent::Paint) return false;
    // Lays out whatever the label has pending now, with its own wrap, so that its paint keeps
    // the wrap set here.
    label_.heightForWidth(label_.width());
    auto* document = label_.findChild<QTextDocument*>();
    if (document == nullptr) return false;
    QTextOption option = document->defaultTextOption();
    if (option.wrapMode() != QTextOption::WrapAtWordBoundaryOrAnywhere) {
      option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
      document->setDefaultTextOption(option);
    }
    // The label asks for the height its text now takes; Qt sizes the box again with it.
    label_.setMinimumHeight(label_.heightForWidth(label_.width()));
    return false;
  }

 private:
  QLabel& label_;
};

// Without a parent a dialog is centred on the screen and blocks the whole application.
void ShowBox(QMessageBox::Icon icon, const QString& title, const QString& text) {
  QMessageBox box(icon, title, text, QMessageBox::Ok);
  if (auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
    new WholeText(*label);
  }
  box.button(QMessageBox::Ok)->setText(QStringLiteral("OK"));
  box.exec();
}

}  // namespace

void QtApplication::ShowMessage(const Text& text) {
  ShowBox(QMessageBox::NoIcon, QString::fromStdU16String(Title()), QString::fromStdU16String(text));
}

void QtApplication::ShowError(const Text& message) {
  ShowBox(QMessageBox::Critical, QString::fromStdU16String(Title()),
          QString::fromStdU16String(message));
}

void QtApplication::RunWithProgress(const Text& caption,
                                    const std::function<void(WorkProgress&)>& work) {
  QtWorkRunner runner(nullptr, Title());
  runner.Run(caption, work);
}

int QtApplication::Run(Form& mainForm) {
  mainForm.Show();
  QApplication::exec();
  return 0;
}

Text QtApplication::ExeName() const {
  return QCoreApplication::applicationFilePath().toStdU16String();
}

Text QtApplication::Title() const {
  return ApplicationTitle(ExeName());
}

}  // namespace qt
}  // namespace toolkit
