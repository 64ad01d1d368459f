#pragma once
// The running session as the service's other threads see it.
//
// The service-main thread builds the worker, publishes it here while its loop runs and
// withdraws it before destroying it. The control handler's stop path and the status-pipe
// thread reach the worker only through this slot, under its mutex, so neither can touch a
// worker that is being built or destroyed. A stop that arrives before a worker is published
// (while the configuration opens or the password is asked) is remembered: the start then
// ends instead of running the session.
//
// Lock order: the slot's mutex, then the worker's lock; the event loop takes only the latter.

#include <mutex>

namespace zub {

class zubworker;

class worker_slot {
public:
    // Publishes `worker`; false (nothing published) when a stop request came first.
    bool publish(zubworker* worker);
    // Withdraws the published worker; afterwards no other thread reaches it.
    void withdraw();

    // The stop path: stops the published worker's loop, or remembers the request for a start
    // that is still under way and ends a pending wait for the user's password as Cancel.
    void request_stop();
    bool stop_requested() const;

    // Runs `use` with the published worker while the slot holds it; false when none is
    // published.
    template <typename F>
    bool with_worker(F&& use)
    {
        std::lock_guard<std::mutex> hold(mutex_);
        if (!worker_)
            return false;
        use(*worker_);
        return true;
    }

private:
    mutable std::mutex mutex_;
    zubworker* worker_ = nullptr;
    bool stop_requested_ = false;
};

// The process's slot: the service's one session.
worker_slot& published_worker();

} // namespace zub
