/*
 * Drives the service manager API end to end: a test installs a helper program as a service under a
 * temporary root, starts it as a real process, and checks the states, error codes and output lines
 * that come back. The fixture opens the manager before a test and offers polling helpers, because
 * the service runs in another process and its effects show up with a delay. Starting through the
 * fixture also records the process id, which the clean-up needs to end whatever a test leaves
 * running. Failure cases read the last error straight after the failed call, before another call
 * can replace it.
 */
#include "platform/scm.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <thread>

#include "platform/registry.h"
#include "tests/platform/temp_root.h"
#include "tests/platform/test_service.h"

namespace zub {
namespace {

const std::string kTestService = testing::kTestServiceProgram;

using unique_sc = unique_sc_handle;

// Set-up and tear-down mirror each other: the base class goes first on the way in and last on the
// way out, so the manager handle is open only while the temporary root is in use.
class ServiceControl : public testing::temp_root_test {
 protected:
  void SetUp() override {
    temp_root_test::SetUp();
    scm_.reset(OpenSCManager(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    ASSERT_TRUE(scm_);
  }
  // Works in two passes: first every tracked service is asked to stop, then each process gets up
  // to five seconds to go, so they shut down side by side. The result of the stop request is
  // ignored, since a service may have stopped already or may refuse it; the second pass covers
  // both.
  void TearDown() override {
    // No service of a test outlives it.
    for (auto& [name, unused] : started_) {
      unique_sc s(OpenService(scm_.get(), name.c_str(), SERVICE_ALL_ACCESS));
      SERVICE_STATUS st;
      if (s) ControlService(s.get(), SERVICE_CONTROL_STOP, &st);
    }
    for (auto& [name, pid] : started_) {
      // Signal 0 delivers nothing and only tells whether the process can be signalled, so a
      // nonzero result ends the wait.
      if (!testing::wait_until([&] { return ::kill(pid, 0) != 0; }, std::chrono::seconds(5))) {
        ::kill(pid, SIGKILL);
      }
    }
    scm_.reset();
    temp_root_test::TearDown();
  }

  // The service is told to write to output(name), the same file that output_has reads; a test must
  // therefore use one name for both.
  unique_sc install(const std::string& name, const std::string& mode,
                    const std::string& program = kTestService) {
    return testing::install_test_service(scm_.get(), name, mode, output(name), program);
  }

  std::string output(const std::string& name) const { return root_ + "/out-" + name; }

  // On failure nothing is tracked and no other call is made, so the caller can still read the last
  // error.
  bool start(SC_HANDLE s, const std::string& name, DWORD argc = 0, const char** argv = nullptr) {
    if (!StartService(s, argc, argv)) return false;
    track(name);
    return true;
  }

  void track(const std::string& name) {
    // Remember the process so TearDown can make sure it has gone.
    std::string status = testing::read_file(root_ + "/run/services/" + name + ".status");
    // Stays 0 if the status file is missing or does not begin with a pid. Such a value must not be
    // recorded: kill with pid 0 would signal the test's own process group.
    pid_t pid = 0;
    std::sscanf(status.c_str(), "pid %d", &pid);
    if (pid > 0) started_.emplace_back(name, pid);
  }

  // A failed query gives 0, which wait_state treats as a state not reached yet, so it goes on
  // polling.
  DWORD state_of(SC_HANDLE s) {
    SERVICE_STATUS st;
    if (!QueryServiceStatus(s, &st)) return 0;
    return st.current_state;
  }

  bool wait_state(SC_HANDLE s, DWORD wanted) {
    return testing::wait_until([&] { return state_of(s) == wanted; });
  }

  // The added newline makes the match reach the end of a line, so a half-written line does not
  // count. The start is not anchored: "stopped" would also match a line that merely ends with it.
  bool output_has(const std::string& name, const std::string& line) {
    return testing::wait_until([&] {
      return testing::read_file(output(name)).find(line + "\n") != std::string::npos;
    });
  }

  unique_sc scm_;
  // A service started twice has two entries, one for each process.
  std::vector<std::pair<std::string, pid_t>> started_;
};

TEST_F(ServiceControl, CreateOpenDeleteAndTheirErrors) {
  auto s = install("svc", "run");
  ASSERT_TRUE(s);
  service_config config;
  ASSERT_TRUE(query_service_config(s.get(), config));
  EXPECT_EQ(config.image_path, kTestService);
  EXPECT_EQ(config.display_name, "svc");
  EXPECT_EQ(config.start_type, SERVICE_DEMAND_START);
  EXPECT_EQ(config.service_type, SERVICE_WIN32_OWN_PROCESS);
  EXPECT_EQ(state_of(s.get()), SERVICE_STOPPED);

  // "svc" is refused because it was installed above. The separators matter because a service name
  // becomes part of a file name under run/services and of a registry key below Services.
  struct {
    const char* name;
    DWORD error;
  } refused[] = {
      {"svc", ERROR_SERVICE_EXISTS}, {"", ERROR_INVALID_NAME}, {"a/b", ERROR_INVALID_NAME},
      {"a\\b", ERROR_INVALID_NAME},
  };
  for (const auto& r : refused) {
    unique_sc again(CreateService(scm_.get(), r.name, r.name, SERVICE_ALL_ACCESS,
                                  SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START,
                                  SERVICE_ERROR_NORMAL, "/bin/true"));
    EXPECT_FALSE(again) << r.name;
    EXPECT_EQ(GetLastError(), r.error) << r.name;
  }
  unique_sc missing(OpenService(scm_.get(), "nosuch", SERVICE_ALL_ACCESS));
  EXPECT_FALSE(missing);
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);

  // The refused creations must have left nothing behind, so only the first service is listed.
  std::vector<std::string> names;
  ASSERT_TRUE(enum_services(scm_.get(), names));
  EXPECT_EQ(names, std::vector<std::string>{"svc"});

  SERVICE_STATUS st;
  EXPECT_FALSE(ControlService(s.get(), SERVICE_CONTROL_STOP, &st));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_NOT_ACTIVE);
  ASSERT_TRUE(DeleteService(s.get()));
  // Deletion shows through the handle that is still open as well as through a new open by name.
  EXPECT_FALSE(QueryServiceStatus(s.get(), &st));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);
  unique_sc gone(OpenService(scm_.get(), "svc", SERVICE_ALL_ACCESS));
  EXPECT_FALSE(gone);
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);
}

