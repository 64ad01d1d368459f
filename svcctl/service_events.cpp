#include "svcctl/service_events.h"

#include <cstdio>
#include <memory>
#include <vector>

#include "platform/remote.h"
#include "platform/scm.h"
#include "svcctl/event_lines.h"
#include "svcctl/svcctl.h"

namespace zub {

namespace {

struct file_closer {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// The lines of the service's latest run on this computer. They are written as zubsc writes
// them, into a scratch file, so that the journal's lines (when events go to syslog) come the
// same way as the event-log file's.
std::string lines_of_latest_run(const std::string& service, std::size_t count) {
  unique_sc_handle scm(OpenSCManager(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  if (!scm) return {};
  unique_sc_handle handle(OpenService(scm.get(), service.c_str(), SERVICE_QUERY_STATUS));
  std::vector<service_run> runs;
  if (!handle || !query_service_runs(handle.get(), runs) || runs.empty()) return {};
  std::unique_ptr<std::FILE, file_closer> scratch(std::tmpfile());
  if (!scratch) return {};
  show_event_lines(event_selection{false, {runs.back()}}, count, scratch.get(), "");
  std::fflush(scratch.get());
  std::rewind(scratch.get());
  std::string text;
  char chunk[4096];
  std::size_t n = 0;
  while ((n = std::fread(chunk, 1, sizeof chunk, scratch.get())) > 0) text.append(chunk, n);
  return text;
}

}  // namespace

std::string service_event_lines(const std::string& computer, const std::string& session,
                                std::size_t count) {
  const std::string service = service_name_for_session(session);
  if (!is_remote_computer(computer)) return lines_of_latest_run(service, count);
  const remote_run_result run =
      remote_run(computer_name(computer), {"log", "-n", std::to_string(count), service});
  return run.error == ERROR_SUCCESS ? run.out : std::string();
}

}  // namespace zub
