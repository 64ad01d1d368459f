/*
 * Asks for a session's password through the platform's dialog and translates the dialog's results
 * into this module's answer codes. The caller's buffer is written only when the user confirms.
 */
#include "service/password_prompt.h"

#include "platform/askpass.h"

#include "service/service_params.h"
#include "service/worker_slot.h"

#include <algorithm>

namespace zub {

int ask_password(const std::string& session_name, secret_buffer& password, worker_slot& slot)
{
    if (slot.stop_requested())
        return password_cancel;
    const std::string shown = session_name.substr(0, password_dialog_max);
    secret_buffer typed; // the dialog's buffer; wiped when it goes
    // Calls the platform's overload. The full session name goes into the first argument, only the
    // shown text is shortened.
    switch (ask_password(kServiceNamePrefix + session_name, shown, typed)) {
    case ask_result::ok:
        // Seventy typed characters are cut to 64.
        typed.truncate(std::min(typed.size(), password_dialog_max));
        password.assign(typed.data(), typed.size());
        return password_ok;
    case ask_result::cancel:
        return password_cancel;
    case ask_result::cannot_show:
        break;
    }
    return password_no_dialog;
}

} // namespace zub
