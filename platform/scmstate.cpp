/*
 * Keeps a service's latest status and its recent runs in small text files, and judges whether a
 * recorded status still holds. The writers produce lines that the matching readers parse back, so
 * both sides must change together. A record counts as live only when its pid exists, has the
 * recorded start time and is not a zombie. effective_status combines the reading with that check
 * to form the answer for clients.
 */
#include "platform/scmstate.h"

#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <sstream>

#include "platform/fileutil.h"
#include "platform/unixsock.h"
#include "platform/zubroot.h"

namespace zub {

std::string service_run_directory() { return zub_root_path("run/services"); }

std::string service_file_base(const std::string& name) { return socket_file_name(name); }

unsigned long long process_start_time(pid_t pid) {
  if (pid <= 0) return 0;
  std::string text;
  if (read_whole_file("/proc/" + std::to_string(pid) + "/stat", text) != 0) return 0;
  // The command name (field 2) is in parentheses and may hold blanks: count from the last ')'.
  auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream in(text.substr(close + 1));
  std::string field;
  // Fields 3 .. 21, then the start time (field 22).
  for (int i = 3; i <= 21; ++i) in >> field;
  // A failed extraction also leaves 0, so a short or malformed line gives the same answer as a
  // missing process.
  unsigned long long start = 0;
  in >> start;
  return start;
}

bool status_process_alive(const service_status_record& record) {
  if (record.pid <= 0) return false;
  // Signal 0 delivers nothing and only tests for existence. EPERM means the process exists under
  // another user, so only ESRCH settles the matter here.
  if (::kill(record.pid, 0) != 0 && errno == ESRCH) return false;
  unsigned long long start = process_start_time(record.pid);
  if (start == 0 || start != record.start_time) return false;
  // A process that has ended but is not yet reaped by its parent counts as gone.
  std::string stat;
  if (read_whole_file("/proc/" + std::to_string(record.pid) + "/stat", stat) != 0) return false;
  auto close = stat.rfind(')');
  // The state letter follows the last ')' and one blank: in "7 (a b) Z 1" the parenthesis is at
  // index 6, so index 8 holds the Z.
  return close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] != 'Z';
}

int write_status_file(const std::string& name, const service_status_record& r) {
  std::string base = service_file_base(name);
  if (base.empty()) return EINVAL;
  const SERVICE_STATUS& s = r.status;
  std::string text = "pid " + std::to_string(r.pid) + "\nstart " + std::to_string(r.start_time) +
                     "\ntype " + std::to_string(s.service_type) + "\nstate " +
                     std::to_string(s.current_state) + "\ncontrols " +
                     std::to_string(s.controls_accepted) + "\nexit " +
                     std::to_string(s.win32_exit_code) + "\nspecific " +
                     std::to_string(s.service_specific_exit_code) + "\ncheckpoint " +
                     std::to_string(s.check_point) + "\nwaithint " + std::to_string(s.wait_hint) +
                     "\n";
  return write_file_atomic(service_run_directory() + "/" + base + ".status", text, 0644);
}

int read_status_file(const std::string& name, service_status_record& r) {
  std::string base = service_file_base(name);
  if (base.empty()) return EINVAL;
  std::string text;
  if (int err = read_whole_file(service_run_directory() + "/" + base + ".status", text)) {
    return err;
  }
  // Cleared only after a successful read, so an earlier error leaves the caller's record
  // untouched.
  r = service_status_record{};
  std::istringstream in(text);
  std::string key;
  unsigned long long value = 0;
  int seen = 0;
  // Stops at the first pair that does not parse. A line with an unknown key and a number is
  // skipped without being counted.
  while (in >> key >> value) {
    auto d = static_cast<DWORD>(value);
    if (key == "pid") r.pid = static_cast<pid_t>(value);
    else if (key == "start") r.start_time = value;
    else if (key == "type") r.status.service_type = d;
    else if (key == "state") r.status.current_state = d;
    else if (key == "controls") r.status.controls_accepted = d;
    else if (key == "exit") r.status.win32_exit_code = d;
    else if (key == "specific") r.status.service_specific_exit_code = d;
    else if (key == "checkpoint") r.status.check_point = d;
    else if (key == "waithint") r.status.wait_hint = d;
    else continue;
    ++seen;
  }
  // write_status_file writes nine lines, so fewer known ones mean the file is cut short or
  // altered.
  if (seen < 9 || r.status.current_state < SERVICE_STOPPED ||
      r.status.current_state > SERVICE_PAUSED) {
    return EINVAL;
  }
  return 0;
}

namespace {

std::string runs_file(const std::string& base) { return service_run_directory() + "/" + base + ".runs"; }

}  // namespace

int read_run_records(const std::string& name, std::vector<service_run>& runs) {
  runs.clear();
  std::string base = service_file_base(name);
  if (base.empty()) return EINVAL;
  std::string text;
  if (int err = read_whole_file(runs_file(base), text)) return err;
  std::istringstream in(text);
  service_run run;
  while (in >> run.pid >> run.started) {
    if (run.pid > 0) runs.push_back(run);
  }
  return 0;
}

int append_run_record(const std::string& name, const service_run& run) {
  std::string base = service_file_base(name);
  // An empty time stamp would make read_run_records take the next line's pid as this run's stamp,
  // and it drops records whose pid is not positive.
  if (base.empty() || run.pid <= 0 || run.started.empty()) return EINVAL;
  std::vector<service_run> runs;
  // ENOENT is the first run of a service: the list is still empty and this run begins it.
  if (int err = read_run_records(name, runs); err != 0 && err != ENOENT) return err;
  runs.push_back(run);
  if (runs.size() > kKeptRuns) runs.erase(runs.begin(), runs.end() - kKeptRuns);
  std::string text;
  for (const auto& r : runs) text += std::to_string(r.pid) + " " + r.started + "\n";
  return write_file_atomic(runs_file(base), text, 0644);
}

SERVICE_STATUS effective_status(const std::string& name) {
  service_status_record r;
  SERVICE_STATUS stopped;
  stopped.service_type = SERVICE_WIN32_OWN_PROCESS;
  stopped.current_state = SERVICE_STOPPED;
  if (read_status_file(name, r) != 0) return stopped;
  if (status_process_alive(r)) return r.status;
  // The service reported its stop before it ended, so its exit codes stand; controls and progress
  // values mean nothing without a process and are cleared.
  if (r.status.current_state == SERVICE_STOPPED) {
    r.status.controls_accepted = 0;
    r.status.check_point = 0;
    r.status.wait_hint = 0;
    return r.status;
  }
  stopped.service_type = r.status.service_type;
  stopped.win32_exit_code = ERROR_PROCESS_ABORTED;
  return stopped;
}

}  // namespace zub
