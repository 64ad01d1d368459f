// The oracle needs the crypto library's low-level MD5, so it comes before any other header.
#include "framing_oracle.h"

#include "secconf/ossl_ptr.h"
#include "secconf/reliable.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <memory>
#include <string>
#include <vector>

namespace zub {
namespace {

// The caller owns the result and normally pushes it onto a chain. The digest has to be set before
// any data moves, since the filter neither reads nor writes without one.
BIO* new_reliable()
{
    BIO* f = BIO_new(BIO_f_reliable());
    EXPECT_NE(f, nullptr);
    EXPECT_EQ(BIO_set_md(f, EVP_md5()), 1);
    return f;
}

// Frames the pieces through the filter, flushing after each piece.
std::string frame(const std::vector<std::string>& pieces)
{
    // The chain takes ownership of the memory buffer, and mem is kept only to look at the output.
    // The text is copied out before the chain is destroyed.
    BIO* mem = BIO_new(BIO_s_mem());
    bio_ptr chain(BIO_push(new_reliable(), mem));
    for (const auto& p : pieces) {
        EXPECT_EQ(BIO_write(chain.get(), p.data(), static_cast<int>(p.size())), static_cast<int>(p.size()));
        EXPECT_EQ(BIO_flush(chain.get()), 1);
        EXPECT_EQ(reliable_status(chain.get()), 1);
    }
    return test::bio_text(mem);
}

// A filter that hands at most `step` bytes up per read, as a cipher layer below may.
int trickle_read(BIO* b, char* out, int size)
{
    BIO_clear_retry_flags(b);
    // The data slot holds the step itself, cast to a pointer, so there is nothing to allocate or
    // free.
    int step = static_cast<int>(reinterpret_cast<std::intptr_t>(BIO_get_data(b)));
    int n = BIO_read(BIO_next(b), out, std::min(size, step));
    // Hands the retry state of the source upwards, so that the layer above can tell a pause from
    // the end of the data.
    if (n <= 0)
        BIO_copy_next_retry(b);
    return n;
}

long trickle_ctrl(BIO* b, int cmd, long num, void* ptr)
{
    return BIO_next(b) != nullptr ? BIO_ctrl(BIO_next(b), cmd, num, ptr) : 0;
}

// A BIO that is not marked as initialised refuses reads. The step is set afterwards, by unframe.
int trickle_create(BIO* b)
{
    BIO_set_init(b, 1);
    return 1;
}

// The method table is built on first use and kept until the process ends, so it outlives every BIO
// that points to it.
const BIO_METHOD* trickle_method()
{
    static BIO_METHOD* m = [] {
        BIO_METHOD* meth = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_FILTER, "trickle");
        BIO_meth_set_read(meth, trickle_read);
        BIO_meth_set_ctrl(meth, trickle_ctrl);
        BIO_meth_set_create(meth, trickle_create);
        return meth;
    }();
    return m;
}

struct unframed {
    std::string text;
    long status;
};

// Reads the stream through the filter with reads of `read_size` bytes from above and, when
// `below_step` is not 0, deliveries of at most that many bytes from below.
unframed unframe(const std::string& stream, int read_size = 8192, int below_step = 0)
{
    // The source reads directly from the string without copying it, so the stream must live as
    // long as the chain.
    BIO* src = BIO_new_mem_buf(stream.data(), static_cast<int>(stream.size()));
    if (below_step > 0) {
        BIO* t = BIO_new(trickle_method());
        BIO_set_data(t, reinterpret_cast<void*>(static_cast<std::intptr_t>(below_step)));
        src = BIO_push(t, src);
    }
    bio_ptr chain(BIO_push(new_reliable(), src));
    unframed out;
    std::vector<char> buf(static_cast<std::size_t>(read_size));
    int n;
    // The loop stops at the end of the data and at an error alike, so only the status read
    // afterwards tells them apart. Text delivered before an error is kept.
    while ((n = BIO_read(chain.get(), buf.data(), read_size)) > 0)
        out.text.append(buf.data(), static_cast<std::size_t>(n));
    out.status = reliable_status(chain.get());
    return out;
}

// Without the i / 251 term the bytes would repeat every 256 positions and all full blocks would be
// equal, hiding a swap. With seed 1, byte 0 is 17 and byte 4096 is 17 + 16 = 33.
std::string pattern(std::size_t size, unsigned seed = 1)
{
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        s[i] = static_cast<char>((i * 131 + seed * 17 + i / 251) & 0xff);
    return s;
}

// The lowest byte comes first, so 00 10 00 00 reads as 4096. The top byte is widened to unsigned
// before its shift, which could overflow an int. Four bytes must be present at pos.
std::uint32_t length_at(const std::string& s, std::size_t pos)
{
    const auto* p = reinterpret_cast<const unsigned char*>(s.data() + pos);
    return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24;
}

TEST(ReliableFraming, BlockSizesAndTheOracleAgree)
{
    const struct {
        std::size_t size;
        std::vector<std::uint32_t> lengths;
    } cases[] = {
        {1, {1}},
        {100, {100}},
        {4095, {4095}},
        {4096, {4096}},
        {4097, {4096, 1}},
        {8192, {4096, 4096}},
        {10000, {4096, 4096, 1808}},
    };
    for (const auto& c : cases) {
        std::string text = pattern(c.size);
        std::string stream = frame({text});
        std::vector<std::uint32_t> lengths;
        // A stream is a 32-byte handshake followed by blocks of a 4-byte length, the data and a
        // 16-byte digest. For 4097 bytes the loop reads 4096 at position 32 and 1 at 4148, then
        // reaches the end at 4169.
        for (std::size_t pos = 32; pos + 4 <= stream.size(); pos += 4 + lengths.back() + 16)
            lengths.push_back(length_at(stream, pos));
        EXPECT_EQ(lengths, c.lengths) << c.size;
        // Framing and unframing with the same filter would hide a mistake made on both sides, so a
        // separate checker reads the stream first.
        auto blocks = test::oracle_unframe(stream);
        ASSERT_TRUE(blocks) << "the independent checker refuses the stream of " << c.size;
        std::string joined;
        for (const auto& b : *blocks)
            joined += b;
        EXPECT_EQ(joined, text);

        unframed back = unframe(stream);
        EXPECT_EQ(back.status, 1);
        EXPECT_EQ(back.text, text) << c.size;
    }
}

TEST(ReliableFraming, ReadsTheOraclesStreamInAnyPieces)
{
    std::string text = pattern(9000, 3);
    std::string stream = test::oracle_frame(test::split_blocks(text));
    // Reads of one byte from above make the filter hold back the rest of a block. Small deliveries
    // from below split length fields and digests, which then have to be put together across reads.
    const struct {
        int read_size;
        int below_step;
    } shapes[] = {{8192, 0}, {1, 0}, {7, 0}, {4096, 1}, {100, 13}, {1, 4160}};
    for (const auto& s : shapes) {
        unframed back = unframe(stream, s.read_size, s.below_step);
        EXPECT_EQ(back.status, 1) << s.read_size << "/" << s.below_step;
        EXPECT_EQ(back.text, text) << s.read_size << "/" << s.below_step;
    }
}

TEST(ReliableFraming, SmallBlocksArrivingTogetherAreAllDelivered)
{
    // Three flushes give three short blocks that one read from below delivers at once.
    std::string stream = frame({"first ", "second ", "third"});
    // The texts have 6, 7 and 5 bytes, 18 together, and each block adds 20 bytes for its length
    // and digest.
    ASSERT_EQ(stream.size(), 32u + 3 * 20 + 18);
    unframed back = unframe(stream);
    EXPECT_EQ(back.status, 1);
    EXPECT_EQ(back.text, "first second third");
}

TEST(ReliableFraming, DamageIsDetected)
{
    // Three blocks: 4096, 4096 and 808 bytes.
    const std::string text = pattern(9000, 5);
    const std::string stream = frame({text});
    // A full block takes 4 + 4096 + 16 = 4116 bytes, which puts the blocks at 32, 4148 and 8264.
    const std::size_t b1 = 32, b2 = b1 + 4116, b3 = b2 + 4116;
    ASSERT_EQ(stream.size(), b3 + 4 + 808 + 16);
    const std::size_t block = 4116;

    // Works on a copy, so each case starts from the intact stream. In a length of 4096 the second
    // byte is 0x10: mask 0x01 makes it 4352, 0x08 makes it 6144 and 0x10 makes it 0. The last
    // length, 808, has the low byte 0x28, and mask 0x0f turns it into 807.
    auto flip = [&](std::size_t pos, unsigned char mask) {
        std::string s = stream;
        s[pos] = static_cast<char>(s[pos] ^ mask);
        return s;
    };
    // The blocks themselves stay undamaged here. The swap is noticed because each digest also
    // depends on the blocks before it.
    auto swap_blocks = [&]() {
        return stream.substr(0, b1) + stream.substr(b2, block) + stream.substr(b1, block) +
               stream.substr(b3);
    };
    // The first block appears twice in a row. Its first copy verifies and is delivered; the second
    // fails because the running digest has moved on.
    auto repeat_block = [&]() { return stream.substr(0, b2) + stream.substr(b1); };

    // A block is handed up only after its digest has been verified, so the delivered count is the
    // sum of the whole blocks before the damage: 0, 4096 or 8192.
    const struct {
        const char* what;
        std::string input;
        long status;
        std::size_t delivered;
    } cases[] = {
        {"intact", stream, 1, 9000},
        {"R changed", flip(3, 0x01), 0, 0},
        {"D0 changed", flip(20, 0x80), 0, 0},
        {"first length above the limit", flip(b1 + 1, 0x01), 0, 0},
        {"first length high byte", flip(b1 + 3, 0x01), 0, 0},
        {"middle length zero", flip(b2 + 1, 0x10), 0, 4096},
        {"middle length above the limit", flip(b2 + 1, 0x08), 0, 4096},
        {"last length shorter", flip(b3, 0x0f), 0, 8192},
        {"data of first block", flip(b1 + 4 + 100, 0x01), 0, 0},
        {"data of last block", flip(b3 + 4 + 807, 0x40), 0, 8192},
        {"digest of middle block", flip(b2 + 4 + 4096 + 15, 0x01), 0, 4096},
        {"digest of last block", flip(stream.size() - 1, 0x01), 0, 8192},
        {"blocks swapped", swap_blocks(), 0, 0},
        {"block repeated", repeat_block(), 0, 4096},
        // Cuts are not damage to this layer: what is complete is delivered. A stream that
        // never completed its handshake has proved nothing, though, and does not count as good.
        {"last block removed whole", stream.substr(0, b3), 1, 8192},
        {"cut inside the handshake", stream.substr(0, 20), 0, 0},
        {"cut after the handshake", stream.substr(0, 32), 1, 0},
        {"cut inside a length field", stream.substr(0, b2 + 2), 1, 4096},
        {"cut inside block data", stream.substr(0, b2 + 2000), 1, 4096},
        {"cut inside a digest", stream.substr(0, stream.size() - 5), 1, 8192},
        {"empty stream", std::string(), 0, 0},
    };
    for (const auto& c : cases) {
        // Each case runs with unlimited deliveries and with five bytes at a time, since the
        // verdict must not depend on how the stream arrives.
        for (int step : {0, 5}) {
            unframed back = unframe(c.input, 8192, step);
            EXPECT_EQ(back.status, c.status) << c.what << ", step " << step;
            EXPECT_EQ(back.text, text.substr(0, c.delivered)) << c.what << ", step " << step;
        }
    }
}

TEST(ReliableFraming, WithoutADigestNothingMoves)
{
    std::string stream = frame({"abc"});
    BIO* src = BIO_new_mem_buf(stream.data(), static_cast<int>(stream.size()));
    bio_ptr chain(BIO_push(BIO_new(BIO_f_reliable()), src));
    char buf[64];
    // The refused read must leave the source untouched: once the digest is set, the last line of
    // this test still gets all three bytes.
    EXPECT_EQ(BIO_read(chain.get(), buf, sizeof buf), 0);
    EXPECT_EQ(BIO_write(chain.get(), "x", 1), 0);
    const EVP_MD* md = nullptr;
    EXPECT_EQ(BIO_get_md(chain.get(), &md), 0);

    // Only MD5 can be set: the running state of other digests is out of reach.
    EXPECT_EQ(BIO_set_md(chain.get(), EVP_sha256()), 0);
    EXPECT_EQ(BIO_set_md(chain.get(), EVP_md5()), 1);
    EXPECT_EQ(BIO_get_md(chain.get(), &md), 1);
    EXPECT_EQ(md, EVP_md5());
    EXPECT_EQ(BIO_read(chain.get(), buf, sizeof buf), 3);
}

TEST(ReliableFraming, FailedWriteBelowFailsTheStatus)
{
    // A memory buffer made from constant data refuses writes.
    static const char fixed[] = "read only";
    bio_ptr chain(BIO_push(new_reliable(), BIO_new_mem_buf(fixed, sizeof fixed)));
    // More than one block of 4096, so the filter has to pass a block down during this very write
    // and meets the refusal there.
    std::string text = pattern(5000);
    // The first block is written out only once the next bytes arrive.
    int r = BIO_write(chain.get(), text.data(), static_cast<int>(text.size()));
    EXPECT_LE(r, 0);
    EXPECT_LE(reliable_status(chain.get()), 0);
    // The failure sticks: a later flush does not succeed, and the status does not recover.
    EXPECT_LE(BIO_flush(chain.get()), 0);
    EXPECT_LE(reliable_status(chain.get()), 0);
}

TEST(ReliableFraming, ResetStartsANewStreamWithTheSameDigest)
{
    BIO* mem = BIO_new(BIO_s_mem());
    bio_ptr chain(BIO_push(new_reliable(), mem));
    ASSERT_EQ(BIO_write(chain.get(), "one", 3), 3);
    ASSERT_EQ(BIO_flush(chain.get()), 1);
    // Taken before the reset, which would empty the buffer.
    std::string first = test::bio_text(mem);
    ASSERT_EQ(BIO_reset(chain.get()), 1); // also empties the memory buffer below
    // No digest is set again after the reset, so this write works only if the filter has kept it.
    ASSERT_EQ(BIO_write(chain.get(), "two", 3), 3);
    ASSERT_EQ(BIO_flush(chain.get()), 1);
    std::string second = test::bio_text(mem);
    EXPECT_EQ(unframe(first).text, "one");
    EXPECT_EQ(unframe(second).text, "two");
    EXPECT_NE(first.substr(0, 16), second.substr(0, 16)) << "a fresh random start";
}

TEST(ReliableFraming, EmptyTextIsFramedAsTheHandshakeAlone)
{
    BIO* mem = BIO_new(BIO_s_mem());
    bio_ptr chain(BIO_push(new_reliable(), mem));
    // The status turns good only through work done: here the flush, which writes the handshake
    // even though there is no text.
    EXPECT_LE(reliable_status(chain.get()), 0) << "nothing written or verified yet";
    ASSERT_EQ(BIO_flush(chain.get()), 1);
    EXPECT_EQ(reliable_status(chain.get()), 1);
    const std::string stream = test::bio_text(mem);
    EXPECT_EQ(stream.size(), 32u);
    auto blocks = test::oracle_unframe(stream);
    ASSERT_TRUE(blocks) << "the independent checker refuses the handshake";
    EXPECT_TRUE(blocks->empty());
    unframed back = unframe(stream);
    EXPECT_EQ(back.status, 1);
    EXPECT_EQ(back.text, "");
}

TEST(ReliableFraming, FlushWithoutNewDataAddsNothing)
{
    // With no pieces there is neither a write nor a flush, so not even the handshake comes out.
    EXPECT_EQ(frame({}), "");
    BIO* mem = BIO_new(BIO_s_mem());
    bio_ptr chain(BIO_push(new_reliable(), mem));
    ASSERT_EQ(BIO_write(chain.get(), "abc", 3), 3);
    ASSERT_EQ(BIO_flush(chain.get()), 1);
    std::size_t size = test::bio_text(mem).size();
    // An empty block would add 20 bytes, and a length of zero is refused when reading, so a
    // repeated flush must write nothing.
    ASSERT_EQ(BIO_flush(chain.get()), 1);
    EXPECT_EQ(test::bio_text(mem).size(), size);
    EXPECT_EQ(unframe(test::bio_text(mem)).text, "abc");
}

} // namespace
} // namespace zub
