#include "tests/manager/gui/modal_script.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDateTime>
#include <QDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

namespace zub::test {

namespace {

constexpr int poll_interval_ms = 10;
// Between two message boxes of one command the dialog below them is active for a moment.
constexpr qint64 unexpected_grace_ms = 500;

QString name_of(QWidget* window) {
  return window->objectName().isEmpty() ? window->metaObject()->className() : window->objectName();
}

}  // namespace

modal_script& modal_script::then(const QString& name, step action) {
  steps_.push_back({name, std::move(action)});
  return *this;
}

modal_script& modal_script::ignoring(const QString& name) {
  ignored_.insert(name);
  return *this;
}

void modal_script::poll() {
  if (!running_) return;
  // The next look is scheduled first: a step that opens a nested window blocks in that
  // window's own loop, where the next look answers it.
  QTimer::singleShot(poll_interval_ms, &context_, [this] { poll(); });
  QWidget* window = QApplication::activeModalWidget();
  if (QDateTime::currentMSecsSinceEpoch() > deadline_) {
    if (!timed_out_) problems_ << "the script ran past its bound";
    timed_out_ = true;
    if (window) {
      if (auto* dialog = qobject_cast<QDialog*>(window)) dialog->reject(); else window->close();
    }
    return;
  }
  if (window == nullptr || !window->isVisible() || window == last_.data()) return;
  // A window is answered once it was active at two looks in a row: the moment between a
  // closed window and the code that runs after it is not a window to answer.
  if (candidate_.data() != window) {
    candidate_ = window;
    return;
  }
  const QString name = name_of(window);
  if (next_ < steps_.size() && steps_[next_].name == name) {
    last_ = window;
    if (auto* box = qobject_cast<QMessageBox*>(window)) messages_ << box->text();
    steps_[next_++].action(window);
    return;
  }
  if (ignored_.count(name)) return;
  const qint64 now = QDateTime::currentMSecsSinceEpoch();
  if (unexpected_.data() != window) {
    unexpected_ = window;
    unexpected_since_ = now;
  }
  if (now - unexpected_since_ < unexpected_grace_ms) return;
  last_ = window;
  problems_ << QStringLiteral("unexpected window %1 (%2) where step %3 expected %4")
                   .arg(name, window->windowTitle())
                   .arg(next_)
                   .arg(next_ < steps_.size() ? steps_[next_].name : QStringLiteral("nothing"));
  if (auto* box = qobject_cast<QMessageBox*>(window)) problems_ << "  it says: " + box->text();
  if (auto* dialog = qobject_cast<QDialog*>(window)) dialog->reject(); else window->close();
}

bool modal_script::run(const std::function<void()>& command, double seconds) {
  running_ = true;
  deadline_ = QDateTime::currentMSecsSinceEpoch() + static_cast<qint64>(seconds * 1000);
  QTimer::singleShot(0, &context_, [this] { poll(); });
  command();
  running_ = false;
  if (next_ < steps_.size())
    problems_ << QStringLiteral("step %1 (%2) never came").arg(next_).arg(steps_[next_].name);
  return problems_.isEmpty();
}

void type_text(QWidget* window, const char* object, const QString& text) {
  auto* edit = window->findChild<QLineEdit*>(object);
  if (edit == nullptr) {
    qWarning("no field %s in %s", object, qPrintable(window->objectName()));
    return;
  }
  edit->setFocus();
  edit->selectAll();
  QTest::keyClick(edit, Qt::Key_Backspace);
  QTest::keyClicks(edit, text);
}

void click(QWidget* window, const char* object) {
  auto* button = window->findChild<QAbstractButton*>(object);
  if (button == nullptr) {
    qWarning("no button %s in %s", object, qPrintable(window->objectName()));
    return;
  }
  QTimer::singleShot(0, button, &QAbstractButton::click);
}

void answer(QWidget* box, int standard_button) {
  auto* message_box = qobject_cast<QMessageBox*>(box);
  QAbstractButton* button =
      message_box ? message_box->button(static_cast<QMessageBox::StandardButton>(standard_button))
                  : nullptr;
  if (button == nullptr) {
    qWarning("no such button in %s", qPrintable(box->objectName()));
    return;
  }
  QTimer::singleShot(0, button, &QAbstractButton::click);
}

void choose_file(QWidget* dialog, const QString& path) {
  auto* files = qobject_cast<QFileDialog*>(dialog);
  // As a user does it: the folder, then the name typed into the dialog's name field.
  const QFileInfo info(path);
  files->setDirectory(info.absolutePath());
  if (auto* name = files->findChild<QLineEdit*>("fileNameEdit"))
    name->setText(info.fileName());
  else
    files->selectFile(path);
  QMetaObject::invokeMethod(files, "accept", Qt::QueuedConnection);
}

}  // namespace zub::test
