// A stream socket under the selector: non-blocking connect whose completion is driven by
// events, bind, listen, accept, socket options, local and peer addresses.
//
// The socket is connecting exactly while `pending_connect` holds the target. While
// connecting it asks for write and exception events: the connect's completion arrives as a
// write event (its outcome read from SO_ERROR), a refused or unreachable connect as an
// exception event, which removes the socket. A failed connect is reported with its target and
// the reason ("unable to connect to 10.0.0.1:21:10061:...").
//
// A socket ends its stream in one of two ways: with end_output (a FIN) while it goes on
// reading, or with a reset when reset_on_close was asked for before the close. A socket wrapped
// around a descriptor that accept() has just handed out knows its peer's address from that
// accept, also when the peer has reset the connection since.
#pragma once

#include "iolib/iocaddr.h"
#include "iolib/iochandle.h"

#include <netinet/in.h>

#include <memory>

namespace zub {

class iocsocket : public iochandle {
 public:
  // Wraps a socket that exists already (a descriptor returned by `accept`).
  iocsocket(const ehstub* creator, int descriptor);
  // Creates a new socket. A failed creation leaves the socket closed and is not reported here:
  // its creator, who knows what the socket was for, reports creation_error (a creator that
  // runs out of descriptors reports once for many sockets).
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
  // Ends this side's stream while reading goes on: 1 once it is ended, 0 when it is to be
  // tried again once the socket is writable, -1 on failure (the peer is gone).
  virtual int end_output();
  bool output_ended() const { return output_ended_; }
  // The error the connection has met (SO_ERROR, which reading it clears), or 0.
  int pending_error();
  // value -1 reads the option and returns it; any other value sets it and returns 0.
  int sockopt(int level, int option, int value, const char* get_text, const char* set_text);
  // New addresses owned by the caller, or null. A peer that has gone (the connection is no
  // longer connected) gives null without a report.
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
  bool resetting() const { return resetting_; }

  static int close_socket(int descriptor);
  // Closes a descriptor with a reset (an accepted connection that is refused or cannot be
  // served): its peer learns that it was not served, instead of reading an empty stream.
  static void reset_socket(int descriptor);
  // The peer that the last accept() named for `descriptor`, while no socket has taken it over
  // yet; null otherwise. Owned by the caller.
  static iocinetaddr* accepted_peer(const ehstub* creator, int descriptor);
  // True for the system errors that say a resource of the process or the system has run out
  // (descriptors, buffers, memory).
  static bool resource_shortage(int error);

  bool connecting() const { return pending_connect != nullptr; }
  // The system's error number when creating the socket failed, else 0.
  int creation_error() const { return creation_error_; }

 protected:
  std::unique_ptr<iocinetaddr> pending_connect;

  void set_output_ended() { output_ended_ = true; }

 private:
  // The common body of recv/recvfrom and send/sendto around the system call.
  template <class Call>
  int transfer(const char* closed_text, const char* connecting_text, bool reading, Call call);
  iocinetaddr* address_of(bool peer);
  // Reports the failed connect with its target and reason, and ends the connecting; -1.
  int fail_connect(int error);

  int creation_error_ = 0;
  bool output_ended_ = false;
  bool resetting_ = false;
  bool accepted_peer_known_ = false;
  sockaddr_in accepted_peer_{};
};

}  // namespace zub
