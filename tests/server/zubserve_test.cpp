// zubserve as a person runs it: command line, exit status, password prompt, event log.
#include <gtest/gtest.h>
#include <pty.h>

#include <functional>

#include "secconf/secconf_io.h"
#include "server/frontend.h"
#include "server/zubngapp.h"
#include "tests/tunnel/server_agent.h"
#include "tests/tunnel/tunnel_support.h"
#include "tests/support/param_name.h"

namespace zub::test {
namespace {

const std::string usage_text =
    "Zubtun server forwarder version " ZUB_VERSION "\n"
    "==============================================\n"
    "zubserve [-p <password>] [-d] -f <conffile> <session name>\n"
    "zubserve --help | --version\n"
    "-d -- daemon mode\n"
    "\n";

struct run_result {
  int status;
  std::string output;
};

run_result run_zubserve(const temp_dir& dir, const std::vector<std::string>& args,
                        const std::map<std::string, std::string>& environment = {}) {
  std::vector<std::string> argv = {bin_path("zubserve")};
  argv.insert(argv.end(), args.begin(), args.end());
  std::string out = dir.file("run.out");
  std::filesystem::remove(out);
  child_process p(argv, out, environment);
  int status = p.wait_exit(60);
  return {status, read_file(out)};
}

struct usage_case {
  const char* name;
  std::vector<std::string> args;
  bool exact;  // the output is the usage text alone (no message of the option parser)
};

const usage_case usage_cases[] = {
    {"no arguments", {}, true},
    {"help", {"-h"}, true},
    {"help among valid options", {"-p", "pw", "-f", "conf", "-h", "tun"}, true},
    {"help after the session name", {"-p", "pw", "-f", "conf", "tun", "-h"}, true},
    {"no session name", {"-p", "pw", "-f", "conf"}, true},
    {"two session names", {"-p", "pw", "-f", "conf", "one", "two"}, true},
    {"unknown option", {"-x", "-p", "pw", "-f", "conf", "tun"}, false},
    {"option without its argument", {"tun", "-f"}, false},
};

class Usage : public testing::TestWithParam<usage_case> {};

TEST_P(Usage, PrintsUsageAndEndsWithStatusOne) {
  temp_dir dir;
  run_result r = run_zubserve(dir, GetParam().args);
  EXPECT_EQ(r.status, 1);
  if (GetParam().exact)
    EXPECT_EQ(r.output, usage_text);
  else
    EXPECT_TRUE(r.output.size() >= usage_text.size() &&
                r.output.substr(r.output.size() - usage_text.size()) == usage_text)
        << r.output;
}

INSTANTIATE_TEST_SUITE_P(Table, Usage, testing::ValuesIn(usage_cases),
                         test::param_name());

// An SSL mode that czub refuses, as a file from elsewhere may hold it.
void store_unknown_ssl_mode(const std::string& config, const char* session) {
  secconf_config* conf =
      secconf_io(nullptr, 0, config.c_str(), server_password, "des3", "md5", nullptr);
  ASSERT_NE(conf, nullptr);
  secconf_text_put(conf, session, "sslmode", "3");
  EXPECT_NE(secconf_io(conf, 1, config.c_str(), server_password, "des3", "md5", nullptr), nullptr);
  secconf_text_free(conf);
}

// A configuration with one good session ("tun") and one with an unknown SSL method ("bad").
class Zubserve : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(shared_server_template().ok);
    config_ = dir_.file("server.zub");
    std::filesystem::copy_file(shared_server_template().path, config_);
    port_ = free_port();
    session_def good;
    good.port = std::to_string(port_);
    good.bindaddr = "127.0.0.1";
    good.serverport = std::to_string(echo_.port());
    session_def bad = good;
    bad.name = "bad";
    ASSERT_TRUE(czub_session(config_, good, dir_.file("czub.log")));
    ASSERT_TRUE(czub_session(config_, bad, dir_.file("czub.log")));
    store_unknown_ssl_mode(config_, "bad");
  }

