#include "editor/config_lock.h"

#include "platform/fileutil.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace zub {
namespace {

// How often a waiting run tries again; short against the time a run holds the lock.
constexpr std::chrono::milliseconds retry_interval{20};

// Tries once to take the lock; 0 when taken, else the errno value (EWOULDBLOCK: held).
int try_lock(int fd) {
    while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EINTR) return errno;
    }
    return 0;
}

void report(BIO* messages, const std::string& config_path, int error) {
    if (!messages) return;
    if (error == EWOULDBLOCK)
        BIO_printf(messages, "configuration file %s is in use\n", config_path.c_str());
    else
        BIO_printf(messages, "unable to lock configuration file %s: %s\n", config_path.c_str(),
                   std::strerror(error));
}

}  // namespace

std::string config_lock_path(const std::string& config_path) { return config_path + ".lock"; }

config_lock::~config_lock() { release(); }

void config_lock::release() {
    if (fd_ < 0) return;
    close(fd_);  // the only descriptor of this open lock file: closing it releases the lock
    fd_ = -1;
}

bool config_lock::acquire(const std::string& config_path, std::chrono::milliseconds wait,
                          BIO* messages) {
    release();
    const std::string path = config_lock_path(config_path);
    // Never through a planted link; a FIFO or device at the name must not block the open.
    const int fd = open(path.c_str(),
                        O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
    if (fd < 0) {
        report(messages, config_path, errno);
        return false;
    }
    // Made by root beside a user's configuration, the lock file would lock its owner out.
    take_owner_of(fd, config_path, false);
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        const int error = try_lock(fd);
        if (error == 0) break;
        if (error != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline) {
            report(messages, config_path, error);
            close(fd);
            return false;
        }
        std::this_thread::sleep_for(retry_interval);
    }
    fd_ = fd;
    return true;
}

}  // namespace zub
