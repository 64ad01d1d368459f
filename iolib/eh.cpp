/*
 * Formats printf-style reports and delivers them to the handler an ehstub points at. ehreport and
 * ehreport_wsa go through ehvreport, which drops the report when there is no handler, works the
 * stub's context into the text and calls the handler's virtual report. The ehbio version first
 * empties the crypto error queue into its BIO and then writes the message. Formatted text comes
 * from ehvformat, which gives null when it fails, so its callers test the result.
 */
#include "iolib/eh.h"

#include <openssl/crypto.h>
#include <openssl/err.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "platform/winsock.h"

namespace zub {

// Copies handler, prefix and context alike; with a null creator the members keep their defaults,
// so there is no handler.
ehstub::ehstub(const ehstub* creator) {
  if (creator != nullptr) *this = *creator;
}

// The context stays as it was, because it describes this object and not the one the handler comes
// from.
void ehstub::set_handler(const ehstub& other) {
  handler_ = other.handler_;
  prefix_ = other.prefix_;
}

void eh::report(const char*, const char*, va_list) {}

std::unique_ptr<char[]> ehvformat(const char* format, va_list args) {
  if (format == nullptr) return nullptr;
  std::size_t size = 2001;
  for (;;) {
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[size]);
    if (!buffer) return nullptr;
    // vsnprintf uses up the argument list it is given, so each round works on a copy. This also
    // leaves the caller's list usable after the call.
    va_list attempt;
    va_copy(attempt, args);
    const int needed = std::vsnprintf(buffer.get(), size, format, attempt);
    va_end(attempt);
    if (needed < 0) return nullptr;
    // The count excludes the terminator: 2000 characters fit the first buffer of 2001 bytes, 2001
    // do not.
    if (static_cast<std::size_t>(needed) < size) return buffer;
    // Doubles the room for characters and adds the terminator again: 2001, 4001, 8001 bytes.
    size = 2 * (size - 1) + 1;
  }
}

std::unique_ptr<char[]> ehformat(const char* format, ...) {
  va_list args;
  va_start(args, format);
  auto text = ehvformat(format, args);
  va_end(args);
  return text;
}

