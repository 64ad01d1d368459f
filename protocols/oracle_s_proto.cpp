/*
 * Carries the server-mode side of an Oracle session whose server may send its client elsewhere.
 * The SSL end makes the end toward the server, whose base class holds the first packet and hands
 * it to the examination here. For a redirect, that examination makes a data end for the new target
 * and has the base park it before the packet moves on.
 */
#include "protocols/oracle_s_proto.h"

#include "protocols/tns_redirect.h"

namespace zub {

oracle_s_fwd::oracle_s_fwd(const ehstub* creator, int accepted, connection_data* session)
    : ehstub(creator),
      sockettype(kind::ssl_oracle),
      header_stage(creator, session, accepted, "oracle_s_fwd") {}

pairsocket* oracle_s_fwd::make_control_end() {
  return new (std::nothrow) oracle_s_proto(this, session());
}

// ehstub and sockettype are virtual bases, so the most derived class initialises them: the kind
// given here takes effect, not the data_connection that redirect_s_proto names.
oracle_s_proto::oracle_s_proto(const ehstub* creator, connection_data* session)
    : ehstub(creator),
      sockettype(kind::oracle_server),
      redirect_s_proto(creator, session,
                       {"connection broken. can't read from oracle socket\n",
                        "connection broken. unable to write to oracle_s_proto socket\n"}) {}

first_reply oracle_s_proto::examine_first_reply(const char* data, int length,
                                                                  bool final) {
  tns_redirect found = examine_tns_first_packet(data, length);
  if (std::optional<first_reply> settled = settle_tns_verdict(this, found, final))
    return *settled;
  // Reached when the verdict left the answer open. The redirect's address and port serve twice, as
  // the target to connect to and as the conid of the parked end.
  return park_data_end(
      new (std::nothrow) oracle_s_data(this, session(), found.address, found.port,
                                       conid(0, 1, found.address, found.port)),
      "system error. unable to create oracle_s_data socket\n");
}

int oracle_s_proto::bytes_ahead_of_first_reply(const char* data, int length) {
  return tns_resend_length(data, length);
}

oracle_s_data::oracle_s_data(const ehstub* creator, connection_data* session, uint32_t address,
                             uint16_t port, const conid& header)
    : ehstub(creator),
      sockettype(kind::oracle_data),
      redirect_s_data(creator, session, address, port, header) {}

}  // namespace zub
