/*
 * Gives Winsock-style calls and error codes on top of POSIX sockets. The error state has two
 * sources per thread: errno, left by a failing system call, and a code set through
 * WSASetLastError. wsa_last_error merges them and errno wins when it is not zero, so the state
 * must be read before another call changes errno. SIGPIPE is ignored for the whole process from
 * start-up, and the send wrappers also suppress it for each call. The lookups at the end turn host
 * names, service names and port texts into numbers.
 */
#include "platform/winsock.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>
#include <vector>

namespace zub {

namespace {

// Code set by WSASetLastError; errno is cleared at the same time, so a later failing system
// call (which sets errno) takes precedence again.
thread_local int t_explicit_code = 0;

struct errno_map_entry {
  int err;
  int code;
};

// Searched from the top, first match wins. EAGAIN and EWOULDBLOCK are the same number on Linux,
// which a table tolerates and the labels of a switch would not.
constexpr errno_map_entry errno_map[] = {
    {EINTR, WSAEINTR},
    {EBADF, WSAEBADF},
    {EACCES, WSAEACCES},
    {EPERM, WSAEACCES},
    {EFAULT, WSAEFAULT},
    {EINVAL, WSAEINVAL},
    {EMFILE, WSAEMFILE},
    {ENFILE, WSAEMFILE},
    {EWOULDBLOCK, WSAEWOULDBLOCK},
    {EAGAIN, WSAEWOULDBLOCK},
    {EINPROGRESS, WSAEINPROGRESS},
    {EALREADY, WSAEALREADY},
    {ENOTSOCK, WSAENOTSOCK},
    {EDESTADDRREQ, WSAEDESTADDRREQ},
    {EMSGSIZE, WSAEMSGSIZE},
    {EPROTOTYPE, WSAEPROTOTYPE},
    {ENOPROTOOPT, WSAENOPROTOOPT},
    {EPROTONOSUPPORT, WSAEPROTONOSUPPORT},
    {ESOCKTNOSUPPORT, WSAESOCKTNOSUPPORT},
    {EOPNOTSUPP, WSAEOPNOTSUPP},
    {EPFNOSUPPORT, WSAEPFNOSUPPORT},
    {EAFNOSUPPORT, WSAEAFNOSUPPORT},
    {EADDRINUSE, WSAEADDRINUSE},
    {EADDRNOTAVAIL, WSAEADDRNOTAVAIL},
    {ENETDOWN, WSAENETDOWN},
    {ENETUNREACH, WSAENETUNREACH},
    {ENETRESET, WSAENETRESET},
    {ECONNABORTED, WSAECONNABORTED},
    {ECONNRESET, WSAECONNRESET},
    {EPIPE, WSAECONNRESET},
    {ENOBUFS, WSAENOBUFS},
    {ENOMEM, WSAENOBUFS},
    {EISCONN, WSAEISCONN},
    {ENOTCONN, WSAENOTCONN},
    {ESHUTDOWN, WSAESHUTDOWN},
    {ETOOMANYREFS, WSAETOOMANYREFS},
    {ETIMEDOUT, WSAETIMEDOUT},
    {ECONNREFUSED, WSAECONNREFUSED},
    {ELOOP, WSAELOOP},
    {ENAMETOOLONG, WSAENAMETOOLONG},
    {EHOSTDOWN, WSAEHOSTDOWN},
    {EHOSTUNREACH, WSAEHOSTUNREACH},
    {ENOTEMPTY, WSAENOTEMPTY},
    {EUSERS, WSAEUSERS},
    {EDQUOT, WSAEDQUOT},
    {ESTALE, WSAESTALE},
    {EREMOTE, WSAEREMOTE},
};

// With the signal ignored, writing to a connection the peer has closed fails with EPIPE, which the
// table above turns into WSAECONNRESET.
void ignore_sigpipe() {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  sigaction(SIGPIPE, &action, nullptr);
}

// Runs when the program starts, so that no send before the first wsa_send can kill it.
const bool sigpipe_ignored_at_start = (WSAStartup(), true);

}  // namespace

int wsa_error_from_errno(int err) {
  if (err == 0) return 0;
  for (const auto& entry : errno_map) {
    if (entry.err == err) return entry.code;
  }
  // An errno value missing from the table still gives a code other than zero, so a failure cannot
  // pass for success.
  return WSABASEERR;
}

int wsa_error_from_h_errno(int herr) {
  switch (herr) {
    case HOST_NOT_FOUND: return WSAHOST_NOT_FOUND;
    case TRY_AGAIN: return WSATRY_AGAIN;
    case NO_RECOVERY: return WSANO_RECOVERY;
    case NO_DATA: return WSANO_DATA;
    // Zero stays zero, and an unknown value counts as a failure that a retry will not cure.
    default: return herr == 0 ? 0 : WSANO_RECOVERY;
  }
}

int wsa_error_from_eai(int eai, int err) {
  switch (eai) {
    case 0: return 0;
    case EAI_NONAME: return WSAHOST_NOT_FOUND;
    case EAI_AGAIN: return WSATRY_AGAIN;
    case EAI_NODATA: return WSANO_DATA;
    case EAI_ADDRFAMILY: return WSANO_DATA;
    case EAI_FAMILY: return WSAEAFNOSUPPORT;
    case EAI_MEMORY: return WSAENOBUFS;
    // Only EAI_SYSTEM makes `err` meaningful; the other codes carry their own cause and ignore it.
    case EAI_SYSTEM: return err != 0 ? wsa_error_from_errno(err) : WSANO_RECOVERY;
    default: return WSANO_RECOVERY;
  }
}

wsa_error_state wsa_last_error() {
  // Copied at once, so that the code and the sys_errno in the result come from the same value.
  const int err = errno;
  if (err != 0) return {wsa_error_from_errno(err), err};
  return {t_explicit_code, 0};
}

int WSAGetLastError() { return wsa_last_error().code; }

void WSASetLastError(int code) {
  t_explicit_code = code;
  errno = 0;
}

bool wsa_system_text(const wsa_error_state& error, std::string& text) {
  // A code set through WSASetLastError has no errno behind it, so there is no system text and the
  // caller must word it.
  if (error.sys_errno == 0) return false;
  char buffer[256];
  // GNU strerror_r: returns the text, which may or may not live in buffer.
  const char* message = strerror_r(error.sys_errno, buffer, sizeof buffer);
  if (message == nullptr || *message == '\0') return false;
  text = message;
  return true;
}

void WSAStartup() {
  // The flag needs no run-time construction, so the call made while this file's globals are
  // initialised can already use it. Later calls find the work done.
  static std::once_flag once;
  std::call_once(once, ignore_sigpipe);
}

int closesocket(SOCKET s) { return ::close(s) == 0 ? 0 : SOCKET_ERROR; }

int ioctlsocket(SOCKET s, unsigned long cmd, unsigned long* argp) {
  if (argp == nullptr) {
    errno = EFAULT;
    return SOCKET_ERROR;
  }
  if (cmd == static_cast<unsigned long>(FIONBIO)) {
    const int flags = ::fcntl(s, F_GETFL);
    if (flags < 0) return SOCKET_ERROR;
    // The other status flags are carried over, since F_SETFL replaces them all together.
    const int wanted = *argp != 0 ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    return ::fcntl(s, F_SETFL, wanted) == 0 ? 0 : SOCKET_ERROR;
  }
  if (cmd == static_cast<unsigned long>(FIONREAD)) {
    // The kernel writes an int here, while `argp` points to an unsigned long that may be wider;
    // going through a local fills the whole value.
    int available = 0;
    if (::ioctl(s, FIONREAD, &available) != 0) return SOCKET_ERROR;
    *argp = static_cast<unsigned long>(available);
    return 0;
  }
  errno = EINVAL;
  return SOCKET_ERROR;
}

ssize_t wsa_send(SOCKET s, const void* buf, size_t len, int flags) {
  WSAStartup();
  // MSG_NOSIGNAL keeps this send quiet even if other code has since installed its own SIGPIPE
  // action.
  return ::send(s, buf, len, flags | MSG_NOSIGNAL);
}

ssize_t wsa_sendto(SOCKET s, const void* buf, size_t len, int flags, const sockaddr* to,
                   socklen_t tolen) {
  WSAStartup();
  return ::sendto(s, buf, len, flags | MSG_NOSIGNAL, to, tolen);
}

int wsa_resolve_ipv4(const char* name, std::uint32_t* address) {
  if (name == nullptr || address == nullptr) {
    WSASetLastError(WSAEFAULT);
    return SOCKET_ERROR;
  }
  addrinfo hints{};
  // Asking for IPv4 only is what makes the cast to sockaddr_in below valid.
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  // Cleared so that an errno left by an earlier call is not taken for the cause of this failure.
  errno = 0;
  const int result = ::getaddrinfo(name, nullptr, &hints, &found);
  if (result != 0 || found == nullptr) {
    // Saved before freeaddrinfo, which may change errno.
    const int err = errno;
    if (found != nullptr) ::freeaddrinfo(found);
    if (result == EAI_SYSTEM && err != 0) {
      errno = err;  // a system failure keeps its errno and its text
    } else {
      // WSASetLastError also clears errno, without which wsa_last_error would report a leftover
      // errno instead of the resolver's code.
      WSASetLastError(result == 0 ? WSANO_DATA : wsa_error_from_eai(result, err));
    }
    return SOCKET_ERROR;
  }
  // Only the first address found is used, and it stays in network byte order.
  const auto* inet = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
  *address = inet->sin_addr.s_addr;
  ::freeaddrinfo(found);
  return 0;
}

int wsa_service_port(const char* name, const char* protocol, std::uint16_t* port) {
  if (name == nullptr || port == nullptr) return SOCKET_ERROR;
  servent entry{};
  servent* found = nullptr;
  std::vector<char> buffer(1024);
  for (;;) {
    const int result =
        ::getservbyname_r(name, protocol, &entry, buffer.data(), buffer.size(), &found);
    // ERANGE means the entry did not fit. The buffer doubles from 1024 up to 65536 bytes, six
    // times at most, and then the lookup fails.
    if (result == ERANGE && buffer.size() < 65536) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (result != 0 || found == nullptr) return SOCKET_ERROR;
    *port = static_cast<std::uint16_t>(found->s_port);
    return 0;
  }
}

std::optional<std::uint16_t> port_of_text(const char* text) {
  if (text == nullptr) text = "";
  // Empty text passes this test with both lengths 0 and yields port 0, as does null;
  // usable_port_text then turns it down.
  if (std::strspn(text, "0123456789") == std::strlen(text)) {
    unsigned long value = 0;
    for (const char* c = text; *c != '\0'; ++c) {
      value = value * 10 + static_cast<unsigned long>(*c - '0');
      // Checking after each digit keeps `value` from overflowing however long the text is: "65535"
      // passes, "65536" is refused, and "0080" gives 80.
      if (value > 65535) return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
  }
  std::uint16_t service_port = 0;
  // The service lookup stores the port in network byte order, while digits give host order; ntohs
  // makes both kinds of text agree.
  if (wsa_service_port(text, "tcp", &service_port) == 0) return ntohs(service_port);
  return std::nullopt;
}

bool usable_port_text(const char* text) {
  const std::optional<std::uint16_t> port = port_of_text(text);
  // Port 0 parses, but it names no port that a peer could connect to.
  return port && *port != 0;
}

}  // namespace zub
