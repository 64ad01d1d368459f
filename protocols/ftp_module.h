// The FTP module's place in the session listener: for every connection accepted in an "ftp"
// session, a client-mode agent builds an `ftp_c_proto` on it with a `stdssl` to the
// server-mode agent that sends the header (1, 0, 0, 0) first; a server-mode agent builds an
// `ftp_s_fwd` alone, which reads that header.
#pragma once

namespace zub {

// Makes the factories known to the session listener; called by register_protocol_modules.
void register_ftp_module();

}  // namespace zub
