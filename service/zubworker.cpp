#include "service/zubworker.h"

#include "iolib/iochandle.h"
#include "platform/winsock.h"
#include "secconf/secconf_io.h"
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

namespace zub {

namespace {

bool file_is_readable(const std::string& path)
{
    return ::access(path.c_str(), R_OK) == 0;
}

} // namespace

zubworker::zubworker(BIO* sink, const std::string& config_path, secret_buffer& password,
                     const std::string& session_name, int server_mode, worker_slot& slot)
    : ehstub(nullptr), selector(nullptr), sink_(sink)
{
    handler_.set_bio(sink_);
    selector::set_handler(handler_);

    for (;;) {
        if (slot.stop_requested()) {
            invalidate();
            return;
        }
        if (!password.empty()) {
            if (!file_is_readable(config_path)) {
                ehreport(this, "unable to locate configuration file %s\n", config_path.c_str());
                invalidate();
                return;
            }
            if (open_configuration(config_path, password)) {
                if (!build_session(password, session_name, server_mode))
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

bool zubworker::open_configuration(const std::string& config_path, const secret_buffer& password)
{
    config_.reset(
        secconf_io(nullptr, 0, config_path.c_str(), password.c_str(), "des3", "md5", sink_));
    if (!config_)
        return false;
    secconf_seed_random(config_.get());
    return true;
}

bool zubworker::build_session(const secret_buffer& password, const std::string& session_name,
                              int server_mode)
{
    session_.reset(new (std::nothrow) connection_data(this, config_.get(), session_name.c_str(),
                                                      password.c_str(), "des3", server_mode));
    if (!session_ || !session_->is_valid()) {
        ehreport(this, "unable to create connection_data structure\n");
        return false;
    }
    listener_ = new (std::nothrow) mainaccept(this, session_.get());
    if (!listener_ || !listener_->is_valid()) {
        ehreport(this, "unable to create main acceptor\n");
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
    session_.reset();
    config_.reset();
}

void zubworker::release(iochandle* handle)
{
    if (listener_ && handle == static_cast<iochandle*>(listener_))
        listener_ = nullptr;
    selector::release(handle);
}

void zubworker::config_free::operator()(secconf_config* config) const
{
    secconf_text_free(config);
}

void zubworker::stop_session()
{
    std::lock_guard<std::mutex> hold(lock_);
    stop();
    if (iochandle* first = partner(0))
        first->close();
}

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
        if (slot.publish(worker.get())) {
            status_pipe pipe(sink, slot);
            if (pipe.start(session_name)) {
                if (on_running)
                    on_running();
                worker->run();
                ran = 1;
                pipe.stop();
            }
            slot.withdraw();
        }
    }
    worker.reset();

    ERR_clear_error();
    OPENSSL_thread_stop();
    return ran;
}

} // namespace zub
