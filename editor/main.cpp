// czub: edits a secure configuration file from the command line. One run reads the password,
// opens the file, carries out one command of the command layer, prints its result and writes
// the file back when the command changed it.

#include "editor/cmdstate.h"
#include "editor/config_lock.h"
#include "editor/czub_options.h"
#include "platform/password_reader.h"
#include "secconf/secconf_io.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/rand.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <unistd.h>

namespace zub {
namespace {

constexpr long max_random_file_bytes = 1048576;

// Overwrites the password buffers on every way out of the run.
struct password_buffers {
    char password[password_buffer_size]{};
    char new_password[password_buffer_size]{};
    ~password_buffers() {
        OPENSSL_cleanse(password, sizeof password);
        OPENSSL_cleanse(new_password, sizeof new_password);
    }
};

void load_random_files(std::string_view list) {
    for (;;) {
        const std::size_t colon = list.find(':');
        const std::string name(list.substr(0, colon));
        RAND_load_file(name.c_str(), max_random_file_bytes);
        if (colon == std::string_view::npos) return;
        list.remove_prefix(colon + 1);
    }
}

void print_password_problem(password_read result) {
    if (result == password_read::too_long)
        std::fprintf(stderr, "password too long (at most %zu characters)\n", max_password_length);
    else if (result == password_read::mismatch)
        std::fprintf(stderr, "Verify failure\n");
}

// Reads a password from the terminal (or standard input) into a buffer of the request.
password_read read_password_into(const std::string& prompt, char* buffer, bool verify) {
    secret_buffer line;
    const password_read r = read_password(prompt, line, max_password_length,
                                          password_source::controlling_terminal, verify);
    OPENSSL_cleanse(buffer, password_buffer_size);
    if (r == password_read::ok && !line.empty()) std::memcpy(buffer, line.data(), line.size());
    return r;
}

// Asks for the new password (twice) until a non-empty one is given; false when the input
// ends or cannot be read.
bool read_new_password(const std::string& path, char* buffer) {
    const std::string prompt = "Enter new password for \"" + path + "\":";
    for (;;) {
        const password_read r = read_password_into(prompt, buffer, true);
        if (r == password_read::ok && buffer[0]) return true;
        if (r == password_read::end_of_input || r == password_read::failed) {
            std::fprintf(stderr, "Error during password input\n");
            return false;
        }
        if (r == password_read::ok) std::fprintf(stderr, "the password must not be empty\n");
        print_password_problem(r);
    }
}

// A stored entry's TAB separators show as ", ".
void print_list_item(const std::string& item) {
    for (char c : item) {
        if (c == '\t')
            std::fputs(", ", stdout);
        else
            std::fputc(c, stdout);
    }
    std::fputc('\n', stdout);
}

void print_result(const cmdstate& st) {
    switch (st.command) {
        case command_type::list:
            for (const std::string& item : st.list_result) print_list_item(item);
            break;
        case command_type::view:
        case command_type::view_all:
        case command_type::list_all:
            if (st.report) {
                char* text = nullptr;
                long len = BIO_get_mem_data(st.report.get(), &text);
                if (len > 0) std::fwrite(text, 1, static_cast<std::size_t>(len), stdout);
            }
            break;
        default:
            break;
    }
}

// The notes of a command that succeeded (a session replaced, a name not stored yet).
void print_notes(const cmdstate& st) {
    for (const std::string& note : st.notes) std::fprintf(stderr, "%s\n", note.c_str());
}

// Opens the configuration, runs the command and writes the file back when it changed. A
// command that may change the file holds the file's lock from reading to saving, so that
// czub runs at the same time never save over each other's changes.
bool run_command(cmdstate& st, const std::string& path, char* new_password) {
    config_lock lock;
    if (cmd_may_modify(st.command) && !lock.acquire(path, config_lock_wait, st.messages))
        return false;
    if (!cmd_open_config(st)) return false;
    secconf_seed_random(st.config.get());
    bool ok = true;
    if (st.command == command_type::change_password) {
        ok = read_new_password(path, new_password);
        st.new_password = new_password;
    }
    if (ok) {
        ok = cmd_execute(st) == 1;
        print_result(st);
        if (ok) print_notes(st);
        secconf_save_random(st.config.get());
        // A command that failed after changing the configuration (a delete of a missing name)
        // still writes what it changed.
        ok = (cmd_save_config(st) == 1) && ok;
    }
    cmd_close_config(st);
    return ok;
}

// --help and --version, alone on the command line; false for any other command line.
bool answered_help_or_version(int argc, char** argv, int& status) {
    if (argc != 2) return false;
    const std::string_view arg = argv[1];
    if (arg == "--help")
        print_usage(stdout);
    else if (arg == "--version")
        print_version(stdout);
    else
        return false;
    status = std::fflush(stdout) == 0 ? 0 : 1;
    return true;
}

// A listing or view of a path that names no file shows an empty configuration; a mistyped
// path must not pass for one unnoticed.
bool missing_file_is_read_only(const cmdstate& st) {
    if (cmd_may_modify(st.command) || access(st.path, F_OK) == 0 || errno != ENOENT) return false;
    std::fprintf(stderr, "configuration file %s does not exist yet\n", st.path);
    return true;
}

int czub_main(int argc, char** argv) {
    int status = 0;
    if (answered_help_or_version(argc, argv, status)) return status;
    password_buffers pw;
    cmdstate st;
    czub_options opts;
    std::string error;
    st.key_bits = secconf_default_key_bits;

    switch (parse_czub_options(argc, argv, st, opts, pw.password, error)) {
        case parse_outcome::ok:
            break;
        case parse_outcome::usage:
            print_usage(stderr);
            return 1;
        case parse_outcome::refused:
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
    }

    std::string path;
    if (opts.config_path) {
        path = opts.config_path;
        if (path.size() > max_config_path_length) {
            std::fprintf(stderr, "configuration path too long (at most %zu characters)\n",
                         max_config_path_length);
            return 1;
        }
    } else {
        path = default_config_path();
        if (path.empty()) {
            std::fprintf(stderr, "HOME is too long for the default configuration path\n");
            return 1;
        }
    }
    st.path = path.c_str();
    st.cipher_name = "des3";
    st.digest_name = "md5";
    st.password = pw.password;

    if (opts.random_files) load_random_files(opts.random_files);

    bio_ptr messages(BIO_new_fp(stderr, BIO_NOCLOSE));
    if (!messages) {
        std::fprintf(stderr, "Unable to create error BIO\n");
        return 1;
    }
    st.messages = messages.get();
    // What is wrong with the command line is said before the password is asked for.
    const bool session_insert =
        st.object == object_type::session && st.command == command_type::insert;
    if (!cmd_check_request(st) || (session_insert && !cmd_check_session_values(st))) {
        BIO_printf(st.messages, "operation failed\n");
        return 1;
    }

    // Nothing is decrypted from a file that does not exist, so no password is needed.
    const bool nothing_to_read = missing_file_is_read_only(st);
    if (!pw.password[0] && !nothing_to_read) {
        const password_read r =
            read_password_into("Enter password for \"" + path + "\":", pw.password, false);
        if (r != password_read::ok || !pw.password[0]) {
            print_password_problem(r);
            std::fprintf(stderr, "Error during password input\n");
            return 1;
        }
    }

    bool ok = run_command(st, path, pw.new_password);
    if (!ok) {
        BIO_printf(st.messages, "operation failed\n");
        ERR_print_errors(st.messages);
    }
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "unable to write the result to standard output\n");
        ok = false;
    }
    return ok ? 0 : 1;
}

}  // namespace
}  // namespace zub

int main(int argc, char** argv) { return zub::czub_main(argc, argv); }
