// The oracle needs the crypto library's low-level MD5, so it comes before any other header.
#include "framing_oracle.h"

#include "secconf/ossl_ptr.h"
#include "secconf/reliable.h"
#include "secconf/secconf_io.h"
#include "secconf/secconf_text.h"
#include "test_support.h"
#include "tests/support/child_process.h"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zub {
namespace {

namespace fs = std::filesystem;

using test::config_ptr;
using test::run_in_child;


// One call of secconf_io with its messages.
struct io_result {
    config_ptr conf; // read results only
    bool ok = false;
    std::string messages;
};

// The null configuration and the 0 select reading. The result owns the configuration that comes
// back, and null counts as failure. A null password means a file without a cipher layer, while an
// empty string is a password like any other.
io_result read_config(const std::string& path, const char* password, const char* cipher = "des3",
                      const char* digest = "md5")
{
    // Messages are collected in memory so that tests can compare them exactly, including the case
    // that nothing was said.
    bio_ptr msg(BIO_new(BIO_s_mem()));
    io_result r;
    r.conf.reset(secconf_io(nullptr, 0, path.c_str(), password, cipher, digest, msg.get()));
    r.ok = r.conf != nullptr;
    r.messages = test::bio_text(msg.get());
    return r;
}

// A successful save returns the caller's own pointer, so r.conf stays empty: storing it there
// would make two owners free one configuration.
io_result write_config(secconf_config* conf, const std::string& path, const char* password,
                       const char* cipher = "des3", const char* digest = "md5")
{
    bio_ptr msg(BIO_new(BIO_s_mem()));
    io_result r;
    secconf_config* back = secconf_io(conf, 1, path.c_str(), password, cipher, digest, msg.get());
    EXPECT_TRUE(back == nullptr || back == conf);
    r.ok = back != nullptr;
    r.messages = test::bio_text(msg.get());
    return r;
}

// Values chosen to strain the format: tabs inside a value, quotes, a dollar sign, a hash, a final
// backslash and one very long text.
config_ptr sample_config()
{
    config_ptr conf(secconf_text_new());
    secconf_text_put(conf.get(), "default", "sessions", "alpha,beta");
    secconf_text_put(conf.get(), "alpha", "port", "8443");
    secconf_text_put(conf.get(), "alpha", "partner2F434E3D78", "/CN=x\tmapped\t10.0.0.1");
    secconf_text_put(conf.get(), "beta", "command", "run \"quoted\" $HOME # not a comment\\");
    // Longer than one framing block and than any line limit.
    secconf_text_put(conf.get(), "certs", "big", std::string(12000, 'C').c_str());
    return conf;
}

// Looks at the name itself without following links, so a dangling link counts as existing. With
// the error_code form a failure does not throw, and any outcome other than "not found" counts as
// existing.
bool exists(const std::string& path)
{
    std::error_code ec;
    return fs::symlink_status(path, ec).type() != fs::file_type::not_found;
}

// Compares the dumped texts, so a difference in any section, name or value is shown in the failure
// output.
void expect_same_values(const secconf_config* a, const secconf_config* b)
{
    EXPECT_EQ(test::dump(a), test::dump(b));
}

// The openssl command as the independent cipher layer.
void openssl_enc(bool decrypt, const std::string& password, const std::string& in,
                 const std::string& out, const std::string& log)
{
    // The options have to match the file's cipher layer: md5 derives the key from the password,
    // and no salt is stored. The single quotes let a password such as "pa ss" pass through the
    // shell, so a password or path that contains a single quote cannot be used here.
    std::string cmd = std::string("openssl enc ") + (decrypt ? "-d " : "") +
                      "-des3 -md md5 -nosalt -pass 'pass:" + password + "' -in '" + in +
                      "' -out '" + out + "'";
    // A fatal assertion in a helper leaves just the helper; the calling test goes on and fails at
    // its own next check.
    ASSERT_EQ(test::run(cmd, log), 0) << cmd << "\n" << test::read_file(log);
}

// Covers a normal password, an empty one and none at all, because the last two are different
// cases: the empty password still encrypts.
TEST(SecconfIo, WriteThenReadGivesTheSameConfiguration)
{
    const char* passwords[] = {"secret", "", nullptr};
    for (const char* password : passwords) {
        SCOPED_TRACE(password ? std::string("password '") + password + "'" : "no password");
        // A new directory for each password means that every save here creates its file and does
        // not replace one.
        test::temp_dir dir;
        std::string path = dir.file("conf.zub");
        config_ptr conf = sample_config();
        io_result w = write_config(conf.get(), path, password);
        ASSERT_TRUE(w.ok) << w.messages;
        EXPECT_EQ(w.messages, "");
        EXPECT_FALSE(exists(path + ".tmp"));
        EXPECT_FALSE(exists(path + ".old"));
        // The saved file must be readable and writable by its owner alone, whatever the password.
        // The mask limits the comparison to the permission bits.
        EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write);

        io_result r = read_config(path, password);
        ASSERT_TRUE(r.ok) << r.messages;
        EXPECT_EQ(r.messages, "");
        expect_same_values(r.conf.get(), conf.get());
    }
}