namespace {

void report_text(eh* handler, const char* prefix, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Turns ordinary arguments into the va_list that a handler's report takes, so finished text can be
// passed on.
void report_text(eh* handler, const char* prefix, const char* format, ...) {
  va_list args;
  va_start(args, format);
  handler->report(prefix, format, args);
  va_end(args);
}

// The message with " (context)" at the end of its first line, before that line's newline.
std::string with_context(const char* message, const std::string& context) {
  // "refused\n" with the context "client: a" becomes "refused (client: a)\n"; text without a
  // newline gets the context at its end.
  std::string text(message);
  const std::size_t line_end = text.find('\n');
  text.insert(line_end == std::string::npos ? text.size() : line_end, " (" + context + ")");
  return text;
}

}  // namespace

void ehvreport(const ehstub* stub, const char* format, va_list args) {
  if (stub == nullptr || stub->handler() == nullptr) return;
  if (stub->context().empty()) {
    stub->handler()->report(stub->prefix(), format, args);
    return;
  }
  // args can still be used in the fallback below, since ehvformat reads only copies of it.
  auto message = ehvformat(format, args);
  if (!message) {
    // Without memory for the text the report goes out without what it is about.
    stub->handler()->report(stub->prefix(), format, args);
    return;
  }
  // The finished text goes through "%s", so that a percent sign in it is not read as a conversion.
  report_text(stub->handler(), stub->prefix(), "%s",
              with_context(message.get(), stub->context()).c_str());
}

void ehreport(const ehstub* stub, const char* format, ...) {
  va_list args;
  va_start(args, format);
  ehvreport(stub, format, args);
  va_end(args);
}

void write_crypto_error_queue(BIO* out, const char* prefix) {
  const long thread_id = static_cast<long>(CRYPTO_THREAD_get_current_id());
  const char* file = nullptr;
  int line = 0;
  unsigned long code;
  // Each call removes the error it returns, and 0 means the queue is empty. The loop runs to that
  // point even without a BIO, so old errors do not turn up in a later report.
  while ((code = ERR_get_error_all(&file, &line, nullptr, nullptr, nullptr)) != 0) {
    char error_text[256];
    ERR_error_string_n(code, error_text, sizeof error_text);
    const char* source = file != nullptr ? file : "";
    auto text = *prefix != '\0'
                    ? ehformat("%s: %ld:%s:%s:%d\n", prefix, thread_id, error_text, source, line)
                    : ehformat("%ld:%s:%s:%d\n", thread_id, error_text, source, line);
    if (text && out != nullptr) BIO_write(out, text.get(), static_cast<int>(std::strlen(text.get())));
  }
}

void ehbio::report(const char* prefix, const char* format, va_list args) {
  // Without a BIO the crypto errors stay queued.
  if (bio_ == nullptr) return;
  if (prefix == nullptr) prefix = "";
  // The queue goes out first, so the low-level causes stand above the message they explain.
  write_crypto_error_queue(bio_, prefix);

  auto message = ehvformat(format, args);
  if (!message) return;
  if (*prefix != '\0') {
    // Without memory for the prefixed copy the message goes out bare.
    if (auto prefixed = ehformat("%s: %s", prefix, message.get())) message = std::move(prefixed);
  }
  BIO_write(bio_, message.get(), static_cast<int>(std::strlen(message.get())));
}

namespace {

struct wsa_name_entry {
  long code;
  const char* name;
};

constexpr wsa_name_entry wsa_names[] = {
    {10000, "WSABASEERR"},
    {10004, "WSAEINTR"},
    {10009, "WSAEBADF"},
    {10013, "WSAEACCES"},
    {10014, "WSAEFAULT"},
    {10022, "WSAEINVAL"},
    {10024, "WSAEMFILE"},
    {10035, "WSAEWOULDBLOCK"},
    {10036, "WSAEINPROGRESS"},
    {10037, "WSAEALREADY"},
    {10038, "WSAENOTSOCK"},
    {10039, "WSAEDESTADDRREQ"},
    {10040, "WSAEMSGSIZE"},
    {10041, "WSAEPROTOTYPE"},
    {10042, "WSAENOPROTOOPT"},
    {10043, "WSAEPROTONOSUPPORT"},
    {10044, "WSAESOCKTNOSUPPORT"},
    {10045, "WSAEOPNOTSUPP"},
    {10046, "WSAEPFNOSUPPORT"},
    {10047, "WSAEAFNOSUPPORT"},
    {10048, "WSAEADDRINUSE"},
    {10049, "WSAEADDRNOTAVAIL"},
    {10050, "WSAENETDOWN"},
    {10051, "WSAENETUNREACH"},
    {10052, "WSAENETRESET"},
    {10053, "WSAECONNABORTED"},
    {10054, "WSAECONNRESET"},
    {10055, "WSAENOBUFS"},
    {10056, "WSAEISCONN"},
    {10057, "WSAENOTCONN"},
    {10058, "WSAESHUTDOWN"},
    {10059, "WSAETOOMANYREFS"},
    {10060, "WSAETIMEDOUT"},
    {10061, "WSAECONNREFUSED"},
    {10062, "WSAELOOP"},
    {10063, "WSAENAMETOOLONG"},
    {10064, "WSAEHOSTDOWN"},
    {10065, "WSAEHOSTUNREACH"},
    {10066, "WSAENOTEMPTY"},
    {10067, "WSAEPROCLIM"},
    {10068, "WSAEUSERS"},
    {10069, "WSAEDQUOT"},
    {10070, "WSAESTALE"},
    {10071, "WSAEREMOTE"},
    {10091, "WSASYSNOTREADY"},
    {10092, "WSAVERNOTSUPPORTED"},
    {10093, "WSANOTINITIALISED"},
    {10101, "WSAEDISCON"},
    {11001, "WSAHOST_NOT_FOUND"},
    {11002, "WSATRY_AGAIN"},
    {11003, "WSANO_RECOVERY"},
    {11004, "WSANO_DATA"},
};

}  // namespace

// Searches the table from the start, so its order does not matter. The result is a string constant
// that the caller must not free.
const char* wsa_error_name(long code) {
  for (const auto& entry : wsa_names) {
    if (entry.code == code) return entry.name;
  }
  return "???";
}

void ehreport_wsa(const ehstub* stub, const char* context) {
  // The error is fetched before anything else, because later calls could overwrite it.
  const wsa_error_state error = wsa_last_error();
  std::string text;
  if (!wsa_system_text(error, text)) text = wsa_error_name(error.code);
  ehreport(stub, "%s:%ld:%s\n", context != nullptr ? context : "", static_cast<long>(error.code),
           text.c_str());
}

}  // namespace zub
