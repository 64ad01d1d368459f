#pragma once
// The password dialog of the agent service: asks the user on the interactive desktop for the
// configuration password of a session.

#include "platform/secret_buffer.h"

#include <cstddef>
#include <string>

namespace zub {

class worker_slot;

// What the dialog's field takes: at most 64 characters.
inline constexpr std::size_t password_dialog_max = 64;

// The outcome of ask_password.
enum password_answer : int {
    password_ok = 0,        // the user pressed OK; `password` holds what was typed
    password_cancel = 1,    // the user cancelled, or a stop request ended the wait
    password_no_dialog = -1 // the dialog cannot be shown
};

// Shows the dialog for `session_name` (at most 64 characters of it) and waits. A stop
// request in `slot` ends the wait as Cancel. The dialog's own buffer is wiped before it
// returns; `password` is the caller's to wipe.
int ask_password(const std::string& session_name, secret_buffer& password, worker_slot& slot);

} // namespace zub
