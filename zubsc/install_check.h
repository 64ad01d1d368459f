// What zubsc checks before it installs the agent service of a session, so that a service that
// cannot work is never installed: the program exists and can be run, the configuration file
// exists and is a regular file the service can read, and, when a password is stored with the
// service, that it opens the file and the file holds the session.
#pragma once

#include <string>

#include "platform/secret_buffer.h"

namespace zub {

// The empty text when the installation can go ahead, else why it cannot. `password` is null
// when no password is to be stored.
std::string install_problem(const std::string& session, const std::string& program,
                            const std::string& config, const secret_buffer* password);

}  // namespace zub