  temp_dir dir_;
  echo_server echo_;
  std::string config_;
  int port_ = 0;
};

TEST_F(Zubserve, FailedBuildsReportTheirReasonAndEndWithAnError) {
  struct failure_case {
    std::vector<std::string> args;
    std::vector<std::string> lines;
  };
  const std::string missing = dir_.file("missing.zub");
  const std::string fifo = dir_.file("fifo.zub");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const failure_case cases[] = {
      {{"-p", server_password, "-f", missing, "tun"},
       {"unable to open configuration file " + missing}},
      // A FIFO is refused before it is read, not waited on for a writer.
      {{"-p", server_password, "-f", fifo, "tun"},
       {"configuration file " + fifo + " is not a regular file",
        "unable to open configuration file " + fifo}},
      {{"-p", "wrong password", "-f", config_, "tun"},
       {"Unable to read secure config file " + config_ + ": wrong password or damaged file",
        "unable to open configuration file " + config_}},
      {{"-p", server_password, "-f", config_, "nosuch"},
       {"session nosuch does not exist in " + config_}},
      {{"-p", server_password, "-f", config_, "bad"},
       {"configuration file specifies unknown SSL method 3",
        "unable to create connection_data structure"}},
  };
  for (const failure_case& c : cases) {
    run_result r = run_zubserve(dir_, c.args);
    EXPECT_EQ(r.status, zubserve_build_failed) << r.output;
    for (const std::string& line : c.lines)
      EXPECT_NE(r.output.find(line + "\n"), std::string::npos) << r.output;
    EXPECT_FALSE(port_listening(port_));
  }
}

// A local address the agent cannot listen on ends the start with the reason, instead of a
// listener on the broadcast address that no client reaches. The sessions are written through
// the store, as another editor might have written them.
TEST_F(Zubserve, ALocalAddressThatIsNotIPv4EndsTheStart) {
  const test_pki& pki = shared_pki();
  const agent_identity identity{pki.server_cert, pki.server_key, pki.ca_cert};
  const std::string config = dir_.file("addresses.zub");
  const char* const addresses[] = {"::1", "name-that-does-not-resolve.invalid"};
  std::vector<session_def> sessions;
  for (const char* address : addresses) {
    session_def s;
    s.name = "at" + std::to_string(sessions.size());
    s.port = std::to_string(port_);
    s.bindaddr = address;
    s.serverport = std::to_string(echo_.port());
    s.partners = {{test_pki::client_subject}};
    sessions.push_back(s);
  }
  ASSERT_TRUE(write_config(config, server_password, identity, sessions));
  for (const session_def& s : sessions) {
    SCOPED_TRACE(s.bindaddr);
    run_result r = run_zubserve(dir_, {"-p", server_password, "-f", config, s.name});
    EXPECT_EQ(r.status, zubserve_build_failed) << r.output;
    EXPECT_NE(r.output.find("unable to listen on " + s.bindaddr +
                            ": not an IPv4 address of this computer\n"),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("unable to create main acceptor\n"), std::string::npos) << r.output;
    EXPECT_FALSE(port_listening(port_));
  }
}

// openssl s_client as a partner of the agent on `port` sends the file `line_file` (holding
// `line`) and gets the line back from the echo server behind the agent.
void expect_line_comes_back(int port, const std::string& line_file, const std::string& line,
                            const std::string& peer_out, const std::string& serve_log) {
  const test_pki& pki = shared_pki();
  // -quiet keeps the connection open after the line: the echo is what the test waits for.
  child_process peer({"/usr/bin/openssl", "s_client", "-quiet", "-connect",
                      "127.0.0.1:" + std::to_string(port), "-CAfile", pki.ca_cert, "-cert",
                      pki.client_cert, "-key", pki.client_key},
                     peer_out, {}, line_file);
  EXPECT_TRUE(wait_until([&] { return read_file(peer_out).find(line) != std::string::npos; }))
      << read_file(peer_out) << read_file(serve_log);
  peer.terminate();
}

