// The client-mode half of the tunnel core, run inside the test process on its own thread:
// a session context in client mode, its listener on 127.0.0.1 port 0 and a selector.
#pragma once

#include <fcntl.h>

#include <memory>
#include <string>
#include <thread>

#include "iolib/eh.h"
#include "iolib/selector.h"
#include "tests/tunnel/tunnel_support.h"
#include "tunnel/connection_data.h"
#include "tunnel/mainaccept.h"

namespace zub::test {

// A selector that counts its passes: one `enter` after every select.
class counting_selector : public selector {
 public:
  using selector::selector;
  void enter() override { ++passes_; }
  long passes() const { return passes_.load(); }

 private:
  std::atomic<long> passes_{0};
};

class client_core {
 public:
  // Builds the client-mode agent of session `def` (its port is replaced by 0 and it binds to
  // 127.0.0.1) with the client identity of the test PKI; its log goes to `log_path`. The loop
  // ticks every `tick_seconds` (-1: never).
  client_core(session_def def, const std::string& log_path, const agent_identity& identity,
              const std::string& password = "clientpw", int tick_seconds = 1)
      : password_(password) {
    def.port = "0";
    def.bindaddr = "127.0.0.1";
    config_ = secconf_text_new();
    if (!fill_config(config_, password_, identity, {def})) return;
    log_fd_ = open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    sink_ = BIO_new_fd(log_fd_, BIO_CLOSE);
    handler_.set_bio(sink_);
    ehstub reporter(&handler_);
    session_ = std::make_unique<connection_data>(&reporter, config_, def.name.c_str(),
                                                 password_.c_str(), "des3", 0);
    if (!session_->is_valid()) return;
    auto listener = std::make_unique<mainaccept>(&reporter, session_.get());
    if (!listener->is_valid()) return;
    std::string address = listener->local_address_text();
    port_ = std::stoi(address.substr(address.find(':') + 1));
    loop_ = std::make_unique<counting_selector>(&reporter);
    loop_->set_timeout(tick_seconds);
    loop_->link(listener.release());
    thread_ = std::thread([this] {
      loop_->run();
      ended_ = true;
    });
  }

  ~client_core() {
    if (thread_.joinable()) {
      loop_->stop();
      thread_.join();
    }
    loop_.reset();
    session_.reset();
    secconf_text_free(config_);
    handler_.set_bio(nullptr);
    if (sink_) BIO_free(sink_);
  }

  client_core(const client_core&) = delete;
  client_core& operator=(const client_core&) = delete;

  bool ok() const { return port_ > 0; }
  int port() const { return port_; }
  // True once the loop ended by itself (no handle left).
  bool loop_ended() const { return ended_.load(); }
  // How many times the loop has woken so far.
  long passes() const { return loop_ ? loop_->passes() : 0; }

 private:
  std::string password_;
  secconf_config* config_ = nullptr;
  int log_fd_ = -1;
  BIO* sink_ = nullptr;
  ehbio handler_;
  std::unique_ptr<connection_data> session_;
  std::unique_ptr<counting_selector> loop_;
  std::thread thread_;
  std::atomic<bool> ended_{false};
  int port_ = 0;
};

}  // namespace zub::test
