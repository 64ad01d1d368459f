#include "protocols/ftp_s_data.h"

#include "protocols/ftp_s_proto.h"
#include "protocols/rendezvous.h"

namespace zub {

ftp_s_data::ftp_s_data(const ehstub* creator, connection_data* session, uint32_t address,
                       uint16_t port, const conid& header)
    : ehstub(creator),
      sockettype(kind::ftp_data),
      simpledata(creator, session, address, port, header),
      control_link_(this) {}

ftp_s_data::~ftp_s_data() = default;

int ftp_s_data::handle_events(int readable, int writable, int exception) {
  const int result = simpledata::handle_events(readable, writable, exception);
  // Only an end that still waits for its first partner expires: one whose partner went
  // delivers what it holds, however long the transfer took.
  if (result == -1 || partner_end() || shutting_down()) return result;
  if (waited_too_long(*this, session())) {
    ehreport(this, "no partner during timeout\n");
    reset_on_close();
    return -1;
  }
  return result;
}

}  // namespace zub
