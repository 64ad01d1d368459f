// The help frame's private message as a Qt event: a request to show the help topic of a
// context number, or of the current help context when the number is 0.
#pragma once

#include <QEvent>
#include <QObject>

namespace zub {

class help_request_event : public QEvent {
 public:
  // The frame's message number, kept as the event's type.
  static constexpr QEvent::Type type = static_cast<QEvent::Type>(0x6728);
  explicit help_request_event(int context) : QEvent(type), context_(context) {}
  int context() const { return context_; }

 private:
  int context_;
};

// The window that answers help requests (the main frame), or null before it exists.
QObject* help_target();
void set_help_target(QObject* target);

// Posts a help request to the help target (nothing when there is none).
void post_help_request(int context = 0);

}  // namespace zub
