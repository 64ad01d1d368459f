// Both agents of a session as the real programs, for the protocol tests: the server-mode
// agent is zubserve on a configuration made with czub (tests/tunnel/server_agent.h), the
// client-mode agent is zubcc run as a service by zubsc under the world's own ZUB_ROOT, on a
// configuration made with czub from a key and certificate made once per test program. A
// client program talks to the client agent's port; the server agent relays to a real server
// on loopback.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/scmstate.h"
#include "tests/support/programs.h"
#include "tests/tunnel/server_agent.h"

namespace zub::test {

inline constexpr const char* client_agent_subject = "/O=Zub Test/CN=client agent";

// The client agent's configuration without a session: its key (made by czub), its
// certificate (signed by the test CA) and the CA certificate.
inline const std::string& client_template() {
  static const std::string path = [] {
    const test_pki& pki = shared_pki();
    if (!pki.ok) return std::string();
    const std::string dir = pki.dir;
    const std::string conf = dir + "/client-template.zub";
    const std::string log = dir + "/czub-client.log";
    bool ok =
        czub(conf, {"-key", "-gen", "-N", "agentkey"}, log) &&
        czub(conf,
             {"-key", "-Req", "-N", "agentkey", "-O", dir + "/agent-client.req", "-D",
              client_agent_subject},
             log) &&
        sign_request(dir, "ca", "agent-client") &&
        czub(conf, {"-cert", "-insert", "-N", "agent", "-I", dir + "/agent-client.pem"}, log) &&
        czub(conf, {"-root", "-insert", "-N", "ca", "-I", pki.ca_cert}, log);
    return ok ? conf : std::string();
  }();
  return path;
}

// One session served by both agents: `server_def` says what the server agent does (protocol,
// real server, partners with their mapped names); the client agent's session of the same
// protocol listens on client_port() and reaches the server agent.
class agent_pair {
 public:
  explicit agent_pair(const session_def& server_def) : server_(server_dir_, server_def) {
    if (!server_.ok()) return;
    const std::string& source = client_template();
    if (source.empty()) return;
    client_config_ = client_dir_.file("client.zub");
    std::filesystem::copy_file(source, client_config_);
    session_def client = server_def;
    session_ = client.name;
    client_port_ = free_port();
    client.port = std::to_string(client_port_);
    client.bindaddr = "127.0.0.1";
    client.server = "127.0.0.1";
    client.serverport = std::to_string(server_.port());
    client.partners = {{test_pki::server_subject}};
    if (!czub_session(client_config_, client, client_dir_.file("czub.log"))) return;
    child_result installed =
        zubsc({"install", "-p", session_, program_path("zubcc"), client_config_},
              std::string(server_password) + "\n");
    if (installed.exit_code != 0) {
      ADD_FAILURE() << describe({"zubsc install"}, installed);
      return;
    }
    installed_ = true;
    child_result started = zubsc({"start", service_name()});
    if (started.exit_code != 0) {
      ADD_FAILURE() << describe({"zubsc start"}, started);
      return;
    }
    running_ = port_listening(client_port_);
  }

  ~agent_pair() {
    if (!installed_) return;
    zubsc({"-t", "10", "stop", service_name()});
    // A service that did not stop in time is ended here, so no process outlives the test.
    service_status_record record{};
    if (read_status_file(service_name(), record) == 0 && status_process_alive(record))
      ::kill(record.pid, SIGKILL);
  }

  agent_pair(const agent_pair&) = delete;
  agent_pair& operator=(const agent_pair&) = delete;

  bool ok() const { return running_; }
  int client_port() const { return client_port_; }
  server_agent& server() { return server_; }
  std::string service_name() const { return "ZUB Server - " + session_; }

 private:
  static child_result zubsc(std::vector<std::string> args, const std::string& input = "") {
    args.insert(args.begin(), {program_path("zubsc"), "-t", "30"});
    return run_program(args, input, {}, std::chrono::seconds(60));
  }

  temp_dir server_dir_, client_dir_;
  server_agent server_;
  std::string client_config_;
  std::string session_;
  int client_port_ = 0;
  bool installed_ = false;
  bool running_ = false;
};

// A test's own ZUB_ROOT and event log (the client agents log there), and its agent pairs.
class agent_pairs : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(shared_pki().ok);
    ::mkdir(root_.c_str(), 0700);
    ::setenv("ZUB_ROOT", root_.c_str(), 1);
    ::setenv("ZUB_EVENTLOG", events_.c_str(), 1);
  }

  // Starts both agents of a session; fails the test when they do not run.
  agent_pair& start_pair(const session_def& server_def) {
    pairs_.push_back(std::make_unique<agent_pair>(server_def));
    agent_pair& pair = *pairs_.back();
    EXPECT_TRUE(pair.ok()) << pair.server().log() << read_file(events_);
    return pair;
  }

  std::string client_log() const { return read_file(events_); }

  temp_dir dir_;
  const std::string root_ = dir_.file("root");
  const std::string events_ = dir_.file("events.log");
  std::vector<std::unique_ptr<agent_pair>> pairs_;
};

}  // namespace zub::test
