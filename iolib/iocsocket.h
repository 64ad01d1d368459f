// A stream socket under the selector: non-blocking connect whose completion is driven by
// events, bind, listen, accept, socket options, local and peer addresses.
//
// The socket is connecting exactly while `pending_connect` holds the target. While
// connecting it asks for write and exception events: the connect's completion arrives as a
// write event (its outcome read from SO_ERROR), a refused or unreachable connect as an
// exception event, which removes the socket. A failed connect is reported with its target and
// the reason ("unable to connect to 10.0.0.1:21:10061:...").
#pragma once

#include "iolib/iocaddr.h"
#include "iolib/iochandle.h"

#include <memory>

namespace zub {

class iocsocket : public iochandle {
 public:
  // Wraps a socket that exists already (a descriptor returned by `accept`).
  iocsocket(const ehstub* creator, int descriptor);
  // Creates a new socket; a failed creation is reported and leaves the socket closed.
  iocsocket(const ehstub* creator, int family, int type, int protocol);
  ~iocsocket() override;

  int close() override;
  int read_into(rwbuf& buffer, int max) override;
  int write_from(rwbuf& buffer) override;
  int read(char* buffer, int n) override;
  int write(const char* data, int n) override;
  int handle_events(int readable, int writable, int exception) override;
  int select_mask(int& read, int& write, int& except) override;
  int busy() override;
  virtual int connect(const iocaddr& target);

  int recv(char* buffer, int n);
  int send(const char* data, int n);
  int bind(const iocaddr& address);
  int listen(int backlog);
  // The new descriptor (non-blocking when this socket is), or a negative value.
  int accept();
  // The same without reporting a failure: the caller decides what it is worth (the error is
  // WSAGetLastError's).
  int accept_unreported();
  int finish_connect();
  // value -1 reads the option and returns it; any other value sets it and returns 0.
  int sockopt(int level, int option, int value, const char* get_text, const char* set_text);
  // New addresses owned by the caller, or null.
  iocinetaddr* local_address();
  iocinetaddr* peer_address();
  int recvfrom(char* buffer, int n, int flags, iocinetaddr** sender);
  int sendto(const char* data, int n, int flags, const iocaddr& to);

  int so_debug(int value = -1);
  int so_reuseaddr(int value = -1);
  int so_keepalive(int value = -1);
  int so_dontroute(int value = -1);
  int so_broadcast(int value = -1);
  int so_oobinline(int value = -1);
  int so_sndbuf(int value = -1);
  int so_rcvbuf(int value = -1);
  int so_sndlowat(int value = -1);
  int so_rcvlowat(int value = -1);
  int tcp_nodelay(int value = -1);
  // Makes the coming close reset the connection (a zero linger) instead of ending it with a
  // FIN, so that the peer learns that the stream was cut, not complete. 0, or -1 after
  // reporting a failure.
  int reset_on_close();

  static int close_socket(int descriptor);

  bool connecting() const { return pending_connect != nullptr; }

 protected:
  std::unique_ptr<iocinetaddr> pending_connect;

 private:
  // The common body of recv/recvfrom and send/sendto around the system call.
  template <class Call>
  int transfer(const char* closed_text, const char* connecting_text, bool reading, Call call);
  iocinetaddr* address_of(bool peer);
  // Reports the failed connect with its target and reason, and ends the connecting; -1.
  int fail_connect(int error);
};

}  // namespace zub
