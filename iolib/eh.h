// Error reporting mix-ins.
//
// Every engine object reports through an ehstub, which points at an error handler (or at
// nothing, which drops the report). The base handler eh swallows reports; ehbio writes them,
// preceded by the crypto library's pending error queue, to an OpenSSL BIO. A validator
// carries the "construction succeeded" flag that every creator tests: no exception crosses
// the engine, a constructor that fails reports and invalidates instead.
//
// Message conventions: a report is one short sentence ending in "\n"; it may begin with a
// priority tag "ERR ", "WAR " or "INF " (no tag means error), which only the event-log sink
// reads. Socket failures are reported by ehreport_wsa as "context:code:text\n". A stub may
// say what its reports are about (one connection: its session and client); that text closes
// the first line of each of its reports, in brackets.
//
// Neither mix-in has a virtual function: a report, and a validity test, never depend on the
// reporting object's dynamic type, so an object may report while it is being built or taken
// apart, and a check of the build's undefined-behaviour sanitizer (which needs a descriptor to
// look at a type it has not met yet) cannot fail for want of descriptors.
#pragma once

#include <openssl/bio.h>

#include <cstdarg>
#include <cstddef>
#include <memory>
#include <string>
#include <utility>

namespace zub {

class validator {
 public:
  validator() = default;
  validator(const validator&) = default;
  validator& operator=(const validator&) = default;
  // Not virtual: nothing is deleted through a validator.
  ~validator() { valid_ = 0; }

  int is_valid() const { return valid_; }
  // Called by a constructor (or an operation) that failed; nothing sets the flag back.
  void invalidate() { valid_ = 0; }

 private:
  int valid_ = 1;
};

class eh;

class ehstub {
 public:
  // A null handler drops every report. The stub never owns its handler: the handler must
  // outlive every object that reports through it.
  explicit ehstub(eh* handler = nullptr) : handler_(handler) {}
  // Engine objects built from another object take its handler and prefix this way; a null
  // creator gives a silent stub.
  explicit ehstub(const ehstub* creator);
  explicit ehstub(std::nullptr_t) {}
  ehstub(const ehstub&) = default;
  ehstub& operator=(const ehstub&) = default;
  // Not virtual: nothing is deleted through an ehstub.
  ~ehstub() = default;

  // Copies the other stub's handler and prefix into this one (not what it is about).
  void set_handler(const ehstub& other);
  eh* handler() const { return handler_; }
  void set_prefix(const char* text) { prefix_ = text != nullptr ? text : ""; }
  const char* prefix() const { return prefix_.c_str(); }
  // What the stub's reports are about ("session: web, client: 10.0.0.5:40000"); empty for
  // none. Copied with the stub, so that objects built from another one report about the same.
  void set_context(std::string text) { context_ = std::move(text); }
  const std::string& context() const { return context_; }

 private:
  eh* handler_ = nullptr;
  std::string prefix_;
  std::string context_;
};

// The base handler: an ehstub that reports to itself, so that a handler can be passed
// wherever a reporting object is expected. Its report does nothing.
class eh : public ehstub {
 public:
  eh() : ehstub(this) {}
  eh(const eh&) = delete;
  eh& operator=(const eh&) = delete;
  virtual ~eh() = default;

  virtual void report(const char* prefix, const char* format, va_list args);
};

// Writes every report, preceded by one line per queued crypto error (oldest first), to a BIO.
// Does not own the BIO: whoever created it frees it after the handler is no longer used.
class ehbio : public eh {
 public:
  ehbio() = default;
  ~ehbio() override { bio_ = nullptr; }

  void set_bio(BIO* bio) { bio_ = bio; }
  BIO* bio() const { return bio_; }
  void report(const char* prefix, const char* format, va_list args) override;

 private:
  BIO* bio_ = nullptr;
};

// Writes the calling thread's pending crypto-library errors to `out`, oldest first, and takes
// them off the queue: one line each, "<thread id>:<error text>:<source file>:<line>\n", after
// "<prefix>: " when the prefix is not empty. With `out` null the errors are only taken.
void write_crypto_error_queue(BIO* out, const char* prefix = "");

// Formatted text in a new buffer, never cut (the buffer doubles from 2000 characters until the
// text fits); null when memory is exhausted.
std::unique_ptr<char[]> ehvformat(const char* format, va_list args)
    __attribute__((format(printf, 1, 0)));
std::unique_ptr<char[]> ehformat(const char* format, ...) __attribute__((format(printf, 1, 2)));

// printf-style report through the stub's handler, with the stub's prefix; what the stub is
// about closes the report's first line as " (context)".
void ehreport(const ehstub* stub, const char* format, ...) __attribute__((format(printf, 2, 3)));
inline void ehreport(const ehstub& stub, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// Reports the calling thread's last socket error as "context:code:text\n", where text is the
// system's text for it, or the Winsock constant's name when the system has none.
void ehreport_wsa(const ehstub* stub, const char* context);
inline void ehreport_wsa(const ehstub& stub, const char* context) { ehreport_wsa(&stub, context); }

// The Winsock constant's name for an error code ("WSAECONNREFUSED"), or "???".
const char* wsa_error_name(long code);

// Reports with an explicit argument list (the shared core of ehreport).
void ehvreport(const ehstub* stub, const char* format, va_list args)
    __attribute__((format(printf, 2, 0)));

inline void ehreport(const ehstub& stub, const char* format, ...) {
  va_list args;
  va_start(args, format);
  ehvreport(&stub, format, args);
  va_end(args);
}

}  // namespace zub
