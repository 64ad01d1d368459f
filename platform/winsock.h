// Socket layer: POSIX sockets under the names and error numbers the engine is written against.
//
// A failed socket call leaves errno set; WSAGetLastError turns it into the Winsock code the
// engine compares against (WSAEWOULDBLOCK, WSAEINPROGRESS, ...). Errors that have no errno
// (the resolver's, or a code set on purpose) are kept per thread by WSASetLastError, which
// clears errno so that the next real failure takes over again.
#pragma once

#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

namespace zub {

using SOCKET = int;
inline constexpr SOCKET INVALID_SOCKET = -1;
inline constexpr int SOCKET_ERROR = -1;

// Winsock error numbers (the ones our code and its reports use).
inline constexpr int WSABASEERR = 10000;
inline constexpr int WSAEINTR = 10004;
inline constexpr int WSAEBADF = 10009;
inline constexpr int WSAEACCES = 10013;
inline constexpr int WSAEFAULT = 10014;
inline constexpr int WSAEINVAL = 10022;
inline constexpr int WSAEMFILE = 10024;
inline constexpr int WSAEWOULDBLOCK = 10035;
inline constexpr int WSAEINPROGRESS = 10036;
inline constexpr int WSAEALREADY = 10037;
inline constexpr int WSAENOTSOCK = 10038;
inline constexpr int WSAEDESTADDRREQ = 10039;
inline constexpr int WSAEMSGSIZE = 10040;
inline constexpr int WSAEPROTOTYPE = 10041;
inline constexpr int WSAENOPROTOOPT = 10042;
inline constexpr int WSAEPROTONOSUPPORT = 10043;
inline constexpr int WSAESOCKTNOSUPPORT = 10044;
inline constexpr int WSAEOPNOTSUPP = 10045;
inline constexpr int WSAEPFNOSUPPORT = 10046;
inline constexpr int WSAEAFNOSUPPORT = 10047;
inline constexpr int WSAEADDRINUSE = 10048;
inline constexpr int WSAEADDRNOTAVAIL = 10049;
inline constexpr int WSAENETDOWN = 10050;
inline constexpr int WSAENETUNREACH = 10051;
inline constexpr int WSAENETRESET = 10052;
inline constexpr int WSAECONNABORTED = 10053;
inline constexpr int WSAECONNRESET = 10054;
inline constexpr int WSAENOBUFS = 10055;
inline constexpr int WSAEISCONN = 10056;
inline constexpr int WSAENOTCONN = 10057;
inline constexpr int WSAESHUTDOWN = 10058;
inline constexpr int WSAETOOMANYREFS = 10059;
inline constexpr int WSAETIMEDOUT = 10060;
inline constexpr int WSAECONNREFUSED = 10061;
inline constexpr int WSAELOOP = 10062;
inline constexpr int WSAENAMETOOLONG = 10063;
inline constexpr int WSAEHOSTDOWN = 10064;
inline constexpr int WSAEHOSTUNREACH = 10065;
inline constexpr int WSAENOTEMPTY = 10066;
inline constexpr int WSAEPROCLIM = 10067;
inline constexpr int WSAEUSERS = 10068;
inline constexpr int WSAEDQUOT = 10069;
inline constexpr int WSAESTALE = 10070;
inline constexpr int WSAEREMOTE = 10071;
inline constexpr int WSASYSNOTREADY = 10091;
inline constexpr int WSAVERNOTSUPPORTED = 10092;
inline constexpr int WSANOTINITIALISED = 10093;
inline constexpr int WSAEDISCON = 10101;
inline constexpr int WSAHOST_NOT_FOUND = 11001;
inline constexpr int WSATRY_AGAIN = 11002;
inline constexpr int WSANO_RECOVERY = 11003;
inline constexpr int WSANO_DATA = 11004;

// The last socket error of the calling thread: the Winsock code and, when the error came from
// a system call, the errno it came from (0 otherwise).
struct wsa_error_state {
  int code = 0;
  int sys_errno = 0;
};

wsa_error_state wsa_last_error();
int WSAGetLastError();
// Sets the calling thread's error to a code without a system origin.
void WSASetLastError(int code);

// The Winsock code for an errno value; an errno without a Winsock counterpart gives WSABASEERR.
int wsa_error_from_errno(int err);
// The Winsock code for a resolver h_errno value (HOST_NOT_FOUND, TRY_AGAIN, ...).
int wsa_error_from_h_errno(int herr);
// The Winsock code for a getaddrinfo result (EAI_*), given the errno that came with it.
int wsa_error_from_eai(int eai, int err);

// The system's text for the error, when it came from a system call; false otherwise.
bool wsa_system_text(const wsa_error_state& error, std::string& text);

// Ignores SIGPIPE for the whole process (a peer that went away must give an error, not end the
// program). Idempotent; runs at program start and again before every send.
void WSAStartup();

int closesocket(SOCKET s);
// FIONBIO switches non-blocking mode (fcntl O_NONBLOCK); FIONREAD asks for the readable count.
int ioctlsocket(SOCKET s, unsigned long cmd, unsigned long* argp);

// send/sendto that never raise SIGPIPE.
ssize_t wsa_send(SOCKET s, const void* buf, size_t len, int flags);
ssize_t wsa_sendto(SOCKET s, const void* buf, size_t len, int flags, const sockaddr* to,
                   socklen_t tolen);

// Resolves a host name to its first IPv4 address (network byte order). 0 on success;
// SOCKET_ERROR with the thread's error set (WSAHOST_NOT_FOUND, ...) on failure.
int wsa_resolve_ipv4(const char* name, std::uint32_t* address);
// Looks a service name up in the services database; the port in network byte order.
// 0 on success, SOCKET_ERROR when the service is unknown.
int wsa_service_port(const char* name, const char* protocol, std::uint16_t* port);

// The TCP port (host byte order) that a port text names, read as every address reads it: a
// decimal number from 0 to 65535 (the empty text is 0) or a service name of the services
// database. Nothing for any other text: a number out of range or an unknown name must not
// quietly become some other port.
std::optional<std::uint16_t> port_of_text(const char* text);
// True for a port text that a session can listen on or connect to: a port from 1 to 65535.
bool usable_port_text(const char* text);

}  // namespace zub
