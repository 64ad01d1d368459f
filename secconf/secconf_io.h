#pragma once
// The secure configuration file: the configuration text inside the digest framing, inside a
// cipher layer keyed from the password (left out when the password is null).
//
//   text -> buffer -> digest framing ("md5") -> cipher ("des3", key and IV from
//   EVP_BytesToKey with MD5, no salt, one iteration) -> file
//
// Reading a file that does not exist gives an empty configuration; an existing file must be
// a regular file (a FIFO or a device is refused before anything is read from it) whose framing
// handshake verifies, so an empty or cut-short file is never taken for an empty configuration.
// Writing goes to the path
// followed by ".tmp" (created exclusively, mode 0600), which takes the owner, group and mode
// of the file it replaces, is flushed to disk and renamed over the file in one step; a failed
// write leaves the file as it was.

#include "secconf/secconf_text.h"

#include <openssl/bio.h>

namespace zub {

// Reads (write 0; conf must be null) or writes (write 1) the configuration file at `path`.
// Returns the configuration read (the caller frees it with secconf_text_free) or the one
// written; null on failure, with one message on `messages` (which may be null):
//   "Unable to set filename\n"                    the file cannot be opened or created
//   "configuration file %s is not a regular file\n"   (reading a FIFO, device, directory)
//   "Unsupported cipher %s\n"                     (also without password)
//   "Unsupported digestname %s\n"
//   "Unable to read secure config file %s: wrong password or damaged file\n"
//                                                 (also a cut or empty file)
//   "Unable to write secure config file %s: %s\n" writing the temporary file failed: the
//                                                 configuration's path and the system's reason
//   "Unable to replace secure config file %s\n"   the temporary file could not take its place
// A syntax error in the text fails a read without a message (the reason is on the crypto
// library's error queue).
secconf_config* secconf_io(secconf_config* conf, int write, const char* path,
                           const char* password, const char* cipher_name,
                           const char* digest_name, BIO* messages);

// Feeds the configuration's random seed ("randseed" in "default") to the random generator;
// returns the number of bytes fed, 0 when there is no seed or it does not decode.
int secconf_seed_random(const secconf_config* conf);

// Stores a fresh random seed in the configuration; it reaches the file with the next write.
void secconf_save_random(secconf_config* conf);

} // namespace zub
