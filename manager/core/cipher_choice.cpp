/*
 * Asks OpenSSL for its cipher suites once per process, then translates between a colon-separated
 * cipher text and a selection over those rows. Flags go by row index, so a selection must be
 * written with the same rows it was read with. A text that is read and written again may come back
 * reordered, with row names first and a repeated row name once, but no unknown piece is lost.
 */
#include "manager/core/cipher_choice.h"

#include <openssl/ssl.h>

#include <memory>

namespace zub {

namespace {

struct ctx_free {
  void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};
struct ssl_free {
  void operator()(SSL* ssl) const { SSL_free(ssl); }
};
// Frees the stack alone: the SSL_CIPHER objects in it belong to the library.
struct cipher_stack_free {
  void operator()(STACK_OF(SSL_CIPHER)* list) const { sk_SSL_CIPHER_free(list); }
};

bool usable_with_rsa_keys(const SSL_CIPHER* cipher) {
  if (SSL_CIPHER_get_auth_nid(cipher) != NID_auth_rsa) return false;
  const int kx = SSL_CIPHER_get_kx_nid(cipher);
  return kx == NID_kx_rsa || kx == NID_kx_ecdhe || kx == NID_kx_dhe;
}

std::string version_tag(const SSL_CIPHER* cipher) {
  // Suites older than TLS 1.2 name SSLv3 as their first version; no such protocol is spoken.
  const std::string version = SSL_CIPHER_get_version(cipher);
  // The tag starts with a blank so that it can follow the name directly: "SSLv3" gives " (TLSv1)",
  // "TLSv1.2" gives " (TLSv1.2)".
  return " (" + (version == "SSLv3" ? std::string("TLSv1") : version) + ")";
}

std::vector<cipher_row> load_rows() {
  std::vector<cipher_row> rows;
  std::unique_ptr<SSL_CTX, ctx_free> ctx(SSL_CTX_new(TLS_method()));
  // Both limits are needed: the upper one keeps out the TLS 1.3 suites, which "ALL" does not
  // govern. A failure here gives an empty list, which picker_ciphers then keeps for the life of
  // the process.
  if (!ctx || !SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION) ||
      !SSL_CTX_set_max_proto_version(ctx.get(), TLS1_2_VERSION) ||
      !SSL_CTX_set_cipher_list(ctx.get(), "ALL"))
    return rows;
  std::unique_ptr<SSL, ssl_free> ssl(SSL_new(ctx.get()));
  if (!ssl) return rows;
  std::unique_ptr<STACK_OF(SSL_CIPHER), cipher_stack_free> ciphers(
      SSL_get1_supported_ciphers(ssl.get()));
  for (int i = 0; ciphers && i < sk_SSL_CIPHER_num(ciphers.get()); ++i) {
    const SSL_CIPHER* cipher = sk_SSL_CIPHER_value(ciphers.get(), i);
    if (usable_with_rsa_keys(cipher))
      rows.push_back({SSL_CIPHER_get_name(cipher), version_tag(cipher)});
  }
  return rows;
}

std::string_view trim_blanks(std::string_view piece) {
  while (!piece.empty() && piece.front() == ' ') piece.remove_prefix(1);
  while (!piece.empty() && piece.back() == ' ') piece.remove_suffix(1);
  return piece;
}

}  // namespace

const std::vector<cipher_row>& picker_ciphers() {
  static const std::vector<cipher_row> rows = load_rows();
  return rows;
}

cipher_selection read_cipher_text(std::string_view text, const std::vector<cipher_row>& rows) {
  cipher_selection selection{std::vector<bool>(rows.size(), false), {}};
  for (;;) {
    // Without a further colon, substr takes the whole rest and the loop ends after that piece. "A:
    // :X" with a row A selects A, skips the blank piece and keeps X.
    const std::size_t colon = text.find(':');
    const std::string_view piece = trim_blanks(text.substr(0, colon));
    if (!piece.empty()) {
      bool known = false;
      for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].name == piece) {
          selection.selected[i] = true;
          known = true;
        }
      }
      if (!known) selection.kept.emplace_back(piece);
    }
    if (colon == std::string_view::npos) break;
    text.remove_prefix(colon + 1);
  }
  return selection;
}

std::string write_cipher_text(const cipher_selection& selection,
                              const std::vector<cipher_row>& rows) {
  std::string text;
  auto append = [&text](const std::string& piece) {
    if (!text.empty()) text += ':';
    text += piece;
  };
  // The second bound covers a selection with fewer flags than rows; rows beyond its end count as
  // not selected.
  for (std::size_t i = 0; i < rows.size() && i < selection.selected.size(); ++i) {
    if (selection.selected[i]) append(rows[i].name);
  }
  for (const std::string& piece : selection.kept) append(piece);
  return text;
}

}  // namespace zub