// Peels off the layers one at a time with independent tools: the openssl command removes the
// cipher, the oracle checks and removes the framing, and what is left must be the dumped text.
TEST(SecconfIo, EncryptedFileIsReadableByTheOpensslTool)
{
    test::temp_dir dir;
    std::string path = dir.file("conf.zub");
    config_ptr conf = sample_config();
    ASSERT_TRUE(write_config(conf.get(), path, "pa ss").ok);

    std::string plain = dir.file("plain");
    openssl_enc(true, "pa ss", path, plain, dir.file("log"));
    std::string stream = test::read_file(plain);

    auto blocks = test::oracle_unframe(stream);
    ASSERT_TRUE(blocks) << "the framing does not verify independently";
    std::string text;
    for (const auto& b : *blocks)
        text += b;
    EXPECT_EQ(text, test::dump(conf.get()));

    // Our own framing reader agrees.
    BIO* src = BIO_new_mem_buf(stream.data(), static_cast<int>(stream.size()));
    BIO* framing = BIO_new(BIO_f_reliable());
    // The digest has to be set before the first read, since the framing is checked with it.
    ASSERT_EQ(BIO_set_md(framing, EVP_md5()), 1);
    // BIO_push returns the framing filter, so reads on chain pass through it down to the memory
    // BIO.
    bio_ptr chain(BIO_push(framing, src));
    std::string ours;
    char buf[1000];
    int n;
    // The 1000-byte buffer is far smaller than the text, so the filter has to hand out its data
    // over many reads.
    while ((n = BIO_read(chain.get(), buf, sizeof buf)) > 0)
        ours.append(buf, static_cast<std::size_t>(n));
    // The loop ends in the same way at the end of the data and on a damaged block; this status
    // tells the two apart.
    EXPECT_EQ(reliable_status(chain.get()), 1);
    EXPECT_EQ(ours, text);
}

// The opposite direction: a file put together by the oracle and the openssl command, with no help
// from our writer, must open. Framing is applied first and encryption last, the reverse of the
// order used when reading.
TEST(SecconfIo, FileBuiltWithTheOpensslToolIsRead)
{
    test::temp_dir dir;
    std::string text = "[ default ]\nsessions=s\n\n[ s ]\nport=99\nnote=" + std::string(5000, 'n') +
                       "\n\n";
    std::string framed = dir.file("framed");
    test::write_file(framed, test::oracle_frame(test::split_blocks(text)));

    std::string path = dir.file("conf.zub");
    openssl_enc(false, "pw", framed, path, dir.file("log"));
    io_result r = read_config(path, "pw");
    ASSERT_TRUE(r.ok) << r.messages;
    EXPECT_STREQ(secconf_text_get_string(r.conf.get(), "s", "port"), "99");
    EXPECT_EQ(std::string(secconf_text_get_string(r.conf.get(), "s", "note")), std::string(5000, 'n'));

    // Without a password the file is the framed text itself.
    test::write_file(path, test::oracle_frame(test::split_blocks(text)));
    r = read_config(path, nullptr);
    ASSERT_TRUE(r.ok) << r.messages;
    EXPECT_STREQ(secconf_text_get_string(r.conf.get(), "default", "sessions"), "s");
}

