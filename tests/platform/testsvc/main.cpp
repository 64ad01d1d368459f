// A small service program for the tests of the service layers. What it does is chosen by the
// REG_SZ value "Mode" in its service's Parameters key; it appends what happens to the file
// named by "Output" (one line per event), so a test can see the service side of each step.
//
//   run      report running and wait for stop (the default)
//   nostop   report running without accepting stop; ends after the "Linger" milliseconds
//   crash    report running, then end the process without reporting stopped
//   ask      report running, ask for the password on the desktop, note the answer, run on
//   askagain stay start-pending and ask for the password until the answer is "Expected", as
//            the agent asks again after a wrong one; then run (a cancel stops it)
//   params   read "Configuration" and the stored password as an agent does, note them, run
//   slow     stay start-pending for "Linger" milliseconds, then run (or, with "Outcome" =
//            "fail", stop without having run)
//   stubborn report running and accept stop, but never stop (with "IgnoreTerm" = "1" it
//            ignores SIGTERM as well)
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "platform/askpass.h"
#include "platform/lsa.h"
#include "platform/registry.h"
#include "platform/scm.h"

namespace {

using namespace zub;

SERVICE_STATUS_HANDLE status_handle = nullptr;
SERVICE_STATUS current{};
std::mutex mu;
std::condition_variable stop_cv;
bool stop_requested = false;
std::string output_path;

void note(const std::string& line) {
  if (output_path.empty()) return;
  int fd = ::open(output_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  std::string text = line + "\n";
  [[maybe_unused]] ssize_t n = ::write(fd, text.data(), text.size());
  ::close(fd);
}

void report(DWORD state, DWORD accepted) {
  current.service_type = SERVICE_WIN32_OWN_PROCESS;
  current.current_state = state;
  current.controls_accepted = accepted;
  SetServiceStatus(status_handle, &current);
}

bool stubborn = false;

void handler(DWORD control) {
  note("control " + std::to_string(control));
  if (control == SERVICE_CONTROL_STOP && stubborn) {
    report(SERVICE_STOP_PENDING, 0);
  } else if (control == SERVICE_CONTROL_STOP) {
    report(SERVICE_STOP_PENDING, 0);
    std::lock_guard<std::mutex> lock(mu);
    stop_requested = true;
    stop_cv.notify_all();
  } else {
    SetServiceStatus(status_handle, &current);
  }
}

std::string parameter(const std::string& service, const char* name) {
  std::string path = "SYSTEM\\CurrentControlSet\\Services\\" + service + "\\Parameters";
  HKEY key = nullptr;
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, path.c_str(), KEY_READ, &key) != ERROR_SUCCESS) return {};
  std::string value;
  reg_get_string(key, name, value);
  RegCloseKey(key);
  return value;
}

void note_parameters(const std::string& service) {
  note("configuration " + parameter(service, "Configuration"));
  LSA_HANDLE policy = nullptr;
  secret_buffer secret;
  if (LsaOpenPolicy(nullptr, POLICY_GET_PRIVATE_INFORMATION, &policy) == ERROR_SUCCESS &&
      LsaRetrievePrivateData(policy, service.c_str(), secret) == ERROR_SUCCESS) {
    note("private " + std::string(secret.view()));
  } else {
    note("legacy " + parameter(service, "Password"));
  }
  if (policy != nullptr) LsaClose(policy);
}

void service_main(DWORD argc, char** argv) {
  std::string name = argv[0];
  output_path = parameter(name, "Output");
  std::string mode = parameter(name, "Mode");
  std::string args;
  for (DWORD i = 0; i < argc; ++i) args += std::string(i ? " " : "") + argv[i];
  note("main " + args);
  stubborn = mode == "stubborn";
  status_handle = RegisterServiceCtrlHandler(name.c_str(), handler);
  if (status_handle == nullptr) return;
  report(SERVICE_START_PENDING, 0);

  if (mode == "stubborn" && parameter(name, "IgnoreTerm") == "1") ::signal(SIGTERM, SIG_IGN);
  if (mode == "slow") {
    report(SERVICE_START_PENDING, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(parameter(name, "Linger"))));
    if (parameter(name, "Outcome") == "fail") {
      note("gave up");
      report(SERVICE_STOPPED, 0);
      return;
    }
  }
  if (mode == "stubborn") {
    report(SERVICE_RUNNING, SERVICE_ACCEPT_STOP);
    note("running");
    // A stop request is taken (stop-pending) and never carried out.
    for (;;) ::pause();
  }

  if (mode == "askagain") {
    report(SERVICE_START_PENDING, SERVICE_ACCEPT_STOP);
    const std::string expected = parameter(name, "Expected");
    for (;;) {
      secret_buffer password;
      if (ask_password(name, "sess", password) != ask_result::ok) {
        note("password cancel");
        report(SERVICE_STOPPED, 0);
        return;
      }
      if (password.view() == expected) break;
      note("password wrong");
    }
  }

  if (mode == "ask") {
    // As the agent does: it counts as running (and accepts stop) while the dialog is shown.
    report(SERVICE_RUNNING, SERVICE_ACCEPT_STOP);
    secret_buffer password;
    ask_result r = ask_password(name, "sess", password);
    note(r == ask_result::ok ? "password ok " + std::string(password.view())
                             : r == ask_result::cancel ? "password cancel" : "password none");
  } else if (mode == "params") {
    note_parameters(name);
  }

  if (mode == "nostop") {
    report(SERVICE_RUNNING, 0);
    note("running");
    std::string linger = parameter(name, "Linger");
    std::unique_lock<std::mutex> lock(mu);
    stop_cv.wait_for(lock, std::chrono::milliseconds(linger.empty() ? 2000 : std::stoi(linger)));
  } else {
    report(SERVICE_RUNNING, SERVICE_ACCEPT_STOP);
    note("running");
    if (mode == "crash") ::_exit(3);
    std::unique_lock<std::mutex> lock(mu);
    stop_cv.wait(lock, [] { return stop_requested; });
  }
  note("stopped");
  report(SERVICE_STOPPED, 0);
}

}  // namespace

int main() {
  SERVICE_TABLE_ENTRY table[] = {{"zubtestsvc", service_main}, {nullptr, nullptr}};
  if (!StartServiceCtrlDispatcher(table)) return 1;
  return 0;
}