TEST_F(ServiceControl, StartRunInterrogateStop) {
  auto s = install("ZUB Server - ftp1", "run");
  // The start arguments repeat the service name, so the expected "main" line holds it twice: once
  // as the name passed to service-main, once as the first argument, followed by "extra".
  const char* args[] = {"ZUB Server - ftp1", "extra"};
  ASSERT_TRUE(start(s.get(), "ZUB Server - ftp1", 2, args)) << GetLastError();
  ASSERT_TRUE(wait_state(s.get(), SERVICE_RUNNING));
  // service-main gets the service name, then the start arguments.
  EXPECT_TRUE(output_has("ZUB Server - ftp1", "main ZUB Server - ftp1 ZUB Server - ftp1 extra"));

  EXPECT_FALSE(StartService(s.get(), 0, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_ALREADY_RUNNING);

  SERVICE_STATUS st;
  ASSERT_TRUE(ControlService(s.get(), SERVICE_CONTROL_INTERROGATE, &st)) << GetLastError();
  EXPECT_EQ(st.current_state, SERVICE_RUNNING);
  // Only stop is accepted, which is why pause is refused below while interrogate still succeeds.
  EXPECT_EQ(st.controls_accepted, SERVICE_ACCEPT_STOP);
  EXPECT_FALSE(ControlService(s.get(), SERVICE_CONTROL_PAUSE, &st));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_SERVICE_CONTROL);

  ASSERT_TRUE(ControlService(s.get(), SERVICE_CONTROL_STOP, &st)) << GetLastError();
  // The control call returns while the service is still shutting down, so the final state has to
  // be waited for.
  EXPECT_EQ(st.current_state, SERVICE_STOP_PENDING);
  ASSERT_TRUE(wait_state(s.get(), SERVICE_STOPPED));
  // 4 is the interrogate request and 1 the stop request, so both reached the service's handler.
  EXPECT_TRUE(output_has("ZUB Server - ftp1", "control 4"));
  EXPECT_TRUE(output_has("ZUB Server - ftp1", "control 1"));
  EXPECT_TRUE(output_has("ZUB Server - ftp1", "stopped"));
  EXPECT_FALSE(ControlService(s.get(), SERVICE_CONTROL_STOP, &st));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_NOT_ACTIVE);

  // The process has gone and its control socket with it; it can be started again.
  ASSERT_TRUE(testing::wait_until(
      [&] { return !std::filesystem::exists(path("run/services/ZUB Server - ftp1.ctl")); }));
  ASSERT_TRUE(start(s.get(), "ZUB Server - ftp1"));
  ASSERT_TRUE(wait_state(s.get(), SERVICE_RUNNING));
}

