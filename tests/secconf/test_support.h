#pragma once
// Helpers for the store's tests: a private temporary directory, running the openssl command,
// and small certificate builders.

#include "secconf/secconf_schema.h"
#include "secconf/secconf_text.h"
#include "tests/support/memory_bio.h"
#include "tests/support/temp_dir.h"

#include <openssl/bio.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>

namespace zub::test {

// Runs a shell command line (the openssl tool), its output into `log`; returns its exit
// status.
inline int run(const std::string& command, const std::string& log)
{
    const std::string line = command + " >>'" + log + "' 2>&1 </dev/null";
    const int status = std::system(line.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct config_free {
    void operator()(secconf_config* conf) const noexcept { secconf_text_free(conf); }
};
using config_ptr = std::unique_ptr<secconf_config, config_free>;

inline config_ptr new_config() { return config_ptr(secconf_text_new()); }

// The configuration's text as the writer gives it.
inline std::string dump(const secconf_config* conf)
{
    BIO* out = BIO_new(BIO_s_mem());
    secconf_text_dump_bio(conf, out);
    std::string text = bio_text(out);
    BIO_free(out);
    return text;
}

// The configuration written out and read back into a new one, as a file save and open do.
inline config_ptr reloaded(const secconf_config* conf)
{
    const std::string text = dump(conf);
    BIO* in = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
    config_ptr copy(secconf_text_load_bio(nullptr, in, nullptr));
    BIO_free(in);
    return copy;
}

// A session with every required value and nothing else, naming the given root certificate,
// user certificate and key.
inline session_record session_using(const char* name, const char* root, const char* cert,
                                    const char* key)
{
    session_record s{};
    s.name = name;
    s.port = "8000";
    s.server = "db.example.com";
    s.serverport = "5432";
    s.root = root;
    s.cert = cert;
    s.key = key;
    return s;
}

} // namespace zub::test
