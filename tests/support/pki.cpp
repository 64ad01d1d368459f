/*
 * Makes keys, CAs and leaf certificates in a test's folder, with the openssl command or, for
 * lifetimes counted in seconds, with the library. Each certificate starts from place_key, which
 * copies a key out of a shared folder. A leaf then goes through a request file, signed by a CA
 * whose .pem and .key must already be in the same folder. The steps are chained, so the first
 * failure skips the rest and comes back as false.
 */
#include "tests/support/pki.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>

#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"

namespace zub::test {

child_result run_openssl(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"openssl"};
  argv.insert(argv.end(), args.begin(), args.end());
  child_result r = run_child(argv);
  // EXPECT and not ASSERT: the test is marked failed but goes on, and the caller still gets the
  // result.
  EXPECT_EQ(r.exit_code, 0) << describe(argv, r);
  return r;
}

namespace {

namespace fs = std::filesystem;

// Runs the openssl command line in `dir`, its output added to the directory's log.
bool openssl_in(const std::string& dir, const std::string& command) {
  // The cd lets commands name files relative to `dir`, and appending keeps the output of earlier
  // steps in the log.
  return run_shell("cd " + shell_quote(dir) + " && " + command + " >>openssl.log 2>&1");
}

}  // namespace

bool place_key(const std::string& dir, const std::string& name) {
  const std::string kept = std::string(ZUB_TEST_KEY_DIR) + "/" + name + ".rsa2048.key";
  if (::access(kept.c_str(), R_OK) != 0) {
    // Made beside it and renamed into place: a test running at the same time reads either
    // no key or a whole one.
    std::error_code error;
    fs::create_directories(ZUB_TEST_KEY_DIR, error);
    // The process id gives each process its own part file, so two that make the same key at once
    // do not write into each other's.
    const std::string part = kept + "." + std::to_string(::getpid()) + ".part";
    if (!openssl_in(dir, "openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out " +
                             shell_quote(part)) ||
        std::rename(part.c_str(), kept.c_str()) != 0)
      return false;
  }
  std::error_code error;
  fs::copy_file(kept, dir + "/" + name + ".key", fs::copy_options::overwrite_existing, error);
  fs::permissions(dir + "/" + name + ".key", fs::perms::owner_read | fs::perms::owner_write,
                  error);
  return !error;
}

bool make_ca(const std::string& dir, const std::string& name, const std::string& subject,
             int days) {
  // The key comes first because the command reads it; -x509 makes req write a self-signed
  // certificate instead of a request.
  return place_key(dir, name) &&
         openssl_in(dir, "openssl req -x509 -new -key " + name + ".key -out " + name +
                             ".pem -days " + std::to_string(days) + " -subj " +
                             shell_quote(subject));
}

namespace {

// The request <name>.req for the key <name>.key in `dir`.
bool make_request(const std::string& dir, const std::string& name, const std::string& subject) {
  return place_key(dir, name) &&
         openssl_in(dir, "openssl req -new -key " + name + ".key -out " + name + ".req -subj " +
                             shell_quote(subject));
}

}  // namespace

bool make_leaf(const std::string& dir, const std::string& ca, const std::string& name,
               const std::string& subject, const std::string& extensions, int days) {
  return make_request(dir, name, subject) && sign_request(dir, ca, name, extensions, days);
}

namespace {

// Works for requests, certificates and keys because their PEM readers take the same four
// arguments. Null means the file could not be opened or parsed; an object that is returned belongs
// to the caller.
template <class T, class Read>
T* read_pem(const std::string& path, Read read) {
  FILE* file = std::fopen(path.c_str(), "r");
  if (!file) return nullptr;
  T* object = read(file, nullptr, nullptr, nullptr);
  std::fclose(file);
  return object;
}

// Signs <name>.req with the CA for a lifetime from a minute ago to `seconds` from now.
bool sign_request_until(const std::string& dir, const std::string& ca, const std::string& name,
                        long seconds) {
  X509_REQ* request = read_pem<X509_REQ>(dir + "/" + name + ".req", PEM_read_X509_REQ);
  X509* ca_cert = read_pem<X509>(dir + "/" + ca + ".pem", PEM_read_X509);
  EVP_PKEY* ca_key = read_pem<EVP_PKEY>(dir + "/" + ca + ".key", PEM_read_PrivateKey);
  X509* cert = X509_new();
  // Borrowed from the request, so it is not freed below and must not be used after the request is.
  EVP_PKEY* subject_key = request ? X509_REQ_get0_pubkey(request) : nullptr;
  std::time_t now = std::time(nullptr);
  // The objects are tested before the calls that use them, so a failed load ends the chain early.
  // Version 2 is how X.509 encodes v3. With now = 1000 and seconds = 5 the certificate is valid
  // from 940 to 1005. Signing comes last because the signature covers the fields set before it.
  bool ok = request && ca_cert && ca_key && cert && subject_key && X509_set_version(cert, 2) &&
            ASN1_INTEGER_set(X509_get_serialNumber(cert), static_cast<long>(now)) &&
            X509_set_issuer_name(cert, X509_get_subject_name(ca_cert)) &&
            X509_set_subject_name(cert, X509_REQ_get_subject_name(request)) &&
            X509_set_pubkey(cert, subject_key) &&
            X509_time_adj_ex(X509_getm_notBefore(cert), 0, -60, &now) &&
            X509_time_adj_ex(X509_getm_notAfter(cert), 0, seconds, &now) &&
            X509_sign(cert, ca_key, EVP_sha256()) > 0;
  // The file is opened only after signing worked, so a failure before that leaves an existing
  // certificate as it was.
  if (ok) {
    FILE* out = std::fopen((dir + "/" + name + ".pem").c_str(), "w");
    ok = out && PEM_write_X509(out, cert);
    if (out) std::fclose(out);
  }
  // These free functions accept null, so one cleanup serves success and every failure.
  X509_free(cert);
  EVP_PKEY_free(ca_key);
  X509_free(ca_cert);
  X509_REQ_free(request);
  return ok;
}

}  // namespace

bool make_short_lived_leaf(const std::string& dir, const std::string& ca, const std::string& name,
                           const std::string& subject, long seconds) {
  return make_request(dir, name, subject) && sign_request_until(dir, ca, name, seconds);
}

bool sign_request(const std::string& dir, const std::string& ca, const std::string& name,
                  const std::string& extensions, int days) {
  std::string ext_opt;
  if (!extensions.empty()) {
    write_file(dir + "/" + name + ".ext", extensions + "\n");
    ext_opt = " -extfile " + name + ".ext";
  }
  // -CAcreateserial makes the CA's serial file if there is none yet. -days counts whole days,
  // which is why shorter lifetimes go through sign_request_until.
  return openssl_in(dir, "openssl x509 -req -in " + name + ".req -CA " + ca + ".pem -CAkey " + ca +
                             ".key -CAcreateserial -out " + name + ".pem -days " +
                             std::to_string(days) + ext_opt);
}

}  // namespace zub::test
