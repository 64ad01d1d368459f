// zubsc as a user runs it: its help and usage errors, installing and removing agent services
// (with the checks that come first), sessions named in place of their services, starts and
// stops that do not go as asked, and the event-log lines it shows.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <future>

#include "platform/eventlog.h"
#include "platform/lsa.h"
#include "tests/support/temp_dir.h"
#include "tests/support/terminal.h"
#include "tests/zubsc/zubsc_world.h"
#include "zubsc/verb_table.h"

namespace zub::testing {
namespace {

TEST(zubsc_usage, help_shows_every_verb_and_option_on_one_line) {
  child_result r = run_program({test::program_path("zubsc"), "--help"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto lines = test::lines_of(r.out);
  auto lines_starting = [&](const std::string& start) {
    int n = 0;
    for (const auto& line : lines) n += line.rfind(start, 0) == 0 ? 1 : 0;
    return n;
  };
  for (const verb& v : zubsc_verbs()) {
    EXPECT_EQ(lines_starting("  " + std::string(v.name) + " "), 1) << v.name << "\n" << r.out;
  }
  for (const option_line& o : zubsc_option_lines()) {
    EXPECT_EQ(lines_starting("  " + std::string(o.names) + " "), 1) << o.names;
  }
  for (const auto& line : lines) EXPECT_LE(line.size(), 100u) << line;
}

TEST(zubsc_usage, wrong_command_lines_say_what_is_wrong) {
  struct {
    std::vector<std::string> args;
    const char* text;
  } cases[] = {
      {{}, "no verb given"},
      {{"frobnicate"}, "unknown verb 'frobnicate'"},
      {{"query"}, "query: wrong number of arguments (usage: zubsc query SERVICE)"},
      {{"list", "extra"}, "list: unexpected argument 'extra' (usage: zubsc list)"},
      // A misspelt option after the service name would reach the agent, which ignores it.
      {{"start", "web", "--timout", "5"},
       "start: unexpected argument '--timout' (usage: zubsc start SERVICE)"},
      {{"stop", "web", "now"}, "stop: unexpected argument 'now'"},
      {{"install", "only-session"},
       "install: wrong number of arguments (usage: zubsc install [-a] [-p] SESSION PROGRAM CONFIG)"},
      {{"install", "-a", "-p", "session"}, "install needs SESSION PROGRAM CONFIG"},
      {{"install", "-x", "s", "p", "c"}, "unknown option '-x'"},
      {{"log", "-n", "none"}, "log: invalid number of lines 'none'"},
      {{"log", "-n"}, "option '-n' needs an argument"},
      {{"-t", "zero", "list"}, "invalid timeout 'zero'"},
      {{"--frob"}, "unknown option '--frob'"},
      {{"-c"}, "option '-c' needs an argument"},
      {{"-c", "-oProxyCommand=x", "list"}, "the computer name '-oProxyCommand=x' begins with '-'"},
      {{"--computer", "a;b", "list"}, "the computer name 'a;b' holds ';'"},
      {{"-c", "files", "boot"}, "boot works on this computer only: run it on files"},
      {{"-c", "\\\\files", "shutdown"}, "shutdown works on this computer only: run it on files"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv{test::program_path("zubsc")};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    child_result r = run_program(argv);
    EXPECT_EQ(r.exit_code, 2) << c.text;
    EXPECT_NE(r.err.find(c.text), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Try 'zubsc --help'"), std::string::npos) << r.err;
  }
}

class zubsc_services : public zubsc_world {};

TEST_F(zubsc_services, install_list_query_boot_and_remove) {
  const std::string config = write_config("cli.zub", "pw from stdin", {"cli"});
  child_result r = zubsc({"install", "--auto", "--store-password", "cli", kTestServiceProgram,
                          config},
                         "pw from stdin\n");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "ZUB Server - cli: installed\n");
  const std::string service = service_name_for_session("cli");
  service_side_view v = read_as_service(service);
  EXPECT_EQ(v.configuration, config);
  EXPECT_EQ(v.password, "pw from stdin");
  EXPECT_EQ(v.start, SERVICE_AUTO_START);

  r = zubsc({"list"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find("STOPPED        auto     ZUB Server - cli\n"), std::string::npos) << r.out;
  r = zubsc({"query", "cli"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("BINARY_PATH_NAME: " + kTestServiceProgram), std::string::npos) << r.out;

  r = zubsc({"install", "cli", kTestServiceProgram, config});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("already exists"), std::string::npos) << r.err;

  // boot starts the automatic ones; a later start finds it running.
  r = zubsc({"boot"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  r = zubsc({"-t", "20", "start", service});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("running"), std::string::npos);

  // remove takes the service name as well as the session name.
  r = zubsc({"remove", service});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "ZUB Server - cli: removed\n");
  EXPECT_FALSE(read_as_service(service).service_key);
  EXPECT_EQ(read_as_service(service).private_data, ERROR_FILE_NOT_FOUND);
  r = zubsc({"remove", "cli"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("does not exist"), std::string::npos) << r.err;
}

TEST_F(zubsc_services, stores_the_whole_password_or_refuses_it) {
  struct {
    std::size_t length;
    int exit_code;
  } cases[] = {{4096, 0}, {5000, 1}};
  for (const auto& c : cases) {
    const std::string password(c.length, 'p');
    const std::string config = write_config("long.zub", password, {"long"});
    child_result r = zubsc({"install", "--store-password", "long", kTestServiceProgram, config},
                           password + "\n");
    EXPECT_EQ(r.exit_code, c.exit_code) << c.length << r.err;
    service_side_view v = read_as_service(service_name_for_session("long"));
    if (c.exit_code == 0) {
      EXPECT_EQ(v.password, password);
      EXPECT_EQ(zubsc({"remove", "long"}).exit_code, 0);
    } else {
      EXPECT_FALSE(v.service_key) << c.length;
      EXPECT_NE(r.err.find("too long"), std::string::npos) << r.err;
    }
  }
}

// The file with one stored value of its session "web" changed.
std::string with_value(const std::string& file, const std::string& password, const char* name,
                       const char* value) {
  secconf_config* conf = secconf_io(nullptr, 0, file.c_str(), password.c_str(), "des3", "md5", nullptr);
  EXPECT_NE(conf, nullptr);
  secconf_text_put(conf, "web", name, value);
  EXPECT_NE(secconf_io(conf, 1, file.c_str(), password.c_str(), "des3", "md5", nullptr), nullptr);
  secconf_text_free(conf);
  return file;
}

// Whatever cannot work is refused before anything is installed, with the reason.
TEST_F(zubsc_services, install_checks_first_and_installs_nothing_that_cannot_work) {
  const std::string good = write_config("good.zub", "right", {"web"});
  const std::string not_executable = path("plain-file");
  std::ofstream(not_executable) << "#!/bin/sh\n";
  ::chmod(not_executable.c_str(), 0644);
  const std::string fifo = path("fifo.zub");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string unreadable = write_config("unreadable.zub", "right", {"web"});
  ::chmod(unreadable.c_str(), 0);

  struct {
    const char* name;
    std::string program, config, stored_password, reason;
    bool needs_unprivileged = false;
  } cases[] = {
      {"missing program", path("nosuch"), good, "", "the program " + path("nosuch") +
                                                        " does not exist"},
      {"program not executable", not_executable, good, "",
       "the program " + not_executable + " is not executable"},
      {"program is a directory", root_, good, "", "the program " + root_ + " is not a regular file"},
      {"missing configuration", kTestServiceProgram, path("none.zub"), "",
       "the configuration file " + path("none.zub") + " does not exist"},
      {"configuration is a FIFO", kTestServiceProgram, fifo, "",
       "the configuration file " + fifo + " is not a regular file"},
      {"configuration is a directory", kTestServiceProgram, root_, "",
       "the configuration file " + root_ + " is not a regular file"},
      {"configuration unreadable", kTestServiceProgram, unreadable, "",
       "the configuration file " + unreadable + " cannot be read: Permission denied", true},
      {"wrong stored password", kTestServiceProgram, good, "wrong",
       "the password does not open the configuration file " + good},
      {"session not in the file", kTestServiceProgram, write_config("other.zub", "right", {"ftp"}),
       "right", "the configuration file " + path("other.zub") + " has no session web"},
      {"session names a root certificate the file does not hold", kTestServiceProgram,
       with_value(write_config("noroot.zub", "right", {"web"}), "right", "root", "missingca"),
       "right",
       "session web names the root certificate missingca, which the configuration file " +
           path("noroot.zub") + " does not hold"},
      // Values that another tool stored and that no agent could start with.
      {"session with an SSL mode no agent knows", kTestServiceProgram,
       with_value(write_config("mode.zub", "right", {"web"}), "right", "sslmode", "100"), "right",
       "session web cannot start: unknown SSL mode 100"},
      {"session with a cipher list the agents refuse", kTestServiceProgram,
       with_value(write_config("ciphers.zub", "right", {"web"}), "right", "cipherlist", "ALL"),
       "right", "session web cannot start: invalid cipher list"},
      {"session with a local port that is no port", kTestServiceProgram,
       with_value(write_config("port.zub", "right", {"web"}), "right", "port", "abc"), "right",
       "session web cannot start: local port \"abc\" unknown"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_unprivileged && ::geteuid() == 0) continue;  // root reads every file
    std::vector<std::string> args{"install"};
    if (!c.stored_password.empty()) args.push_back("-p");
    args.insert(args.end(), {"web", c.program, c.config});
    child_result r = zubsc(args, c.stored_password + "\n", 20s);
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_EQ(r.err, "zubsc: cannot install ZUB Server - web: " + c.reason + "\n");
    service_side_view v = read_as_service(service_name_for_session("web"));
    EXPECT_FALSE(v.service_key);
    EXPECT_EQ(v.private_data, ERROR_FILE_NOT_FOUND);
  }
  // With the right password the same session installs.
  child_result r = zubsc({"install", "-p", "web", kTestServiceProgram, good}, "right\n");
  EXPECT_EQ(r.exit_code, 0) << r.err;
}

TEST_F(zubsc_services, a_session_name_stands_for_its_agent_service) {
  install("web", "run");
  struct {
    std::vector<std::string> args;
    const char* out;
  } cases[] = {
      {{"query", "web"}, "SERVICE_NAME:     ZUB Server - web\n"},
      {{"start", "web"}, "ZUB Server - web: running\n"},
      {{"log", "web"}, ""},
      {{"password", "web"}, "no password requests are pending for ZUB Server - web\n"},
      {{"stop", "web"}, "ZUB Server - web: stopped\n"},
  };
  for (const auto& c : cases) {
    child_result r = zubsc(c.args);
    EXPECT_EQ(r.exit_code, 0) << c.args[0] << r.err;
    EXPECT_NE(r.out.find(c.out), std::string::npos) << c.args[0] << ": " << r.out;
  }
  // A service of that very name comes first.
  child_result r = zubsc({"query", "nosuch"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "zubsc: nosuch: the specified service does not exist as an installed service\n");
}

TEST_F(zubsc_services, stop_of_a_service_that_does_not_stop_in_time_fails) {
  install("hung", "stubborn");
  ASSERT_EQ(zubsc({"start", "hung"}).exit_code, 0);
  child_result r = zubsc({"-t", "1", "stop", "hung"});
  EXPECT_EQ(r.exit_code, 1) << r.out;
  EXPECT_EQ(r.err, "zubsc: ZUB Server - hung did not stop within 1 seconds (state STOP_PENDING)\n");
  EXPECT_EQ(state_of("hung"), SERVICE_STOP_PENDING);
}

// remove ends a service that does not stop (SIGTERM, then SIGKILL) and says "removed" only
// when its process has gone.
TEST_F(zubsc_services, remove_ends_a_service_that_does_not_stop) {
  struct {
    const char* session;
    const char* mode;
    bool ignore_term;
    bool frozen;
    const char* says;
  } cases[] = {
      // does not even take the stop request
      {"refuses", "nostop", false, false, "did not stop within 1 seconds; ending its process"},
      // takes it, never stops, ignores SIGTERM
      {"ignores", "stubborn", true, false, "did not stop within 1 seconds; ending its process"},
      // never answers it: ended as soon as the request's own wait is over, not after another
      {"frozen", "run", false, true, "did not answer the stop request; ending its process"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.session);
    install(c.session, c.mode);
    const std::string service = service_name_for_session(c.session);
    set_service_parameter(service, "Linger", "300000");
    if (c.ignore_term) set_service_parameter(service, "IgnoreTerm", "1");
    ASSERT_EQ(zubsc({"start", c.session}).exit_code, 0);
    service_status_record running{};
    ASSERT_EQ(read_status_file(service, running), 0);
    if (c.frozen) {
      ASSERT_EQ(::kill(running.pid, SIGSTOP), 0);
    }

    child_result r = zubsc({"-t", "1", "remove", c.session}, "", 90s);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, service + ": removed\n");
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_FALSE(status_process_alive(running)) << "the process is gone";
    EXPECT_FALSE(read_as_service(service).service_key);
  }
}

// A second start while a start is under way waits for that start and reports its outcome.
TEST_F(zubsc_services, a_second_start_waits_for_the_pending_one) {
  struct {
    const char* session;
    const char* outcome;
    int exit_code;
    const char* text;
  } cases[] = {
      {"comes_up", "run", 0, "ZUB Server - comes_up: running\n"},
      {"gives_up", "fail", 1, "zubsc: ZUB Server - gives_up stopped instead of running"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.session);
    install(c.session, "slow");
    const std::string service = service_name_for_session(c.session);
    // The start stays pending long enough that a poll on a busy machine cannot miss it, and
    // the first start gets as long to begin as a sanitized start may take there.
    set_service_parameter(service, "Linger", "8000");
    set_service_parameter(service, "Outcome", c.outcome);
    auto first = std::async(std::launch::async, [&] { return zubsc({"start", c.session}); });
    ASSERT_TRUE(wait_until([&] { return state_of(c.session) == SERVICE_START_PENDING; },
                           std::chrono::seconds(60)));
    child_result second = zubsc({"start", c.session});
    EXPECT_EQ(second.exit_code, c.exit_code) << second.out << second.err;
    EXPECT_NE(second.out.find("a start is under way; waiting for it"), std::string::npos)
        << second.out;
    EXPECT_NE((second.out + second.err).find(c.text), std::string::npos)
        << second.out << second.err;
    EXPECT_EQ(first.get().exit_code, c.exit_code);
  }
}

// The log verb shows the lines of one service's runs (told apart by pid and start time), or
// every line, the latest last.
TEST_F(zubsc_services, log_shows_the_latest_lines_of_one_service_or_of_all) {
  install("web", "run");
  install("ftp", "run");
  ASSERT_EQ(zubsc({"start", "web"}).exit_code, 0);
  ASSERT_EQ(zubsc({"start", "ftp"}).exit_code, 0);
  const pid_t web = pid_of("web"), ftp = pid_of("ftp");
  auto line = [](const std::string& time, pid_t pid, const std::string& text) {
    return time + "\t" + std::to_string(pid) + "\tzubd\terror\t1024\t" + text + "\\n\n";
  };
  // Lines of the same pid from long before the run belong to another process.
  std::ofstream(events_) << line("2000-01-01T00:00:00.000Z", web, "an older process")
                         << line("2999-01-01T00:00:00.000Z", web, "web one")
                         << line("2999-01-01T00:00:01.000Z", ftp, "ftp one")
                         << "a line that is no event line\n"
                         << line("2999-01-01T00:00:02.000Z", web, "web two\\tand a tab");

  child_result r = zubsc({"log", "web"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const std::string pid = std::to_string(web);
  EXPECT_EQ(r.out, "2999-01-01T00:00:00.000Z zubd[" + pid + "] error: web one\n" +
                       "2999-01-01T00:00:02.000Z zubd[" + pid + "] error: web two\\tand a tab\n");
  r = zubsc({"log", "-n", "1", "ftp"});
  EXPECT_EQ(r.out, "2999-01-01T00:00:01.000Z zubd[" + std::to_string(ftp) + "] error: ftp one\n");
  r = zubsc({"log", "--lines", "2"});
  EXPECT_EQ(test::lines_of(r.out).size(), 2u) << r.out;
  EXPECT_NE(r.out.find("web two"), std::string::npos);
  r = zubsc({"log"});
  EXPECT_EQ(test::lines_of(r.out).size(), 4u) << r.out;
  r = zubsc({"log", "nosuch"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("does not exist"), std::string::npos);
}

// A logged text that a peer chose (a proxy's status line with a terminal escape) reaches the
// terminal of whoever reads the log as text: escaped as it is stored, and a raw control byte
// that another writer left in the file is escaped when it is shown.
TEST_F(zubsc_services, log_shows_no_control_byte_raw) {
  const std::string peer_text = "HTTP/1.0 403 \x1b[2J\x1b]0;pwned\x07 forbidden";
  event_source* source = RegisterEventSourceA(nullptr, "zubd");
  ASSERT_NE(source, nullptr);
  ASSERT_EQ(ReportEventA(source, EVENTLOG_ERROR_TYPE, 0, 1024,
                         ("unable to connect. proxy gave error: \"" + peer_text + "\"\n").c_str()),
            1);
  DeregisterEventSource(source);
  std::ofstream(events_, std::ios::app)
      << "2999-01-01T00:00:00.000Z\t1\tzubd\terror\t1024\twritten raw: " << peer_text << "\n";

  child_result r = zubsc({"log"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  for (char c : r.out) {
    EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 && c != '\n') << r.out;
  }
  const std::string shown = "HTTP/1.0 403 \\x1b[2J\\x1b]0;pwned\\x07 forbidden";
  EXPECT_NE(r.out.find("error: unable to connect. proxy gave error: \"" + shown + "\"\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("error: written raw: " + shown + "\n"), std::string::npos) << r.out;
}

// A run's lines end where the service's next run starts: a later process that got the pid of
// an earlier run is not taken for it.
TEST_F(zubsc_services, log_keeps_a_reused_pid_out_of_an_earlier_run) {
  install("web", "run");
  ASSERT_EQ(zubsc({"start", "web"}).exit_code, 0);
  const pid_t first = pid_of("web");
  ASSERT_EQ(zubsc({"stop", "web"}).exit_code, 0);
  ASSERT_EQ(zubsc({"start", "web"}).exit_code, 0);
  const pid_t second = pid_of("web");
  unique_sc_handle scm(OpenSCManager(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  unique_sc_handle service(OpenService(scm.get(), service_name_for_session("web").c_str(),
                                       SERVICE_QUERY_STATUS));
  std::vector<service_run> runs;
  ASSERT_TRUE(query_service_runs(service.get(), runs));
  ASSERT_EQ(runs.size(), 2u);
  auto line = [](const std::string& time, pid_t pid, const std::string& text) {
    return time + "\t" + std::to_string(pid) + "\tzubd\terror\t1024\t" + text + "\\n\n";
  };
  std::ofstream(events_) << line(runs[0].started, first, "first run")
                         << line(runs[1].started, first, "a later process with the same pid")
                         << line(runs[1].started, second, "second run");
  child_result r = zubsc({"log", "web"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, runs[0].started + " zubd[" + std::to_string(first) + "] error: first run\n" +
                       runs[1].started + " zubd[" + std::to_string(second) +
                       "] error: second run\n");
}

TEST_F(zubsc_services, errors_of_services_name_the_service_and_the_reason) {
  struct {
    std::vector<std::string> args;
    int exit_code;
    const char* text;
  } cases[] = {
      {{"start", "nosuch"}, 1, "does not exist"},
      {{"stop", "nosuch"}, 1, "does not exist"},
      {{"remove", "nosuch"}, 1, "does not exist"},
      {{"list"}, 0, "STATE"},
      {{"boot"}, 0, ""},
      {{"shutdown"}, 0, ""},
  };
  for (const auto& c : cases) {
    child_result r = zubsc(c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.args[0] << r.err;
    EXPECT_NE((r.out + r.err).find(c.text), std::string::npos) << r.out << r.err;
  }
  // A session name longer than the back end holds, or one no service name can take.
  const std::string config = write_config("x.zub", "pw", {"x"});
  for (const std::string& session : {std::string(300, 'x'), std::string("a/b")}) {
    child_result r = zubsc({"install", session, kTestServiceProgram, config});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("not valid"), std::string::npos) << r.err;
  }
  // Stopping what does not run is no failure; neither is starting what runs.
  install("s", "run");
  child_result r = zubsc({"stop", "s"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "ZUB Server - s: not running\n");
  EXPECT_EQ(zubsc({"start", "s"}).exit_code, 0);
  r = zubsc({"start", "s"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "ZUB Server - s: already running\n");
  // shutdown stops every service that runs.
  r = zubsc({"shutdown"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "ZUB Server - s: stopped\n");
  EXPECT_EQ(state_of("s"), SERVICE_STOPPED);
}

// The mistakes a user meets: each says what went wrong, and the exit status that it failed.
TEST_F(zubsc_services, mistakes_say_what_went_wrong_and_fail) {
  struct mistake {
    const char* name;
    std::function<void()> given;
    std::vector<std::string> args;
    std::string input;
    bool as_nobody;
    std::string text;
    int exit_code;
  };
  const std::string unreadable_log = path("events-dir/events.log");
  const mistake cases[] = {
      {"log_that_cannot_be_read",
       [&] {
         // A path below a regular file: no event log can be there, and none can be read.
         std::ofstream(path("events-dir")) << "a file, not a directory\n";
         ::setenv("ZUB_EVENTLOG", unreadable_log.c_str(), 1);
       },
       {"log"}, "", false, "zubsc: cannot read the event log " + unreadable_log, 1},
      {"boot_of_a_service_that_gives_up",
       [&] {
         install("gives_up", "slow");
         const std::string service = service_name_for_session("gives_up");
         set_service_parameter(service, "Linger", "300");
         set_service_parameter(service, "Outcome", "fail");
         HKEY key = nullptr;
         ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE,
                                ("SYSTEM\\CurrentControlSet\\Services\\" + service).c_str(),
                                KEY_ALL_ACCESS, &key),
                   ERROR_SUCCESS);
         reg_set_dword(key, "Start", SERVICE_AUTO_START);
         RegCloseKey(key);
       },
       {"boot"}, "", false,
       "zubsc: ZUB Server - gives_up stopped instead of running (exit code 0: ", 1},
      {"wrong_password",
       [&] {
         install("asks", "askagain");
         set_service_parameter(service_name_for_session("asks"), "Expected", "right");
         ASSERT_EQ(zubsc({"-t", "1", "start", "asks"}).exit_code, 1);
       },
       {"password", "asks"}, "wrong\n", false,
       "zubsc: ZUB Server - asks did not accept the password: it asks again", 1},
      // A FIFO would hold a reader that opens it until someone writes to it.
      {"log_that_is_a_fifo",
       [&] {
         ASSERT_EQ(::mkfifo(path("events.fifo").c_str(), 0600), 0);
         ::setenv("ZUB_EVENTLOG", path("events.fifo").c_str(), 1);
       },
       {"log"}, "", false,
       "zubsc: cannot read the event log " + path("events.fifo") + ": it is not a regular file", 1},
      {"log_that_is_a_folder",
       [&] {
         ASSERT_EQ(::mkdir(path("events.folder").c_str(), 0700), 0);
         ::setenv("ZUB_EVENTLOG", path("events.folder").c_str(), 1);
       },
       {"log"}, "", false,
       "zubsc: cannot read the event log " + path("events.folder") + ": it is not a regular file",
       1},
      // No input: had the password been asked first, the run would end with "no password".
      {"install_by_a_user_who_is_not_root",
       [&] { write_config("roots.zub", "pw", {"roots_install"}); },
       {"install", "-p", "roots_install", kTestServiceProgram, path("roots.zub")}, "", true,
       "zubsc: cannot install ZUB Server - roots_install: permission denied: run as root", 1},
      {"stop_by_a_user_who_is_not_root",
       [&] {
         install("roots", "run");
         ASSERT_EQ(zubsc({"start", "roots"}).exit_code, 0);
       },
       {"stop", "roots"}, "", true, "permission denied: run as root", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.as_nobody && ::geteuid() != 0) {
      std::fprintf(stderr, "%s: needs root to run as another user; left out\n", c.name);
      continue;
    }
    c.given();
    if (HasFatalFailure()) return;
    test::child_options options;
    options.input = c.input;
    options.as_nobody = c.as_nobody;
    options.time_limit_seconds = 60;
    std::vector<std::string> argv{test::program_path("zubsc")};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    child_result r = test::run_child(argv, options);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.out << r.err;
    EXPECT_NE(r.err.find(c.text), std::string::npos) << r.err;
    ::setenv("ZUB_EVENTLOG", events_.c_str(), 1);
  }
  // The service that was given a wrong password still asks, and takes the right one.
  child_result r = zubsc({"password", "asks"}, "right\n");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("answered: the service accepted it and runs"), std::string::npos) << r.err;
  EXPECT_EQ(state_of("asks"), SERVICE_RUNNING);
}

// At a terminal, a password typed the moment the prompt shows is not shown, and it is the one
// stored; the terminal has its echo back afterwards.
TEST_F(zubsc_services, a_password_typed_at_once_on_a_terminal_is_not_shown_and_is_stored) {
  const std::string config = write_config("tty.zub", "typed at once", {"tty"});
  test::child_on_terminal t(
      {test::program_path("zubsc"), "install", "-p", "tty", kTestServiceProgram, config});
  ASSERT_TRUE(t.started());
  ASSERT_TRUE(t.read_until("Configuration password: ")) << t.output();
  EXPECT_FALSE(t.echo_on());
  ASSERT_TRUE(t.type("typed at once\n"));
  ASSERT_TRUE(t.read_until("installed")) << t.output();
  const int status = t.wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << t.output();
  EXPECT_EQ(t.output().find("typed at once"), std::string::npos) << t.output();
  EXPECT_TRUE(t.echo_on());
  EXPECT_EQ(read_as_service(service_name_for_session("tty")).password, "typed at once");
}

TEST_F(zubsc_services, a_program_that_cannot_run_fails_the_start_with_the_reason) {
  install("broken", "run");
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE,
                         "SYSTEM\\CurrentControlSet\\Services\\ZUB Server - broken",
                         KEY_ALL_ACCESS, &key),
            ERROR_SUCCESS);
  reg_set_string(key, "ImagePath", "/nonexistent/zubss");  // gone since it was installed
  RegCloseKey(key);
  child_result r = zubsc({"start", "broken"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("cannot find the file"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace zub::testing
