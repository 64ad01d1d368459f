#include "server/zubngapp.h"

#include <unistd.h>

#include <cstdio>
#include <new>

#include "iolib/eventlog.h"
#include "iolib/selector.h"
#include "secconf/secconf_io.h"
#include "secconf/secconf_schema.h"
#include "tunnel/connection_data.h"
#include "tunnel/mainaccept.h"

namespace zub {

namespace {

constexpr const char* file_cipher = "des3";
constexpr const char* file_digest = "md5";

}  // namespace

int selector_tick(int accept_timeout, int timeout) {
  // Handshakes that run out of time are closed on the tick, so there always is one.
  int tick = handshake_deadline(accept_timeout);
  // The inactivity timeout is tested once per pass, so it bounds the wait on its own too.
  if (timeout > 0 && timeout < tick) tick = timeout;
  return tick;
}

zubngapp::zubngapp(const char* config_path, const char* password, const char* session_name,
                   int server_mode, int daemon) {
  if (!build(config_path, password, session_name, server_mode, daemon)) invalidate();
}

zubngapp::~zubngapp() {
  // The selector deletes the listener first (it was registered first) and then every end,
  // which writes its DISCONNECT line through the still living session context.
  selector_.reset();
  session_.reset();
  secconf_text_free(config_);
  config_ = nullptr;
  handler_.set_bio(nullptr);
  if (sink_) BIO_free(sink_);
}

bool zubngapp::open_sink(int daemon) {
  if (daemon) {
    sink_ = BIO_new(BIO_s_syslog());
    if (sink_) BIO_ctrl(sink_, SYSLOG_CTRL_SET_SOURCE, 0, const_cast<char*>(event_source));
  } else {
    sink_ = BIO_new_fp(stderr, BIO_NOCLOSE);
  }
  if (!sink_) return false;
  handler_.set_bio(sink_);
  set_handler(handler_);
  return true;
}

bool zubngapp::open_configuration(const char* config_path, const char* password) {
  // The store reads a missing file as an empty configuration; a forwarder needs a real one.
  if (access(config_path, R_OK) != 0) {
    ehreport(this, "unable to open configuration file %s\n", config_path);
    return false;
  }
  config_ = secconf_io(nullptr, 0, config_path, password, file_cipher, file_digest, sink_);
  if (!config_) {
    ehreport(this, "unable to open configuration file %s\n", config_path);
    return false;
  }
  secconf_seed_random(config_);
  return true;
}

bool zubngapp::build(const char* config_path, const char* password, const char* session_name,
                     int server_mode, int daemon) {
  if (!open_sink(daemon)) return false;
  if (!open_configuration(config_path, password)) return false;
  // Said in the file's terms: the session check would only find a required value missing.
  if (!session_record_ptr(secconf_get_session(config_, session_name))) {
    ehreport(this, "session %s does not exist in %s\n", session_name, config_path);
    return false;
  }

  session_.reset(new (std::nothrow) connection_data(this, config_, session_name, password,
                                                    file_cipher, server_mode));
  if (!session_ || !session_->is_valid()) {
    ehreport(this, "unable to create connection_data structure\n");
    return false;
  }

  std::unique_ptr<mainaccept> listener(new (std::nothrow) mainaccept(this, session_.get()));
  if (!listener || !listener->is_valid()) {
    ehreport(this, "unable to create main acceptor\n");
    return false;
  }

  selector_.reset(new (std::nothrow) selector(this));
  if (!selector_) {
    ehreport(this, "unable to create selector\n");
    return false;
  }
  const session_record* settings = session_->record();
  selector_->set_timeout(selector_tick(settings->accept_timeout, settings->timeout));

  // From here on the selector owns the listener.
  selector_->link(listener.release());
  return true;
}

void zubngapp::run() {
  if (is_valid() && selector_) selector_->run();
}

void zubngapp::stop() {
  if (is_valid() && selector_) selector_->stop();
}

}  // namespace zub
