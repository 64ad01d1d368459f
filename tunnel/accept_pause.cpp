#include "tunnel/accept_pause.h"

#include <sys/timerfd.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <string>

#include "iolib/eh.h"
#include "iolib/iochandle.h"
#include "iolib/selector.h"
#include "platform/winsock.h"

namespace zub {

// A one-shot timer descriptor under the selector: it asks to read only while it is armed,
// and when it rings it ends the pause and has the listener visited. It never asks to be
// removed; the pause deletes it, or the selector does when it goes first.
class accept_pause::alarm : public iochandle {
 public:
  alarm(const ehstub* creator, accept_pause& owner)
      : ehstub(creator),
        iochandle(creator, timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC)),
        owner_(&owner) {}
  ~alarm() override {
    if (owner_) owner_->alarm_gone();
  }

  bool usable() const { return fd >= 0; }
  void forget_owner() { owner_ = nullptr; }

  // Rings once, `after` from now; zero disarms.
  void set(std::chrono::seconds after) {
    itimerspec when{};
    when.it_value.tv_sec = after.count();
    armed_ = timerfd_settime(fd, 0, &when, nullptr) == 0 && after.count() > 0;
  }

  int select_mask(int& read, int&, int&) override {
    if (!armed_) return 0;
    read = 1;
    return 1;
  }

  int handle_events(int readable, int, int) override {
    if (!armed_ || !readable) return 1;
    std::uint64_t expirations = 0;
    if (::read(fd, &expirations, sizeof expirations) != sizeof expirations) return 1;
    armed_ = false;
    if (owner_) owner_->alarm_rang();
    return 1;
  }

 private:
  accept_pause* owner_;
  bool armed_ = false;
};

accept_pause::accept_pause(iochandle& listener) : listener_(listener) {
  alarm_ = new (std::nothrow) alarm(&listener, *this);
  if (alarm_ && !alarm_->usable()) {
    // Pauses then end at the listener's first visit after their time.
    alarm_->forget_owner();
    delete alarm_;
    alarm_ = nullptr;
  }
}

accept_pause::~accept_pause() {
  if (!alarm_) return;
  alarm_->forget_owner();
  delete alarm_;  // unlinks it from the selector, if it was registered
}

void accept_pause::attach() {
  selector* loop = listener_.relationship<iochandle, selector>::partner(0);
  if (!loop) return;
  attached_ = true;
  if (!alarm_) return;
  loop->link(alarm_);
  alarm_->set(std::chrono::seconds(0));
}

void accept_pause::accept_failed(const ehstub* reporter) {
  const wsa_error_state error = wsa_last_error();
  ++failures_since_report_;
  if (error.code != WSAEMFILE) {
    ehreport_wsa(reporter, "accept failed");
    ehreport(reporter, "error during accept\n");
    failures_since_report_ = 0;
    return;
  }
  std::string reason;
  if (!wsa_system_text(error, reason)) reason = wsa_error_name(error.code);
  start_reported("error during accept", reason);
}

void accept_pause::connection_unserved(int error) {
  ++unserved_since_report_;
  last_unserved_error_ = error;
  if (paused_) return;
  start_reported("unable to serve an accepted connection", std::strerror(error));
}

// The line goes out through a copy of the listener's stub that says nothing of the connection
// the listener was serving when the want was met: it is about the listener.
void accept_pause::start_reported(const char* what, const std::string& reason) {
  start();
  std::string counts;
  if (failures_since_report_ > 0)
    counts += "; failures since the last report: " + std::to_string(failures_since_report_);
  if (unserved_since_report_ > 0)
    counts += "; connections reset since the last report: " +
              std::to_string(unserved_since_report_);
  ehstub reporter(static_cast<const ehstub&>(listener_));
  reporter.set_context({});
  ehreport(reporter, "%s: %s%s; not accepting for %ld s\n", what, reason.c_str(), counts.c_str(),
           static_cast<long>(length.count()));
  failures_since_report_ = 0;
  unserved_since_report_ = 0;
}

void accept_pause::pause_over() {
  paused_ = false;
  if (unserved_since_report_ > 0)
    start_reported("unable to serve an accepted connection", std::strerror(last_unserved_error_));
}

void accept_pause::start() {
  paused_ = true;
  until_ = std::chrono::steady_clock::now() + length;
  if (!alarm_ || !attached_) return;
  alarm_->set(length);
  alarm_->touch();
}

bool accept_pause::active() {
  if (!attached_) attach();
  if (paused_ && std::chrono::steady_clock::now() >= until_) pause_over();
  return paused_;
}

void accept_pause::alarm_rang() {
  pause_over();
  listener_.touch();
}

}  // namespace zub