// The first client after a start is relayed like every later one: a peer that connects as
// soon as the agent listens gets its line back from the real server, on each of several
// fresh starts.
TEST_F(Zubserve, TheFirstConnectionAfterAStartIsRelayed) {
  const std::string line = "the first client after the start\n";
  write_file(dir_.file("line"), line);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const std::string serve_log = dir_.file("serve" + std::to_string(round) + ".log");
    const std::string peer_out = dir_.file("peer" + std::to_string(round) + ".out");
    child_process server({bin_path("zubserve"), "-p", server_password, "-f", config_, "tun"},
                         serve_log);
    ASSERT_TRUE(wait_until([&] { return port_listening(port_) || !server.running(); }) &&
                server.running())
        << read_file(serve_log);
    expect_line_comes_back(port_, dir_.file("line"), line, peer_out, serve_log);
    server.terminate();
  }
  EXPECT_EQ(echo_.accepted(), 3);
}

TEST_F(Zubserve, OverlongPasswordOrHomeIsRefused) {
  run_result r = run_zubserve(dir_, {"-p", std::string(256, 'p'), "-f", config_, "tun"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find("password is too long"), std::string::npos) << r.output;

  // 255 characters still fit, and are simply a wrong password here.
  r = run_zubserve(dir_, {"-p", std::string(255, 'p'), "-f", config_, "tun"});
  EXPECT_EQ(r.status, zubserve_build_failed) << r.output;

  std::string long_home = "/" + std::string(300, 'h');
  r = run_zubserve(dir_, {"-p", server_password, "tun"}, {{"HOME", long_home}});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find("HOME is too long"), std::string::npos) << r.output;
  // With -f the default path is not needed.
  r = run_zubserve(dir_, {"-p", server_password, "-f", dir_.file("none"), "tun"},
                   {{"HOME", long_home}});
  EXPECT_EQ(r.status, zubserve_build_failed) << r.output;
}

TEST_F(Zubserve, PasswordOnTheCommandLineIsWipedFromTheProcessArguments) {
  child_process server({bin_path("zubserve"), "-p", server_password, "-f", config_, "tun"},
                       dir_.file("serve.log"));
  ASSERT_TRUE(wait_until([&] { return port_listening(port_); })) << read_file(dir_.file("serve.log"));
  std::string cmdline = read_file("/proc/" + std::to_string(server.pid()) + "/cmdline");
  EXPECT_EQ(cmdline.find(server_password), std::string::npos);
  EXPECT_NE(cmdline.find(config_), std::string::npos);
  server.terminate();
}

