// One running session of the console forwarder: the log sink, the opened configuration, the
// session context, the listener and the selector, with the selector's tick derived from the
// session's timeouts. The front end builds it, runs it, destroys it, and builds it again
// should its loop ever return.
#pragma once

#include <openssl/bio.h>

#include <memory>

#include "iolib/eh.h"
#include "secconf/secconf_text.h"

namespace zub {

class connection_data;
class mainaccept;
class selector;

class zubngapp : public validator, public virtual ehstub {
 public:
  // The event source the console forwarder logs under in daemon mode.
  static constexpr const char* event_source = "zubng";

  zubngapp(const char* config_path, const char* password, const char* session_name,
           int server_mode, int daemon);
  virtual ~zubngapp();
  zubngapp(const zubngapp&) = delete;
  zubngapp& operator=(const zubngapp&) = delete;

  // Runs the selector's loop; returns when the loop ends.
  void run();
  // Sets the selector's stop flag.
  void stop();

 private:
  bool build(const char* config_path, const char* password, const char* session_name,
             int server_mode, int daemon);
  bool open_sink(int daemon);
  bool open_configuration(const char* config_path, const char* password);

  ehbio handler_;
  BIO* sink_ = nullptr;
  std::unique_ptr<selector> selector_;
  std::unique_ptr<connection_data> session_;
  secconf_config* config_ = nullptr;
};

// The selector's tick for a session: the handshake deadline (the accept timeout, or a minute
// without one), or the inactivity timeout when that is positive and shorter.
int selector_tick(int accept_timeout, int timeout);

}  // namespace zub