TEST_F(ServiceControl, ServiceThatRefusesStopAnswersCannotAcceptControl) {
  auto s = install("nostop", "nostop");
  testing::set_service_parameter("nostop", "Linger", "300000");
  ASSERT_TRUE(start(s.get(), "nostop"));
  ASSERT_TRUE(wait_state(s.get(), SERVICE_RUNNING));
  SERVICE_STATUS st;
  EXPECT_FALSE(ControlService(s.get(), SERVICE_CONTROL_STOP, &st));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
  // The status is filled in even though the control failed.
  EXPECT_EQ(st.current_state, SERVICE_RUNNING);
  // An interrogate that succeeds shows the service is still reachable, so the refusal concerned
  // the stop alone.
  EXPECT_TRUE(ControlService(s.get(), SERVICE_CONTROL_INTERROGATE, &st));
  // Ends it for the clean-up: the test kills what it started.
  for (auto& [name, pid] : started_) ::kill(pid, SIGKILL);
  // A killed process cannot report its own end, yet the service must read as stopped, with an exit
  // code that marks the abort.
  ASSERT_TRUE(wait_state(s.get(), SERVICE_STOPPED));
  ASSERT_TRUE(QueryServiceStatus(s.get(), &st));
  EXPECT_EQ(st.win32_exit_code, ERROR_PROCESS_ABORTED);
}

TEST_F(ServiceControl, ProcessThatDiesCountsAsStopped) {
  auto s = install("crash", "crash");
  ASSERT_TRUE(start(s.get(), "crash"));
  EXPECT_TRUE(output_has("crash", "running"));
  ASSERT_TRUE(wait_state(s.get(), SERVICE_STOPPED));
  SERVICE_STATUS st;
  ASSERT_TRUE(QueryServiceStatus(s.get(), &st));
  EXPECT_EQ(st.win32_exit_code, ERROR_PROCESS_ABORTED);
  EXPECT_FALSE(ControlService(s.get(), SERVICE_CONTROL_STOP, &st));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_NOT_ACTIVE);
}

TEST_F(ServiceControl, ProgramThatCannotRunFailsTheStart) {
  struct {
    std::string program;
    DWORD error;
  } cases[] = {
      {"/nonexistent/zubss", ERROR_FILE_NOT_FOUND},
      {root_ + "/not-executable", ERROR_ACCESS_DENIED},
  };
  // The file exists but has no execute bit, which stops even root from running it.
  std::ofstream(root_ + "/not-executable") << "#!/bin/sh\n";
  ::chmod((root_ + "/not-executable").c_str(), 0644);
  int i = 0;
  for (const auto& c : cases) {
    std::string name = "bad" + std::to_string(i++);
    auto s = install(name, "run", c.program);
    EXPECT_FALSE(StartService(s.get(), 0, nullptr)) << c.program;
    EXPECT_EQ(GetLastError(), c.error) << c.program;
    SERVICE_STATUS st;
    ASSERT_TRUE(QueryServiceStatus(s.get(), &st));
    EXPECT_EQ(st.current_state, SERVICE_STOPPED);
    // The start error is also kept as the service's exit code, so a later query still tells why it
    // did not run.
    EXPECT_EQ(st.win32_exit_code, c.error);
  }
  // A disabled service does not start at all.
  auto d = install("disabled", "run");
  HKEY k = nullptr;
  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\disabled",
                         KEY_ALL_ACCESS, &k),
            ERROR_SUCCESS);
  // Written to the registry after the handle was opened, so the start has to look at the current
  // value.
  reg_set_dword(k, "Start", SERVICE_DISABLED);
  RegCloseKey(k);
  EXPECT_FALSE(StartService(d.get(), 0, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_DISABLED);
}