// Each case writes a good file with the default cipher and digest, then changes one thing about
// the read. Wrong, missing and superfluous passwords share one message, because the reader just
// sees data that does not verify.
TEST(SecconfIo, ReadsThatMustFail)
{
    test::temp_dir dir;
    std::string path = dir.file("conf.zub");
    const std::string unreadable = "Unable to read secure config file " + path + ": wrong password or damaged file\n";
    const struct {
        const char* what;
        const char* written_with;
        const char* read_with;
        const char* cipher;
        const char* digest;
        std::string message;
    } cases[] = {
        {"wrong password", "secret", "Secret", "des3", "md5", unreadable},
        {"empty password is a password", "secret", "", "des3", "md5", unreadable},
        {"encrypted file read without password", "secret", nullptr, "des3", "md5", unreadable},
        {"plain file read with password", nullptr, "secret", "des3", "md5", unreadable},
        {"unsupported cipher", "secret", "secret", "nocipher", "md5", "Unsupported cipher nocipher\n"},
        {"unsupported cipher without password", nullptr, nullptr, "nocipher", "md5",
         "Unsupported cipher nocipher\n"},
        {"unknown digest", "secret", "secret", "des3", "nodigest", "Unsupported digestname nodigest\n"},
        {"digest the framing cannot chain", "secret", "secret", "des3", "sha256",
         "Unsupported digestname sha256\n"},
    };
    for (const auto& c : cases) {
        // Every case saves to the same path, so each file replaces the one before it and the cases
        // do not depend on each other.
        config_ptr conf = sample_config();
        ASSERT_TRUE(write_config(conf.get(), path, c.written_with).ok) << c.what;
        io_result r = read_config(path, c.read_with, c.cipher, c.digest);
        EXPECT_FALSE(r.ok) << c.what;
        // The exact comparison also rules out a second message after the first.
        EXPECT_EQ(r.messages, c.message) << c.what;
    }
}

// Draws the line between no file, which reads as an empty configuration without a message, and
// something at that name that cannot be read, which is an error.
TEST(SecconfIo, MissingFileIsEmptyButUnreadableFileIsAnError)
{
    test::temp_dir dir;
    io_result r = read_config(dir.file("absent.zub"), "pw");
    ASSERT_TRUE(r.ok) << r.messages;
    EXPECT_EQ(r.messages, "");
    EXPECT_EQ(secconf_text_get_string(r.conf.get(), "default", "sessions"), nullptr);
    EXPECT_FALSE(exists(dir.file("absent.zub"))) << "reading creates nothing";

    // The names are checked even when there is no file.
    r = read_config(dir.file("absent.zub"), nullptr, "nocipher");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.messages, "Unsupported cipher nocipher\n");

    // A directory where the file should be.
    fs::create_directory(dir.file("dir.zub"));
    // The kind of file is reported before any password problem could be.
    r = read_config(dir.file("dir.zub"), "pw");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.messages, "configuration file " + dir.file("dir.zub") + " is not a regular file\n");

    // A file this user may not read.
    std::string path = dir.file("conf.zub");
    ASSERT_TRUE(write_config(sample_config().get(), path, "pw").ok);
    // Others may list and enter the directory, so the refusal has to come from the file's own mode
    // and not from the way to it.
    fs::permissions(dir.file(""), fs::perms::owner_all | fs::perms::group_read |
                                      fs::perms::group_exec | fs::perms::others_read |
                                      fs::perms::others_exec);
    fs::permissions(path, fs::perms::none);
    // The check runs in a child process and reports through its exit status, so 0 means that the
    // read failed with exactly this message.
    int status = run_in_child([&] {
        io_result denied = read_config(path, "pw");
        return !denied.ok && denied.messages == "Unable to set filename\n" ? 0 : 1;
    }, true);
    EXPECT_EQ(status, 0);
}

