#include "zubsc/service_control.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/askpass.h"
#include "platform/remote.h"
#include "svcctl/event_lines.h"
#include "svcctl/svcctl.h"
#include "zubsc/verbs.h"

namespace zub {

namespace {

// How many of a failed start's own event-log lines are shown.
constexpr std::size_t kFailedStartLines = 20;
// What a verb run on another computer may take beyond the remote layer's limit and its own
// wait: remove's stop request, which a frozen service lets wait its whole 30 seconds, and the
// end of a service that does not stop (SIGTERM, SIGKILL 10 s later, reaping).
constexpr std::chrono::seconds kVerbThereExtra{45};

// What the agent service means by the service-specific code of a failed start.
const char* agent_failure_text(DWORD code) {
  switch (code) {
    case 1: return "its parameters could not be read";
    case 2: return "its name names no session";
    case 3: return "its session could not be built";
    default: return "a code the agent service does not give";
  }
}

bool service_exists(SC_HANDLE scm, const std::string& name) {
  unique_sc_handle service(OpenService(scm, name.c_str(), SERVICE_QUERY_STATUS));
  return service != nullptr;
}

// The pending password request of the service, if it has one.
bool pending_password_request(const std::string& name, password_request& found) {
  std::vector<password_request> requests;
  if (list_password_requests(requests) != ERROR_SUCCESS) return false;
  for (const auto& request : requests) {
    if (request.service == name) {
      found = request;
      return true;
    }
  }
  return false;
}

// False when the event-log file holds no line of the selection, also when there is no file
// yet (the journal is not searched: true when events go to syslog).
bool may_have_lines(const event_selection& which) {
  const event_destination where = event_log_destination();
  if (where.syslog) return true;
  std::vector<std::string> lines;
  const int error = latest_event_lines(where.file, which, 1, lines);
  return error == 0 ? !lines.empty() : error != ENOENT;
}

// The event-log lines of the service's latest run: why it did not start. Another computer
// keeps the runs of its services with its event lines: its latest lines of the service are
// shown, which end with those of this start. A start that waits for its password may have
// written none; then that wait is the whole story.
void show_lines_of_latest_run(const std::string& computer, SC_HANDLE service,
                              const std::string& name, bool waits_for_password) {
  if (!computer.empty()) {
    std::fprintf(stderr, "zubsc: the service's latest event-log lines on %s:\n",
                 computer.c_str());
    show_remote_verb(computer, {"log", "-n", std::to_string(kFailedStartLines), name}, stderr,
                     "  ");
    return;
  }
  std::vector<service_run> runs;
  if (!query_service_runs(service, runs) || runs.empty()) return;
  const event_selection latest{false, {runs.back()}};
  if (waits_for_password && !may_have_lines(latest)) return;
  std::fprintf(stderr, "zubsc: the service's event-log lines of this start:\n");
  if (show_event_lines(latest, kFailedStartLines, stderr, "  ") == 0) {
    std::fprintf(stderr, "  (none)\n");
  }
}

int report_did_not_run(const std::string& computer, SC_HANDLE service, const std::string& name,
                       const SERVICE_STATUS& status, int timeout_seconds) {
  password_request request;
  bool waits_for_password = false;
  if (status.current_state == SERVICE_STOPPED) {
    std::fprintf(stderr, "zubsc: %s stopped instead of running (%s)\n", name.c_str(),
                 exit_code_text(status).c_str());
  } else {
    std::fprintf(stderr, "zubsc: %s did not reach RUNNING within %d seconds (state %s)\n",
                 name.c_str(), timeout_seconds, service_state_name(status.current_state));
    // Password requests are answered on the service's own computer only.
    waits_for_password = computer.empty() && status.current_state == SERVICE_START_PENDING &&
                         pending_password_request(name, request);
    if (waits_for_password) {
      std::fprintf(stderr,
                   "zubsc: %s waits for its configuration password; 'zubsc password %s' "
                   "answers it\n",
                   name.c_str(), request.session.c_str());
    }
  }
  show_lines_of_latest_run(computer, service, name, waits_for_password);
  return kExitFailure;
}

// A start that finds the service not stopped: a running one is no failure, a pending start is
// waited for, a service that is stopping cannot be started now.
int join_running_or_pending(const std::string& computer, SC_HANDLE service,
                            const std::string& name, bool wait, int timeout_seconds) {
  SERVICE_STATUS status{};
  if (!QueryServiceStatus(service, &status)) return failure(name, GetLastError());
  if (status.current_state == SERVICE_RUNNING) {
    std::printf("%s: already running\n", name.c_str());
    return kExitOk;
  }
  if (status.current_state != SERVICE_START_PENDING) {
    return failure(name + " is " + service_state_name(status.current_state) +
                   "; start it once it has stopped");
  }
  if (!wait) {
    std::printf("%s: a start is under way\n", name.c_str());
    return kExitOk;
  }
  std::printf("%s: a start is under way; waiting for it\n", name.c_str());
  std::fflush(stdout);
  return await_running(computer, service, name, timeout_seconds, "running");
}

}  // namespace

std::string exit_code_text(const SERVICE_STATUS& status) {
  std::string text = "exit code " + std::to_string(status.win32_exit_code) + ": " +
                     win32_error_text(status.win32_exit_code);
  if (status.win32_exit_code == ERROR_SERVICE_SPECIFIC_ERROR) {
    text += "; service-specific code " + std::to_string(status.service_specific_exit_code) +
            ": " + agent_failure_text(status.service_specific_exit_code);
  }
  return text;
}

int await_running(const std::string& computer, SC_HANDLE service, const std::string& name,
                  int timeout_seconds, const char* done) {
  SERVICE_STATUS status{};
  if (!wait_for_state(service, SERVICE_RUNNING, timeout_seconds, status)) {
    return report_did_not_run(computer, service, name, status, timeout_seconds);
  }
  std::printf("%s: %s\n", name.c_str(), done);
  return kExitOk;
}

unique_sc_handle open_manager(const std::string& computer) {
  unique_sc_handle scm(OpenSCManager(computer.empty() ? nullptr : computer.c_str(), nullptr,
                                     SC_MANAGER_ALL_ACCESS));
  if (!scm) {
    failure("cannot open the service control manager" +
                (computer.empty() ? std::string() : " of " + computer),
            GetLastError());
  }
  return scm;
}

namespace {

// What a verb run on another computer printed: its standard output on `out`, each line after
// `indent`, its standard error on ours.
void show_output(const remote_run_result& run, std::FILE* out, const std::string& indent) {
  std::size_t pos = 0;
  while (pos < run.out.size()) {
    std::size_t nl = run.out.find('\n', pos);
    if (nl == std::string::npos) nl = run.out.size();
    std::fprintf(out, "%s%.*s\n", indent.c_str(), static_cast<int>(nl - pos), run.out.data() + pos);
    pos = nl + 1;
  }
  std::fputs(run.err.c_str(), stderr);
}

}  // namespace

int show_remote_verb(const std::string& computer, const std::vector<std::string>& words,
                     std::FILE* out, const std::string& indent, std::string_view input,
                     std::chrono::milliseconds limit) {
  remote_run_result run = remote_run(computer, words, input, limit);
  if (run.error != ERROR_SUCCESS) return failure(words.front() + " on " + computer, run.error);
  show_output(run, out, indent);
  return run.exit_status;
}

int run_verb_there(const verb_call& call, const std::string& verb, std::string_view input) {
  const std::string& computer = call.options.computer;
  std::vector<std::string> words{"-t", std::to_string(call.options.timeout_seconds),
                                 kRunVerbThere, verb};
  words.insert(words.end(), call.args.begin(), call.args.end());
  const std::chrono::milliseconds limit =
      kRemoteCallLimit + std::chrono::seconds(call.options.timeout_seconds) + kVerbThereExtra;
  // The zubsc there answers before it runs the verb: a computer that does not answer fails
  // within the remote layer's limit, however long the verb itself may wait.
  remote_run_result run = remote_run(computer, words, input, limit, nullptr, kRemoteCallLimit);
  const std::string answer = format_remote_reply(ERROR_SUCCESS);
  const bool answered = run.out.rfind(answer, 0) == 0;
  if (run.error != ERROR_SUCCESS) {
    // Until the answer, the computer or its zubsc could not be had, as when its service
    // control manager is opened; after it, the verb itself ran out of time there.
    return failure((answered || run.error != ERROR_BAD_NETPATH
                        ? verb + " on "
                        : "cannot open the service control manager of ") +
                       computer,
                   run.error);
  }
  if (answered) run.out.erase(0, answer.size());
  show_output(run, stdout, "");
  return run.exit_status;
}

std::string resolve_service_name(SC_HANDLE scm, const std::string& name) {
  if (service_exists(scm, name)) return name;
  const std::string agent = service_name_for_session(name);
  if (service_exists(scm, agent)) return agent;
  return name;
}

unique_sc_handle open_named_service(SC_HANDLE scm, const std::string& name,
                                    std::string& service_name) {
  // One open for each name it may be, since each open of another computer's service is a
  // call there.
  service_name = name;
  unique_sc_handle service(OpenService(scm, name.c_str(), SERVICE_ALL_ACCESS));
  if (service) return service;
  const DWORD not_found = GetLastError();
  const std::string agent = service_name_for_session(name);
  service.reset(OpenService(scm, agent.c_str(), SERVICE_ALL_ACCESS));
  if (service) {
    service_name = agent;
    return service;
  }
  failure(name, not_found);
  return service;
}

bool wait_for_state(SC_HANDLE service, DWORD wanted, int timeout_seconds, SERVICE_STATUS& status) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
  for (;;) {
    if (!QueryServiceStatus(service, &status)) return false;
    if (status.current_state == wanted) return true;
    if (wanted == SERVICE_RUNNING && status.current_state == SERVICE_STOPPED) return false;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

int start_service(const std::string& computer, SC_HANDLE scm, const std::string& name,
                  const std::vector<std::string>& args, bool wait, int timeout_seconds) {
  std::string service_name;
  unique_sc_handle service = open_named_service(scm, name, service_name);
  if (!service) return kExitFailure;
  std::vector<const char*> argv;
  for (const auto& a : args) argv.push_back(a.c_str());
  if (!StartService(service.get(), static_cast<DWORD>(argv.size()), argv.data())) {
    if (GetLastError() == ERROR_SERVICE_ALREADY_RUNNING) {
      return join_running_or_pending(computer, service.get(), service_name, wait,
                                     timeout_seconds);
    }
    return failure("cannot start " + service_name, GetLastError());
  }
  if (!wait) return kExitOk;
  return await_running(computer, service.get(), service_name, timeout_seconds, "running");
}

bool send_stop(SC_HANDLE service, const std::string& name, bool& was_running) {
  SERVICE_STATUS status{};
  was_running = true;
  if (ControlService(service, SERVICE_CONTROL_STOP, &status)) return true;
  if (GetLastError() == ERROR_SERVICE_NOT_ACTIVE) {
    was_running = false;
    return true;
  }
  failure("cannot stop " + name, GetLastError());
  return false;
}

int stop_service(SC_HANDLE scm, const std::string& name, int timeout_seconds) {
  std::string service_name;
  unique_sc_handle service = open_named_service(scm, name, service_name);
  if (!service) return kExitFailure;
  bool was_running = false;
  if (!send_stop(service.get(), service_name, was_running)) return kExitFailure;
  if (!was_running) {
    std::printf("%s: not running\n", service_name.c_str());
    return kExitOk;
  }
  SERVICE_STATUS status{};
  if (!wait_for_state(service.get(), SERVICE_STOPPED, timeout_seconds, status)) {
    return failure(service_name + " did not stop within " + std::to_string(timeout_seconds) +
                   " seconds (state " + service_state_name(status.current_state) + ")");
  }
  std::printf("%s: stopped\n", service_name.c_str());
  return kExitOk;
}

}  // namespace zub
