// zubsc: the platform's service tool. Lists, queries, starts and stops services, starts the
// automatic ones at boot, answers the services' password requests, and installs and removes
// the agent service of a session.
#include <getopt.h>
#include <termios.h>
#include <unistd.h>

#include <openssl/bio.h>

#include <chrono>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "manager/svcctl.h"
#include "platform/askpass.h"
#include "platform/scm.h"
#include "platform/secret_buffer.h"

namespace {

using namespace zub;

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// The longest password read from standard input.
constexpr std::size_t kMaxSecretLine = 4096;

const char* const kUsage =
    "Usage: zubsc [OPTIONS] COMMAND [ARGUMENTS]\n"
    "Controls the services of this computer.\n"
    "\n"
    "Commands:\n"
    "  list                         list the installed services and their states\n"
    "  query SERVICE                show a service's configuration and state\n"
    "  start SERVICE [ARGUMENT...]  start a service and wait until it runs\n"
    "  stop SERVICE                 stop a service and wait until it has stopped\n"
    "  boot                         start every service whose start type is automatic\n"
    "  password [SERVICE]           answer the pending password requests of services\n"
    "  install [-a] [-p] SESSION PROGRAM CONFIGURATION\n"
    "                               install the agent service of a session\n"
    "  remove SESSION               stop and remove the agent service of a session\n"
    "\n"
    "Options:\n"
    "  -t, --timeout SECONDS   how long start, stop and remove wait (default 30)\n"
    "  -h, --help              show this help and exit\n"
    "  -V, --version           show the version and exit\n"
    "\n"
    "Install options:\n"
    "  -a, --auto              start the service at boot (default: on demand)\n"
    "  -p, --store-password    read the configuration password from standard input and\n"
    "                          store it for the service (no echo at a terminal)\n"
    "\n"
    "The state lives under $ZUB_ROOT (default /var/lib/zub).\n";

// Set by main before any command runs, from 1 to 86400. wait_for_state and cmd_remove both take
// their limit from it.
int timeout_seconds = 30;

// `fmt` is used as a printf format, so it must be a text of our own with at most one %s; user
// input goes in `arg`. Without a %s the extra argument is ignored. The return value lets callers
// write `return usage_error(...)`.
int usage_error(const char* fmt, const char* arg = "") {
  std::fprintf(stderr, "zubsc: ");
  std::fprintf(stderr, fmt, arg);
  std::fprintf(stderr, "\nTry 'zubsc --help' for more information.\n");
  return kExitUsage;
}

// Takes the error code as a parameter, so that the printing here cannot change the code being
// reported.
int failure(const std::string& what, DWORD code) {
  std::fprintf(stderr, "zubsc: %s: %s\n", what.c_str(), win32_error_text(code).c_str());
  return kExitFailure;
}

using unique_sc = unique_sc_handle;

unique_sc open_manager() { return unique_sc(OpenSCManager(nullptr, nullptr, SC_MANAGER_ALL_ACCESS)); }

const char* start_type_name(DWORD start) {
  switch (start) {
    case SERVICE_AUTO_START: return "auto";
    case SERVICE_DEMAND_START: return "demand";
    case SERVICE_DISABLED: return "disabled";
    default: return "unknown";
  }
}

// Polls the service until it is in `wanted` (1), has stopped while waiting to run (0), or the
// timeout has passed (0).
bool wait_for_state(SC_HANDLE service, DWORD wanted, SERVICE_STATUS& status) {
  // The steady clock keeps the limit right when the system time is changed during the wait.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
  for (;;) {
    // The state is read before the deadline is tested, so even a wait that has run out gets one
    // last look after its final sleep.
    if (!QueryServiceStatus(service, &status)) return false;
    if (status.current_state == wanted) return true;
    // A service that died while starting will not reach RUNNING by waiting longer, so the caller
    // hears of it at once and can print the exit code left in `status`.
    if (wanted == SERVICE_RUNNING && status.current_state == SERVICE_STOPPED) return false;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// Reads one line of standard input into `line` (without the line end), echo off at a
// terminal. False at the end of input before any character.
bool read_secret_line(const char* prompt, secret_buffer& line) {
  line.clear();
  bool tty = ::isatty(STDIN_FILENO) != 0;
  termios saved{};
  bool echo_off = false;
  if (tty) {
    std::fprintf(stderr, "%s", prompt);
    std::fflush(stderr);
    if (::tcgetattr(STDIN_FILENO, &saved) == 0) {
      echo_off = true;
      termios quiet = saved;
      // Only ECHO is cleared. The terminal stays in line mode, so erasing a typed character still
      // works. TCSAFLUSH also drops what was typed before the prompt appeared.
      quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
      ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
  }
  bool any = false;
  char c = 0;
  for (;;) {
    // One byte per read, without stdio, leaves everything after the newline in the input.
    // cmd_password needs that: with piped input each request takes its own line.
    ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // Set before the newline test, so that an empty line returns true with `line` empty, while an
    // end of input returns false.
    any = true;
    if (c == '\n') break;
    // One character past the limit is kept so that the caller can refuse a longer line.
    if (line.size() <= kMaxSecretLine) line.push_back(c);
  }
  c = 0;
  if (tty) {
    // Only settings that were read are put back: an all-zero termios would wreck the terminal.
    if (echo_off) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    // The user's Enter was not echoed, so the cursor is still on the prompt's line.
    std::fprintf(stderr, "\n");
  }
  // Drops the CR of a CRLF line end. With 4096 characters and a CR, 4097 bytes are kept and 4096
  // remain, which the limit allows; 4097 characters stay 4097 and are refused.
  if (!line.empty() && line.data()[line.size() - 1] == '\r') line.truncate(line.size() - 1);
  return any;
}

int cmd_list() {
  unique_sc scm = open_manager();
  if (!scm) return failure("cannot open the service control manager", GetLastError());
  std::vector<std::string> names;
  if (!enum_services(scm.get(), names)) return failure("cannot list the services", GetLastError());
  std::printf("%-14s %-8s %s\n", "STATE", "START", "SERVICE");
  for (const auto& name : names) {
    // Asks for the query right only, since listing changes nothing.
    unique_sc service(OpenService(scm.get(), name.c_str(), SERVICE_QUERY_STATUS));
    service_config config;
    SERVICE_STATUS status;
    if (!service || !query_service_config(service.get(), config) ||
        !QueryServiceStatus(service.get(), &status)) {
      // A service may go away between the listing and the opening, so one that cannot be read is
      // left out and the rest are still shown.
      continue;
    }
    std::printf("%-14s %-8s %s\n", service_state_name(status.current_state),
                start_type_name(config.start_type), name.c_str());
  }
  return kExitOk;
}

int cmd_query(const char* name) {
  unique_sc scm = open_manager();
  if (!scm) return failure("cannot open the service control manager", GetLastError());
  unique_sc service(OpenService(scm.get(), name, SERVICE_ALL_ACCESS));
  if (!service) return failure(name, GetLastError());
  service_config config;
  SERVICE_STATUS status;
  if (!query_service_config(service.get(), config) || !QueryServiceStatus(service.get(), &status)) {
    return failure(name, GetLastError());
  }
  std::printf("SERVICE_NAME:     %s\n", config.name.c_str());
  std::printf("DISPLAY_NAME:     %s\n", config.display_name.c_str());
  std::printf("BINARY_PATH_NAME: %s\n", config.image_path.c_str());
  std::printf("START_TYPE:       %u %s\n", config.start_type, start_type_name(config.start_type));
  std::printf("STATE:            %u %s\n", status.current_state,
              service_state_name(status.current_state));
  std::printf("WIN32_EXIT_CODE:  %u\n", status.win32_exit_code);
  return kExitOk;
}

// Shared by start and boot. With `wait` false it returns as soon as the start request is accepted,
// without knowing whether the service reaches RUNNING.
int start_one(SC_HANDLE scm, const char* name, int argc, const char** argv, bool wait) {
  unique_sc service(OpenService(scm, name, SERVICE_ALL_ACCESS));
  if (!service) return failure(name, GetLastError());
  if (!StartService(service.get(), static_cast<DWORD>(argc), argv)) {
    // Success, because the wanted state already holds; this lets start and boot be repeated
    // without an error.
    if (GetLastError() == ERROR_SERVICE_ALREADY_RUNNING) {
      std::printf("%s: already running\n", name);
      return kExitOk;
    }
    return failure(std::string("cannot start ") + name, GetLastError());
  }
  if (!wait) return kExitOk;
  SERVICE_STATUS status;
  if (!wait_for_state(service.get(), SERVICE_RUNNING, status)) {
    std::fprintf(stderr, "zubsc: %s did not reach RUNNING (state %s, exit code %u)\n", name,
                 service_state_name(status.current_state), status.win32_exit_code);
    return kExitFailure;
  }
  std::printf("%s: running\n", name);
  return kExitOk;
}

int cmd_start(const char* name, int argc, const char** argv) {
  unique_sc scm = open_manager();
  if (!scm) return failure("cannot open the service control manager", GetLastError());
  return start_one(scm.get(), name, argc, argv, true);
}

int cmd_stop(const char* name) {
  unique_sc scm = open_manager();
  if (!scm) return failure("cannot open the service control manager", GetLastError());
  unique_sc service(OpenService(scm.get(), name, SERVICE_ALL_ACCESS));
  if (!service) return failure(name, GetLastError());
  SERVICE_STATUS status;
  if (!ControlService(service.get(), SERVICE_CONTROL_STOP, &status)) {
    // As with start, a service already in the wanted state is a success, so stop can be repeated.
    if (GetLastError() == ERROR_SERVICE_NOT_ACTIVE) {
      std::printf("%s: not running\n", name);
      return kExitOk;
    }
    return failure(std::string("cannot stop ") + name, GetLastError());
  }
  // The stop control is only a request; the service may take time to finish, so its state is
  // polled until STOPPED or the timeout.
  if (!wait_for_state(service.get(), SERVICE_STOPPED, status)) {
    std::fprintf(stderr, "zubsc: %s did not stop (state %s)\n", name,
                 service_state_name(status.current_state));
    return kExitFailure;
  }
  std::printf("%s: stopped\n", name);
  return kExitOk;
}

int cmd_boot() {
  unique_sc scm = open_manager();
  if (!scm) return failure("cannot open the service control manager", GetLastError());
  std::vector<std::string> names;
  if (!enum_services(scm.get(), names)) return failure("cannot list the services", GetLastError());
  // One failed start does not end the loop. The remaining services still get their turn, and the
  // exit status tells that at least one failed.
  int result = kExitOk;
  for (const auto& name : names) {
    unique_sc service(OpenService(scm.get(), name.c_str(), SERVICE_ALL_ACCESS));
    service_config config;
    if (!service || !query_service_config(service.get(), config) ||
        config.start_type != SERVICE_AUTO_START) {
      continue;
    }
    // No waiting here: a slow service would otherwise hold up all those after it, each for up to
    // the whole timeout.
    if (start_one(scm.get(), name.c_str(), 0, nullptr, false) != kExitOk) result = kExitFailure;
    else std::printf("%s: started\n", name.c_str());
  }
  return result;
}

int cmd_password(const char* only_service) {
  std::vector<password_request> requests;
  if (DWORD r = list_password_requests(requests); r != ERROR_SUCCESS) {
    return failure("cannot read the password requests", r);
  }
  // `answered` counts cancelled requests too: it tells whether any request was dealt with, not how
  // many passwords were given.
  int answered = 0, result = kExitOk;
  for (const auto& req : requests) {
    if (only_service != nullptr && req.service != only_service) continue;
    std::fprintf(stderr, "%s\n  Service: %s\n  %s %s\n", req.caption.c_str(),
                 req.service.c_str(), req.session_label.c_str(), req.session.c_str());
    secret_buffer password;
    std::string prompt = "  " + req.password_label + " ";
    bool got = read_secret_line(prompt.c_str(), password);
    // A password over the request's own limit is never passed on. This request gets no answer from
    // this run, and the loop goes on to the next one.
    if (got && password.size() > req.max_chars) {
      std::fprintf(stderr, "zubsc: the password is longer than %zu characters; not answered\n",
                   req.max_chars);
      result = kExitFailure;
      continue;
    }
    // A null password cancels the request. Both an empty line and the end of input lead here, so
    // running out of piped lines cancels the requests that are left.
    DWORD r = answer_password_request(req, got && !password.empty() ? &password : nullptr);
    if (r != ERROR_SUCCESS) {
      failure("cannot answer " + req.service, r);
      result = kExitFailure;
      continue;
    }
    std::fprintf(stderr, "  %s\n", got && !password.empty() ? "answered" : "cancelled");
    ++answered;
  }
  // Printed only when nothing was answered and nothing failed; after a refused or failed answer
  // the message would be untrue.
  if (answered == 0 && result == kExitOk) {
    std::printf("no password requests are pending%s%s\n", only_service ? " for " : "",
                only_service ? only_service : "");
  }
  return result;
}

// A relative path has its meaning only in the directory this command was run from, so it is
// anchored there before it is handed on. The path is joined, not tidied: "../x" in /home/a gives
// "/home/a/../x". When the current directory cannot be read, the path comes back unchanged.
std::string absolute_path(const char* path) {
  if (path[0] == '/') return path;
  char cwd[PATH_MAX];
  if (::getcwd(cwd, sizeof cwd) == nullptr) return path;
  return std::string(cwd) + "/" + path;
}

void print_messages(BIO* messages) {
  char* data = nullptr;
  // The data still belongs to the BIO and has no terminating NUL, so it is copied by length, and
  // the BIO must not be freed before this.
  long len = BIO_get_mem_data(messages, &data);
  std::string text(data == nullptr ? "" : data, len > 0 ? static_cast<std::size_t>(len) : 0);
  std::size_t pos = 0;
  // Prints line by line so that each gets the program's prefix. For "a\n\nb" `pos` goes 0, 2, 3:
  // "a" is printed, the empty line is skipped, and "b", without a newline, ends the loop.
  while (pos < text.size()) {
    auto nl = text.find('\n', pos);
    std::string line = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    if (!line.empty()) std::fprintf(stderr, "zubsc: %s\n", line.c_str());
    if (nl == std::string::npos) break;
    pos = nl + 1;
  }
}

int cmd_install(int argc, char** argv) {
  static const option longopts[] = {{"auto", no_argument, nullptr, 'a'},
                                    {"store-password", no_argument, nullptr, 'p'},
                                    {nullptr, 0, nullptr, 0}};
  bool automatic = false, store = false;
  // main has already run getopt over its own arguments, so the scan must start anew. Here argv[0]
  // is "install", and index 1 is the first word after it.
  optind = 1;
  int c;
  while ((c = getopt_long(argc, argv, "+ap", longopts, nullptr)) != -1) {
    if (c == 'a') automatic = true;
    else if (c == 'p') store = true;
    else return usage_error("install: unknown option");
  }
  // For "install -a S P C" argc is 5 and optind stops at 2, which leaves the three names.
  if (argc - optind != 3) return usage_error("install needs SESSION PROGRAM CONFIGURATION");
  const char* session = argv[optind];
  std::string program = absolute_path(argv[optind + 1]);
  std::string config = absolute_path(argv[optind + 2]);
  if (*session == '\0') return usage_error("install: the session name is empty");
  secret_buffer password;
  // The password is read and checked before the back end is touched, so a missing or overlong one
  // leaves nothing half installed.
  if (store) {
    if (!read_secret_line("Configuration password: ", password) || password.empty()) {
      std::fprintf(stderr, "zubsc: no password given\n");
      return kExitFailure;
    }
    if (password.size() > kMaxSecretLine) {
      std::fprintf(stderr, "zubsc: the password is too long (at most %zu characters)\n",
                   kMaxSecretLine);
      return kExitFailure;
    }
  }
  srv back_end;
  // The session is added to the back end's list first; install then names it again.
  back_end.add(session);
  BIO* messages = BIO_new(BIO_s_mem());
  if (messages == nullptr) return failure("install", ERROR_OUTOFMEMORY);
  int ok = back_end.install(messages, session, program.c_str(), config.c_str(), password.c_str(),
                            automatic ? 1 : 0);
  // Printed whether or not the install worked, since the messages may explain a failure that the
  // error code below only names.
  print_messages(messages);
  BIO_free(messages);
  if (!ok) {
    return failure("cannot install " + service_name_for_session(session), back_end.last_error());
  }
  std::printf("%s: installed\n", service_name_for_session(session).c_str());
  return kExitOk;
}

int cmd_remove(const char* session) {
  srv back_end;
  // The timeout as a count of polls 100 ms apart: 30 seconds become 300. The largest timeout gives
  // 864000, well within an int.
  back_end.set_wait(timeout_seconds * 10, 100);
  back_end.add(session);
  // The state is asked for only after a refresh, so that the test below sees the service as it is
  // now.
  back_end.refresh();
  // Tested separately so that an unknown session gets a clear error before any removal is tried.
  if (back_end.state(session) == srv_entry::not_installed) {
    return failure(service_name_for_session(session), ERROR_SERVICE_DOES_NOT_EXIST);
  }
  if (!back_end.uninstall(session)) {
    return failure("cannot remove " + service_name_for_session(session), back_end.last_error());
  }
  std::printf("%s: removed\n", service_name_for_session(session).c_str());
  return kExitOk;
}

int dispatch(int argc, char** argv) {
  std::string cmd = argv[0];
  // Counts the arguments after the command word; a negative `max` means no upper limit. "start S a
  // b" has argc 4, so 3 arguments, and passes want(1, -1).
  auto want = [&](int min, int max) { return argc - 1 >= min && (max < 0 || argc - 1 <= max); };
  if (cmd == "list" && want(0, 0)) return cmd_list();
  if (cmd == "query" && want(1, 1)) return cmd_query(argv[1]);
  if (cmd == "start" && want(1, -1)) {
    // Everything after the service name goes to the service untouched. With no such words the
    // range is empty and the count is 0.
    std::vector<const char*> args(argv + 2, argv + argc);
    return cmd_start(argv[1], static_cast<int>(args.size()), args.data());
  }
  if (cmd == "stop" && want(1, 1)) return cmd_stop(argv[1]);
  if (cmd == "boot" && want(0, 0)) return cmd_boot();
  if (cmd == "password" && want(0, 1)) return cmd_password(argc > 1 ? argv[1] : nullptr);
  // No count test here, because options change the number of words; cmd_install counts what is
  // left after them.
  if (cmd == "install") return cmd_install(argc, argv);
  if (cmd == "remove" && want(1, 1)) return cmd_remove(argv[1]);
  // Reached by a known command with a wrong argument count as well as by an unknown word; this
  // loop tells them apart. "install" is not in the list because it has always returned above.
  for (const char* known : {"list", "query", "start", "stop", "boot", "password", "remove"}) {
    if (cmd == known) return usage_error("%s: wrong number of arguments", known);
  }
  return usage_error("unknown command '%s'", cmd.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  static const option longopts[] = {{"timeout", required_argument, nullptr, 't'},
                                    {"help", no_argument, nullptr, 'h'},
                                    {"version", no_argument, nullptr, 'V'},
                                    {nullptr, 0, nullptr, 0}};
  int c;
  // The leading '+' stops the scan at the command word. Without it, glibc would look further and
  // take the -a of "install -a" or a service's own arguments for options of zubsc.
  while ((c = getopt_long(argc, argv, "+t:hV", longopts, nullptr)) != -1) {
    switch (c) {
      case 't': {
        char* end = nullptr;
        long v = std::strtol(optarg, &end, 10);
        // Refuses text without digits, trailing characters as in "10s", and anything outside 1 to
        // 86400. A number too large for long comes back as LONG_MAX and falls to the upper bound.
        if (end == optarg || *end != '\0' || v <= 0 || v > 86400) {
          return usage_error("invalid timeout '%s'", optarg);
        }
        timeout_seconds = static_cast<int>(v);
        break;
      }
      case 'h': std::fputs(kUsage, stdout); return kExitOk;
      case 'V': std::printf("zubsc %s\n", ZUB_VERSION); return kExitOk;
      default: return usage_error("unknown option");
    }
  }
  if (optind >= argc) return usage_error("no command given");
  // Shifts the arguments so that the command word becomes argv[0], which dispatch and
  // cmd_install's option scan both rely on.
  return dispatch(argc - optind, argv + optind);
}
