#include "secconf/secconf_io.h"

#include "platform/fileutil.h"
#include "secconf/derived_key.h"
#include "secconf/hexcodec.h"
#include "secconf/reliable.h"
#include "secconf/secret_bytes.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <new>
#include <string>
#include <utility>

namespace zub {

namespace {

constexpr const char* seed_section = "default";
constexpr const char* seed_name = "randseed";
constexpr std::size_t seed_size = 1024;

void say(BIO* messages, const char* format, ...)
{
    if (messages == nullptr)
        return;
    va_list args;
    va_start(args, format);
    BIO_vprintf(messages, format, args);
    va_end(args);
}

const char* text_or_empty(const char* s) { return s != nullptr ? s : ""; }

// A file descriptor closed on every path; closing can be checked where it matters.
class unique_fd {
public:
    explicit unique_fd(int fd = -1) : fd_(fd) {}
    ~unique_fd()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    unique_fd(const unique_fd&) = delete;
    unique_fd& operator=(const unique_fd&) = delete;
    unique_fd& operator=(unique_fd&& other) noexcept
    {
        std::swap(fd_, other.fd_);
        return *this;
    }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    bool close_checked()
    {
        int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

// The chain of filters of one call, freed whole when the call ends. The descriptor below
// it stays open (the caller closes it and checks the result).
class io_chain {
public:
    ~io_chain()
    {
        if (top_ != nullptr)
            BIO_free_all(top_);
    }

    // Puts the filter on top; takes it over (also on failure).
    bool push(BIO* filter)
    {
        if (filter == nullptr)
            return false;
        top_ = top_ == nullptr ? filter : BIO_push(filter, top_);
        return true;
    }

    BIO* top() const { return top_; }

private:
    BIO* top_ = nullptr;
};

// The parts of the chain the call needs to ask afterwards.
struct chain_parts {
    BIO* file = nullptr;
    BIO* cipher = nullptr;
    BIO* framing = nullptr;
};

// Builds the chain above the file: cipher (with a password), digest framing, buffer.
// Returns false after reporting the failure (a cipher filter that fails says nothing).
bool build_chain(io_chain& chain, chain_parts& parts, bool encrypt, const char* password,
                 const char* cipher_name, const char* digest_name, BIO* messages)
{
    const EVP_CIPHER* cipher = cipher_name != nullptr ? EVP_get_cipherbyname(cipher_name) : nullptr;
    if (cipher == nullptr) {
        say(messages, "Unsupported cipher %s\n", text_or_empty(cipher_name));
        return false;
    }
    if (password != nullptr) {
        derived_cipher_key key(cipher, password);
        if (!key.ok())
            return false;
        parts.cipher = BIO_new(BIO_f_cipher());
        if (!chain.push(parts.cipher))
            return false;
        if (BIO_set_cipher(parts.cipher, cipher, key.key(), key.iv(), encrypt ? 1 : 0) != 1)
            return false;
    }
    const EVP_MD* md = digest_name != nullptr ? EVP_get_digestbyname(digest_name) : nullptr;
    if (md == nullptr) {
        say(messages, "Unsupported digestname %s\n", text_or_empty(digest_name));
        return false;
    }
    parts.framing = BIO_new(BIO_f_reliable());
    if (!chain.push(parts.framing)) {
        say(messages, "Unable to create reliable BIO\n");
        return false;
    }
    if (BIO_set_md(parts.framing, md) != 1) {
        // The framing chains MD5's running state; no other digest can be framed.
        say(messages, "Unsupported digestname %s\n", digest_name);
        return false;
    }
    if (!chain.push(BIO_new(BIO_f_buffer()))) {
        say(messages, "Unable to create buffer BIO\n");
        return false;
    }
    return true;
}

bool attach_file(io_chain& chain, chain_parts& parts, int fd, BIO* messages)
{
    parts.file = BIO_new_fd(fd, BIO_NOCLOSE);
    if (!chain.push(parts.file)) {
        say(messages, "Unable to create file BIO\n");
        return false;
    }
    return true;
}

secconf_config* read_file(const char* path, const char* password, const char* cipher_name,
                          const char* digest_name, BIO* messages)
{
    // Only a file that does not exist opens as empty: one that exists but cannot be read
    // must not be mistaken for an empty configuration that a later save would write over it.
    int opened_fd = -1;
    int error = 0;
    const read_open found = open_regular_for_reading(path, opened_fd, error);
    unique_fd fd(opened_fd);
    if (found == read_open::not_regular) {
        say(messages, "configuration file %s is not a regular file\n", path);
        return nullptr;
    }
    if (found == read_open::failed) {
        say(messages, "Unable to set filename\n");
        return nullptr;
    }
    const bool missing = found == read_open::missing;

    io_chain chain;
    chain_parts parts;
    if (!missing && !attach_file(chain, parts, fd.get(), messages))
        return nullptr;
    if (!build_chain(chain, parts, false, password, cipher_name, digest_name, messages))
        return nullptr;
    if (missing)
        return secconf_text_new();

    secconf_config* conf = secconf_text_load_bio(nullptr, chain.top(), nullptr);
    // The framing's status is good only after its handshake was read and verified, so an
    // empty file, or an encrypted one that holds nothing but padding, is refused here.
    bool intact = reliable_status(parts.framing) > 0;
    if (intact && conf != nullptr) {
        // The text ended: the file must have ended too (not a read error), and an encrypted
        // file must end in a valid final block; every writer ends it with one, so a missing
        // or broken one means the file was cut short.
        intact = BIO_eof(parts.file) == 1 &&
                 (parts.cipher == nullptr || BIO_get_cipher_status(parts.cipher) == 1);
    }
    if (!intact) {
        say(messages, "Unable to read secure config file %s: wrong password or damaged file\n", path);
        secconf_text_free(conf);
        return nullptr;
    }
    return conf;
}

// Writes all of `data` to the descriptor; 0 or the errno value of the write that failed.
int write_all(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n < 0 ? errno : EIO;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

// Writes the framed (and encrypted) text into the open descriptor and makes it durable. The
// chain writes into memory, so that the system's reason for a failed write (a full disk, a
// file size limit) is had from the write itself; 0, or that errno value (EIO when the chain
// failed without one).
int write_contents(const secconf_config* conf, unique_fd& fd, const char* password,
                   const char* cipher_name, const char* digest_name, BIO* messages,
                   bool& reported)
{
    io_chain chain;
    chain_parts parts;
    parts.file = BIO_new(BIO_s_secmem());  // wiped when freed, like every copy of a secret
    if (!chain.push(parts.file)) {
        say(messages, "Unable to create file BIO\n");
        reported = true;
        return EIO;
    }
    if (!build_chain(chain, parts, true, password, cipher_name, digest_name, messages)) {
        reported = true;
        return EIO;
    }
    bool ok = secconf_text_dump_bio(conf, chain.top()) == 1;
    ok = BIO_flush(chain.top()) > 0 && ok;
    ok = reliable_status(parts.framing) > 0 && ok;
    if (!ok)
        return EIO;
    char* bytes = nullptr;
    const long size = BIO_get_mem_data(parts.file, &bytes);
    if (int err = write_all(fd.get(), bytes, size > 0 ? static_cast<std::size_t>(size) : 0))
        return err;
    if (::fsync(fd.get()) != 0)
        return errno;
    return fd.close_checked() ? 0 : errno;
}

void sync_directory_of(const std::string& path)
{
    std::string::size_type slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    unique_fd d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (d.valid())
        ::fsync(d.get());
}

secconf_config* write_file(secconf_config* conf, const char* path, const char* password,
                           const char* cipher_name, const char* digest_name, BIO* messages)
{
    const std::string target = path;
    const std::string tmp = target + ".tmp";
    const std::string old = target + ".old";

    // A temporary file left by a crashed save would block every later save. unlink removes
    // a planted link itself, and the exclusive create below never follows one.
    ::unlink(tmp.c_str());
    unique_fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.valid()) {
        say(messages, "Unable to set filename\n");
        return nullptr;
    }
    // Root saving a user's file must leave it the user's: the replacement gets the owner,
    // group and mode of the file it replaces (it stays 0600 when there was none). A link in
    // the file's place is refused: whoever planted it would choose the new file's owner, and
    // the rename would replace the link, not the file it names.
    if (take_owner_of(fd.get(), target, true) == ELOOP) {
        say(messages, "configuration file %s is a symbolic link; not saved\n", path);
        fd.close_checked();
        ::unlink(tmp.c_str());
        return nullptr;
    }
    bool reported = false;
    const int err = conf == nullptr ? EINVAL
                                    : write_contents(conf, fd, password, cipher_name, digest_name,
                                                     messages, reported);
    if (err != 0) {
        // The file named is the one the user knows: the temporary file beside it is gone.
        if (!reported)
            say(messages, "Unable to write secure config file %s: %s\n", path, std::strerror(err));
        ::unlink(tmp.c_str());
        return nullptr;
    }
    // One atomic step: the file is either the old one or the new one, never missing.
    if (::rename(tmp.c_str(), target.c_str()) != 0) {
        say(messages, "Unable to replace secure config file %s\n", path);
        ::unlink(tmp.c_str());
        return nullptr;
    }
    sync_directory_of(target);
    ::unlink(old.c_str());
    return conf;
}

} // namespace

secconf_config* secconf_io(secconf_config* conf, int write, const char* path,
                           const char* password, const char* cipher_name,
                           const char* digest_name, BIO* messages)
{
    // An empty path names no file; taken as one, a save would work on ".tmp" in the working
    // directory and a read would find a "missing" file.
    if (path == nullptr || *path == '\0') {
        say(messages, "Unable to set filename\n");
        return nullptr;
    }
    try {
        if (write)
            return write_file(conf, path, password, cipher_name, digest_name, messages);
        return read_file(path, password, cipher_name, digest_name, messages);
    } catch (const std::bad_alloc&) {
        say(messages, "Malloc failure\n");
        return nullptr;
    }
}

int secconf_seed_random(const secconf_config* conf)
{
    if (conf == nullptr)
        return 0;
    const char* text = secconf_text_get_string(conf, seed_section, seed_name);
    if (text == nullptr)
        return 0;
    secret_bytes seed(std::strlen(text) / 2);
    if (seed.size() == 0 || hex_decode(text, seed.data(), seed.size()) != 1)
        return 0;
    RAND_seed(seed.data(), static_cast<int>(seed.size()));
    return static_cast<int>(seed.size());
}

void secconf_save_random(secconf_config* conf)
{
    secret_bytes seed(seed_size);
    secret_bytes text(2 * seed_size + 1);
    if (RAND_bytes(seed.data(), static_cast<int>(seed.size())) != 1)
        return;
    hex_encode(seed.data(), reinterpret_cast<char*>(text.data()), seed.size());
    secconf_text_put(conf, seed_section, seed_name, reinterpret_cast<const char*>(text.data()));
}

} // namespace zub
