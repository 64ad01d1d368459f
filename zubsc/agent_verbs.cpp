// The verbs on the agent services of sessions: install, remove, and the answers to their
// password requests.
#include <limits.h>
#include <unistd.h>

#include <openssl/bio.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include "platform/askpass.h"
#include "platform/password_reader.h"
#include "platform/remote.h"
#include "svcctl/svcctl.h"
#include "zubsc/install_check.h"
#include "zubsc/secret_input.h"
#include "zubsc/service_control.h"
#include "zubsc/verbs.h"

namespace zub {

namespace {

// How long a service that ignores SIGTERM has before SIGKILL ends it.
constexpr std::chrono::seconds kTerminateGrace{10};
// How often the outcome of an answered password is looked at.
constexpr std::chrono::milliseconds kPasswordOutcomePoll{100};

std::string absolute_path(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char cwd[PATH_MAX];
  if (::getcwd(cwd, sizeof cwd) == nullptr) return path;
  return std::string(cwd) + "/" + path;
}

struct bio_free {
  void operator()(BIO* bio) const { BIO_free(bio); }
};

void print_messages(BIO* messages) {
  char* data = nullptr;
  long len = BIO_get_mem_data(messages, &data);
  std::string text(data == nullptr ? "" : data, len > 0 ? static_cast<std::size_t>(len) : 0);
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto nl = text.find('\n', pos);
    std::string line = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    if (!line.empty()) std::fprintf(stderr, "zubsc: %s\n", line.c_str());
    if (nl == std::string::npos) break;
    pos = nl + 1;
  }
}

// The password to store, read from standard input; false after the failure message.
bool read_password_to_store(secret_buffer& password) {
  switch (read_password("Configuration password: ", password, kMaxSecretLine,
                        password_source::standard_input)) {
    case password_read::ok:
      if (!password.empty()) return true;
      break;
    case password_read::too_long:
      failure("the password is too long (at most " + std::to_string(kMaxSecretLine) +
              " characters)");
      return false;
    default:
      break;
  }
  failure("no password given");
  return false;
}

// Stops the service and, when it does not stop within the timeout, ends its process (SIGTERM,
// then SIGKILL after the grace). True once no process of the service runs; false after the
// failure message.
bool bring_down(SC_HANDLE service, const std::string& name, int timeout_seconds) {
  SERVICE_STATUS status{};
  DWORD err = ERROR_SUCCESS;
  if (!ControlService(service, SERVICE_CONTROL_STOP, &status)) {
    err = GetLastError();
    if (err == ERROR_SERVICE_NOT_ACTIVE) return true;
    // A service that cannot take the request now is ended like one that does not stop.
    if (err != ERROR_SERVICE_CANNOT_ACCEPT_CTRL && err != ERROR_SERVICE_REQUEST_TIMEOUT) {
      failure("cannot stop " + name, err);
      return false;
    }
  }
  if (err == ERROR_SERVICE_REQUEST_TIMEOUT) {
    // A service that never answered the request is frozen: the request has taken its whole
    // wait already, and waiting again would not make it stop.
    std::fprintf(stderr, "zubsc: %s did not answer the stop request; ending its process\n",
                 name.c_str());
  } else if (wait_for_state(service, SERVICE_STOPPED, timeout_seconds, status)) {
    return true;
  } else {
    std::fprintf(stderr, "zubsc: %s did not stop within %d seconds; ending its process\n",
                 name.c_str(), timeout_seconds);
  }
  if (!end_service_process(service, kTerminateGrace)) {
    failure("cannot end the process of " + name, GetLastError());
    return false;
  }
  return true;
}

// True when the service has posted another request than `answered`: it did not take that one.
bool asks_again(const password_request& answered) {
  std::vector<password_request> requests;
  if (list_password_requests(requests) != ERROR_SUCCESS) return false;
  for (const auto& request : requests) {
    if (request.service == answered.service && request.id != answered.id) return true;
  }
  return false;
}

// What the service made of the password it was given: it runs (kExitOk), asks again or stops
// (a message, kExitFailure). A service that is neither after the timeout is still starting.
int password_outcome(const password_request& answered, int timeout_seconds) {
  unique_sc_handle scm(OpenSCManager(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  unique_sc_handle service(
      scm ? OpenService(scm.get(), answered.service.c_str(), SERVICE_QUERY_STATUS) : nullptr);
  // A program that asked without being an installed service has only its answer to go by.
  if (!service) {
    std::fprintf(stderr, "  answered\n");
    return kExitOk;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
  for (;;) {
    SERVICE_STATUS status{};
    if (!QueryServiceStatus(service.get(), &status)) {
      return failure(answered.service, GetLastError());
    }
    if (status.current_state == SERVICE_RUNNING) {
      std::fprintf(stderr, "  answered: the service accepted it and runs\n");
      return kExitOk;
    }
    if (status.current_state == SERVICE_STOPPED) {
      return failure(answered.service + " stopped instead of running (" +
                     exit_code_text(status) + "); 'zubsc log " + answered.session +
                     "' says why");
    }
    if (asks_again(answered)) {
      return failure(answered.service + " did not accept the password: it asks again");
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      std::fprintf(stderr, "  answered: the service is still starting\n");
      return kExitOk;
    }
    std::this_thread::sleep_for(kPasswordOutcomePoll);
  }
}

}  // namespace

int verb_password(const verb_call& call) {
  std::string only_service;
  if (!call.args.empty()) {
    unique_sc_handle scm = open_manager({});
    if (!scm) return kExitFailure;
    only_service = resolve_service_name(scm.get(), call.args[0]);
  }
  std::vector<password_request> requests;
  if (DWORD r = list_password_requests(requests); r != ERROR_SUCCESS) {
    return failure("cannot read the password requests", r);
  }
  int shown = 0, result = kExitOk;
  for (const auto& req : requests) {
    if (!only_service.empty() && req.service != only_service) continue;
    ++shown;
    std::fprintf(stderr, "%s\n  Service: %s\n  %s %s\n", req.caption.c_str(),
                 req.service.c_str(), req.session_label.c_str(), req.session.c_str());
    secret_buffer password;
    std::string prompt = "  " + req.password_label + " ";
    // The end of input answers nothing, so that looking at the pending requests (with no
    // input) leaves them pending; an empty line is Cancel.
    const password_read read =
        read_password(prompt, password, req.max_chars, password_source::standard_input);
    if (read == password_read::end_of_input || read == password_read::failed) {
      std::fprintf(stderr, "  not answered (no input)\n");
      continue;
    }
    if (read == password_read::too_long) {
      result = failure("the password is longer than " + std::to_string(req.max_chars) +
                       " characters; not answered");
      continue;
    }
    DWORD r = answer_password_request(req, password.empty() ? nullptr : &password);
    if (r != ERROR_SUCCESS) {
      result = failure("cannot answer " + req.service, r);
      continue;
    }
    if (password.empty()) {
      std::fprintf(stderr, "  cancelled\n");
    } else if (password_outcome(req, call.options.timeout_seconds) != kExitOk) {
      result = kExitFailure;
    }
  }
  if (shown == 0 && result == kExitOk) {
    std::printf("no password requests are pending%s%s\n", only_service.empty() ? "" : " for ",
                only_service.c_str());
  }
  return result;
}

int verb_install(const verb_call& call) {
  static const option longopts[] = {{"auto", no_argument, nullptr, 'a'},
                                    {"store-password", no_argument, nullptr, 'p'},
                                    {nullptr, 0, nullptr, 0}};
  bool automatic = false, store = false;
  std::vector<std::string> operands;
  int parsed = parse_verb_options(
      call, "ap", longopts,
      [&](int letter, const char*) -> std::string {
        (letter == 'a' ? automatic : store) = true;
        return {};
      },
      operands);
  if (parsed != kExitOk) return parsed;
  if (operands.size() != 3) return usage_error("install needs SESSION PROGRAM CONFIG");
  const std::string& computer = call.options.computer;
  const std::string& session = operands[0];
  if (session.empty()) return usage_error("install: the session name is empty");
  // Paths on another computer cannot be completed here: they are given whole.
  if (!computer.empty() && (operands[1].rfind('/', 0) != 0 || operands[2].rfind('/', 0) != 0)) {
    return usage_error("install: PROGRAM and CONFIG are paths on " + computer +
                       ": give them from the root ('/')");
  }
  const std::string service_name = service_name_for_session(session);
  if (computer.empty()) {
    if (DWORD r = install_permission(); r != ERROR_SUCCESS) {
      return failure("cannot install " + service_name, r);
    }
  }
  secret_buffer password;
  if (store && !read_password_to_store(password)) return kExitFailure;
  if (!computer.empty()) {
    // The other computer's zubsc checks and installs there; the password travels on ssh's
    // standard input, never on a command line.
    secret_buffer line(password.view());
    line.push_back('\n');
    return run_verb_there(call, "install", store ? line.view() : std::string_view{});
  }
  const std::string program = absolute_path(operands[1]);
  const std::string config = absolute_path(operands[2]);
  const secret_buffer* stored = store ? &password : nullptr;
  const std::string problem = install_problem(session, program, config, stored);
  if (!problem.empty()) return failure("cannot install " + service_name + ": " + problem);
  srv back_end;
  back_end.add(session.c_str());
  std::unique_ptr<BIO, bio_free> messages(BIO_new(BIO_s_mem()));
  if (!messages) return failure("install", ERROR_OUTOFMEMORY);
  int ok = back_end.install(messages.get(), session.c_str(), program.c_str(), config.c_str(),
                            password.c_str(), automatic ? 1 : 0);
  print_messages(messages.get());
  if (!ok) return failure("cannot install " + service_name, back_end.last_error());
  std::printf("%s: installed\n", service_name.c_str());
  return kExitOk;
}

int verb_remove(const verb_call& call) {
  if (!call.options.computer.empty()) return run_verb_there(call, "remove");
  unique_sc_handle scm = open_manager({});
  if (!scm) return kExitFailure;
  // Only agent services are removed here, so the name is the service's or its session's (a
  // session name has no blanks): no lookup is needed.
  const std::string& name = call.args[0];
  const std::string service_name =
      has_service_prefix(name) ? name : service_name_for_session(name);
  const std::string session = session_of_service(service_name);
  unique_sc_handle service(OpenService(scm.get(), service_name.c_str(), SERVICE_ALL_ACCESS));
  if (!service) return failure(service_name, GetLastError());
  if (!bring_down(service.get(), service_name, call.options.timeout_seconds)) {
    return failure(service_name + " is still running; it was not removed");
  }
  srv back_end;
  back_end.set_wait(1, 0);  // it has stopped already
  back_end.add(session.c_str());
  if (!back_end.uninstall(session.c_str())) {
    return failure("cannot remove " + service_name, back_end.last_error());
  }
  std::printf("%s: removed\n", service_name.c_str());
  return kExitOk;
}

}  // namespace zub
