#pragma once
// The digest framing filter ("reliable") of the configuration file's I/O chain.
//
// Written stream: a handshake R || D0 (R random, D0 the digest of a fixed text hashed from a
// state whose chaining value is R), then blocks L || data || Dk with L (4 bytes, least
// significant first) data bytes of 1 to 4096 and Dk the digest of the data continuing the
// running state. Every digest chains everything hashed before it, so changed, reordered or
// repeated blocks fail on reading. There is no end marker.
//
// Reading hands on a block only after its digest verified; the status (BIO_CTRL_INFO) is 1
// while everything verified or was written and 0 or less after a mismatch or a failed write
// below. It is 0 as long as the handshake has been neither written nor read and verified, so
// an empty or cut-short stream never counts as good. A flush writes the handshake when no
// text came before it: an empty text is framed as the handshake alone. The digest is set with BIO_set_md (only MD5 is supported); until then the filter
// reads and writes nothing.
//
// Note: the crypto library exports a function of the same name; this one is zub's.

#include <openssl/bio.h>

namespace zub {

constexpr int reliable_bio_type = 0x20a;
constexpr int reliable_block_size = 4096;

// The filter's method, created once per process.
const BIO_METHOD* BIO_f_reliable();

// The filter's status (BIO_CTRL_INFO): 1 good, 0 or less failed.
long reliable_status(BIO* reliable);

} // namespace zub
