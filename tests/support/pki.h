// Test certificates made with the openssl command.
#pragma once

#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace zub::test {

// The openssl command with these arguments; a failure (non-zero exit) fails the test and
// shows what the command said.
child_result run_openssl(const std::vector<std::string>& args);

// The 2048-bit RSA key <name>.key in `dir` (no passphrase). Making a key is the slow part of a
// test's certificates, so each name's key is made once for the build (in its key folder) and
// copied from there: the keys of one test still differ wherever their names do.
bool place_key(const std::string& dir, const std::string& name);

// A self-signed CA in `dir`: <name>.pem and <name>.key (no passphrase). The command's output
// goes to <dir>/openssl.log. True on success.
bool make_ca(const std::string& dir, const std::string& name, const std::string& subject,
             int days = 30);

// A key and certificate <name>.key / <name>.pem in `dir`, signed by the CA <ca>.pem /
// <ca>.key there, with the given extension lines (e.g. "subjectAltName=IP:127.0.0.1").
bool make_leaf(const std::string& dir, const std::string& ca, const std::string& name,
               const std::string& subject, const std::string& extensions = "", int days = 30);

// As make_leaf, but the certificate's lifetime ends `seconds` from now (it began a minute
// ago): for what must stop working once a certificate has expired.
bool make_short_lived_leaf(const std::string& dir, const std::string& ca, const std::string& name,
                           const std::string& subject, long seconds);

// Signs the request <name>.req in `dir` with the CA <ca>.pem / <ca>.key there, giving
// <name>.pem with the given extension lines.
bool sign_request(const std::string& dir, const std::string& ca, const std::string& name,
                  const std::string& extensions = "", int days = 30);

}  // namespace zub::test
