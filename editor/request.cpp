// Certificate request for a stored key.

#include "editor/cmdstate.h"

#include "editor/cmd_support.h"

#include <openssl/pem.h>

#include <cstdio>
#include <sys/stat.h>

namespace zub {
namespace {

// The request's text form followed by its PEM form, in memory.
bio_ptr render_request(X509_REQ* req) {
    bio_ptr out(BIO_new(BIO_s_mem()));
    if (!out || X509_REQ_print(out.get(), req) != 1 || PEM_write_bio_X509_REQ(out.get(), req) != 1)
        return nullptr;
    return out;
}

// Writes `data` to a new (or truncated) file. A regular file left half-written is removed;
// anything else (a terminal, a pipe) is left alone.
enum class save_result { saved, open_failed, write_failed };
save_result save_to_file(const char* file_name, BIO* data) {
    char* bytes = nullptr;
    long len = BIO_get_mem_data(data, &bytes);
    std::FILE* f = std::fopen(file_name, "wb");
    if (!f) return save_result::open_failed;
    struct stat info {};
    const bool regular = fstat(fileno(f), &info) == 0 && S_ISREG(info.st_mode);
    const auto size = static_cast<std::size_t>(len < 0 ? 0 : len);
    bool ok = len >= 0 && std::fwrite(bytes, 1, size, f) == size;
    ok = (std::fclose(f) == 0) && ok;
    if (ok) return save_result::saved;
    if (regular) std::remove(file_name);
    return save_result::write_failed;
}

}  // namespace

// The output file is written only once the request has been built, so a refused subject or
// a key that does not decrypt leaves no empty or partial file behind.
int cmd_request(cmdstate& st) {
    if (!request_arguments_ok(st)) return 0;
    x509_name_ptr subject(parse_dn(st.subject));
    if (!subject) return 0;
    x509_req_ptr req(secconf_make_request(st.config.get(), st.session.name, subject.get(),
                                          st.password, st.cipher_name));
    if (!req) {
        cmd_message(st, "unable to generate certificate request\n");
        return 0;
    }
    bio_ptr text = render_request(req.get());
    if (!text) {
        cmd_message(st, "unable to save certificate request\n");
        return 0;
    }
    switch (save_to_file(st.file_name, text.get())) {
        case save_result::saved:
            return 1;
        case save_result::open_failed:
            cmd_message(st, "unable to open output file: %s\n", st.file_name);
            return 0;
        case save_result::write_failed:
            cmd_message(st, "unable to save certificate request\n");
            return 0;
    }
    return 0;
}

}  // namespace zub
