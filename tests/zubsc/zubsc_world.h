// A world for the zubsc tests: a temporary ZUB_ROOT with its own event-log file, zubsc run as a
// child process, the test service program installed under a session's service name, and
// configuration files written with the store. Every service a test started is gone after it.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/scm.h"
#include "platform/scmstate.h"
#include "secconf/secconf_io.h"
#include "svcctl/svcctl.h"
#include "tests/platform/temp_root.h"
#include "tests/platform/test_service.h"
#include "tests/support/programs.h"
#include "tests/svcctl/service_view.h"

namespace zub::testing {

using namespace std::chrono_literals;
using test::child_result;

class zubsc_world : public temp_root_test {
 protected:
  void SetUp() override {
    temp_root_test::SetUp();
    events_ = path("events.log");
    ::setenv("ZUB_EVENTLOG", events_.c_str(), 1);
  }

  void TearDown() override {
    std::vector<std::string> names;
    unique_sc_handle scm(OpenSCManager(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    if (scm) enum_services(scm.get(), names);
    for (const auto& name : names) {
      service_status_record record{};
      if (read_status_file(name, record) == 0 && status_process_alive(record)) {
        ::kill(record.pid, SIGKILL);
      }
    }
    ::unsetenv("ZUB_EVENTLOG");
    temp_root_test::TearDown();
  }

  // zubsc with the given words, run to its end.
  child_result zubsc(const std::vector<std::string>& args, const std::string& input = "",
                     std::chrono::seconds limit = 60s) {
    std::vector<std::string> argv{test::program_path("zubsc")};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv, input, {}, limit);
  }

  // A configuration file holding the given sessions (with their ports and nothing else),
  // encrypted with `password`.
  std::string write_config(const std::string& name, const std::string& password,
                           const std::vector<std::string>& sessions) {
    secconf_config* conf = secconf_text_new();
    for (const auto& s : sessions) {
      secconf_text_put(conf, s.c_str(), "port", "7001");
      secconf_text_put(conf, s.c_str(), "serverport", "7002");
    }
    std::string file = path(name);
    EXPECT_NE(secconf_io(conf, 1, file.c_str(), password.c_str(), "des3", "md5", nullptr),
              nullptr);
    secconf_text_free(conf);
    return file;
  }

  // Installs the test service program as the agent service of `session` (through zubsc), in
  // the given test mode; its notes go to out-<session>.
  void install(const std::string& session, const std::string& mode) {
    const std::string config = write_config(session + ".zub", "unused", {session});
    child_result r = zubsc({"install", session, kTestServiceProgram, config});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    const std::string service = service_name_for_session(session);
    set_service_parameter(service, "Mode", mode);
    set_service_parameter(service, "Output", output(session));
  }

  std::string output(const std::string& session) const { return path("out-" + session); }

  DWORD state_of(const std::string& session) {
    return effective_status(service_name_for_session(session)).current_state;
  }

  pid_t pid_of(const std::string& session) {
    service_status_record record{};
    if (read_status_file(service_name_for_session(session), record) != 0) return 0;
    return record.pid;
  }

  std::string events_;
};

}  // namespace zub::testing