// A file that exists but never got as far as the framing's handshake is no configuration:
// read as an empty one, the next save would replace everything it once held.
TEST(SecconfIo, FileWithoutAVerifiedHandshakeIsRefused)
{
    test::temp_dir dir;
    std::string path = dir.file("conf.zub");
    // With no blocks the oracle gives the bare handshake, 32 bytes long. The last case below keeps
    // 31 of them, one byte short of complete.
    const std::string handshake = test::oracle_frame({});
    ASSERT_EQ(handshake.size(), 32u);
    // Each case carries a function that makes its file, because all of them use one path and the
    // file must be made just before it is read. Encrypting /dev/null gives one block of pure
    // padding: it decrypts correctly under the right password, yet holds no handshake.
    const struct {
        const char* what;
        const char* password;
        std::function<void()> make;
    } cases[] = {
        {"empty file, with password", "pw", [&] { test::write_file(path, ""); }},
        {"empty file, without password", nullptr, [&] { test::write_file(path, ""); }},
        {"cipher layer holding only its padding", "pw",
         [&] { openssl_enc(false, "pw", "/dev/null", path, dir.file("log")); }},
        {"plain file cut inside the handshake", nullptr,
         [&] { test::write_file(path, handshake.substr(0, 31)); }},
    };
    for (const auto& c : cases) {
        c.make();
        io_result r = read_config(path, c.password);
        EXPECT_FALSE(r.ok) << c.what;
        EXPECT_EQ(r.messages, "Unable to read secure config file " + path + ": wrong password or damaged file\n") << c.what;
    }

    // An empty configuration is saved as a framing handshake and opens again.
    for (const char* password : {"pw", static_cast<const char*>(nullptr)}) {
        config_ptr empty(secconf_text_new());
        ASSERT_TRUE(write_config(empty.get(), path, password).ok);
        io_result r = read_config(path, password);
        ASSERT_TRUE(r.ok) << r.messages;
        EXPECT_EQ(test::dump(r.conf.get()), "[ default ]\n\n");
    }
}

// Opening a FIFO for reading waits for a writer, and reading it waits for data: the file
// is refused before it is read.
TEST(SecconfIo, FifoIsRefusedWithoutWaiting)
{
    test::temp_dir dir;
    std::string path = dir.file("conf.zub");
    // No process opens this FIFO for writing, so a plain blocking open for reading would not
    // return.
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    // Running in a child turns a hang into a status the test can report, instead of stopping the
    // whole run.
    int status = run_in_child([&] {
        io_result r = read_config(path, "pw");
        return !r.ok && r.messages == "configuration file " + path + " is not a regular file\n" ? 0 : 1;
    }, false);
    EXPECT_EQ(status, 0) << "-2: the read waited on the FIFO";
}

TEST(SecconfIo, CutEncryptedFileFailsToRead)
{
    test::temp_dir dir;
    std::string path = dir.file("conf.zub");
    ASSERT_TRUE(write_config(sample_config().get(), path, "pw").ok);
    const std::string whole = test::read_file(path);
    // The cipher works on blocks of 8 bytes, so a whole file is a multiple of 8. The cut sizes
    // below rely on this.
    ASSERT_EQ(whole.size() % 8, 0u);

    // Cuts of 1, 5 and 100 bytes leave a partial cipher block, as 100 is 12 blocks and 4 bytes.
    // Cuts of 8 and 4000 remove whole blocks, so there the padding alone can reveal the loss.
    for (std::size_t cut : {1, 5, 8, 100, 4000}) {
        std::string shorter = whole.substr(0, whole.size() - cut);
        test::write_file(path, shorter);
        if (cut % 8 == 0) {
            // A cut at a cipher block border leaves a last block whose padding may by chance
            // look valid; the openssl tool tells which case this is.
            std::string log = dir.file("log");
            // Exit status 0 means the shortened file happens to end in valid padding. That case is
            // skipped, since the cipher layer then has nothing to object to.
            if (test::run("openssl enc -d -des3 -md md5 -nosalt -pass pass:pw -in '" + path +
                              "' -out /dev/null",
                          log) == 0)
                continue;
        }
        io_result r = read_config(path, "pw");
        EXPECT_FALSE(r.ok) << "cut " << cut;
        EXPECT_EQ(r.messages, "Unable to read secure config file " + path + ": wrong password or damaged file\n") << "cut " << cut;
    }
}

