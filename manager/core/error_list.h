// What the error list shows under its title: the messages an operation wrote into the
// manager's message BIO, then the crypto library's pending errors of the thread, oldest
// first, one line each: "<thread id>:<error text>:<source file>:<line>".
#pragma once

#include <openssl/bio.h>

#include <string>

namespace zub {

// The text, taking it: the message BIO is emptied and the thread's errors leave the queue, so
// the next failure shows only its own messages.
std::string take_error_list_text(BIO* messages);

// Moves this thread's pending errors, as error-list lines, to the end of `messages`: a worker
// thread hands its errors on to the thread that shows them.
void move_error_queue(BIO* messages);

}  // namespace zub
