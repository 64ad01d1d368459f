// The verbs on the services of this computer or another: list, query, start, stop, boot,
// shutdown, log.
#include <cstdio>
#include <cstdlib>

#include "svcctl/event_lines.h"
#include "zubsc/service_control.h"
#include "zubsc/verbs.h"

namespace zub {

namespace {

// Used when log gets no -n. The help text in zubsc/verb_table.cpp spells the same 20 out by hand,
// so the two change together.
constexpr std::size_t kDefaultLogLines = 20;
// Inclusive upper bound for -n: 100000 is taken, 100001 is refused.
constexpr long kMaxLogLines = 100000;

// A stopped service's last event-log line of its latest run: why that run ended (a client
// session that served its single connection ends with exit code 0 and says so there).
void print_last_event(SC_HANDLE service) {
  // The rest of the query is already printed at this point, so a failure in here just leaves the
  // LAST_EVENT line out and does not touch the exit status.
  std::vector<service_run> runs;
  if (!query_service_runs(service, runs) || runs.empty()) return;
  const event_destination where = event_log_destination();
  if (where.syslog) return;
  std::vector<std::string> lines;
  // The selection holds one run, the last in the list, and asks for one line, so events of earlier
  // runs cannot show up as the reason for this stop.
  if (latest_event_lines(where.file, event_selection{false, {runs.back()}}, 1, lines) != 0 ||
      lines.empty())
    return;
  std::printf("LAST_EVENT:       %s\n", lines.back().c_str());
}

const char* start_type_name(DWORD start) {
  switch (start) {
    case SERVICE_AUTO_START: return "auto";
    case SERVICE_DEMAND_START: return "demand";
    case SERVICE_DISABLED: return "disabled";
    default: return "unknown";
  }
}

// Every installed service with its configuration and status; false after the failure message.
struct listed_service {
  std::string name;
  service_config config;
  SERVICE_STATUS status;
};

// Returns false only when the names cannot be enumerated. The status kept with each entry is a
// snapshot from this moment; boot and shutdown later decide from it what to act on and what to
// wait for.
bool list_services(SC_HANDLE scm, std::vector<listed_service>& services) {
  std::vector<std::string> names;
  if (!enum_services(scm, names)) {
    failure("cannot list the services", GetLastError());
    return false;
  }
  for (const auto& name : names) {
    unique_sc_handle service(OpenService(scm, name.c_str(), SERVICE_QUERY_STATUS));
    listed_service s{name, {}, {}};
    // A service that cannot be opened or read is left out without a message, so one deleted after
    // the names were taken does not fail the whole listing.
    if (service && query_service_config(service.get(), s.config) &&
        QueryServiceStatus(service.get(), &s.status)) {
      services.push_back(s);
    }
  }
  return true;
}

}  // namespace

int verb_list(const verb_call& call) {
  // With -c the whole verb is handed over, so the code below deals with the local manager alone
  // and passes an empty computer. Query, start and stop branch the same way.
  if (!call.options.computer.empty()) return run_verb_there(call, "list");
  unique_sc_handle scm = open_manager({});
  std::vector<listed_service> services;
  if (!scm || !list_services(scm.get(), services)) return kExitFailure;
  std::printf("%-14s %-8s %s\n", "STATE", "START", "SERVICE");
  for (const auto& s : services) {
    std::printf("%-14s %-8s %s\n", service_state_name(s.status.current_state),
                start_type_name(s.config.start_type), s.name.c_str());
  }
  return kExitOk;
}

int verb_query(const verb_call& call) {
  if (!call.options.computer.empty()) return run_verb_there(call, "query");
  unique_sc_handle scm = open_manager({});
  if (!scm) return kExitFailure;
  std::string name;
  // args[0] exists because the verb's table row demands one argument and dispatch_verb checks that
  // first. The call also fills in name, which the failure message below uses.
  unique_sc_handle service = open_named_service(scm.get(), call.args[0], name);
  if (!service) return kExitFailure;
  service_config config;
  SERVICE_STATUS status;
  // The || stops at the first call that fails, so GetLastError() belongs to that call.
  if (!query_service_config(service.get(), config) || !QueryServiceStatus(service.get(), &status)) {
    return failure(name, GetLastError());
  }
  std::printf("SERVICE_NAME:     %s\n", config.name.c_str());
  std::printf("DISPLAY_NAME:     %s\n", config.display_name.c_str());
  std::printf("BINARY_PATH_NAME: %s\n", config.image_path.c_str());
  std::printf("START_TYPE:       %u %s\n", config.start_type, start_type_name(config.start_type));
  std::printf("STATE:            %u %s\n", status.current_state,
              service_state_name(status.current_state));
  std::printf("WIN32_EXIT_CODE:  %u (%s)\n", status.win32_exit_code,
              win32_error_text(status.win32_exit_code).c_str());
  std::printf("SERVICE_EXIT_CODE: %u\n", status.service_specific_exit_code);
  if (status.current_state == SERVICE_STOPPED && call.options.computer.empty())
    print_last_event(service.get());
  return kExitOk;
}

int verb_start(const verb_call& call) {
  if (!call.options.computer.empty()) return run_verb_there(call, "start");
  unique_sc_handle scm = open_manager({});
  if (!scm) return kExitFailure;
  // The true asks for the wait until the service runs; boot passes false here and does its waiting
  // in a second loop.
  return start_service({}, scm.get(), call.args[0], {}, true, call.options.timeout_seconds);
}

int verb_stop(const verb_call& call) {
  if (!call.options.computer.empty()) return run_verb_there(call, "stop");
  unique_sc_handle scm = open_manager({});
  if (!scm) return kExitFailure;
  return stop_service(scm.get(), call.args[0], call.options.timeout_seconds);
}

int verb_boot(const verb_call& call) {
  // No branch for another computer is needed: the table marks boot and shutdown as here_only, and
  // dispatch_verb refuses them with -c.
  unique_sc_handle scm = open_manager({});
  std::vector<listed_service> services;
  if (!scm || !list_services(scm.get(), services)) return kExitFailure;
  // Every automatic service is asked to start first and waited for afterwards, so they start
  // side by side; one that does not come up fails the boot, which the init system then shows.
  int result = kExitOk;
  // Services that the snapshot saw stopped and whose start request succeeded. One that was already
  // in another state is asked as well but not waited for.
  std::vector<std::string> starting;
  for (const auto& s : services) {
    if (s.config.start_type != SERVICE_AUTO_START) continue;
    if (start_service({}, scm.get(), s.name, {}, false, call.options.timeout_seconds) !=
        kExitOk) {
      result = kExitFailure;
    } else if (s.status.current_state == SERVICE_STOPPED) {
      starting.push_back(s.name);
    }
  }
  for (const auto& name : starting) {
    // The waits run one after another and each is given the full timeout: with the default of 30
    // seconds, three services that hang can take about 90. A failure is remembered in result and
    // the loop goes on to the rest.
    unique_sc_handle service(OpenService(scm.get(), name.c_str(), SERVICE_QUERY_STATUS));
    if (!service) {
      result = failure(name, GetLastError());
    } else if (await_running({}, service.get(), name, call.options.timeout_seconds,
                             "started") != kExitOk) {
      result = kExitFailure;
    }
  }
  return result;
}

int verb_shutdown(const verb_call& call) {
  unique_sc_handle scm = open_manager({});
  std::vector<listed_service> services;
  if (!scm || !list_services(scm.get(), services)) return kExitFailure;
  // Every service is asked first and waited for afterwards, so they stop side by side.
  int result = kExitOk;
  // Keeps the opened handles, so the second loop waits on the same handle that sent the stop and
  // need not open the service again.
  std::vector<std::pair<std::string, unique_sc_handle>> stopping;
  for (const auto& s : services) {
    if (s.status.current_state == SERVICE_STOPPED) continue;
    unique_sc_handle service(OpenService(scm.get(), s.name.c_str(), SERVICE_ALL_ACCESS));
    // Stays false when send_stop succeeds but finds nothing running; such a service is neither a
    // failure nor waited for.
    bool was_running = false;
    if (!service || !send_stop(service.get(), s.name, was_running)) {
      result = kExitFailure;
    } else if (was_running) {
      stopping.emplace_back(s.name, std::move(service));
    }
  }
  for (const auto& [name, service] : stopping) {
    // Zeroed because the failure text below reads current_state.
    SERVICE_STATUS status{};
    if (wait_for_state(service.get(), SERVICE_STOPPED, call.options.timeout_seconds, status)) {
      std::printf("%s: stopped\n", name.c_str());
    } else {
      result = failure(name + " did not stop within " +
                       std::to_string(call.options.timeout_seconds) + " seconds (state " +
                       service_state_name(status.current_state) + ")");
    }
  }
  return result;
}

int verb_log(const verb_call& call) {
  // Another computer's event lines are read there, by its own zubsc.
  if (!call.options.computer.empty()) {
    // The words go over unparsed, so "-n 5 web" becomes "log -n 5 web" and its options are checked
    // on that computer.
    std::vector<std::string> words{"log"};
    words.insert(words.end(), call.args.begin(), call.args.end());
    return show_remote_verb(call.options.computer, words, stdout, "");
  }
  // --lines yields the letter 'n' just as -n does, which is why the callback below can ignore the
  // letter it gets.
  static const option longopts[] = {{"lines", required_argument, nullptr, 'n'},
                                    {nullptr, 0, nullptr, 0}};
  std::size_t count = kDefaultLogLines;
  std::vector<std::string> operands;
  int parsed = parse_verb_options(
      call, "n:", longopts,
      [&](int, const char* value) -> std::string {
        char* end = nullptr;
        long n = std::strtol(value, &end, 10);
        // Refuses the empty text, trailing characters ("20x"), zero and negatives. A number too
        // big for long needs no errno check: strtol then gives LONG_MAX, which is above the limit.
        if (end == value || *end != '\0' || n <= 0 || n > kMaxLogLines) {
          return "log: invalid number of lines '" + std::string(value) + "'";
        }
        count = static_cast<std::size_t>(n);
        return {};
      },
      operands);
  if (parsed != kExitOk) return parsed;
  // The table allows three words so that "-n 5 web" passes; "web db" passes there too and is
  // caught here as two operands.
  if (operands.size() > 1) return usage_error("log: wrong number of arguments");
  event_selection which;
  if (!operands.empty()) {
    unique_sc_handle scm = open_manager({});
    if (!scm) return kExitFailure;
    std::string name;
    unique_sc_handle service = open_named_service(scm.get(), operands[0], name);
    if (!service) return kExitFailure;
    // Narrows the output to the runs of the named service; without an operand the selection stays
    // as constructed.
    which.every_line = false;
    if (!query_service_runs(service.get(), which.runs)) return failure(name, GetLastError());
  }
  // Only an unreadable log counts as failure; other results of show_event_lines exit with 0.
  return show_event_lines(which, count, stdout, "") == kEventLogUnreadable ? kExitFailure
                                                                           : kExitOk;
}

}  // namespace zub
