/*
 * Installs, starts, stops and removes the agent services of one computer, this one or a remote
 * one, through its service manager, registry and private-data store. set_computer() chooses the
 * computer and opens the manager handle that the later calls share. Sessions must be entered with
 * add() first: the operations look up the entry, derive the service name from it and update its
 * cached state. They return 1 or 0, and a failure's code and text stay readable until the next
 * operation resets them.
 */
#include "svcctl/svcctl.h"

#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "platform/lsa.h"
#include "platform/registry.h"
#include "platform/remote.h"
#include "platform/zubroot.h"

namespace zub {

namespace {

constexpr DWORD kTypesSupported = 7;  // error, warning and information events

bool is_local_name(const std::string& computer) { return computer == "."; }

// The root of the computer's HKEY_LOCAL_MACHINE; a connected remote root is closed by
// `close_root`, the local one is not.
LONG connect_machine_root(const std::string& computer, HKEY& root) {
  // Relies on set_computer() having reduced an empty or missing name to ".", the one spelling that
  // means this computer.
  if (is_local_name(computer)) {
    root = HKEY_LOCAL_MACHINE;
    return ERROR_SUCCESS;
  }
  std::string machine = "\\\\" + computer;
  return RegConnectRegistry(machine.c_str(), HKEY_LOCAL_MACHINE, &root);
}

void close_root(HKEY root) {
  // HKEY_LOCAL_MACHINE is a predefined handle that was never opened here, so only a root from
  // RegConnectRegistry is closed.
  if (root != HKEY_LOCAL_MACHINE) RegCloseKey(root);
}

// The private-data store of the computer: no system name for this one, else two backslashes
// and the name.
DWORD open_policy(const std::string& computer, LSA_HANDLE& policy) {
  std::string system = is_local_name(computer) ? "" : "\\\\" + computer;
  // This access right serves storing and deleting secrets; compare_stored_password() opens the
  // store itself with the right to read them.
  return LsaOpenPolicy(system.empty() ? nullptr : system.c_str(), POLICY_CREATE_SECRET, &policy);
}

}  // namespace

std::string service_name_for_session(const std::string& session) {
  return kServiceNamePrefix + session;
}

bool has_service_prefix(const std::string& service_name) {
  // A name shorter than the prefix simply compares unequal; starting at position 0 cannot throw.
  return service_name.compare(0, kServiceNamePrefixLength, kServiceNamePrefix) == 0;
}

// The result is empty both for a foreign service and for a name that is nothing but the prefix;
// has_service_prefix() tells the two apart.
std::string session_of_service(const std::string& service_name) {
  if (!has_service_prefix(service_name)) return {};
  return service_name.substr(kServiceNamePrefixLength);
}

std::string service_parameters_key(const std::string& service_name) {
  // The path is relative to the root that connect_machine_root() gives. A service "x" has
  // SYSTEM\CurrentControlSet\Services\x\Parameters.
  return "SYSTEM\\CurrentControlSet\\Services\\" + service_name + "\\Parameters";
}

srv::srv() { set_computer("."); }

srv::~srv() {
  clear();
  if (scm_ != nullptr) CloseServiceHandle(scm_);
}

// Call this straight after the failed call, before another one can replace the thread's last
// error.
void srv::remember_failure() { note_failure(GetLastError()); }

void srv::note_failure(DWORD code) {
  last_error_ = code;
  // Taken now: the remote layer's account of a call is replaced by the next call.
  error_text_ = code == ERROR_SUCCESS ? std::string() : remote_error_text(code);
}

// A name without entry is one that was never added or one too long for an entry (cut when
// added): either way not a valid session name here, and not a success.
int srv::no_entry() {
  note_failure(ERROR_INVALID_NAME);
  return 0;
}

std::string srv::error_text() const { return error_text_; }

void srv::set_wait(int polls, int interval_ms) {
  // At least one poll is kept, so that wait_state() queries the service at least once; a negative
  // interval becomes no pause.
  polls_ = polls > 0 ? polls : 1;
  interval_ms_ = interval_ms >= 0 ? interval_ms : 0;
}

int srv::set_computer(const char* computer) {
  if (scm_ != nullptr) {
    CloseServiceHandle(scm_);
    scm_ = nullptr;
  }
  // Backslashes typed before a name ("\\\\host") are no part of it; no name is this computer.
  computer_ = computer_name(computer == nullptr ? "." : computer);
  // One character assigned, not a literal copied: GCC's -Wrestrict misreads the latter at -O2.
  if (computer_.empty()) computer_.assign(1, '.');
  note_failure(ERROR_SUCCESS);
  // The manager's "." is this computer; any other name is handed over as it stands.
  scm_ = OpenSCManager(is_local_name(computer_) ? nullptr : computer_.c_str(), nullptr,
                       SC_MANAGER_ALL_ACCESS);
  if (scm_ == nullptr) remember_failure();
  // Runs even without a manager handle, so that entries do not keep the states of the previous
  // computer. It leaves the failure noted above untouched.
  refresh();
  return scm_ != nullptr ? 1 : 0;
}

// Matches the whole name, case included, and the first of several equal entries wins. The pointer
// leads into entries_, so do not hold it across add() or clear().
srv_entry* srv::find(const char* session) {
  if (session == nullptr) return nullptr;
  for (auto& e : entries_) {
    if (std::strcmp(e.name, session) == 0) return &e;
  }
  return nullptr;
}

const srv_entry* srv::find(const char* session) const {
  // The search changes nothing, so casting const away only lets both versions share it.
  return const_cast<srv*>(this)->find(session);
}

// Common frame of the operations on an existing service: it resets the last failure, finds the
// entry and opens the service. `op` returns 1 or 0 and must note its own failure; the handle is
// closed when this returns, so `op` must not keep it.
int srv::with_entry_service(const char* session,
                            const std::function<int(srv_entry&, SC_HANDLE)>& op) {
  note_failure(ERROR_SUCCESS);
  srv_entry* e = find(session);
  if (e == nullptr) return no_entry();
  if (scm_ == nullptr) {
    note_failure(ERROR_INVALID_HANDLE);
    return 0;
  }
  unique_sc_handle service(
      OpenService(scm_, service_name_for_session(e->name).c_str(), SERVICE_ALL_ACCESS));
  if (!service) {
    remember_failure();
    return 0;
  }
  return op(*e, service.get());
}

void srv::refresh() {
  for (auto& e : entries_) {
    // Assumed until the service opens, so one that cannot be opened, for whatever reason, shows as
    // not installed.
    e.state = srv_entry::not_installed;
    if (scm_ == nullptr) continue;
    SC_HANDLE service =
        OpenService(scm_, service_name_for_session(e.name).c_str(), SERVICE_ALL_ACCESS);
    if (service == nullptr) continue;
    SERVICE_STATUS status;
    // Set before the query, so a service whose status cannot be read still counts as installed.
    // One that is starting counts as running; one that is stopping or paused does not.
    e.state = srv_entry::installed;
    if (QueryServiceStatus(service, &status) &&
        (status.current_state == SERVICE_START_PENDING ||
         status.current_state == SERVICE_RUNNING)) {
      e.state = srv_entry::running;
    }
    CloseServiceHandle(service);
  }
}

DWORD srv::current_state(const char* session) {
  // No service state has the value 0, so 0 tells the caller that the query failed and the last
  // error says why.
  DWORD state = 0;
  with_entry_service(session, [&](srv_entry&, SC_HANDLE service) {
    SERVICE_STATUS status;
    if (!QueryServiceStatus(service, &status)) {
      remember_failure();
      return 0;
    }
    state = status.current_state;
    return 1;
  });
  return state;
}

namespace {

// The service's configuration path, as installed; false when it cannot be read.
bool read_configuration(const std::string& computer, const std::string& service_name,
                        std::string& config) {
  HKEY root = nullptr;
  if (connect_machine_root(computer, root) != ERROR_SUCCESS) return false;
  HKEY raw = nullptr;
  const LONG r =
      RegOpenKeyEx(root, service_parameters_key(service_name).c_str(), KEY_READ, &raw);
  // The opened subkey does not depend on its root, which can be closed at once whether or not the
  // open succeeded.
  close_root(root);
  if (r != ERROR_SUCCESS) return false;
  unique_hkey key(raw);
  return reg_get_string(raw, "Configuration", config) == ERROR_SUCCESS;
}

bool same_file(const std::string& a, const std::string& b) {
  std::error_code error;
  // Equal texts match even when the file does not exist. Otherwise both paths must lead to one
  // existing file, as "/a/c" and "/a/../a/c" do; with the error argument a missing file gives
  // false instead of an exception.
  return a == b || std::filesystem::equivalent(a, b, error);
}

}  // namespace

// Answers in stages: first whether the service was installed with this configuration, then whether
// its stored password equals the given one. Anything that cannot be read gives unknown rather than
// differs, and the last error is not touched.
srv::stored_password srv::compare_stored_password(const char* session, const std::string& config,
                                                  std::string_view password) {
  const srv_entry* e = find(session);
  if (e == nullptr) return stored_password::other_file;
  const std::string service_name = service_name_for_session(e->name);
  std::string installed;
  if (!read_configuration(computer_, service_name, installed)) return stored_password::unknown;
  const bool here = is_local_name(computer_);
  // A remote path names a file on the other computer, so asking this file system about it would
  // mislead; there only the text is compared.
  if (here ? !same_file(installed, config) : installed != config)
    return stored_password::other_file;
  // The store is read on this computer only, so for a remote service the answer ends here.
  if (!here) return stored_password::unknown;
  LSA_HANDLE policy = nullptr;
  if (LsaOpenPolicy(nullptr, POLICY_GET_PRIVATE_INFORMATION, &policy) != ERROR_SUCCESS)
    return stored_password::unknown;
  secret_buffer stored;
  const DWORD r = LsaRetrievePrivateData(policy, service_name.c_str(), stored);
  LsaClose(policy);
  if (r == ERROR_FILE_NOT_FOUND) return stored_password::none;
  if (r != ERROR_SUCCESS) return stored_password::unknown;
  return stored.view() == password ? stored_password::same : stored_password::differs;
}

void srv::clear() { entries_.clear(); }

void srv::add(const char* session) {
  srv_entry e{};
  // The entry starts zeroed and the last byte is never written, so even a cut name is terminated.
  std::strncpy(e.name, session == nullptr ? "" : session, sizeof e.name - 1);
  e.state = srv_entry::not_installed;
  entries_.push_back(e);
}

int srv::state(const char* session) const {
  // This is the cached state, as the last refresh() or operation left it; current_state() asks the
  // service itself.
  const srv_entry* e = find(session);
  return e == nullptr ? 0 : e->state;
}

// Queries up to `polls` times and sleeps only between queries: 3 polls at 100 ms look at about 0,
// 100 and 200 ms and then give up. Each way to fail notes its own error code.
int srv::wait_state(SC_HANDLE service, DWORD wanted, int polls) {
  for (int i = 0; i < polls; ++i) {
    SERVICE_STATUS status;
    if (!QueryServiceStatus(service, &status)) {
      remember_failure();
      return 0;
    }
    if (status.current_state == wanted) return 1;
    // A service that has stopped while we wait for it to run will not run any more.
    if (wanted == SERVICE_RUNNING && status.current_state == SERVICE_STOPPED && i > 0) {
      note_failure(status.win32_exit_code != ERROR_SUCCESS ? status.win32_exit_code
                                                           : ERROR_SERVICE_NOT_ACTIVE);
      return 0;
    }
    if (i + 1 < polls) std::this_thread::sleep_for(std::chrono::milliseconds(interval_ms_));
  }
  note_failure(ERROR_SERVICE_REQUEST_TIMEOUT);
  return 0;
}

int srv::start(const char* session) {
  return with_entry_service(session, [&](srv_entry& e, SC_HANDLE service) {
    std::string name = service_name_for_session(e.name);
    // By the service convention the first argument is the service's own name.
    const char* args[] = {name.c_str()};
    if (!StartService(service, 1, args)) {
      remember_failure();
      return 0;
    }
    // On a timeout the entry keeps its old state although the service may still come up; refresh()
    // picks that up.
    if (!wait_state(service, SERVICE_RUNNING, polls_)) return 0;
    e.state = srv_entry::running;
    return 1;
  });
}

int srv::stop(const char* session) {
  return with_entry_service(session, [&](srv_entry& e, SC_HANDLE service) {
    SERVICE_STATUS status;
    // The result is not looked at because the wait decides: a service that is already stopped
    // passes at the first poll.
    ControlService(service, SERVICE_CONTROL_STOP, &status);
    if (!wait_state(service, SERVICE_STOPPED, polls_)) return 0;
    e.state = srv_entry::installed;
    return 1;
  });
}

int srv::uninstall(const char* session) {
  return with_entry_service(session, [&](srv_entry& e, SC_HANDLE service) {
    SERVICE_STATUS status;
    // A service that is not running, or cannot take a control at the moment, is no obstacle to
    // deleting it; other errors end the attempt with the service left in place.
    if (!ControlService(service, SERVICE_CONTROL_STOP, &status) &&
        GetLastError() != ERROR_SERVICE_NOT_ACTIVE &&
        GetLastError() != ERROR_SERVICE_CANNOT_ACCEPT_CTRL) {
      remember_failure();
      return 0;
    }
    // A stop that times out does not prevent the deletion; the entry just keeps its state until
    // DeleteService() succeeds.
    if (wait_state(service, SERVICE_STOPPED, polls_)) e.state = srv_entry::installed;
    if (!DeleteService(service)) {
      remember_failure();
      return 0;
    }
    e.state = srv_entry::not_installed;
    // Only after the deletion, so a service that stays installed keeps its password.
    remove_private_data(service_name_for_session(e.name));
    // Clears the timeout that the wait above may have noted, as the removal succeeded.
    note_failure(ERROR_SUCCESS);
    return 1;
  });
}

int srv::install(BIO* messages, const char* session, const char* program, const char* config,
                 const char* password, int start_automatically) {
  // Repeats the opening checks of with_entry_service(), which cannot be used because it opens a
  // service that must already exist.
  note_failure(ERROR_SUCCESS);
  srv_entry* e = find(session);
  if (e == nullptr) return no_entry();
  if (scm_ == nullptr) {
    note_failure(ERROR_INVALID_HANDLE);
    return 0;
  }
  std::string name = service_name_for_session(e->name);
  unique_sc_handle service(CreateService(
      scm_, name.c_str(), name.c_str(), SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
      start_automatically ? SERVICE_AUTO_START : SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
      program));
  if (!service) {
    remember_failure();
    return 0;
  }
  if (!write_parameters(messages, name, config, password)) {
    // A session is installed with its parameters or not at all.
    if (DeleteService(service.get())) e->state = srv_entry::not_installed;
    return 0;
  }
  // The result is ignored on purpose of the flow: a failure here only writes a message, and the
  // session still counts as installed.
  register_event_source(messages, program);
  e->state = srv_entry::installed;
  return 1;
}

int srv::write_parameters(BIO* messages, const std::string& service_name, const char* config,
                          const char* password) {
  HKEY root = nullptr;
  if (LONG r = connect_machine_root(computer_, root); r != ERROR_SUCCESS) {
    note_failure(static_cast<DWORD>(r));
    BIO_printf(messages, "Unable to connect remote registry on machine: %s\n", computer_.c_str());
    return 0;
  }
  std::string key_path = service_parameters_key(service_name);
  HKEY raw = nullptr;
  LONG r = RegCreateKeyEx(root, key_path.c_str(), KEY_ALL_ACCESS, &raw);
  close_root(root);
  if (r != ERROR_SUCCESS) {
    note_failure(static_cast<DWORD>(r));
    BIO_printf(messages, "Unable to create registry key: %s\n", key_path.c_str());
    return 0;
  }
  unique_hkey key(raw);
  // Access is restricted before any value is written, so the configuration path is not stored
  // under the key's initial permissions.
  key_security admins_and_system{key_security::access::administrators_only};
  if ((r = RegSetKeySecurity(raw, DACL_SECURITY_INFORMATION, admins_and_system)) !=
      ERROR_SUCCESS) {
    note_failure(static_cast<DWORD>(r));
    BIO_printf(messages, "Unable to set security descriptor\n");
    return 0;
  }
  if ((r = reg_set_string(raw, "Configuration", config == nullptr ? "" : config)) !=
      ERROR_SUCCESS) {
    note_failure(static_cast<DWORD>(r));
    BIO_printf(messages, "Unable to add configuration file name to registry: %s\n",
               config == nullptr ? "" : config);
    return 0;
  }
  // A clear-text password that an earlier installation left in the parameters goes; the
  // password is kept only as private data.
  RegDeleteValue(raw, "Password");

  LSA_HANDLE policy = nullptr;
  DWORD lr = open_policy(computer_, policy);
  if (lr == ERROR_SUCCESS) {
    // A null or empty password deletes the stored secret, so a reinstalled service does not
    // inherit an old one. Finding nothing to delete is then a success.
    std::size_t length = password == nullptr ? 0 : std::strlen(password);
    lr = length > 0 ? LsaStorePrivateData(policy, service_name.c_str(), password, length)
                    : LsaStorePrivateData(policy, service_name.c_str(), nullptr, 0);
    if (length == 0 && lr == ERROR_FILE_NOT_FOUND) lr = ERROR_SUCCESS;
    LsaClose(policy);
  }
  if (lr != ERROR_SUCCESS) {
    note_failure(lr);
    // Why, in the words of the store; the password itself never reaches a message.
    BIO_printf(messages, "Unable to store the configuration password for %s: %s\n",
               service_name.c_str(), error_text_.c_str());
    return 0;
  }
  return 1;
}

// The key is one fixed path rather than one per service, so each installation writes the same two
// values again. Failures go to `messages` only and leave the last error alone.
int srv::register_event_source(BIO* messages, const char* program) {
  HKEY root = nullptr;
  if (connect_machine_root(computer_, root) != ERROR_SUCCESS) {
    BIO_printf(messages, "Unable to connect remote registry on machine: %s\n", computer_.c_str());
    return 0;
  }
  HKEY raw = nullptr;
  LONG r = RegCreateKeyEx(root, kEventSourceKey, KEY_ALL_ACCESS, &raw);
  close_root(root);
  if (r != ERROR_SUCCESS) {
    BIO_printf(messages, "Unable to create registry key: %s\n", kEventSourceKey);
    return 0;
  }
  unique_hkey key(raw);
  if (reg_set_string(raw, "EventMessageFile", program == nullptr ? "" : program) !=
      ERROR_SUCCESS) {
    BIO_printf(messages, "Unable to add event message file name to registry: %s\n",
               program == nullptr ? "" : program);
    return 0;
  }
  if (reg_set_dword(raw, "TypesSupported", kTypesSupported) != ERROR_SUCCESS) {
    BIO_printf(messages, "Unable to add supported types to registry: %d\n",
               static_cast<int>(kTypesSupported));
    return 0;
  }
  return 1;
}

void srv::remove_private_data(const std::string& service_name) {
  LSA_HANDLE policy = nullptr;
  if (open_policy(computer_, policy) != ERROR_SUCCESS) return;
  // Storing null deletes the secret. The outcome is not reported, since the service itself is
  // already gone.
  LsaStorePrivateData(policy, service_name.c_str(), nullptr, 0);
  LsaClose(policy);
}

// The computer comes first, so a list of one element means nothing runs. On "." with "a" running
// and "b" only installed it is {".", "a"}, judged by the cached states.
std::vector<std::string> srv::running_list() const {
  std::vector<std::string> list{computer_};
  for (const auto& e : entries_) {
    if (e.state == srv_entry::running) list.emplace_back(e.name);
  }
  return list;
}

}  // namespace zub