// The read succeeds although the end of the file is missing, in contrast to an encrypted file,
// whose padding normally gives the cut away.
TEST(SecconfIo, CutPlainFileKeepsTheCompleteBlocks)
{
    // Without a cipher layer a cut at a block border cannot be told from a shorter file.
    test::temp_dir dir;
    std::string path = dir.file("conf.zub");
    config_ptr conf(secconf_text_new());
    // The long value fills the text ahead of "second", which is written last and therefore sits at
    // the end of the stream.
    secconf_text_put(conf.get(), "a", "first", std::string(5000, 'x').c_str());
    secconf_text_put(conf.get(), "a", "second", "y");
    ASSERT_TRUE(write_config(conf.get(), path, nullptr).ok);
    std::string whole = test::read_file(path);
    // Three missing bytes leave the last block incomplete. It is dropped as a whole, and "second"
    // goes with it.
    test::write_file(path, whole.substr(0, whole.size() - 3));
    io_result r = read_config(path, nullptr);
    ASSERT_TRUE(r.ok) << r.messages;
    EXPECT_EQ(secconf_text_get_string(r.conf.get(), "a", "second"), nullptr);
}

// The framing is intact and just the text inside is wrong. Such an error is not written to the
// message BIO: the reason is left in OpenSSL's error queue for the caller.
TEST(SecconfIo, SyntaxErrorFailsWithoutAMessage)
{
    test::temp_dir dir;
    std::string text = "[ s ]\nno equal sign here\n";
    test::write_file(dir.file("conf.zub"), test::oracle_frame({text}));
    // An older entry in the queue could otherwise pass for the result of this read.
    ERR_clear_error();
    io_result r = read_config(dir.file("conf.zub"), nullptr);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.messages, "");
    EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), SECCONF_R_MISSING_EQUAL_SIGN);
    ERR_clear_error();
}

// Saves twice, as the first save creates the file and the second replaces it; the replacement must
// also clear away an ".old" file that was there before.
TEST(SecconfIo, SaveReplacesTheFileAndLeavesNoSideFiles)
{
    test::temp_dir dir;
    std::string path = dir.file("conf.zub");
    test::write_file(path + ".old", "left over");
    config_ptr first = sample_config();
    ASSERT_TRUE(write_config(first.get(), path, "pw").ok) << "creates the file";
    // Much smaller than the first configuration, so any remains of the old contents would show in
    // the comparison.
    config_ptr second(secconf_text_new());
    secconf_text_put(second.get(), "default", "sessions", "");
    ASSERT_TRUE(write_config(second.get(), path, "pw").ok);
    EXPECT_FALSE(exists(path + ".tmp"));
    EXPECT_FALSE(exists(path + ".old"));
    io_result r = read_config(path, "pw");
    ASSERT_TRUE(r.ok);
    expect_same_values(r.conf.get(), second.get());
}

TEST(SecconfIo, LeftoverTemporaryFileDoesNotBlockSaving)
{
    test::temp_dir dir;
    std::string path = dir.file("conf.zub");
    std::string tmp = path + ".tmp";
    config_ptr conf = sample_config();

    // A crashed save's temporary file is replaced, not written through.
    test::write_file(tmp, "left over");
    ASSERT_TRUE(write_config(conf.get(), path, "pw").ok);
    EXPECT_FALSE(exists(tmp));

    // A link planted at the temporary name is removed, never followed.
    std::string victim = dir.file("victim");
    test::write_file(victim, "untouched");
    fs::create_symlink(victim, tmp);
    ASSERT_TRUE(write_config(conf.get(), path, "pw").ok);
    EXPECT_EQ(test::read_file(victim), "untouched");
    // False for a missing name as well, so this checks that the link is gone and not what took its
    // place.
    EXPECT_FALSE(fs::is_symlink(tmp));

    io_result r = read_config(path, "pw");
    ASSERT_TRUE(r.ok);
    expect_same_values(r.conf.get(), conf.get());
}

