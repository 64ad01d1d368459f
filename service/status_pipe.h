#pragma once
// The status pipe: the running session's live connection table on the named pipe
// "\\.\pipe\<session>", which only administrators may open. Connecting is the whole request:
// the reader gets one line per live connection and the end of the data.
//
// Line format, ten fields separated by TAB, ended by LF:
//   id  session  client  server  type  cipher  dname  seconds  bytes-in  bytes-out

#include "platform/namedpipe.h"

#include <openssl/bio.h>

#include <string>
#include <thread>

namespace zub {

class pipe_record;
class worker_slot;

// One table line of a connection record.
std::string status_line(pipe_record& record);

// The whole table of the published worker's session, assembled under the worker's lock;
// empty when no worker is published or no connection is open.
std::string build_status_text(worker_slot& slot);

class status_pipe {
public:
    status_pipe(BIO* sink, worker_slot& slot) : sink_(sink), slot_(slot) {}
    ~status_pipe() { stop(); }
    status_pipe(const status_pipe&) = delete;
    status_pipe& operator=(const status_pipe&) = delete;

    // Creates the pipe for `session_name` and starts the thread that serves it; false (after
    // writing the reason to the sink) when the pipe cannot be made.
    bool start(const std::string& session_name);
    // Closes the pipe and waits for the thread: its wait for a reader ends at once and its
    // write to a reader has a time limit.
    void stop();

private:
    void serve();

    BIO* sink_;
    worker_slot& slot_;
    pipe_server server_;
    std::thread thread_;
};

} // namespace zub
