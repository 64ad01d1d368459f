// czub runs at the same time on one file: every change a run reports as done is stored, a run
// waits while the file's lock is held elsewhere, and gives up with a message when the lock
// stays taken.

#include "czub_fixture.h"
#include "editor/config_lock.h"
#include "secconf/ossl_ptr.h"
#include "tests/support/memory_bio.h"
#include "tests/support/wait.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <set>

namespace zub::test {
namespace {

// Whether someone holds the lock file's lock (tried on an open of our own, released at once).
bool lock_is_held(const std::string& lock_path) {
    const int fd = open(lock_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool held = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    close(fd);
    return held;
}

// Whether the process holds the file open.
bool holds_open(pid_t pid, const std::string& path) {
    std::error_code error;
    const fs::path wanted = fs::weakly_canonical(path, error);
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        std::error_code unreadable;
        if (fs::read_symlink(fd.path(), unreadable) == wanted) return true;
    }
    return false;
}

// The lock of a configuration held by the flock tool, as an administrator's script would.
class lock_holder {
public:
    explicit lock_holder(const std::string& config_path) {
        const std::string lock_path = config_lock_path(config_path);
        process_.start({"flock", "--exclusive", "--close", lock_path, "sleep", "60"});
        EXPECT_TRUE(wait_until([&] { return lock_is_held(lock_path); }, 10.0))
            << "flock did not take " << lock_path;
    }
    ~lock_holder() { release(); }

    void release() {
        if (!process_.started()) return;
        ::kill(-process_.pid(), SIGKILL);  // flock and its sleep: the child leads its own session
        process_.wait_exit(10);
    }

private:
    child_process process_;
};

std::vector<std::string> partner_insert(const std::string& conf, const std::string& pattern) {
    return {program_path("czub"), "-f", conf, "-z", base_password, "-partner", "-insert",
            "-N", "tunnel", "-J", pattern};
}

std::set<std::string> stored_partners(const std::string& conf) {
    const std::string out = czub_ok({"-f", conf, "-z", base_password, "-partner", "-list", "-N", "tunnel"});
    const std::vector<std::string> lines = lines_of(out);
    return {lines.begin(), lines.end()};
}

TEST_F(czub_test, concurrent_runs_lose_no_change) {
    const std::string conf = copy_of_filled_config();
    constexpr int rounds = 5;
    constexpr int at_once = 4;
    std::vector<std::string> reported_done;
    for (int round = 0; round < rounds; ++round) {
        std::vector<std::unique_ptr<child_process>> runs;
        std::vector<std::string> patterns;
        for (int i = 0; i < at_once; ++i) {
            patterns.push_back("/CN=run-" + std::to_string(round) + "-" + std::to_string(i));
            runs.push_back(std::make_unique<child_process>(partner_insert(conf, patterns.back()),
                                                           dir_ / "runs.log"));
        }
        for (int i = 0; i < at_once; ++i) {
            const int status = runs[i]->wait_exit(60);
            EXPECT_EQ(status, 0) << patterns[i] << "\n" << read_file(dir_ / "runs.log");
            if (status == 0) reported_done.push_back(patterns[i]);
        }
    }
    const std::set<std::string> stored = stored_partners(conf);
    for (const std::string& pattern : reported_done)
        EXPECT_EQ(stored.count(pattern), 1u) << pattern << " was reported done but is not stored";
    EXPECT_FALSE(fs::exists(conf + ".tmp"));
}

TEST_F(czub_test, run_waits_for_the_lock_and_then_saves) {
    const std::string conf = copy_of_filled_config();
    const std::string before = read_file(conf);
    lock_holder holder(conf);

    child_process run(partner_insert(conf, "/CN=waited"), dir_ / "run.log");
    // A run holds the lock file open only while it tries to take the lock: seen there, it has
    // got as far as it can while the lock is held elsewhere, and must not have saved.
    const std::string lock_path = config_lock_path(conf);
    EXPECT_TRUE(wait_until([&] { return holds_open(run.pid(), lock_path) || !run.running(); }, 30.0))
        << "czub never came to the lock\n" << read_file(dir_ / "run.log");
    EXPECT_TRUE(run.running()) << "czub did not wait for the lock\n" << read_file(dir_ / "run.log");
    EXPECT_EQ(read_file(conf), before);

    holder.release();
    EXPECT_EQ(run.wait_exit(30), 0) << read_file(dir_ / "run.log");
    EXPECT_EQ(stored_partners(conf).count("/CN=waited"), 1u);
}

TEST_F(czub_test, reading_commands_do_not_wait_for_the_lock) {
    const std::string conf = copy_of_filled_config();
    lock_holder holder(conf);
    child_options options;
    options.time_limit_seconds = 20;
    EXPECT_NE(czub_ok({"-f", conf, "-z", base_password, "-listall"}, options).find("tunnel"),
              std::string::npos);
}

TEST_F(czub_test, lock_that_stays_taken_or_cannot_be_made_fails_with_a_message) {
    const std::string conf = copy_of_filled_config();
    bio_ptr messages(BIO_new(BIO_s_mem()));
    auto text = [&] {
        std::string s = bio_text(messages.get());
        (void)BIO_reset(messages.get());
        return s;
    };

    {
        lock_holder holder(conf);
        config_lock lock;
        EXPECT_FALSE(lock.acquire(conf, std::chrono::milliseconds(300), messages.get()));
        EXPECT_EQ(text(), "configuration file " + conf + " is in use\n");
        EXPECT_FALSE(lock.held());
    }
    config_lock lock;
    EXPECT_TRUE(lock.acquire(conf, std::chrono::milliseconds(300), messages.get()));
    EXPECT_EQ(text(), "");
    lock.release();

    // A link planted at the lock file's name is never followed.
    const std::string elsewhere = dir_ / "conf2.zub";
    const std::string victim = dir_ / "victim";
    write_file(victim, "untouched");
    fs::create_symlink(victim, config_lock_path(elsewhere));
    EXPECT_FALSE(lock.acquire(elsewhere, std::chrono::milliseconds(300), messages.get()));
    EXPECT_EQ(text(), "unable to lock configuration file " + elsewhere +
                          ": Too many levels of symbolic links\n");
    EXPECT_EQ(read_file(victim), "untouched");
}

}  // namespace
}  // namespace zub::test
