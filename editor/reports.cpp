/*
 * Builds the text reports on stored keys, certificates and sessions in a memory BIO, st.report.
 * Each cmd_ function calls start_report, which replaces the previous report, and then lets the
 * printing functions append to the new one; print_session relies on that BIO being there. Lists
 * and records fetched from the configuration sit in owning pointers, so an early return releases
 * them. A command that returns 0 may leave an empty or partial report behind.
 */
#include "editor/reports.h"

#include "editor/cmd_support.h"
#include "secconf/secconf_values.h"

#include <openssl/evp.h>

#include <string>

namespace zub {
namespace {

constexpr const char rule36[] = "====================================\n";

const char* yes_no(int flag) { return flag ? "yes" : "no"; }

// An absent text prints as nothing rather than as a null pointer.
const char* text_or_empty(const char* text) { return text ? text : ""; }

// Zero stands for no limit, so 0 gives "infinity" while 300 gives "300".
std::string seconds_or_infinity(int seconds) {
    return seconds == 0 ? std::string("infinity") : std::to_string(seconds);
}

// A stored entry with its TAB separators shown as ", ".
std::string tabs_as_commas(const char* text) {
    // Two fields a and b with a TAB between them come out as "a, b". The text must not be null;
    // print_session tests each entry before the call.
    std::string out;
    for (const char* p = text; *p; ++p) {
        if (*p == '\t')
            out += ", ";
        else
            out += *p;
    }
    return out;
}

// The whole line is put together before the single write, so a digest that cannot be computed
// leaves nothing in the report. The bytes 0A and FF under the label SHA1 give "SHA1
// Fingerprint=0A:FF" and a newline.
bool print_digest_line(BIO* out, X509* cert, const EVP_MD* md, const char* label) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // A crypto library set up to refuse an algorithm, as with MD5 in FIPS mode, makes the digest
    // call fail; the line is then skipped.
    if (!md || X509_digest(cert, md, digest, &len) != 1 || len == 0) return false;
    std::string line = std::string(label) + " Fingerprint=";
    // Holds two hex digits, a colon or the final newline, and the terminator.
    char pair[4];
    for (unsigned int i = 0; i < len; ++i) {
        snprintf(pair, sizeof pair, "%02X%c", digest[i], i + 1 == len ? '\n' : ':');
        line += pair;
    }
    return BIO_write(out, line.data(), static_cast<int>(line.size())) == static_cast<int>(line.size());
}

// A certificate's text form and fingerprints; true when both were written.
bool print_certificate(BIO* out, X509* cert) {
    // Both results are taken before they are combined, so the fingerprints are still printed when
    // the text form fails.
    const bool text = X509_print(out, cert) == 1;
    const bool fingerprints = print_fingerprints(out, cert) == 1;
    return text && fingerprints;
}

// "ok" only when an agent could build the session: its certificates and key, and the values
// that an agent reads only when it starts (the SSL mode, the cipher list, the ports).
std::string session_status(cmdstate& st, const session_record& s) {
    // The stored objects are checked first, and the first failure decides the text. The remaining
    // values are looked at only when that check passes, and an empty problem string means that
    // nothing was found.
    const int check = secconf_check_session(st.config.get(), s.name, st.password, st.cipher_name, 0);
    if (check != session_ok) return secconf_check_text(check);
    const std::string problem = secconf_values_problem(s);
    return problem.empty() ? secconf_check_text(session_ok) : problem;
}

// What the partner list lets through, when that is more (or less) than a reader would expect;
// null otherwise. Whichever mode the session runs in, an empty list lets every peer in that
// its root certificate vouches for: for a client-mode agent that includes other client
// agents. A server-mode agent that asks no client certificate lets in any client at all
// without partners, and with partners none, since it has no subject to match them against.
const char* partner_list_warning(const session_record& s, STACK_OF(OPENSSL_CSTRING)* partners) {
    // A missing list and a list without entries count as the same thing. The answer then depends
    // on two facts: with client authentication on, only an empty list gives a warning; with it
    // off, both cases do, each with its own text.
    const bool empty = !partners || sk_OPENSSL_CSTRING_num(partners) == 0;
    if (!s.noclientauth)
        return empty ? "empty; any peer certificate signed by its root certificate is accepted"
                     : nullptr;
    if (empty)
        return "empty; a server-mode agent lets in any client, with or without a certificate "
               "(client authentication is off)";
    return "denies every client of a server-mode agent, which asks no client certificate "
           "(client authentication is off)";
}

// Dropping the old BIO here keeps the output of an earlier command out of the new report. When no
// BIO can be made, st.report is null and the command has to stop before it prints.
bool start_report(cmdstate& st) {
    st.report.reset(BIO_new(BIO_s_mem()));
    return st.report != nullptr;
}

// The certificates of "certs" or "roots" for view all: name, rule, text and fingerprints.
void print_certificate_section(cmdstate& st, object_type type) {
    BIO* out = st.report.get();
    // The list may be null; the loop condition tests that first, and the section then consists of
    // its closing empty line.
    name_list_ptr names(secconf_value_names(st.config.get(), section_of(type)));
    for (int i = 0; names && i < sk_OPENSSL_CSTRING_num(names.get()); ++i) {
        const char* name = sk_OPENSSL_CSTRING_value(names.get(), i);
        BIO_printf(out, "%s\n", name);
        BIO_printf(out, "==================\n");
        x509_ptr cert(type == object_type::cert ? secconf_get_cert(st.config.get(), name)
                                                : secconf_get_root(st.config.get(), name));
        // A certificate that cannot be fetched or decoded keeps its name and rule in the report,
        // so the reader sees that the entry exists, and the loop goes on with the next one.
        if (cert) print_certificate(out, cert.get());
        BIO_printf(out, "\n");
    }
    BIO_printf(out, "\n");
}

}  // namespace

