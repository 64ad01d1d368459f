/*
 * Runs one agent session, from opening its configuration to tearing it down. The constructor
 * checks the file, opens it with the password and builds the session context and its listener;
 * when it gives up it calls invalidate(), so is_valid() must be tested before use. worker_run()
 * then publishes the worker, starts the status pipe and enters the event loop, and undoes these
 * steps in reverse order. Meanwhile other threads share the engine through lock_.
 */
#include "service/zubworker.h"

#include "iolib/iochandle.h"
#include "platform/fileutil.h"
#include "platform/winsock.h"
#include "secconf/secconf_io.h"
#include "secconf/secconf_schema.h"
#include "secconf/secconf_text.h"
#include "server/zubngapp.h"
#include "service/password_prompt.h"
#include "service/status_pipe.h"
#include "service/worker_slot.h"
#include "tunnel/connection_data.h"
#include "tunnel/mainaccept.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <unistd.h>

#include <cstring>

namespace zub {

// The member handler_ is constructed after the bases, so they start with a null handler and the
// body installs the real one first.
zubworker::zubworker(BIO* sink, const std::string& config_path, secret_buffer& password,
                     const std::string& session_name, int server_mode, worker_slot& slot)
    : ehstub(nullptr), selector(nullptr), sink_(sink)
{
    handler_.set_bio(sink_);
    selector::set_handler(handler_);

    // Each pass rechecks the stop flag and the file, as either may have changed while the user was
    // asked. With an empty password the first pass goes straight to the question and the second
    // tries the answer.
    for (;;) {
        if (slot.stop_requested()) {
            invalidate();
            return;
        }
        // A file that cannot be read is not a matter of the password: asking for one would
        // keep the start waiting for answers that cannot help.
        if (!configuration_readable(config_path)) {
            invalidate();
            return;
        }
        if (!password.empty()) {
            if (open_configuration(config_path, password)) {
                // The password has opened the file, so a failed build is final: another password
                // would not mend it.
                if (!build_session(config_path, password, session_name, server_mode))
                    invalidate();
                return;
            }
            ehreport(this, "unable to open configuration file %s\n", config_path.c_str());
        }
        if (ask_password(session_name, password, slot) != password_ok) {
            invalidate();
            return;
        }
    }
}

bool zubworker::configuration_readable(const std::string& config_path)
{
    int fd = -1;
    int error = 0;
    switch (open_regular_for_reading(config_path, fd, error)) {
    case read_open::regular:
        ::close(fd);
        return true;
    case read_open::missing:
        ehreport(this, "unable to locate configuration file %s\n", config_path.c_str());
        return false;
    case read_open::not_regular:
        ehreport(this, "configuration file %s is not a regular file\n", config_path.c_str());
        return false;
    case read_open::failed:
        break;
    }
    ehreport(this, "unable to read configuration file %s: %s\n", config_path.c_str(),
             std::strerror(error));
    return false;
}

bool zubworker::open_configuration(const std::string& config_path, const secret_buffer& password)
{
    config_.reset(
        secconf_io(nullptr, 0, config_path.c_str(), password.c_str(), "des3", "md5", sink_));
    if (!config_)
        return false;
    secconf_seed_random(config_.get());
    return true;
}

bool zubworker::build_session(const std::string& config_path, const secret_buffer& password,
                              const std::string& session_name, int server_mode)
{
    if (!session_record_ptr(secconf_get_session(config_.get(), session_name.c_str()))) {
        ehreport(this, "session %s does not exist in %s\n", session_name.c_str(),
                 config_path.c_str());
        return false;
    }
    session_.reset(new (std::nothrow) connection_data(this, config_.get(), session_name.c_str(),
                                                      password.c_str(), "des3", server_mode));
    if (!session_ || !session_->is_valid()) {
        ehreport(this, "unable to create connection_data structure\n");
        return false;
    }
    listener_ = new (std::nothrow) mainaccept(this, session_.get());
    if (!listener_ || !listener_->is_valid()) {
        ehreport(this, "unable to create main acceptor\n");
        // The destructor frees only a listener the selector knows; this one has not reached
        // link(), so it is deleted here.
        delete listener_;
        listener_ = nullptr;
        return false;
    }
    // The same tick as the console server's.
    set_timeout(selector_tick(session_->record()->accept_timeout, session_->record()->timeout));
    link(listener_);
    return true;
}

bool zubworker::listener_registered() const
{
    return listener_ && find(listener_) != -1;
}

zubworker::~zubworker()
{
    // The loop may have removed and deleted the listener already (a client-mode session that
    // accepts one connection only); only a listener still registered is ours to destroy.
    if (listener_registered())
        delete listener_;
    listener_ = nullptr;
    // The remaining ends write their DISCONNECT lines through the still living context and
    // handler, so they go before either (each one unlinks itself as it goes).
    while (count() > 0)
        delete partner(0);
    // The session was built on the raw configuration pointer, so it goes first; the members'
    // reverse declaration order would free config_ before session_.
    session_.reset();
    config_.reset();
}

void zubworker::release(iochandle* handle)
{
    // Compared before the base class takes the handle over. A listener that goes while no stop was
    // requested closed by itself, which report_end() later reports.
    if (listener_ && handle == static_cast<iochandle*>(listener_)) {
        listener_ = nullptr;
        listener_closed_itself_ = !stopped();
    }
    selector::release(handle);
}

void zubworker::report_end()
{
    std::lock_guard<std::mutex> hold(lock_);
    if (!listener_closed_itself_ || stopped() || !session_)
        return;
    ehreport(this, "INF session %s served its single connection; session ends\n",
             session_->session_name().c_str());
}

void zubworker::config_free::operator()(secconf_config* config) const
{
    secconf_text_free(config);
}

void zubworker::stop_session()
{
    std::lock_guard<std::mutex> hold(lock_);
    // The flag is set before the close, so that release() does not take the listener for one that
    // closed by itself.
    stop();
    if (iochandle* first = partner(0))
        first->close();
}

// lock_ is not recursive: code between enter() and leave() must not call stop_session() or
// report_end() on the same thread.
void zubworker::enter()
{
    lock_.lock();
}

void zubworker::leave()
{
    lock_.unlock();
}

int worker_run(BIO* sink, const std::string& config_path, secret_buffer& password,
               const std::string& session_name, int server_mode, worker_slot& slot,
               const std::function<void()>& on_running)
{
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    WSAStartup();

    int ran = 0;
    std::unique_ptr<zubworker> worker(new (std::nothrow) zubworker(
        sink, config_path, password, session_name, server_mode, slot));
    if (!worker || !worker->is_valid()) {
        BIO_printf(sink, "operation failed");
        ERR_print_errors(sink);
    } else {
        // The session holds what it needs (its context and keys): the password goes now
        // rather than at the end of the service's run.
        password.clear();
        // False means a stop request came during the build: the loop is not entered and the result
        // stays 0.
        if (slot.publish(worker.get())) {
            status_pipe pipe(sink, slot);
            if (pipe.start(session_name)) {
                if (on_running)
                    on_running();
                worker->run();
                worker->report_end();
                ran = 1;
                pipe.stop();
            }
            slot.withdraw();
        }
    }
    // Already withdrawn, so the slot no longer leads here. The error queue and OpenSSL's thread
    // state are dropped only after the teardown, which may still use them.
    worker.reset();

    ERR_clear_error();
    OPENSSL_thread_stop();
    return ran;
}

} // namespace zub
