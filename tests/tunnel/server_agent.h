// The server-mode agent as the real program: a configuration made with the real czub and
// the real zubserve started as a child process.
#pragma once

#include <fstream>
#include <string>
#include <vector>

#include "tests/support/agent_config.h"
#include "tests/support/programs.h"
#include "tests/tunnel/tunnel_support.h"

namespace zub::test {

inline std::string bin_path(const std::string& program) { return program_path(program); }

inline constexpr const char* server_password = "serverpw";

// Runs czub on a configuration file with the test password; true when it succeeds.
inline bool czub(const std::string& config, const std::vector<std::string>& args,
                 const std::string& log) {
  std::vector<std::string> argv = {"-f", config, "-z", server_password};
  argv.insert(argv.end(), args.begin(), args.end());
  child_result r = test::czub(argv);
  std::ofstream(log, std::ios::app) << r.out << r.err;
  return r.exit_code == 0;
}

// A configuration holding the server agent's key (made by czub, once for the build), its
// certificate (signed by the test CA, with subjectAltName IP:127.0.0.1) and the CA
// certificate; made once per test program and copied by every test.
struct server_template {
  std::string path;
  std::string cert_path;
  bool ok = false;
};

inline const server_template& shared_server_template() {
  static server_template t = [] {
    server_template made;
    const test_pki& pki = shared_pki();
    if (!pki.ok) return made;
    std::string dir = pki.dir;
    made.path = dir + "/server-template.zub";
    made.cert_path = dir + "/agent-server.pem";
    std::string log = dir + "/czub.log";
    std::string error;
    made.ok =
        place_agent_key(server_password, test_pki::server_subject, made.path,
                        dir + "/agent-server.req", error) &&
        sign_request(dir, "ca", "agent-server", "subjectAltName=IP:127.0.0.1") &&
        czub(made.path, {"-cert", "-insert", "-N", "agent", "-I", made.cert_path}, log) &&
        czub(made.path, {"-root", "-insert", "-N", "ca", "-I", pki.ca_cert}, log);
    if (!error.empty()) std::ofstream(log, std::ios::app) << error << "\n";
    return made;
  }();
  return t;
}

// True when a socket listens on 127.0.0.1 or 0.0.0.0 at this port (read from the kernel's
// table, so that no probe connection reaches the agent).
inline bool port_listening(int port) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);
  char wanted[8];
  std::snprintf(wanted, sizeof wanted, ":%04X", port);
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    if (state == "0A" && local.size() > 5 && local.substr(local.size() - 5) == wanted) return true;
  }
  return false;
}

// Adds a server-mode session and its partners to a configuration with czub.
inline bool czub_session(const std::string& config, const session_def& s, const std::string& log) {
  std::vector<std::string> args = {"-session", "-insert", "-N", s.name, "-L", s.port,
                                   "-H", s.server, "-P", s.serverport, "-A", s.key,
                                   "-B", s.cert, "-X", s.root, "-Z", std::to_string(s.sslmode),
                                   "-u", std::to_string(s.timeout), "-T",
                                   std::to_string(s.accept_timeout)};
  if (!s.bindaddr.empty()) args.insert(args.end(), {"-G", s.bindaddr});
  if (!s.cipherlist.empty()) args.insert(args.end(), {"-C", s.cipherlist});
  if (!s.login.empty()) args.insert(args.end(), {"-o", s.login});
  if (s.multicall) args.push_back("-M");
  if (s.cache) args.push_back("-e");
  if (s.nodelay) args.push_back("-j");
  if (s.noclientauth) args.push_back("-x");
  if (!czub(config, args, log)) return false;
  for (const auto& entry : s.partners) {
    std::vector<std::string> p = {"-partner", "-insert", "-N", s.name, "-J", entry.at(0)};
    if (entry.size() > 1 && !entry[1].empty()) p.insert(p.end(), {"-U", entry[1]});
    if (entry.size() > 2 && !entry[2].empty()) p.insert(p.end(), {"-b", entry[2]});
    if (entry.size() > 3 && !entry[3].empty()) p.insert(p.end(), {"-q", entry[3]});
    if (!czub(config, p, log)) return false;
  }
  return true;
}

// zubserve serving one session on a free port of 127.0.0.1.
class server_agent {
 public:
  // `launcher` goes in front of the program's command line (prlimit and its options, ...).
  server_agent(const temp_dir& dir, session_def def,
               const std::map<std::string, std::string>& environment = {},
               const std::vector<std::string>& launcher = {})
      : def_(std::move(def)) {
    const server_template& t = shared_server_template();
    if (!t.ok) return;
    config_ = dir.file("server.zub");
    log_ = dir.file("zubserve.log");
    std::filesystem::copy_file(t.path, config_, std::filesystem::copy_options::overwrite_existing);
    port_ = free_port();
    def_.port = std::to_string(port_);
    if (def_.bindaddr.empty()) def_.bindaddr = "127.0.0.1";
    if (!czub_session(config_, def_, dir.file("czub.log"))) return;
    std::vector<std::string> argv = launcher;
    argv.insert(argv.end(), {bin_path("zubserve"), "-p", server_password, "-f", config_, def_.name});
    process_.start(argv, log_, environment);
    started_ = wait_until([&] { return port_listening(port_) || !process_.running(); }) &&
               process_.running();
  }

  bool ok() const { return started_; }
  int port() const { return port_; }
  const std::string& config() const { return config_; }
  std::string log() const { return read_file(log_); }
  std::vector<std::string> log_lines() const { return lines_of(log()); }
  child_process& process() { return process_; }

 private:
  session_def def_;
  std::string config_;
  std::string log_;
  int port_ = 0;
  child_process process_;
  bool started_ = false;
};

}  // namespace zub::test