// Each digest is tried whatever became of the other, and one written line is enough for success. A
// library without MD5 therefore still gives a usable result through SHA-1.
int print_fingerprints(BIO* out, X509* cert) {
    const bool md5 = print_digest_line(out, cert, EVP_md5(), "MD5");
    const bool sha1 = print_digest_line(out, cert, EVP_sha1(), "SHA1");
    return (sha1 || md5) ? 1 : 0;
}

void print_name_list(BIO* out, STACK_OF(OPENSSL_CSTRING)* list) {
    // Ownership is taken before anything is printed, so callers can pass a freshly fetched list
    // straight in and must not use it afterwards.
    name_list_ptr owned(list);
    for (int i = 0; list && i < sk_OPENSSL_CSTRING_num(list); ++i) {
        const char* item = sk_OPENSSL_CSTRING_value(list, i);
        if (item) BIO_printf(out, "%s\n", item);
    }
    BIO_printf(out, "\n");
}

int print_session(cmdstate& st, const char* name) {
    // The lookup comes before any output, which is how a missing session leaves the report
    // untouched. The record owns the strings printed below and has to live until the status and
    // warning are done.
    session_record_ptr s(secconf_get_session(st.config.get(), name));
    if (!s) return 0;
    BIO* out = st.report.get();
    BIO_printf(out, "Session name:         %s\n", text_or_empty(s->name));
    BIO_printf(out, "%s", rule36);
    BIO_printf(out, "Local address:        %s\n", text_or_empty(s->bindaddr));
    BIO_printf(out, "Local port:           %s\n", text_or_empty(s->port));
    BIO_printf(out, "Server host:          %s\n", text_or_empty(s->server));
    BIO_printf(out, "Server port:          %s\n", text_or_empty(s->serverport));
    BIO_printf(out, "Cipher:               %s\n", s->cipherlist ? s->cipherlist : "<default>");
    BIO_printf(out, "Key:                  %s\n", text_or_empty(s->key));
    BIO_printf(out, "Certificate:          %s\n", text_or_empty(s->cert));
    BIO_printf(out, "Root certificate:     %s\n", text_or_empty(s->root));
    BIO_printf(out, "Multiple connections: %s\n",
               s->multicall ? "yes" : "no (a client-mode session ends after its first connection)");
    BIO_printf(out, "Cache connections:    %s\n", yes_no(s->cache));
    BIO_printf(out, "Minimize/Restore:     %s\n", yes_no(s->minres));
    BIO_printf(out, "Close on deactivation:%s\n", yes_no(s->autoclose));
    BIO_printf(out, "Client authentication:%s\n", s->noclientauth ? "no" : "yes");
    BIO_printf(out, "SSL version:          %s\n", secconf_sslmode_text(s->sslmode));
    BIO_printf(out, "TCP no delay:         %s\n", yes_no(s->nodelay));
    BIO_printf(out, "Inactivity timeout:   %s\n", seconds_or_infinity(s->timeout).c_str());
    BIO_printf(out, "Accept timeout:       %s\n", seconds_or_infinity(s->accept_timeout).c_str());
    BIO_printf(out, "Command:              %s\n", s->command ? s->command : "<none>");
    BIO_printf(out, "Map login name:       %s\n", s->login ? s->login : "no");
    BIO_printf(out, "\n");

    // Fetched once for two uses: the warning next to the status and the list of entries at the
    // end.
    name_list_ptr partners(secconf_get_partners(st.config.get(), name));
    BIO_printf(out, "Session status:       %s\n", session_status(st, *s).c_str());
    // The line appears only when there is something to warn about; an ordinary partner list leaves
    // it out.
    if (const char* warning = partner_list_warning(*s, partners.get()))
        BIO_printf(out, "Partner list:         %s\n", warning);
    BIO_printf(out, "%s", rule36);
    BIO_printf(out, "\n");

    BIO_printf(out, "Session partners:\n");
    BIO_printf(out, "%s", rule36);
    for (int i = 0; partners && i < sk_OPENSSL_CSTRING_num(partners.get()); ++i) {
        const char* entry = sk_OPENSSL_CSTRING_value(partners.get(), i);
        if (entry) BIO_printf(out, "%s\n", tabs_as_commas(entry).c_str());
    }
    BIO_printf(out, "\n");
    return 1;
}

