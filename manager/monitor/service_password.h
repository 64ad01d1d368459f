// The password a starting agent service waits for. A service installed without a stored
// password posts a request when it starts (platform/askpass.h); the manager finds the request
// of the session it activates and answers it, as 'zubsc password' does. Another computer's
// requests are found and answered there, by its zubsc run over ssh ('zubsc password'), with
// the password on ssh's standard input: never on a command line, in the environment or in a
// file.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "platform/askpass.h"
#include "platform/secret_buffer.h"

namespace zub {

// The pending request of the session's service on `computer`, leaving out the requests whose
// ids are in `asked` (the user was asked about them already). Another computer's zubsc does
// not name its requests: a request found there has the service's name for its id.
std::optional<password_request> pending_password_request(const std::string& computer,
                                                         const std::string& session,
                                                         const std::set<std::string>& asked);

// What answering a request came to: the service took the answer (it runs, goes on starting or
// ends its start after a Cancel), it did not accept the password and asks again, or the
// answer did not reach it.
enum class password_answer_outcome { answered, rejected, failed };

struct password_answer {
  password_answer_outcome outcome = password_answer_outcome::failed;
  std::string text;  // why, when it is not answered
};

// Answers the request of the service on `computer`: with `password` null Cancel, else OK with
// that password. A password's answer waits (bounded) for what the service made of it, so that
// a password it does not accept (it asks again) is told apart, on this computer as on another.
password_answer answer_service_password(const std::string& computer,
                                        const password_request& request,
                                        const secret_buffer* password);

// ---- reading what another computer's zubsc says ----

// The request of `service` among those that 'zubsc password SERVICE' lists on its standard
// error when it is given no input (which answers none of them).
std::optional<password_request> listed_password_request(std::string_view listing,
                                                        const std::string& service);

// What an answer given through 'zubsc password SERVICE' came to, from its exit status and
// what it wrote.
password_answer remote_password_answer(int exit_status, std::string_view out,
                                       std::string_view err);

}  // namespace zub
