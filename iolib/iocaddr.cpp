/*
 * Turns host and port texts, numbers or a raw socket address into one stored IPv4 address, and
 * gives it back as text or as host-order numbers. The family field doubles as the validity mark:
 * AF_INET while the object is valid, 0 after a bad port text or a foreign family. A bad host text
 * leaves the family alone and stores INADDR_NONE instead. Port and address are kept in network
 * byte order.
 */
#include "iolib/iocaddr.h"

#include <arpa/inet.h>

#include <cctype>
#include <cstring>

#include "platform/winsock.h"

namespace zub {

namespace {

bool only_characters_of(const char* text, const char* allowed_extra) {
  for (const char* c = text; *c != '\0'; ++c) {
    const auto byte = static_cast<unsigned char>(*c);
    if (std::isdigit(byte) == 0 && std::strchr(allowed_extra, *c) == nullptr) return false;
  }
  return true;
}

}  // namespace

iocinetaddr::iocinetaddr(const ehstub* creator, const char* host, const char* port)
    : ehstub(creator) {
  // Set before the texts are read: set_port_text clears it for a bad port, and setting it
  // afterwards would make the object valid again.
  address_.sin_family = AF_INET;
  set_port_text(port);
  set_host_text(host);
}

iocinetaddr::iocinetaddr(const ehstub* creator, const char* host, std::uint16_t port)
    : ehstub(creator) {
  address_.sin_family = AF_INET;
  address_.sin_port = port;
  set_host_text(host);
}

iocinetaddr::iocinetaddr(const ehstub* creator, std::uint32_t address, const char* port)
    : ehstub(creator) {
  address_.sin_family = AF_INET;
  set_port_text(port);
  address_.sin_addr.s_addr = address;
}

iocinetaddr::iocinetaddr(const ehstub* creator, std::uint32_t address, std::uint16_t port)
    : ehstub(creator) {
  address_.sin_family = AF_INET;
  address_.sin_port = port;
  address_.sin_addr.s_addr = address;
}

iocinetaddr::iocinetaddr(const ehstub* creator, const sockaddr* address) : ehstub(creator) {
  // The family is checked first because the copy reads a whole sockaddr_in, which another kind of
  // address need not fill.
  if (address != nullptr && address->sa_family == AF_INET) {
    std::memcpy(&address_, address, sizeof address_);
  } else {
    address_.sin_family = 0;
  }
}

iocinetaddr::iocinetaddr(const iocinetaddr& other) : ehstub(other), iocaddr() {
  address_ = other.address_;
}

iocinetaddr::~iocinetaddr() { address_.sin_family = 0; }

void iocinetaddr::set_port_text(const char* port) {
  if (port == nullptr) port = "";
  if (const std::optional<std::uint16_t> value = port_of_text(port)) {
    address_.sin_port = htons(*value);
    return;
  }
  // Digits alone were a number that did not fit, such as "70000"; a text with other characters,
  // such as "80x", was an unknown service name.
  ehreport(this, only_characters_of(port, "") ? "port \"%s\" out of range\n"
                                              : "port \"%s\" unknown\n",
           port);
  address_.sin_family = 0;
}

void iocinetaddr::set_host_text(const char* host) {
  if (host == nullptr) host = "";
  // Digits and dots go to inet_addr without a name lookup, and its result is already in network
  // order.
  if (only_characters_of(host, ".")) {
    address_.sin_addr.s_addr = inet_addr(host);
    if (address_.sin_addr.s_addr == INADDR_NONE) {
      ehreport(this, "hostname \"%s\" unparsable\n", host);
    }
    return;
  }
  std::uint32_t resolved = 0;
  if (wsa_resolve_ipv4(host, &resolved) == 0) {
    address_.sin_addr.s_addr = resolved;
    return;
  }
  ehreport_wsa(this, "hostname unknown");
  address_.sin_addr.s_addr = INADDR_NONE;
}

std::string iocinetaddr::text() const {
  if (address_.sin_family != AF_INET) return "invalid address";
  char dotted[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &address_.sin_addr, dotted, sizeof dotted);
  return std::string(dotted) + ":" + std::to_string(ntohs(address_.sin_port));
}

std::uint16_t iocinetaddr::port() const { return ntohs(address_.sin_port); }

std::uint32_t iocinetaddr::address() const { return ntohl(address_.sin_addr.s_addr); }

}  // namespace zub
