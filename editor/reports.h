#pragma once
// The parts of the configuration reports (view, view all, list all; see cmdstate.h).

#include "editor/cmdstate.h"

#include <openssl/bio.h>
#include <openssl/safestack.h>
#include <openssl/x509.h>

namespace zub {

// Writes the session's settings, its validity status and its partners to st.report;
// 0 (nothing written) when the session does not exist.
int print_session(cmdstate& st, const char* name);

// Writes the certificate's MD5 and SHA-1 fingerprints; 1 when the SHA-1 line was written,
// else whether the MD5 line was.
int print_fingerprints(BIO* out, X509* cert);

// Writes each text of the list on its own line, then an empty line, and frees the list.
void print_name_list(BIO* out, STACK_OF(OPENSSL_CSTRING)* list);

}  // namespace zub