TEST_F(Zubserve, WithoutATerminalAnEmptyPasswordCannotBeAsked) {
  run_result r = run_zubserve(dir_, {"-p", "", "-f", config_, "tun"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find("Error during password input\n"), std::string::npos) << r.output;
}

// Runs zubserve on a pseudo terminal; returns the child's pid and the terminal's descriptor.
pid_t spawn_on_terminal(const std::vector<std::string>& args, int& terminal,
                        const std::map<std::string, std::string>& environment = {}) {
  pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
  if (pid == 0) {
    close_range(3, ~0U, 0);
    for (const auto& [name, value] : environment) setenv(name.c_str(), value.c_str(), 1);
    std::vector<std::string> argv = {bin_path("zubserve")};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> raw;
    for (std::string& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    execv(raw[0], raw.data());
    _exit(127);
  }
  return pid;
}

// Reads the terminal until `text` appeared or the bound ran out; returns what was read.
std::string read_terminal_until(int terminal, const std::string& text, double seconds = 20) {
  std::string seen;
  wait_until([&] {
    pollfd p{terminal, POLLIN, 0};
    while (poll(&p, 1, 0) > 0) {
      char buffer[512];
      ssize_t r = read(terminal, buffer, sizeof buffer);
      if (r <= 0) return true;
      seen.append(buffer, static_cast<size_t>(r));
    }
    return seen.find(text) != std::string::npos;
  }, seconds);
  return seen;
}

void end_child(pid_t pid) {
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

TEST_F(Zubserve, EmptyPasswordIsAskedOnTheTerminalWithTheConfigurationPath) {
  int terminal = -1;
  pid_t pid = spawn_on_terminal({"-p", "", "-f", config_, "tun"}, terminal);
  ASSERT_GT(pid, 0);
  std::string prompt = "Enter password for \"" + config_ + "\":";
  std::string seen = read_terminal_until(terminal, prompt);
  // The prompt is the first thing on the terminal and names the file, not the session.
  EXPECT_EQ(seen.find(prompt), 0u) << seen;
  std::string answer = std::string(server_password) + "\n";
  ASSERT_EQ(write(terminal, answer.data(), answer.size()), static_cast<ssize_t>(answer.size()));
  EXPECT_TRUE(wait_until([&] { return port_listening(port_); }));
  end_child(pid);
  close(terminal);
}

TEST_F(Zubserve, WrongPasswordOnTheTerminalEndsTheProgram) {
  std::string home = dir_.file("home");
  std::filesystem::create_directory(home);
  std::filesystem::copy_file(config_, home + "/.zubrc");
  int terminal = -1;
  pid_t pid = spawn_on_terminal({"tun"}, terminal, {{"HOME", home}});
  ASSERT_GT(pid, 0);
  std::string prompt = "Enter password for \"" + home + "/.zubrc\":";
  std::string seen = read_terminal_until(terminal, prompt);
  ASSERT_NE(seen.find(prompt), std::string::npos) << seen;
  ASSERT_EQ(write(terminal, "not it\n", 7), 7);
  std::string rest = read_terminal_until(terminal, "unable to open configuration file");
  EXPECT_NE(rest.find("unable to open configuration file " + home + "/.zubrc"),
            std::string::npos)
      << rest;
  int status = 0;
  EXPECT_TRUE(wait_until([&] { return waitpid(pid, &status, WNOHANG) == pid; }));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == zubserve_build_failed);
  close(terminal);
}

// The password buffer holds 255 characters and its terminating zero: an answer of that length
// is taken (and here found wrong), a longer one is refused without overrunning the buffer.
TEST_F(Zubserve, PasswordTypedOnTheTerminalIsBoundedByItsBuffer) {
  struct length_case {
    size_t length;
    const char* expected;
    int status;
  };
  const length_case cases[] = {
      {255, "unable to open configuration file", zubserve_build_failed},
      {256, "Error during password input", zubserve_usage},
      {300, "Error during password input", zubserve_usage},
  };
  for (const length_case& c : cases) {
    SCOPED_TRACE(c.length);
    int terminal = -1;
    pid_t pid = spawn_on_terminal({"-f", config_, "tun"}, terminal);
    ASSERT_GT(pid, 0);
    std::string seen = read_terminal_until(terminal, "Enter password for");
    ASSERT_NE(seen.find("Enter password for"), std::string::npos) << seen;
    std::string answer = std::string(c.length, 'x') + "\n";
    ASSERT_EQ(write(terminal, answer.data(), answer.size()),
              static_cast<ssize_t>(answer.size()));
    int status = 0;
    std::string rest;
    bool ended = wait_until([&] {
      rest += read_terminal_until(terminal, c.expected, 0.2);
      return waitpid(pid, &status, WNOHANG) == pid;
    });
    if (!ended) end_child(pid);
    rest += read_terminal_until(terminal, c.expected, 1);
    close(terminal);
    ASSERT_TRUE(ended) << rest;
    EXPECT_NE(rest.find(c.expected), std::string::npos) << rest;
    EXPECT_EQ(rest.find("AddressSanitizer"), std::string::npos) << rest;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.status) << rest;
  }
}

TEST_F(Zubserve, DaemonModeWritesToTheEventLog) {
  std::string events = dir_.file("events.log");
  std::map<std::string, std::string> environment = {{"ZUB_EVENTLOG", events}};

  run_result failed = run_zubserve(dir_, {"-d", "-p", "wrong", "-f", config_, "tun"}, environment);
  EXPECT_EQ(failed.status, zubserve_build_failed);
  EXPECT_EQ(failed.output, "") << "daemon mode must not write to standard error";
  EXPECT_NE(read_file(events).find("zubng\terror\t1024\tunable to open configuration file " + config_),
            std::string::npos)
      << read_file(events);

  child_process server({bin_path("zubserve"), "-d", "-p", server_password, "-f", config_, "tun"},
                       dir_.file("serve.log"), environment);
  ASSERT_TRUE(wait_until([&] { return port_listening(port_); })) << read_file(events);
  // A connection that never speaks TLS is logged and dropped.
  int fd = connect_loopback(port_);
  ASSERT_GE(fd, 0);
  close(fd);
  EXPECT_TRUE(wait_until([&] {
    std::string text = read_file(events);
    return text.find("zubng\tinformation\t1024\tCONNECT session: tun, client: 127.0.0.1:") !=
               std::string::npos &&
           text.find("zubng\tinformation\t1024\tDISCONNECT session: tun") != std::string::npos;
  })) << read_file(events);
  server.terminate();
  EXPECT_EQ(read_file(dir_.file("serve.log")), "");
}

// An event log that the agent cannot use (a FIFO, which an open for writing would wait on,
// or a link in the file's place) holds it up nowhere: it listens, serves, and says once on
// standard error why its events go nowhere.
TEST_F(Zubserve, DaemonModeWithAnEventLogItCannotUseServesAndSaysSo) {
  const std::string line = "served without a log\n";
  write_file(dir_.file("line"), line);
  struct log_case {
    const char* name;
    std::function<void(const std::string&)> make;
    const char* why;
  } cases[] = {
      {"FIFO", [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); },
       "it is not a regular file"},
      {"symbolic link",
       [](const std::string& path) { ASSERT_EQ(symlink("/dev/null", path.c_str()), 0); },
       "it is a symbolic link"},
  };
  for (const log_case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string events = dir_.file(std::string("events-") + c.name);
    c.make(events);
    const std::string serve_log = dir_.file(std::string("serve-") + c.name);
    child_process server({bin_path("zubserve"), "-d", "-p", server_password, "-f", config_, "tun"},
                         serve_log, {{"ZUB_EVENTLOG", events}});
    ASSERT_TRUE(wait_until([&] { return port_listening(port_) || !server.running(); }) &&
                server.running())
        << read_file(serve_log);
    for (int peer_number = 0; peer_number < 2; ++peer_number) {
      expect_line_comes_back(
          port_, dir_.file("line"), line,
          dir_.file(std::string("peer-") + c.name + std::to_string(peer_number)), serve_log);
    }
    server.terminate();
    EXPECT_EQ(read_file(serve_log), "zubng: event log " + events + " cannot be used (" + c.why +
                                        "); its events are not written until it can be\n");
  }
}

TEST(SelectorTick, HandshakeDeadlineOrShorterInactivityTimeout) {
  struct tick_case {
    int accept_timeout, timeout, tick;
  };
  const tick_case cases[] = {
      {60, 300, 60}, {300, 60, 60}, {0, 60, 60}, {-5, 60, 60},  {60, 0, 60},
      {0, 0, 60},    {-1, -1, 60},  {30, 30, 30}, {0, 120, 60}, {5, 0, 5},
  };
  for (const tick_case& c : cases)
    EXPECT_EQ(selector_tick(c.accept_timeout, c.timeout), c.tick)
        << c.accept_timeout << "/" << c.timeout;
}

}  // namespace
}  // namespace zub::test