// Runs several failing saves against one good file and compares its bytes at the end, so damage
// done by any of them is caught.
TEST(SecconfIo, FailedSavesLeaveTheOldFileIntact)
{
    test::temp_dir dir;
    std::string path = dir.file("conf.zub");
    std::string tmp = path + ".tmp";
    config_ptr conf = sample_config();
    ASSERT_TRUE(write_config(conf.get(), path, "pw").ok);
    const std::string before = test::read_file(path);
    // Must differ from the saved configuration, or an unwanted overwrite would go unnoticed. The
    // 50000 characters also take it well past the 4096-byte limit set below.
    config_ptr bigger = sample_config();
    secconf_text_put(bigger.get(), "certs", "huge", std::string(50000, 'H').c_str());

    // Unsupported names: nothing is left behind.
    io_result r = write_config(bigger.get(), path, "pw", "nocipher");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.messages, "Unsupported cipher nocipher\n");
    EXPECT_FALSE(exists(tmp));

    // A full disk: the file size limit makes the writes below fail part way. The message
    // names the configuration file (not its temporary file) and the system's reason.
    int status = run_in_child([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        // With SIGXFSZ ignored, a write past the limit fails with EFBIG instead of ending the
        // process. This is done in a child because a lowered hard limit would stay in force for
        // the tests that follow.
        rlimit limit{4096, 4096};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return 2;
        io_result full = write_config(bigger.get(), path, "pw");
        return !full.ok && full.messages == "Unable to write secure config file " + path +
                                                ": " + std::strerror(EFBIG) + "\n"
                   ? 0
                   : 1;
    }, false);
    // Status 2 would mean that the limit could not be set, and 1 that the save ended in some other
    // way.
    EXPECT_EQ(status, 0);
    EXPECT_FALSE(exists(tmp));

    // A directory where no new file may be created.
    fs::permissions(dir.file(""), fs::perms::owner_read | fs::perms::owner_exec |
                                      fs::perms::group_read | fs::perms::group_exec |
                                      fs::perms::others_read | fs::perms::others_exec);
    // The old file stays readable but not writable, and the directory accepts no new names, so
    // neither a temporary file nor a write in place is possible.
    fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    status = run_in_child([&] {
        io_result denied = write_config(bigger.get(), path, "pw");
        return !denied.ok && denied.messages == "Unable to set filename\n" ? 0 : 1;
    }, true);
    EXPECT_EQ(status, 0);
    // Gives the owner full rights again; the next step has to create entries in this directory.
    fs::permissions(dir.file(""), fs::perms::owner_all);

    // The final rename fails (a directory stands at the file's name): the new contents go.
    std::string dir_target = dir.file("taken.zub");
    // A file cannot be renamed onto a directory, so this save gets through all its writing and
    // fails at the last step, where the finished temporary file has to be removed.
    fs::create_directory(dir_target);
    r = write_config(bigger.get(), dir_target, "pw");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.messages, "Unable to replace secure config file " + dir_target + "\n");
    EXPECT_FALSE(exists(dir_target + ".tmp"));

    // After all the failures the file must hold the same bytes and still open with its password.
    EXPECT_EQ(test::read_file(path), before);
    io_result still = read_config(path, "pw");
    ASSERT_TRUE(still.ok) << still.messages;
    expect_same_values(still.conf.get(), conf.get());
}

