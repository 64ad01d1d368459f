// The password dialog of a service on the interactive desktop.
//
// A service that needs a password posts a request in $ZUB_ROOT/run/ask/ (directory 0700,
// files 0600): a request file "<id>.req" that says which service and which session ask, the
// dialog's texts, and where to answer: the socket "<id>.sock" on which the service waits.
// The answering side (`zubsc password`) shows the texts at a terminal, reads the password
// without echo and answers; an empty answer or the end of input is Cancel. Only root and the
// service's own user may answer. A stop request of the service ends the wait as Cancel.
// Buffers that held a password are wiped after use.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

#include "platform/secret_buffer.h"
#include "platform/winerror.h"

namespace zub {

// The longest password the dialog takes.
constexpr std::size_t kPasswordDialogMaxChars = 64;

// ---- the asking side (the service) ----

enum class ask_result { ok = 0, cancel = 1, cannot_show = -1 };

// Posts a request and waits for its answer. ok with `password` filled (it may be empty: an OK
// without text), cancel when the user cancelled or a stop request came, cannot_show when the
// request cannot be posted.
ask_result ask_password(const std::string& service_name, const std::string& session_name,
                        secret_buffer& password);

// Ends every pending ask_password of this process with cancel, and makes later ones cancel
// at once. Safe from any thread; the service control dispatcher calls it on a stop request.
void cancel_password_requests();

// Lets ask_password post requests again after cancel_password_requests.
void allow_password_requests();

// ---- the answering side ----

struct password_request {
  std::string id;
  std::string service;
  std::string session;
  pid_t pid = 0;
  std::string caption;         // "ZUB Service Password"
  std::string session_label;   // "Session name:"
  std::string password_label;  // "Enter password:"
  std::size_t max_chars = kPasswordDialogMaxChars;
};

// The pending requests, oldest first. Requests left behind by processes that are gone are
// removed. ERROR_SUCCESS (also with none pending) or the Win32 number of the failure.
DWORD list_password_requests(std::vector<password_request>& requests);

// Answers a request: with `password` null (or empty) Cancel, else OK with that password.
// ERROR_SUCCESS when the service took the answer, ERROR_FILE_NOT_FOUND when the request is no
// longer pending, ERROR_INVALID_PARAMETER for a password longer than the dialog takes,
// ERROR_ACCESS_DENIED when the service refused the answer.
DWORD answer_password_request(const password_request& request, const secret_buffer* password);

}  // namespace zub
