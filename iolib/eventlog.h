// The event-log sink: an OpenSSL BIO of our own kind, named "syslog", where every write becomes
// one event-log entry (event id 1024). The priority tag at the start of a text ("ERR ", "WAR ",
// "INF ") becomes the entry's type and is cut off; a text without a tag is an error with the
// whole text. A new sink logs under the source "application"; control command
// SYSLOG_CTRL_SET_SOURCE switches it to the source named by the pointer argument:
//
//   BIO* log = BIO_new(BIO_s_syslog());
//   BIO_ctrl(log, SYSLOG_CTRL_SET_SOURCE, 0, const_cast<char*>("zubd"));
//
// A source that cannot be registered is reported once on standard error, and writes to the
// sink then return 0 (nothing is written).
#pragma once

#include <openssl/bio.h>

namespace zub {

inline constexpr int BIO_TYPE_SYSLOG = 0x401;
inline constexpr int SYSLOG_CTRL_SET_SOURCE = 4;
inline constexpr unsigned long SYSLOG_EVENT_ID = 1024;

const BIO_METHOD* BIO_s_syslog();

// Registers the named source for the sink, releasing the one it held; 1 when it is registered.
int syslog_register(BIO* bio, const char* source);
// Releases the sink's source, if any; 1.
int syslog_deregister(BIO* bio);

}  // namespace zub
