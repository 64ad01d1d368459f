/*
 * Keeps the receiver of help requests in a QPointer, which turns null when that object is
 * destroyed, so later requests are dropped.
 */
#include "manager/gui/help_request.h"

#include <QCoreApplication>
#include <QPointer>

namespace zub {

namespace {

QPointer<QObject>& target() {
  static QPointer<QObject> help_frame;
  return help_frame;
}

}  // namespace

QObject* help_target() { return target().data(); }
void set_help_target(QObject* object) { target() = object; }

void post_help_request(int context) {
  if (QObject* frame = help_target())
    QCoreApplication::postEvent(frame, new help_request_event(context));
}

}  // namespace zub
