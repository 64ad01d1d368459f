#pragma once
// The agent service's session: the selector that runs it, with a lock that lets the
// service's other threads (the stop path, the status pipe) touch the engine.
//
// Building the worker opens the configuration with the stored password and, when that is
// empty or does not open the file, asks the user for it until the file opens, the user
// cancels or a stop request arrives. A configuration that is missing, is not a regular file or
// cannot be read ends the start without asking. The event loop holds the lock except while it
// waits in select().

#include "iolib/eh.h"
#include "iolib/selector.h"
#include "platform/secret_buffer.h"

#include <openssl/bio.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace zub {

class connection_data;
class mainaccept;
class worker_slot;
struct secconf_config;

class zubworker : public selector, public validator, public virtual ehstub {
public:
    // `password` may be empty (the user is asked); it is replaced by what the user typed and
    // the caller wipes it. `server_mode` is 1 for the server-mode agent, 0 for the client-mode
    // agent. `slot` tells whether a stop request has arrived while the worker is built.
    zubworker(BIO* sink, const std::string& config_path, secret_buffer& password,
              const std::string& session_name, int server_mode, worker_slot& slot);
    ~zubworker() override;

    zubworker(const zubworker&) = delete;
    zubworker& operator=(const zubworker&) = delete;

    // The session context (the status pipe reads its live connection records).
    connection_data* connection() const { return session_.get(); }

    // The stop path: under the lock, sets the stop flag and closes the first registered
    // handle so that a pending select() returns.
    void stop_session();

    void enter() override;
    void leave() override;
    // Forgets the listener when the loop removes it, so no later handle at the same address
    // can be taken for it.
    void release(iochandle* handle) override;
    // After the loop: a session whose listener closed by itself (a client-mode session
    // without multiple connections) says that it ended because its connection was served.
    void report_end();

private:
    // True when the configuration is a regular file this process can open; else reports why.
    bool configuration_readable(const std::string& config_path);
    bool open_configuration(const std::string& config_path, const secret_buffer& password);
    bool build_session(const std::string& config_path, const secret_buffer& password,
                       const std::string& session_name, int server_mode);
    bool listener_registered() const;

    struct config_free {
        void operator()(secconf_config* config) const;
    };

    ehbio handler_;
    BIO* sink_ = nullptr;            // not owned
    mainaccept* listener_ = nullptr; // owned while registered (the loop may delete it)
    bool listener_closed_itself_ = false;
    std::unique_ptr<connection_data> session_;
    std::unique_ptr<secconf_config, config_free> config_;
    std::mutex lock_;
};

// Runs one session of the service: builds the worker (asking for the password when needed),
// publishes it in `slot`, serves the status pipe beside the event loop and returns when the
// loop has ended, the worker could not be built or a stop request ended the start.
// `on_running` is called once the listener is registered and the status pipe serves, that is
// when the session really runs. The password is wiped as soon as the session is built.
// Returns 1 when the loop ran, 0 otherwise.
int worker_run(BIO* sink, const std::string& config_path, secret_buffer& password,
               const std::string& session_name, int server_mode, worker_slot& slot,
               const std::function<void()>& on_running);

} // namespace zub
