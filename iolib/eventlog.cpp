/*
 * Provides an OpenSSL BIO type that sends each write to the event log as one event. BIO_s_syslog
 * builds the method table; creating a BIO from it allocates a sink_state, kept as the BIO's data,
 * and registers a default source. syslog_write needs that source and takes the event type from the
 * text's leading tag. Freeing the BIO gives up the source and then the state.
 */
#include "iolib/eventlog.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "platform/eventlog.h"

namespace zub {

namespace {

struct sink_state {
  event_source* source = nullptr;
  bool failure_reported = false;
};

sink_state* state_of(BIO* bio) {
  return bio != nullptr ? static_cast<sink_state*>(BIO_get_data(bio)) : nullptr;
}

struct tag_rule {
  // Four characters and the terminator; syslog_write relies on the length of four.
  const char tag[5];
  int type;
};

constexpr tag_rule tag_rules[] = {
    {"ERR ", EVENTLOG_ERROR_TYPE},
    {"WAR ", EVENTLOG_WARNING_TYPE},
    {"INF ", EVENTLOG_INFORMATION_TYPE},
};

int syslog_write(BIO* bio, const char* bytes, int n) {
  sink_state* state = state_of(bio);
  if (state == nullptr || bytes == nullptr || n < 0) return 0;
  if (state->source == nullptr) return 0;  // nothing is written without a source

  // The text ends at the first zero byte, if there is one within n.
  const std::string copy(bytes, strnlen(bytes, static_cast<std::size_t>(n)));
  // Text without a known tag is logged whole as an error. "WAR disk low" becomes a warning that
  // reads "disk low".
  int type = EVENTLOG_ERROR_TYPE;
  const char* text = copy.c_str();
  for (const auto& rule : tag_rules) {
    if (copy.compare(0, 4, rule.tag) == 0) {
      type = rule.type;
      text += 4;
      break;
    }
  }
  ReportEventA(state->source, type, 0, SYSLOG_EVENT_ID, text);
  // The full count is returned even when the tag or the bytes after a zero were left out, so the
  // caller does not see a short write.
  return n;
}

int syslog_puts(BIO* bio, const char* text) {
  if (text == nullptr) return 0;
  return syslog_write(bio, text, static_cast<int>(std::strlen(text)));
}

long syslog_ctrl(BIO* bio, int command, long, void* pointer) {
  if (command == SYSLOG_CTRL_SET_SOURCE) {
    // The control call changes the source of a live BIO; the pointer argument is the new name.
    syslog_deregister(bio);
    syslog_register(bio, static_cast<const char*>(pointer));
  }
  return 0;
}

int syslog_new(BIO* bio) {
  BIO_set_data(bio, new sink_state);
  BIO_set_init(bio, 1);
  // A failed registration does not fail the creation: the BIO exists, and a source can still be
  // set later.
  syslog_register(bio, "application");
  return 1;
}

int syslog_free(BIO* bio) {
  if (bio == nullptr) return 0;
  // The source is reached through the state, so it has to go before the state is deleted.
  syslog_deregister(bio);
  delete state_of(bio);
  BIO_set_data(bio, nullptr);
  return 1;
}

struct method_deleter {
  void operator()(BIO_METHOD* method) const { BIO_meth_free(method); }
};

}  // namespace

int syslog_register(BIO* bio, const char* source) {
  sink_state* state = state_of(bio);
  if (state == nullptr) return 0;
  // Gives up the source held so far, so that its handle is not lost when the new one is stored.
  syslog_deregister(bio);
  state->source = source != nullptr ? RegisterEventSourceA(nullptr, source) : nullptr;
  if (state->source != nullptr) return 1;
  // A sink that silently drops everything hides every later report: say so, once.
  if (!state->failure_reported) {
    state->failure_reported = true;
    // errno is saved before the output call, which may change it.
    const int err = errno;
    std::fprintf(stderr, "unable to register event source \"%s\": %s\n",
                 source != nullptr ? source : "(none)", std::strerror(err));
  }
  return 0;
}

int syslog_deregister(BIO* bio) {
  sink_state* state = state_of(bio);
  if (state != nullptr && state->source != nullptr) {
    DeregisterEventSource(state->source);
    state->source = nullptr;
  }
  return 1;
}

const BIO_METHOD* BIO_s_syslog() {
  static std::unique_ptr<BIO_METHOD, method_deleter> method;
  static std::once_flag once;
  // Runs once even with several threads. If the table cannot be allocated, that run still counts,
  // and later calls return null too.
  std::call_once(once, [] {
    BIO_METHOD* m = BIO_meth_new(BIO_TYPE_SYSLOG, "syslog");
    if (m == nullptr) return;
    BIO_meth_set_write(m, syslog_write);
    BIO_meth_set_puts(m, syslog_puts);
    BIO_meth_set_ctrl(m, syslog_ctrl);
    BIO_meth_set_create(m, syslog_new);
    BIO_meth_set_destroy(m, syslog_free);
    method.reset(m);
  });
  return method.get();
}

}  // namespace zub
