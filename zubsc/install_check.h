// What zubsc checks before it installs the agent service of a session, so that a service that
// cannot work is never installed: the program exists and can be run, the configuration file
// exists and is a regular file the service can read, and, when a password is stored with the
// service, that it opens the file, that the file holds the session and what it names, and
// that an agent could start with the session's values (SSL mode, cipher list, ports).
#pragma once

#include <string>

#include "platform/secret_buffer.h"
#include "platform/winerror.h"

namespace zub {

// Whether this user may install services on this computer: ERROR_SUCCESS, or the Win32 error
// that the installation would meet (ERROR_ACCESS_DENIED for a user who is not root). Asked
// before anything else, so that nobody types a password for an installation that cannot be.
DWORD install_permission();

// The empty text when the installation can go ahead, else why it cannot. `password` is null
// when no password is to be stored.
std::string install_problem(const std::string& session, const std::string& program,
                            const std::string& config, const secret_buffer* password);

}  // namespace zub