int cmd_view(cmdstate& st) {
    // The arguments are checked before start_report, so a refused command keeps the previous
    // report.
    if (!view_arguments_ok(st)) return 0;
    const char* name = st.session.name;
    if (!start_report(st)) return 0;
    switch (st.object) {
        case object_type::cert:
        case object_type::root: {
            // Existence is settled first, so a null certificate after this point can only be
            // reported as stored but not decodable.
            if (!require_existing(st, st.object, name)) return 0;
            x509_ptr cert(st.object == object_type::cert ? secconf_get_cert(st.config.get(), name)
                                                         : secconf_get_root(st.config.get(), name));
            if (!cert) {
                cmd_message(st, "%s %s is stored but cannot be decoded\n", object_word(st.object), name);
                return 0;
            }
            // Stricter than view all: here the command fails unless both the text form and a
            // fingerprint were written.
            return print_certificate(st.report.get(), cert.get()) ? 1 : 0;
        }
        case object_type::session:
            if (!require_existing(st, st.object, name)) return 0;
            return print_session(st, name);
        default:
            illegal_operation_mode(st);
            return 0;
    }
}

int cmd_listall(cmdstate& st) {
    if (!start_report(st)) return 0;
    BIO* out = st.report.get();
    secconf_config* conf = st.config.get();
    BIO_printf(out, "Keys:\n-----\n");
    // print_name_list frees the list it gets, so the result of the fetch needs no variable here or
    // in the calls below.
    print_name_list(out, secconf_value_names(conf, secconf_keys_section));
    BIO_printf(out, "User Certificates:\n------------------\n");
    print_name_list(out, secconf_value_names(conf, secconf_certs_section));
    BIO_printf(out, "Root Certificates:\n------------------\n");
    print_name_list(out, secconf_value_names(conf, secconf_roots_section));
    BIO_printf(out, "Sessions:\n---------\n");
    print_name_list(out, secconf_sessions(conf));
    return 1;
}

int cmd_viewall(cmdstate& st) {
    if (!start_report(st)) return 0;
    BIO* out = st.report.get();
    BIO_printf(out, "Keys:\n-----\n");
    print_name_list(out, secconf_value_names(st.config.get(), secconf_keys_section));
    BIO_printf(out, "User Certificates:\n------------------\n");
    print_certificate_section(st, object_type::cert);
    BIO_printf(out, "Root Certificates:\n------------------\n");
    print_certificate_section(st, object_type::root);
    BIO_printf(out, "Sessions:\n---------\n");
    name_list_ptr sessions(secconf_sessions(st.config.get()));
    for (int i = 0; sessions && i < sk_OPENSSL_CSTRING_num(sessions.get()); ++i) {
        // The result is not tested: a session that cannot be loaded adds only the empty line
        // below, and the others still follow.
        print_session(st, sk_OPENSSL_CSTRING_value(sessions.get(), i));
        BIO_printf(out, "\n");
    }
    BIO_printf(out, "\n");
    return 1;
}

}  // namespace zub
