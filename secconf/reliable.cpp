#include "secconf/reliable.h"

#include "secconf/md5.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <new>

namespace zub {

namespace {

// The text every writer and reader of the format binds the handshake to.
constexpr char handshake_text[] = "The quick brown fox jumped over the lazy dog's back.";
static_assert(sizeof handshake_text - 1 == 52);

constexpr int length_size = 4;
constexpr int digest_size = static_cast<int>(md5::digest_size);
constexpr int handshake_size = 2 * digest_size;
constexpr int full_block = length_size + reliable_block_size;
// Data, length field and room for three digests of up to 20 bytes.
constexpr int buffer_size = full_block + 3 * 20;

struct reliable_state {
    std::array<unsigned char, buffer_size> buf{};
    int buf_len = 0;   // bytes the buffer holds (reading a ready block: end of its data)
    int buf_off = 0;   // bytes of it handed on
    int saved_len = 0; // reading: end of the bytes after the ready block
    int saved_off = 0; // reading: where the bytes after the ready block start
    long status = 1;
    bool block_ready = false;
    bool handshake_pending = true;
    bool initialised = false;
    const EVP_MD* md = nullptr;
    md5 running;

    void restart()
    {
        buf.fill(0);
        buf_len = buf_off = saved_len = saved_off = 0;
        status = 1;
        block_ready = false;
        handshake_pending = true;
        running.reset();
    }
};

reliable_state* state_of(BIO* b) { return static_cast<reliable_state*>(BIO_get_data(b)); }

std::uint32_t load_length(const unsigned char* p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

void store_length(std::uint32_t v, unsigned char* p)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// Starts the running state from R and returns D0.
md5::digest handshake_digest(md5& running, const unsigned char* r)
{
    running.reset();
    running.set_chain(r);
    running.update(handshake_text, sizeof handshake_text - 1);
    return running.finish();
}

bool digest_matches(md5& running, const unsigned char* data, int size, const unsigned char* expected)
{
    running.update(data, static_cast<std::size_t>(size));
    md5::digest d = running.finish();
    bool same = CRYPTO_memcmp(d.data(), expected, d.size()) == 0;
    OPENSSL_cleanse(d.data(), d.size());
    return same;
}

// ----- writing

bool put_handshake(reliable_state& s)
{
    unsigned char r[digest_size];
    if (RAND_bytes(r, digest_size) != 1)
        return false;
    md5::digest d0 = handshake_digest(s.running, r);
    std::memcpy(s.buf.data(), r, digest_size);
    std::memcpy(s.buf.data() + digest_size, d0.data(), digest_size);
    OPENSSL_cleanse(r, sizeof r);
    s.buf_len = handshake_size;
    s.buf_off = 0;
    s.block_ready = true;
    s.handshake_pending = false;
    return true;
}

void close_block(reliable_state& s)
{
    int length = s.buf_len - length_size;
    store_length(static_cast<std::uint32_t>(length), s.buf.data());
    s.running.update(s.buf.data() + length_size, static_cast<std::size_t>(length));
    md5::digest d = s.running.finish();
    std::memcpy(s.buf.data() + s.buf_len, d.data(), d.size());
    s.buf_len += digest_size;
    s.buf_off = 0;
    s.block_ready = true;
}

// Writes the rest of the ready block below. Returns 1 when it is out, else the failed result.
int write_ready_block(BIO* b, reliable_state& s)
{
    BIO* next = BIO_next(b);
    while (s.buf_off < s.buf_len) {
        int n = BIO_write(next, s.buf.data() + s.buf_off, s.buf_len - s.buf_off);
        if (n <= 0) {
            BIO_copy_next_retry(b);
            return n;
        }
        s.buf_off += n;
    }
    return 1;
}

void start_next_block(reliable_state& s)
{
    s.block_ready = false;
    s.buf_len = length_size;
    s.buf_off = 0;
}

int reliable_write(BIO* b, const char* in, int size)
{
    reliable_state* s = state_of(b);
    BIO_clear_retry_flags(b);
    if (s == nullptr || !s->initialised || BIO_next(b) == nullptr || in == nullptr || size < 0)
        return 0;
    if (s->handshake_pending && !put_handshake(*s)) {
        s->status = 0;
        return -1;
    }
    int left = size;
    while (left > 0) {
        if (s->block_ready) {
            int r = write_ready_block(b, *s);
            if (r <= 0) {
                if (!BIO_should_retry(b))
                    s->status = 0;
                return r;
            }
            start_next_block(*s);
        }
        int take = std::min(left, full_block - s->buf_len);
        std::memcpy(s->buf.data() + s->buf_len, in + (size - left), static_cast<std::size_t>(take));
        s->buf_len += take;
        left -= take;
        if (s->buf_len == full_block)
            close_block(*s);
    }
    return size;
}

long reliable_flush(BIO* b, reliable_state& s)
{
    BIO* next = BIO_next(b);
    // A stream always starts with its handshake, even when no text was written: a reader
    // takes a stream without one for a damaged file, so an empty text must still be framed.
    if (s.handshake_pending && !put_handshake(s)) {
        s.status = 0;
        return 0;
    }
    // An empty block is not closed: a flush after nothing new was written adds nothing.
    if (!s.block_ready && s.buf_len > length_size)
        close_block(s);
    if (s.block_ready) {
        int r = write_ready_block(b, s);
        if (r <= 0) {
            s.status = r;
            return r;
        }
    }
    s.status = 1;
    start_next_block(s);
    return BIO_ctrl(next, BIO_CTRL_FLUSH, 0, nullptr);
}

// ----- reading

// True when the buffer decides the next block without further input: it is complete, or its
// length field is already out of range.
bool block_decidable(const reliable_state& s)
{
    if (s.handshake_pending || s.buf_len < length_size)
        return false;
    std::uint32_t length = load_length(s.buf.data());
    return length > reliable_block_size ||
           s.buf_len >= static_cast<int>(length) + length_size + digest_size;
}

void drop_front(reliable_state& s, int from, int to)
{
    std::memmove(s.buf.data(), s.buf.data() + from, static_cast<std::size_t>(to - from));
    s.buf_len = to - from;
    s.buf_off = 0;
}

void verify_handshake(reliable_state& s)
{
    md5::digest d0 = handshake_digest(s.running, s.buf.data());
    bool same = CRYPTO_memcmp(d0.data(), s.buf.data() + digest_size, d0.size()) == 0;
    OPENSSL_cleanse(d0.data(), d0.size());
    if (!same) {
        s.status = 0;
        return;
    }
    drop_front(s, handshake_size, s.buf_len);
    s.handshake_pending = false;
}

void verify_block(reliable_state& s)
{
    std::uint32_t length = load_length(s.buf.data());
    if (length > reliable_block_size) {
        s.status = 0;
        return;
    }
    int end = length_size + static_cast<int>(length);
    if (s.buf_len < end + digest_size)
        return;
    if (!digest_matches(s.running, s.buf.data() + length_size, static_cast<int>(length),
                        s.buf.data() + end)) {
        s.status = 0;
        return;
    }
    s.saved_off = end + digest_size;
    s.saved_len = s.buf_len;
    s.buf_off = length_size;
    s.buf_len = end;
    s.block_ready = true;
}

int hand_on(reliable_state& s, char* out, int wanted)
{
    int take = std::min(wanted, s.buf_len - s.buf_off);
    std::memcpy(out, s.buf.data() + s.buf_off, static_cast<std::size_t>(take));
    s.buf_off += take;
    if (s.buf_off == s.buf_len) {
        drop_front(s, s.saved_off, s.saved_len);
        s.block_ready = false;
    }
    return take;
}

int reliable_read(BIO* b, char* out, int size)
{
    reliable_state* s = state_of(b);
    BIO_clear_retry_flags(b);
    BIO* next = BIO_next(b);
    if (s == nullptr || !s->initialised || next == nullptr || out == nullptr || s->status <= 0)
        return 0;
    int copied = 0;
    while (copied < size) {
        if (s->block_ready)
            copied += hand_on(*s, out + copied, size - copied);
        if (copied == size)
            break;
        if (!block_decidable(*s)) {
            int n = BIO_read(next, s->buf.data() + s->buf_len, buffer_size - s->buf_len);
            if (n <= 0) {
                if (copied == 0)
                    BIO_copy_next_retry(b);
                break;
            }
            s->buf_len += n;
        }
        if (s->handshake_pending && s->buf_len >= handshake_size)
            verify_handshake(*s);
        if (!s->handshake_pending && s->status > 0 && s->buf_len >= length_size)
            verify_block(*s);
        if (s->status <= 0)
            break;
    }
    return copied;
}

// ----- control

long reliable_ctrl(BIO* b, int cmd, long num, void* ptr)
{
    reliable_state* s = state_of(b);
    BIO* next = BIO_next(b);
    if (s == nullptr)
        return 0;
    switch (cmd) {
    case BIO_CTRL_RESET:
        s->restart();
        return next != nullptr ? BIO_ctrl(next, cmd, num, ptr) : 0;
    case BIO_CTRL_EOF:
        if (s->status <= 0)
            return 1;
        return next != nullptr ? BIO_ctrl(next, cmd, num, ptr) : 0;
    case BIO_CTRL_INFO:
        // A stream whose handshake was neither written nor read and verified has proved
        // nothing: an empty or cut-short file must not pass for an empty configuration.
        return s->handshake_pending ? std::min(s->status, 0L) : s->status;
    case BIO_CTRL_PENDING:
    case BIO_CTRL_WPENDING:
        if (s->block_ready && s->buf_len - s->buf_off > 0)
            return s->buf_len - s->buf_off;
        return next != nullptr ? BIO_ctrl(next, cmd, num, ptr) : 0;
    case BIO_CTRL_FLUSH:
        if (!s->initialised || next == nullptr)
            return next != nullptr ? BIO_ctrl(next, cmd, num, ptr) : 0;
        return reliable_flush(b, *s);
    case BIO_C_DO_STATE_MACHINE: {
        BIO_clear_retry_flags(b);
        long r = next != nullptr ? BIO_ctrl(next, cmd, num, ptr) : 0;
        BIO_copy_next_retry(b);
        return r;
    }
    case BIO_C_SET_MD: {
        // The running state must be reachable, which only the MD5 here allows.
        const auto* md = static_cast<const EVP_MD*>(ptr);
        if (md == nullptr || EVP_MD_get_type(md) != NID_md5)
            return 0;
        s->md = md;
        s->running.reset();
        s->initialised = true;
        return 1;
    }
    case BIO_C_GET_MD:
        if (!s->initialised)
            return 0;
        if (ptr != nullptr)
            *static_cast<const EVP_MD**>(ptr) = s->md;
        return 1;
    default:
        return next != nullptr ? BIO_ctrl(next, cmd, num, ptr) : 0;
    }
}

long reliable_callback_ctrl(BIO* b, int cmd, BIO_info_cb* fp)
{
    BIO* next = BIO_next(b);
    return next != nullptr ? BIO_callback_ctrl(next, cmd, fp) : 0;
}

int reliable_create(BIO* b)
{
    auto* s = new (std::nothrow) reliable_state;
    if (s == nullptr)
        return 0;
    BIO_set_data(b, s);
    // The BIO counts as usable at once; the filter itself moves no bytes until a digest is set.
    BIO_set_init(b, 1);
    return 1;
}

int reliable_destroy(BIO* b)
{
    reliable_state* s = state_of(b);
    if (s == nullptr)
        return 0;
    OPENSSL_cleanse(s->buf.data(), s->buf.size());
    s->restart();
    delete s;
    BIO_set_data(b, nullptr);
    BIO_set_init(b, 0);
    return 1;
}

BIO_METHOD* make_method()
{
    BIO_METHOD* m = BIO_meth_new(reliable_bio_type, "reliable");
    if (m == nullptr)
        return nullptr;
    if (BIO_meth_set_write(m, reliable_write) != 1 || BIO_meth_set_read(m, reliable_read) != 1 ||
        BIO_meth_set_ctrl(m, reliable_ctrl) != 1 || BIO_meth_set_create(m, reliable_create) != 1 ||
        BIO_meth_set_destroy(m, reliable_destroy) != 1 ||
        BIO_meth_set_callback_ctrl(m, reliable_callback_ctrl) != 1) {
        BIO_meth_free(m);
        return nullptr;
    }
    return m;
}

} // namespace

const BIO_METHOD* BIO_f_reliable()
{
    static BIO_METHOD* const method = make_method();
    return method;
}

long reliable_status(BIO* reliable)
{
    return BIO_ctrl(reliable, BIO_CTRL_INFO, 0, nullptr);
}

} // namespace zub
