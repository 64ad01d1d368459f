#pragma once
// The editor's lock on a configuration file. A run that may change the file holds it from
// reading the file to saving it, so that runs at the same time make their changes one after
// the other; without it each would replace the file with its own copy and the changes of the
// others would be lost.
//
// The lock is an exclusive advisory lock (flock) on a lock file beside the configuration, the
// configuration's path followed by ".lock". The lock file is created when missing, with the
// configuration file's owner and group, and never removed (removing it would let two runs
// lock two different files). The lock goes with the object, or with the process.

#include <openssl/bio.h>

#include <chrono>
#include <string>

namespace zub {

// How long a run waits for another run to release the configuration.
inline constexpr std::chrono::seconds config_lock_wait{30};

class config_lock {
public:
    config_lock() = default;
    ~config_lock();
    config_lock(const config_lock&) = delete;
    config_lock& operator=(const config_lock&) = delete;

    // Takes the lock of the configuration at `config_path`, waiting up to `wait` while another
    // holder has it. False, with one message on `messages`, when it is still in use after the
    // wait ("configuration file %s is in use\n") or the lock file cannot be opened.
    bool acquire(const std::string& config_path, std::chrono::milliseconds wait, BIO* messages);

    bool held() const { return fd_ >= 0; }

    // Gives the lock up (also done by the destructor).
    void release();

private:
    int fd_ = -1;
};

// The lock file of a configuration path.
std::string config_lock_path(const std::string& config_path);

}  // namespace zub
