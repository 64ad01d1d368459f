// Socket addresses: what sockets bind, connect and accept to. iocinetaddr, the one kind there
// is, holds an IPv4 address and TCP port built from configuration texts (host name or dotted
// address, service name or port number), from numbers, or from an address the system returned.
// Names are resolved when the address is built; texts that do not resolve are reported.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <string>

#include "iolib/eh.h"

namespace zub {

class iocaddr : public virtual ehstub {
 public:
  virtual ~iocaddr() = default;

  // Size of the socket address in bytes.
  virtual int length() const = 0;
  // The socket address, for bind, connect and accept.
  virtual sockaddr* sockaddr_ptr() = 0;
  virtual const sockaddr* sockaddr_ptr() const = 0;
  virtual int family() const = 0;
  // "address:port" for logs and the proxy request, or "invalid address".
  virtual std::string text() const = 0;
  virtual int is_valid() const = 0;
};

class iocinetaddr : public iocaddr {
 public:
  // Every constructor takes the creator's handler and prefix first. Numbers are passed in
  // network byte order. A host text that does not resolve is reported and leaves the address
  // 255.255.255.255 (the object stays valid, a later bind or connect fails). A port text that is
  // neither a number from 0 to 65535 nor a known service name is reported and makes the object
  // invalid. The empty port text is port 0.
  iocinetaddr(const ehstub* creator, const char* host, const char* port);
  iocinetaddr(const ehstub* creator, const char* host, std::uint16_t port);
  iocinetaddr(const ehstub* creator, std::uint32_t address, const char* port);
  iocinetaddr(const ehstub* creator, std::uint32_t address, std::uint16_t port);
  // From an address as accept, getsockname or getpeername return it: valid only when its
  // family is AF_INET.
  iocinetaddr(const ehstub* creator, const sockaddr* address);
  iocinetaddr(const iocinetaddr& other);
  iocinetaddr& operator=(const iocinetaddr&) = delete;
  ~iocinetaddr() override;

  int length() const override { return static_cast<int>(sizeof address_); }
  sockaddr* sockaddr_ptr() override { return reinterpret_cast<sockaddr*>(&address_); }
  const sockaddr* sockaddr_ptr() const override {
    return reinterpret_cast<const sockaddr*>(&address_);
  }
  int family() const override { return address_.sin_family; }
  std::string text() const override;
  int is_valid() const override { return address_.sin_family == AF_INET ? 1 : 0; }

  // Port and address in host byte order.
  std::uint16_t port() const;
  std::uint32_t address() const;

 private:
  void set_port_text(const char* port);
  void set_host_text(const char* host);

  sockaddr_in address_{};
};

}  // namespace zub
