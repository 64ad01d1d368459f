// The two concrete ends that relay bytes without looking at them: simpledata, a plain end on
// an accepted connection or one opened to a server, and stdssl, an SSL end that connects to
// the session's server and runs the client handshake, or runs the server handshake on an
// accepted connection. A plain session is one of each, paired by the listener; the protocol
// modules derive their ends from these and reuse their relaying (a derived end names its own
// kind by constructing the virtual base sockettype).
#pragma once

#include <cstdint>

#include "tunnel/pairsocket.h"

namespace zub {

class simpledata : public pairsocket {
 public:
  // Most one read from a plain socket takes: as much as one SSL record carries, so that a
  // bulk transfer costs one read, one SSL write and one record per 16 KiB.
  static constexpr int max_read = 16384;

  // Connects to the session's server and serverport.
  simpledata(const ehstub* creator, connection_data* session, const conid& header);
  // Connects to an address and port given as host-order numbers.
  simpledata(const ehstub* creator, connection_data* session, uint32_t address, uint16_t port,
             const conid& header);
  // Connects to a host text and a port number.
  simpledata(const ehstub* creator, connection_data* session, const char* host, uint16_t port,
             const conid& header);
  // Wraps an accepted socket.
  simpledata(const ehstub* creator, connection_data* session, int accepted, const conid& header);
  ~simpledata() override = default;

  // Once connected.
  bool takes_write_through() override { return !busy(); }
  bool carries_half_close() override { return true; }
  int handle_events(int readable, int writable, int exception) override;
  int select_mask(int& read, int& write, int& except) override;
};

}  // namespace zub
