// Answers the modal windows that a command opens, one step per window, in order. Each step
// names the window it expects (its object name: a dialog's class, "refusal", "saveQuestion",
// "deleteQuestion", "fileDialog") and acts on it like a user: fills fields, clicks buttons.
// A window that is not the expected one (for longer than the moment between two windows of
// one command), or a script that runs past its bound, fails the test and is closed, so a
// broken command never hangs the test.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <set>
#include <vector>

namespace zub::test {

class modal_script {
 public:
  using step = std::function<void(QWidget*)>;

  // Expects the next modal window to be named `name` and runs `action` on it.
  modal_script& then(const QString& name, step action);
  // Windows of this name are passed over unless a step expects them (the key gauge).
  modal_script& ignoring(const QString& name);

  // Runs `command` while the steps answer its windows; true when every step ran, no
  // unexpected window showed, and all was over within `seconds`.
  bool run(const std::function<void()>& command, double seconds = 60);

  // What went wrong, for the test's message.
  const QStringList& problems() const { return problems_; }
  // The texts of the message boxes answered, in order.
  const QStringList& messages() const { return messages_; }

 private:
  void poll();

  struct expected {
    QString name;
    step action;
  };
  std::vector<expected> steps_;
  std::size_t next_ = 0;
  std::set<QString> ignored_;
  QPointer<QWidget> last_;
  QPointer<QWidget> candidate_;   // the window seen at the last look
  QPointer<QWidget> unexpected_;  // a window no step wants, and since when
  qint64 unexpected_since_ = 0;
  QStringList problems_;
  QStringList messages_;
  QObject context_;  // ends the scheduled looks when the script goes
  bool running_ = false;
  bool timed_out_ = false;
  qint64 deadline_ = 0;
};

// Step actions.
// Types text into a line edit (or a password field) named `object` of the window.
void type_text(QWidget* window, const char* object, const QString& text);
// Clicks the button named `object` (queued, so that what it opens is answered by the script).
void click(QWidget* window, const char* object);
// Answers a message box with one of its standard buttons (Ok, Yes, No, Cancel).
void answer(QWidget* box, int standard_button);
// Chooses a file in the file dialog and accepts it.
void choose_file(QWidget* dialog, const QString& path);

}  // namespace zub::test
