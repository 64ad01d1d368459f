/*
 * Turns the command line into a request. A getopt loop passes each option letter to one
 * dispatcher, which writes the value into the caller's request record, option record or password
 * buffer, and the first outcome other than ok ends the parse. Object and command words are checked
 * against what the record already holds, so their order matters: -key -list parses, while -list
 * -key is a usage error. When the options are used up, a final check looks at the request as a
 * whole. The default path and the help texts are made here too and share no state with the parser.
 */
#include "editor/czub_options.h"

#include <openssl/crypto.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <string_view>

namespace zub {
namespace {

// Object and command words are one-letter options whose argument is the rest of the word:
// -key is option k with "ey", -listall is l with "istall".
constexpr char option_letters[] =
    "k:c:r:s:p:l:d:i:g:R:v:y"
    "f:z:N:I:O:K:S:D:L:H:P:C:A:B:X:ME:o:eu:T:jxZ:G:maJ:U:b:q:";

// Decimal number with the C library's conversion (no leading digits: 0). A value outside the
// range of int is refused rather than wrapped.
bool read_number(const char* text, int& value) {
    // strtol sets errno on a range error but does not clear it on success, so an ERANGE left by an
    // earlier call would make a good number look refused.
    errno = 0;
    long v = std::strtol(text, nullptr, 10);
    // Both tests are needed because long may be wider than int: with a 64-bit long, 3000000000
    // converts without ERANGE and only the INT_MAX comparison catches it. On refusal `value` keeps
    // what it had.
    if (errno == ERANGE || v < INT_MIN || v > INT_MAX) return false;
    value = static_cast<int>(v);
    return true;
}

class option_parser {
public:
    // Keeps references to the caller's objects and copies none of them, so they must outlive the
    // parser.
    option_parser(cmdstate& st, czub_options& opts, char* password, std::string& error)
        : st_(st), opts_(opts), password_(password), error_(error) {}

    // Options take effect as they are read, so after a usage or refused outcome the records may be
    // partly filled and should not be used.
    parse_outcome run(int argc, char** argv) {
        optind = 0;  // start afresh (GNU getopt)
        int c;
        while ((c = getopt(argc, argv, option_letters)) != -1) {
            // optarg is null for letters without a colon in option_letters, such as y, M or e;
            // their cases in handle must not read the argument. A letter that gains or loses its
            // colon needs its case changed too.
            parse_outcome r = handle(c, optarg);
            if (r != parse_outcome::ok) return r;
        }
        // Words that belong to no option are left from optind onwards, so a stray operand is a
        // usage error and not silently ignored.
        if (optind < argc) return parse_outcome::usage;
        // An object word with no command, such as -key alone, passes this check: the command is
        // still none and the caller has to deal with it.
        if (st_.object == object_type::none && st_.command != command_type::list_all &&
            st_.command != command_type::view_all)
            return parse_outcome::usage;
        return parse_outcome::ok;
    }

private:
    bool has_object() const { return st_.object != object_type::none; }
    bool has_command() const { return st_.command != command_type::none; }
    // These two commands work without an object; set_object and set_command both exclude the pair,
    // whichever word comes first.
    bool whole_file_command() const {
        return st_.command == command_type::list_all || st_.command == command_type::view_all;
    }

    // The comparison with `rest` is by content, since one side is a string_view. It must match in
    // full: -key arrives as "ey" and passes, -ke arrives as "e" and is a usage error.
    parse_outcome set_object(const char* arg, std::string_view rest, object_type type) {
        if (arg != rest || has_object() || whole_file_command()) return parse_outcome::usage;
        st_.object = type;
        return parse_outcome::ok;
    }

