// What the two sides of the service control manager share: where a service's runtime files
// are, the status file, and the messages on the control socket.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/scm.h"

namespace zub {

// $ZUB_ROOT/run/services
std::string service_run_directory();

// The base of a service's runtime file names (empty for an unusable name).
std::string service_file_base(const std::string& name);

// A status as kept in the status file: the reported record and the process that reported it,
// identified by its pid and its start time (so a reused pid is not mistaken for the service).
struct service_status_record {
  SERVICE_STATUS status;
  pid_t pid = 0;
  unsigned long long start_time = 0;
};

// The start time of a process (clock ticks after boot, from /proc); 0 when it does not exist.
unsigned long long process_start_time(pid_t pid);

// True while the process that wrote the record still runs.
bool status_process_alive(const service_status_record& record);

int write_status_file(const std::string& name, const service_status_record& record);
// 0, ENOENT when there is none, EINVAL when it is damaged, or an errno value.
int read_status_file(const std::string& name, service_status_record& record);

// The status a client sees: the file's record while its process runs; stopped when there is
// no record or its process is gone (with ERROR_PROCESS_ABORTED when it went without reporting
// stopped).
SERVICE_STATUS effective_status(const std::string& name);

// The runs of a service, one record per process that StartService started: its pid and the
// event-log time stamp of its start, so that the event-log lines of one service can be told
// apart (they carry the pid). The latest kKeptRuns runs are kept, oldest first.
inline constexpr std::size_t kKeptRuns = 20;
int append_run_record(const std::string& name, const service_run& run);
// 0, ENOENT when the service never ran, or an errno value.
int read_run_records(const std::string& name, std::vector<service_run>& runs);

// Control socket messages: the request is one control code; the answer is a Win32 number and
// the status after the control.
struct control_request {
  DWORD control;
};
struct control_reply {
  DWORD error;
  SERVICE_STATUS status;
};

}  // namespace zub
