// A listener that cannot accept because the process (or the system) is out of descriptors
// stays readable: the connection it could not take still waits in its queue. Asking to read
// again at once would spin the loop and write a failure line on every pass. Instead the
// listener pauses: it stops asking to read for a second, then tries again.
//
// The same holds when a connection was accepted but the socket that is to carry it on (to
// the real server, or to the server agent) cannot be had for want of descriptors: that
// connection is reset, so that its client learns it was not served, and accepting pauses, so
// that the clients still waiting in the queue stay there until descriptors are free again
// instead of each being taken and reset. Such failures while a pause runs are counted; when
// the pause ends after some, the next one starts at once. Each pause writes one line, with
// the failures since the line before.
//
// The pause ends on an alarm of its own, so the listener is back as soon as the second is
// over, whatever else the loop is doing. The alarm is a timer descriptor made with the
// listener and registered with the listener's selector at the listener's first visit: both
// while descriptors are still to be had, for nothing new may be asked of the system once
// they have run out. Without the alarm the pause ends at the listener's first visit after
// the second, at the latest on the tick.
#pragma once

#include <chrono>
#include <string>

namespace zub {

class ehstub;
class iochandle;

class accept_pause {
 public:
  // The length of one pause.
  static constexpr std::chrono::seconds length{1};

  // `listener` is the handle that pauses; it outlives this object.
  explicit accept_pause(iochandle& listener);
  ~accept_pause();
  accept_pause(const accept_pause&) = delete;
  accept_pause& operator=(const accept_pause&) = delete;

  // After a failed accept (the error is WSAGetLastError's): out of descriptors starts a pause
  // and reports it once, with the failures since the last report; any other failure is
  // reported at once. `reporter` is the listener's.
  void accept_failed(const ehstub* reporter);
  // An accepted connection could not be served for want of a resource (`error`, the system's
  // error number) and has been reset: starts a pause, or counts it in the one under way.
  void connection_unserved(int error);
  // Starts a pause: from now on `active` holds for `length`.
  void start();
  // True while the listener must not ask to read; false once the pause is over. Asked at
  // every visit of the listener (the first one registers the alarm).
  bool active();

 private:
  class alarm;
  friend class alarm;

  // Registers the alarm with the listener's selector once the listener has one.
  void attach();
  // The alarm went off, or went away with its selector.
  void alarm_rang();
  void alarm_gone() { alarm_ = nullptr; }
  // The pause is over: accepting goes on, unless connections went unserved meanwhile.
  void pause_over();
  // Starts a pause with its one line: `what` failed for `reason`.
  void start_reported(const char* what, const std::string& reason);

  iochandle& listener_;
  alarm* alarm_ = nullptr;  // registered with the listener's selector by attach
  bool attached_ = false;
  bool paused_ = false;
  std::chrono::steady_clock::time_point until_{};
  long failures_since_report_ = 0;
  long unserved_since_report_ = 0;
  int last_unserved_error_ = 0;
};

}  // namespace zub