    // Accepts one command per run and tests it against the object read so far, which is why the
    // object word has to come first. The record changes only when the combination is allowed.
    parse_outcome set_command(command_type cmd) {
        if (has_command()) return parse_outcome::usage;
        const object_type obj = st_.object;
        bool allowed = true;
        switch (cmd) {
            case command_type::list:
            case command_type::remove:
                allowed = has_object();
                break;
            case command_type::list_all:
            case command_type::view_all:
                allowed = !has_object();
                break;
            // A key is made with -gen, so -key -insert ends as a usage error while -cert -insert
            // passes.
            case command_type::insert:
                allowed = has_object() && obj != object_type::key;
                break;
            case command_type::generate_key:
            case command_type::request:
                allowed = obj == object_type::key;
                break;
            // Leaves certificates, roots and sessions: -cert -view passes, -partner -view does
            // not.
            case command_type::view:
                allowed = has_object() && obj != object_type::key && obj != object_type::partner;
                break;
            default:
                break;
        }
        if (!allowed) return parse_outcome::usage;
        st_.command = cmd;
        return parse_outcome::ok;
    }

    // Looks for an exact match among the endings that share a first letter. For -listall the
    // argument "istall" differs from "ist" and matches the second entry; -lis matches neither and
    // gives usage.
    parse_outcome command_word(const char* arg, std::initializer_list<std::pair<std::string_view, command_type>> words) {
        for (const auto& [rest, cmd] : words)
            if (arg == rest) return set_command(cmd);
        return parse_outcome::usage;
    }

    // The SSL mode is a number the agents know; a word such as "tls" must not turn into 0.
    parse_outcome ssl_mode(const char* arg) {
        char* end = nullptr;
        errno = 0;
        const long v = std::strtol(arg, &end, 10);
        // `*arg` rejects an empty value and `!*end` rejects leftover text: for "tls" nothing is
        // converted and end stays on the 't', for "1x" it stops on the 'x'. The mode is stored
        // only after all the tests pass.
        if (*arg && !*end && errno == 0 && v >= 0 && v <= 2) {
            st_.session.sslmode = static_cast<int>(v);
            return parse_outcome::ok;
        }
        error_ = std::string("unknown SSL mode ") + arg +
                 " (-Z): the modes are 0, 1 and 2, each of them TLS 1.2 or later";
        return parse_outcome::refused;
    }

    // A timeout is a whole number of seconds that the stored field holds; a word, a sign or
    // a fraction must not turn into some other number (the C library's conversion reads
    // "abc" as 0, which means "no limit").
    parse_outcome seconds(const char* arg, int& field, const char* what) {
        // The digits must reach the end of the text, so "-1" and "1.5" fail here before any
        // conversion. "99999999999" passes this test and is then refused by read_number for its
        // range; in both cases the field stays unchanged.
        const bool digits_only = *arg && std::strspn(arg, "0123456789") == std::strlen(arg);
        if (digits_only && read_number(arg, field)) return parse_outcome::ok;
        error_ = std::string(what) + " " + arg + " is not a whole number of seconds from 0 to " +
                 std::to_string(INT_MAX);
        return parse_outcome::refused;
    }

    // Only a value outside int is refused here. A word converts to 0 and is accepted, so a caller
    // that cannot use 0 must test for it, as -K does.
    parse_outcome number(const char* arg, int& field) {
        if (read_number(arg, field)) return parse_outcome::ok;
        error_ = std::string("number out of range: ") + arg;
        return parse_outcome::refused;
    }

    parse_outcome copy_password(char* arg) {
        // The length is taken before the wipe, because afterwards the argument is all zero bytes
        // and would measure 0.
        const std::size_t len = std::strlen(arg);
        const bool fits = len <= max_password_length;
        // Copies the terminator as well: a password of max_password_length characters fills the
        // buffer exactly. A longer one is not cut short but refused, and it is wiped from argv all
        // the same.
        if (fits) std::memcpy(password_, arg, len + 1);
        // The password leaves the process's arguments as soon as it has been read.
        OPENSSL_cleanse(arg, len);
        if (fits) return parse_outcome::ok;
        // Gives the limit only, never the text that was typed, which would put the password on the
        // terminal.
        error_ = "password too long (at most " + std::to_string(max_password_length) + " characters)";
        return parse_outcome::refused;
    }

