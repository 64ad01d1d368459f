#include "secconf/secconf_values.h"

#include <openssl/err.h>
#include <openssl/objects.h>

#include <cstring>
#include <memory>

#include "platform/winsock.h"

namespace zub {

namespace {

// The TLS 1.2 suites of a session that names no cipher list: forward-secret key exchange
// and authenticated encryption only. Every TLS 1.3 suite is of that kind already.
constexpr const char* default_cipher_list = "ECDHE+AESGCM:ECDHE+CHACHA20:!aNULL:!eNULL";

// The lowest security level a cipher list may set: below it, keys and digests too weak to
// protect a tunnel are accepted.
constexpr int lowest_security_level = 2;

// False when the list just applied lets a peer go unauthenticated or unencrypted, or when
// it lowers the security level below the floor.
bool acceptable_cipher_list(SSL_CTX* ctx, const char* list) {
  if (std::strstr(list, "@SECLEVEL") && SSL_CTX_get_security_level(ctx) < lowest_security_level)
    return false;
  STACK_OF(SSL_CIPHER)* enabled = SSL_CTX_get_ciphers(ctx);
  for (int i = 0; i < sk_SSL_CIPHER_num(enabled); ++i) {
    const SSL_CIPHER* cipher = sk_SSL_CIPHER_value(enabled, i);
    if (SSL_CIPHER_get_auth_nid(cipher) == NID_auth_null ||
        SSL_CIPHER_get_cipher_nid(cipher) == NID_undef)
      return false;
  }
  return true;
}

}  // namespace

bool secconf_sslmode_known(int sslmode) { return sslmode >= 0 && sslmode <= 2; }

const char* secconf_sslmode_text(int sslmode) {
  return secconf_sslmode_known(sslmode) ? "TLS 1.2 or later" : "unknown";
}

bool secconf_set_cipher_list(SSL_CTX* ctx, const char* list) {
  if (!list || !*list) return SSL_CTX_set_cipher_list(ctx, default_cipher_list) == 1;
  return SSL_CTX_set_cipher_list(ctx, list) == 1 && acceptable_cipher_list(ctx, list);
}

bool secconf_cipher_list_usable(const char* list) {
  // The context an agent builds: any TLS version from 1.2 on.
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx(SSL_CTX_new(TLS_method()), SSL_CTX_free);
  if (!ctx || !SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION)) return false;
  const bool usable = secconf_set_cipher_list(ctx.get(), list);
  // A refused list leaves its reason on the library's error queue; the caller gives its own.
  ERR_clear_error();
  return usable;
}

std::string secconf_values_problem(const session_record& session) {
  const auto text = [](const char* value) { return std::string(value ? value : ""); };
  if (!secconf_sslmode_known(session.sslmode))
    return "unknown SSL mode " + std::to_string(session.sslmode);
  if (!secconf_cipher_list_usable(session.cipherlist)) return "invalid cipher list";
  if (!usable_port_text(session.port)) return "local port \"" + text(session.port) + "\" unknown";
  if (!usable_port_text(session.serverport))
    return "server port \"" + text(session.serverport) + "\" unknown";
  return {};
}

}  // namespace zub
