/*
 * The slot's mutex orders publishing against stopping: a stop request either finds the published
 * worker or makes the later publish() fail.
 */
#include "service/worker_slot.h"

#include "platform/askpass.h"
#include "service/zubworker.h"

namespace zub {

bool worker_slot::publish(zubworker* worker)
{
    std::lock_guard<std::mutex> hold(mutex_);
    if (stop_requested_)
        return false;
    worker_ = worker;
    return true;
}

void worker_slot::withdraw()
{
    std::lock_guard<std::mutex> hold(mutex_);
    worker_ = nullptr;
}

void worker_slot::request_stop()
{
    std::lock_guard<std::mutex> hold(mutex_);
    // Nothing clears this flag, so publish() refuses a worker from now on.
    stop_requested_ = true;
    if (worker_)
        worker_->stop_session();
    cancel_password_requests();
}

bool worker_slot::stop_requested() const
{
    std::lock_guard<std::mutex> hold(mutex_);
    return stop_requested_;
}

worker_slot& published_worker()
{
    static worker_slot slot;
    return slot;
}

} // namespace zub
