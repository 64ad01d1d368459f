/*
 * Looks for reasons why installing an agent service would fail or leave one that cannot start. One
 * entry point tests the caller's right to create services and returns an error code; the other
 * returns the first problem as text, empty when it found none. The text checks go from cheap to
 * deep: the program, the configuration file, then, given a password, the session inside that file
 * with its objects and values.
 */
#include "zubsc/install_check.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/fileutil.h"
#include "platform/registry.h"
#include "secconf/secconf_io.h"
#include "secconf/secconf_schema.h"
#include "secconf/secconf_values.h"

namespace zub {

namespace {

std::string program_problem(const std::string& program) {
  struct stat st {};
  if (::stat(program.c_str(), &st) != 0) {
    // ENOTDIR means that a parent in the path is no directory, as in /etc/passwd/x, so the program
    // cannot exist there either.
    if (errno == ENOENT || errno == ENOTDIR) return "the program " + program + " does not exist";
    return "the program " + program + ": " + std::strerror(errno);
  }
  if (!S_ISREG(st.st_mode)) return "the program " + program + " is not a regular file";
  // access() answers for the real user of the calling process, which need not be the account the
  // service runs under.
  if (::access(program.c_str(), X_OK) != 0) return "the program " + program + " is not executable";
  return {};
}

std::string config_file_problem(const std::string& config) {
  int fd = -1, error = 0;
  switch (open_regular_for_reading(config, fd, error)) {
    // Opening was the whole test, so the descriptor is closed unread.
    case read_open::regular:
      ::close(fd);
      return {};
    case read_open::missing:
      return "the configuration file " + config + " does not exist";
    case read_open::not_regular:
      return "the configuration file " + config + " is not a regular file";
    case read_open::failed:
      break;
  }
  if (error == ENOTDIR) return "the configuration file " + config + " does not exist";
  return "the configuration file " + config + " cannot be read: " + std::strerror(error);
}

struct config_free {
  void operator()(secconf_config* config) const { secconf_text_free(config); }
};

// A session that names a key, certificate or root certificate the file does not hold cannot
// start. A client-mode agent without client authentication needs no key and certificate.
std::string missing_object_problem(secconf_config* opened, const session_record& s,
                                   const std::string& program, const std::string& config) {
  // The mode comes from the exact last path component: /opt/zubcc is client mode, /opt/zubcc-new
  // is not and so needs its own key and certificate even with noclientauth set.
  const bool client_mode = std::filesystem::path(program).filename() == "zubcc";
  const bool needs_own = !(client_mode && s.noclientauth);
  const struct {
    bool needed;
    const char* what;
    const char* section;
    const char* name;
  } refs[] = {{needs_own, "key", secconf_keys_section, s.key},
              {needs_own, "user certificate", secconf_certs_section, s.cert},
              {true, "root certificate", secconf_roots_section, s.root}};
  for (const auto& r : refs) {
    // A null name is passed over here. The table order decides which of several missing objects is
    // reported: key, user certificate, then root.
    if (r.needed && r.name && !secconf_section_holds(opened, r.section, r.name))
      return std::string("session ") + s.name + " names the " + r.what + " " + r.name +
             ", which the configuration file " + config + " does not hold";
  }
  return {};
}

std::string session_problem(const std::string& session, const std::string& program,
                            const std::string& config, const secret_buffer& password) {
  std::unique_ptr<secconf_config, config_free> opened(
      secconf_io(nullptr, 0, config.c_str(), password.c_str(), "des3", "md5", nullptr));
  if (!opened) return "the password does not open the configuration file " + config;
  session_record_ptr record(secconf_get_session(opened.get(), session.c_str()));
  if (!record) return "the configuration file " + config + " has no session " + session;
  // The objects are looked up while the configuration is still open; the record is declared after
  // it and so is destroyed before it.
  if (std::string problem = missing_object_problem(opened.get(), *record, program, config);
      !problem.empty())
    return problem;
  if (std::string problem = secconf_values_problem(*record); !problem.empty())
    return "session " + session + " cannot start: " + problem;
  return {};
}

}  // namespace

DWORD install_permission() {
  // A service is a key below this one: who may not make keys there may not install.
  HKEY services = nullptr;
  // Only the right to create subkeys is asked for, so the call's result is the answer and the
  // handle is closed at once.
  const LONG r = RegCreateKeyEx(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services",
                                KEY_CREATE_SUB_KEY, &services, nullptr);
  if (r != ERROR_SUCCESS) return static_cast<DWORD>(r);
  RegCloseKey(services);
  return ERROR_SUCCESS;
}

std::string install_problem(const std::string& session, const std::string& program,
                            const std::string& config, const secret_buffer* password) {
  if (std::string problem = program_problem(program); !problem.empty()) return problem;
  if (std::string problem = config_file_problem(config); !problem.empty()) return problem;
  // Without a password the contents stay unchecked: a session name absent from the file then
  // yields no problem here.
  if (password != nullptr) return session_problem(session, program, config, *password);
  return {};
}

}  // namespace zub