    // The array is read as a list that ends at the first null, so gaps before `index` are filled
    // with empty strings. With -q alone, slot 2 holds the mask and slots 0 and 1 become ""; a
    // later -U simply replaces slot 0. Index 3 must stay null as the end mark.
    void set_partner_field(std::size_t index, const char* value) {
        auto& f = opts_.partner_fields;
        f[index] = value;
        for (std::size_t i = 0; i < index; ++i)
            if (!f[i]) f[i] = "";
        // The request now points into the option record, so that record must stay in place for as
        // long as the request is used.
        st_.partner_fields = f.data();
    }

    // Stores values without checking that they suit the object or command. A plain value given
    // twice keeps the last one.
    parse_outcome handle(int c, char* arg) {
        session_record& s = st_.session;
        switch (c) {
            case 'k': return set_object(arg, "ey", object_type::key);
            case 'c': return set_object(arg, "ert", object_type::cert);
            case 'r': return set_object(arg, "oot", object_type::root);
            case 's': return set_object(arg, "ession", object_type::session);
            case 'p': return set_object(arg, "artner", object_type::partner);
            case 'l': return command_word(arg, {{"ist", command_type::list}, {"istall", command_type::list_all}});
            case 'd': return command_word(arg, {{"elete", command_type::remove}});
            case 'i': return command_word(arg, {{"nsert", command_type::insert}});
            case 'g': return command_word(arg, {{"en", command_type::generate_key}});
            case 'R': return command_word(arg, {{"eq", command_type::request}});
            case 'v': return command_word(arg, {{"iew", command_type::view}, {"iewall", command_type::view_all}});
            case 'y':
                if (has_object() && has_command()) return parse_outcome::usage;
                // Sets object and command together, so any object or command word after -y is
                // refused by set_object or set_command.
                st_.object = object_type::password;
                st_.command = command_type::change_password;
                return parse_outcome::ok;
            case 'f': opts_.config_path = arg; return parse_outcome::ok;
            case 'z': return copy_password(arg);
            case 'N': s.name = arg; return parse_outcome::ok;
            // Both letters fill the same field, so if both are given the later one counts.
            case 'I':
            case 'O': st_.file_name = arg; return parse_outcome::ok;
            case 'K': {
                parse_outcome r = number(arg, st_.key_bits);
                // Catches zero, negative numbers and words: "abc" becomes 0 and leads to the usage
                // text, while a number too large for int has already been refused with a message.
                if (r == parse_outcome::ok && st_.key_bits <= 0) return parse_outcome::usage;
                return r;
            }
            case 'S': opts_.random_files = arg; return parse_outcome::ok;
            case 'D': st_.subject = arg; return parse_outcome::ok;
            case 'L': s.port = arg; return parse_outcome::ok;
            case 'H': s.server = arg; return parse_outcome::ok;
            case 'P': s.serverport = arg; return parse_outcome::ok;
            case 'C': s.cipherlist = arg; return parse_outcome::ok;
            case 'A': s.key = arg; return parse_outcome::ok;
            case 'B': s.cert = arg; return parse_outcome::ok;
            case 'X': s.root = arg; return parse_outcome::ok;
            case 'M': s.multicall = 1; return parse_outcome::ok;
            case 'E': s.command = arg; return parse_outcome::ok;
            case 'o': s.login = arg; return parse_outcome::ok;
            case 'e': s.cache = 1; return parse_outcome::ok;
            case 'u': return seconds(arg, s.timeout, "inactivity timeout (-u)");
            case 'T': return seconds(arg, s.accept_timeout, "accept timeout (-T)");
            case 'j': s.nodelay = 1; return parse_outcome::ok;
            case 'x': s.noclientauth = 1; return parse_outcome::ok;
            case 'Z': return ssl_mode(arg);
            case 'G': s.bindaddr = arg; return parse_outcome::ok;
            case 'm': s.minres = 1; return parse_outcome::ok;
            case 'a': s.autoclose = 1; return parse_outcome::ok;
            case 'J': st_.partner_name = arg; return parse_outcome::ok;
            case 'U': set_partner_field(0, arg); return parse_outcome::ok;
            case 'b': set_partner_field(1, arg); return parse_outcome::ok;
            case 'q': set_partner_field(2, arg); return parse_outcome::ok;
            // getopt returns '?' for an unknown letter or a missing argument, and both end here.
            default: return parse_outcome::usage;
        }
    }