// A link in the configuration's place (planted by a user who may write the directory, during
// an edit) would choose the saved file's owner: the save is refused and both the link and the
// file it names stay as they were.
TEST(SecconfIo, SaveThroughASymbolicLinkIsRefused)
{
    test::temp_dir dir;
    const std::string real = dir.file("real.zub");
    const std::string link = dir.file("conf.zub");
    config_ptr conf = sample_config();
    ASSERT_TRUE(write_config(conf.get(), real, "pw").ok);
    const std::string before = test::read_file(real);
    fs::create_symlink(real, link);

    // Differs from the saved configuration, so a write that went through the link would change the
    // real file and be noticed.
    config_ptr bigger = sample_config();
    secconf_text_put(bigger.get(), "certs", "more", "M");
    io_result r = write_config(bigger.get(), link, "pw");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.messages, "configuration file " + link + " is a symbolic link; not saved\n");
    // Both ways of going wrong are covered: a rename would replace the link, and a write in place
    // would change the file behind it.
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(test::read_file(real), before);
    EXPECT_FALSE(exists(link + ".tmp"));

    // A link to nothing is refused alike: it is not a missing file that a save may create.
    const std::string dangling = dir.file("dangling.zub");
    fs::create_symlink(dir.file("nowhere.zub"), dangling);
    r = write_config(bigger.get(), dangling, "pw");
    EXPECT_FALSE(r.ok);
    // A write that followed the dangling link would have created this file.
    EXPECT_FALSE(exists(dir.file("nowhere.zub")));
    EXPECT_TRUE(fs::is_symlink(dangling));
}

// An empty path names no file: neither direction may touch the working directory (a save
// would otherwise remove and reuse a file called ".tmp" there).
TEST(SecconfIo, EmptyPathIsRefusedInBothDirections)
{
    test::temp_dir dir;
    // An empty path with the suffix added is just ".tmp", so this is the file a careless save
    // would hit.
    const std::string bystander = dir.file(".tmp");
    test::write_file(bystander, "someone else's file");
    config_ptr conf = sample_config();
    // The working directory belongs to the whole process, so it is changed in a child and the
    // other tests keep theirs.
    int status = run_in_child([&] {
        if (::chdir(dir.file("").c_str()) != 0)
            return 2;
        io_result written = write_config(conf.get(), "", "pw");
        io_result read = read_config("", "pw");
        const bool refused = !written.ok && written.messages == "Unable to set filename\n" &&
                             !read.ok && read.messages == "Unable to set filename\n";
        return refused ? 0 : 1;
    }, false);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(test::read_file(bystander), "someone else's file");
}

// Follows a seed through its life: absent, created, renewed, malformed and finally stored in a
// file. The result of secconf_seed_random is the number of bytes fed, with 0 when there is no
// usable seed.
TEST(SecconfIo, RandomSeedIsStoredAndFed)
{
    config_ptr conf(secconf_text_new());
    EXPECT_EQ(secconf_seed_random(conf.get()), 0);
    EXPECT_EQ(secconf_seed_random(nullptr), 0);

    secconf_save_random(conf.get());
    // Copied into a string because the next save replaces the stored value, and the two are
    // compared afterwards.
    std::string seed = secconf_text_get_string(conf.get(), "default", "randseed");
    // Two hex digits for each byte: 2048 digits are the 1024 bytes fed below.
    ASSERT_EQ(seed.size(), 2048u);
    for (char c : seed)
        ASSERT_TRUE(std::isdigit(static_cast<unsigned char>(c)) || (c >= 'A' && c <= 'F')) << seed;
    EXPECT_EQ(secconf_seed_random(conf.get()), 1024);

    secconf_save_random(conf.get());
    EXPECT_NE(secconf_text_get_string(conf.get(), "default", "randseed"), seed) << "a fresh seed";

    secconf_text_put(conf.get(), "default", "randseed", "ABC");
    EXPECT_EQ(secconf_seed_random(conf.get()), 0) << "odd length does not decode";
    // Four digits give two bytes. Lower case is accepted here, although saved seeds are written in
    // upper case.
    secconf_text_put(conf.get(), "default", "randseed", "0a0B");
    EXPECT_EQ(secconf_seed_random(conf.get()), 2);

    // The seed travels with the file.
    test::temp_dir dir;
    // Replaces the two-byte seed from the step above, so that the file carries one of full length.
    secconf_save_random(conf.get());
    std::string stored = secconf_text_get_string(conf.get(), "default", "randseed");
    ASSERT_TRUE(write_config(conf.get(), dir.file("c.zub"), "pw").ok);
    io_result r = read_config(dir.file("c.zub"), "pw");
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(secconf_text_get_string(r.conf.get(), "default", "randseed"), stored);
    EXPECT_EQ(secconf_seed_random(r.conf.get()), 1024);
}

} // namespace
} // namespace zub
