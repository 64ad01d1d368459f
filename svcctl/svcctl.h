// The manager's link to the service control manager of one computer: one entry per session of
// the open configuration with the state of that session's agent service; start, stop, install
// and uninstall of those services.
//
// What an installed session leaves on its computer:
//  - a service "ZUB Server - <session>" (display name the same), own process, start automatic
//    or on demand, program = the service program path as typed;
//  - HKEY_LOCAL_MACHINE "SYSTEM\CurrentControlSet\Services\<service>\Parameters" with the REG_SZ
//    "Configuration" (the configuration path as typed), a key only administrators may open;
//  - the configuration password, when it is to be stored, as private data of the local
//    security authority under the service name (never in the registry);
//  - the event-log source "zubd": "SYSTEM\CurrentControlSet\Services\EventLog\Application\zubd"
//    with "EventMessageFile" = the program path and "TypesSupported" = 7.
//
// Used on one thread only. Only install writes messages, into the caller's memory BIO.
#pragma once

#include <openssl/bio.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/scm.h"

namespace zub {

// The service name is this prefix (13 characters, trailing blank included) and the session
// name; the agent takes its session name from its service name after the prefix.
inline constexpr const char kServiceNamePrefix[] = "ZUB Server - ";
inline constexpr std::size_t kServiceNamePrefixLength = sizeof kServiceNamePrefix - 1;
inline constexpr const char kEventSourceName[] = "zubd";
inline constexpr const char kEventSourceKey[] =
    "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\zubd";

// "ZUB Server - " + session.
std::string service_name_for_session(const std::string& session);
// True when the name begins with "ZUB Server - " (compared exactly).
bool has_service_prefix(const std::string& service_name);
// The session a service serves: what follows the name prefix; empty when the name does not
// begin with the prefix (compared exactly).
std::string session_of_service(const std::string& service_name);
// "SYSTEM\CurrentControlSet\Services\<service>\Parameters"
std::string service_parameters_key(const std::string& service_name);

struct srv_entry {
  enum : std::int32_t { not_installed = 0, installed = 1, running = 2 };
  char name[256];  // the session name, cut to 255 characters
  std::int32_t state;
};

class srv {
 public:
  srv();
  ~srv();
  srv(const srv&) = delete;
  srv& operator=(const srv&) = delete;

  // Opens the service control manager of a computer ("." is this one; another computer is
  // reached with ssh, see platform/remote.h) and refreshes every entry. Leading backslashes
  // of the name are dropped. 1 when it opened, else 0 (every entry then reads 0; error_text()
  // says why).
  int set_computer(const char* computer);
  const std::string& computer() const { return computer_; }

  void refresh();
  void clear();
  void add(const char* session);
  // The entry's state; 0 for a session without entry.
  int state(const char* session) const;

  // The current state of the session's service as the service reports it now
  // (SERVICE_STOPPED .. SERVICE_PAUSED); 0 when it is not installed or cannot be read. Unlike
  // state(), a start still pending is told apart from running.
  DWORD current_state(const char* session);

  // How the configuration password stored for the session's service compares with
  // `password`, when the service's configuration is the file `config` (on this computer the
  // same file by any of its paths; on another the same path). Another computer's stored
  // passwords are never read from here: unknown.
  enum class stored_password { other_file, none, same, differs, unknown };
  stored_password compare_stored_password(const char* session, const std::string& config,
                                          std::string_view password);

  // Start, stop and uninstall wait for the state they want for at most 10 polls, 1000 ms
  // apart. 1 on success, else 0.
  int start(const char* session);
  int stop(const char* session);
  int uninstall(const char* session);

  // Installs the session's agent service. `password` is the configuration password when it is
  // to be stored, else the empty text. Messages of a failed step go into `messages`.
  int install(BIO* messages, const char* session, const char* program, const char* config,
              const char* password, int start_automatically);

  // The computer's name, then the sessions whose services run, in entry order.
  std::vector<std::string> running_list() const;

  const std::vector<srv_entry>& entries() const { return entries_; }

  // Why the last operation that answered 0 failed, as far as the service layers said
  // (the Win32 number and a text; for a computer that gave no answer, what the remote layer
  // says). Empty text when it succeeded.
  DWORD last_error() const { return last_error_; }
  std::string error_text() const;

  // The polls of start, stop and uninstall (10 polls, 1000 ms apart unless changed).
  void set_wait(int polls, int interval_ms);

 private:
  srv_entry* find(const char* session);
  const srv_entry* find(const char* session) const;
  int wait_state(SC_HANDLE service, DWORD wanted, int polls);
  int write_parameters(BIO* messages, const std::string& service_name, const char* config,
                       const char* password);
  int register_event_source(BIO* messages, const char* program);
  // Finds the session's entry and opens its service for `op`; 0 when either is missing.
  int with_entry_service(const char* session,
                         const std::function<int(srv_entry&, SC_HANDLE)>& op);
  void remember_failure();
  void note_failure(DWORD code);
  int no_entry();
  // Removes the password stored for a service; its absence or a failure is not reported.
  void remove_private_data(const std::string& service_name);

  std::vector<srv_entry> entries_;
  SC_HANDLE scm_ = nullptr;
  std::string computer_;
  DWORD last_error_ = ERROR_SUCCESS;
  std::string error_text_;
  int polls_ = 10;
  int interval_ms_ = 1000;
};

}  // namespace zub
