// What a test reads back from an OpenSSL memory BIO.
#pragma once

#include <openssl/bio.h>

#include <string>

namespace zub::test {

// Everything written to the memory BIO so far (empty when nothing was).
std::string bio_text(BIO* bio);

}  // namespace zub::test