    cmdstate& st_;
    czub_options& opts_;
    char* password_;
    // Written only along with a refused outcome; a usage outcome leaves it as it was.
    std::string& error_;
};

}  // namespace

parse_outcome parse_czub_options(int argc, char** argv, cmdstate& st, czub_options& opts,
                                 char* password, std::string& error) {
    return option_parser(st, opts, password, error).run(argc, argv);
}

std::string default_config_path() {
    const char* home = std::getenv("HOME");
    std::string path = home ? std::string(home) + "/.zubrc" : std::string(".zubrc");
    // The limit covers the whole path. "/.zubrc" takes 7 characters, so HOME may have at most 248
    // for a total of 255. An empty result can only mean too long, as a built path always has the
    // file name in it.
    if (path.size() > max_config_path_length) return {};
    return path;
}

void print_version(std::FILE* out) { std::fprintf(out, "czub %s\n", ZUB_VERSION); }

// The stream is the caller's choice: standard output when help was asked for, standard error after
// a wrong command line.
void print_usage(std::FILE* out) {
    std::fprintf(out, "Zubtun configuration file editor version %s\n", ZUB_VERSION);
    static const char* const lines[] = {
        "========================================================\n",
        "czub [-f <conffile>] -y -- replace password\n",
        "czub [-f <conffile>] -key (-list|-delete|-gen|-Req) ...\n",
        "czub [-f <conffile>] (-listall|-viewall) ...\n",
        "czub [-f <conffile>] (-cert|-root|-session) (-list|-delete|-insert|-view) ...\n",
        "czub [-f <conffile>] -partner (-insert|-delete|-list) ...\n",
        "czub --help | --version\n",
        "\n",
        "Optional parameters:\n",
        "====================\n",
        "-z <password> (other users can read it: without -z the password is asked for)\n",
        "-N <session name>\n",
        "-I <certificate file>\n",
        "-O <certificate request file>\n",
        "-K <keysize> (for -key -gen only)\n",
        "-S <randomfile> (for -key -gen only)\n",
        "-D <distinguished name of the subject> (for -key -Req only)\n",
        "-L <local listen port: 1-65535 or a service name> (for -session -insert only)\n",
        "-H <server host> (for -session -insert only)\n",
        "-P <server port: 1-65535 or a service name> (for -session -insert only)\n",
        "-C <cipher list the agents take> (for -session -insert only)\n",
        "-A <session key> (for -session -insert only)\n",
        "-B <session certificate> (for -session -insert only)\n",
        "-X <session root certificate> (for -session -insert only)\n",
        "-M serve multiple connections; without it a client-mode session ends after its first "
        "(for -session -insert only)\n",
        "-E <command to execute> (for -session -insert only)\n",
        "-o <server login type> (for -session -insert only)\n",
        "-e cache sessions (for -session -insert only)\n",
        "-u <inactivity timeout in seconds, 0 for none> (for -session -insert only)\n",
        "-J <partner name> (for -partner only)\n",
        "-U <mapped name> (for -partner -insert only)\n",
        "-b <partner IP address> (for -partner -insert only)\n",
        "-q <partner netmask> (for -partner -insert only)\n",
        "-m -- minimize on activation (for -session -insert only)\n",
        "-a -- autoclose on deactivation (for -session -insert only)\n",
        "-T <accept timeout in seconds, 0 for a minute> (for -session -insert only)\n",
        "-j -- no TCP delay: small writes go out at once, which pipelined and interactive "
        "protocols need (for -session -insert only)\n",
        "-x -- no client authentication: no client certificate is asked, so partner entries "
        "match no client (for -session -insert only)\n",
        "-Z <ssl mode: 0, 1 or 2, each TLS 1.2 or later> (for -session -insert only)\n",
        "-G <bindaddr> (for -session -insert only)\n",
        "\n",
    };
    // fputs adds no newline and does not interpret '%', so each entry carries its own line end and
    // may contain any character. A new option needs its line here as well as its letter in
    // option_letters and its case in handle.
    for (const char* line : lines) std::fputs(line, out);
}

}  // namespace zub