TEST_F(ServiceControl, DispatcherNeedsToBeStartedAsAService) {
  auto r = testing::run_program({kTestService});
  EXPECT_EQ(r.exit_code, 1);
}

TEST_F(ServiceControl, ConcurrentStartsRunOneProcess) {
  auto s = install("once", "run");
  constexpr int kStarters = 4;
  std::vector<std::thread> starters;
  // The filler is neither success nor the expected error, so a slot left unwritten would fail the
  // check below.
  std::vector<DWORD> results(kStarters, 12345);
  for (int i = 0; i < kStarters; ++i) {
    starters.emplace_back([&, i] {
      // Calls StartService directly, because start() would append to started_ from several threads
      // without a lock; the one process is tracked after the joins.
      results[i] = StartService(s.get(), 0, nullptr) ? ERROR_SUCCESS : GetLastError();
    });
  }
  for (auto& t : starters) t.join();
  track("once");
  int started = 0;
  for (DWORD r : results) {
    if (r == ERROR_SUCCESS) ++started;
    else EXPECT_EQ(r, ERROR_SERVICE_ALREADY_RUNNING);
  }
  EXPECT_EQ(started, 1);
  ASSERT_TRUE(wait_state(s.get(), SERVICE_RUNNING));
  ASSERT_TRUE(output_has("once", "running"));
  std::string out = testing::read_file(output("once"));
  // The first and last occurrence coincide only if the text does not appear twice.
  EXPECT_EQ(out.find("main once"), out.rfind("main once")) << out;  // one process only
}

TEST_F(ServiceControl, LongServiceNamesWork) {
  // 13 + 200 = 213 characters: short enough for a Linux file name with a suffix, but a socket path
  // containing it would exceed the 108 bytes of a Unix socket address.
  std::string name = "ZUB Server - " + std::string(200, 'n');
  auto s = install(name, "run");
  ASSERT_TRUE(start(s.get(), name));
  ASSERT_TRUE(wait_state(s.get(), SERVICE_RUNNING));
  SERVICE_STATUS st;
  ASSERT_TRUE(ControlService(s.get(), SERVICE_CONTROL_STOP, &st)) << GetLastError();
  ASSERT_TRUE(wait_state(s.get(), SERVICE_STOPPED));
}

TEST_F(ServiceControl, ControlFromAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to control as another user";
  auto s = install("guarded", "run");
  ASSERT_TRUE(start(s.get(), "guarded"));
  ASSERT_TRUE(wait_state(s.get(), SERVICE_RUNNING));
  ::chmod(root_.c_str(), 0755);
  // The service refuses a caller that reaches its socket; a socket the caller may not open is
  // a refusal as well, not a service that cannot take controls now.
  for (mode_t socket_mode : {0666, 0600}) {
    SCOPED_TRACE(socket_mode == 0666 ? "the service refuses" : "the socket refuses");
    ::chmod(path("run/services/guarded.ctl").c_str(), socket_mode);
    // Gives 0 only for a refusal with access denied, 1 if the service cannot even be opened, and 2
    // for any other outcome, including a stop that succeeds.
    int code = testing::run_as_other_user([] {
      SC_HANDLE scm = OpenSCManager(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
      SC_HANDLE svc = OpenService(scm, "guarded", SERVICE_ALL_ACCESS);
      if (svc == nullptr) return 1;
      SERVICE_STATUS st;
      BOOL ok = ControlService(svc, SERVICE_CONTROL_STOP, &st);
      return !ok && GetLastError() == ERROR_ACCESS_DENIED ? 0 : 2;
    });
    EXPECT_EQ(code, 0);
    // Still running after each round, so the refused stop had no effect and the next socket mode
    // meets a live service.
    EXPECT_EQ(state_of(s.get()), SERVICE_RUNNING);
  }
}

}  // namespace
}  // namespace zub
