/*
 * Handles the server's first TNS reply on the client side of an Oracle session. When that reply is
 * a redirect, a listener is opened for the address it names, and the client gets a rewritten reply
 * that carries this side's address and the listener's port instead. make_rendezvous supplies the
 * listener type.
 */
#include "protocols/oracle_c_proto.h"

#include "protocols/tns_redirect.h"

namespace zub {

namespace {

const redirect_c_proto::names oracle_texts = {
    "connection broken. can't read from oracle socket\n",
    "connection broken. unable to write to oracle_c_proto socket\n",
    "system error. unable to create oracle accept socket\n",
};

}  // namespace

oracle_c_proto::oracle_c_proto(const ehstub* creator, int accepted, connection_data* session)
    : ehstub(creator),
      sockettype(kind::oracle_client),
      redirect_c_proto(creator, session, accepted, oracle_texts) {}

first_reply oracle_c_proto::examine_first_reply(char* data, int length,
                                                                  bool final) {
  tns_redirect found = examine_tns_first_packet(data, length);
  // A settled verdict is the answer as it stands; only an unsettled one goes on to the redirect
  // steps below.
  if (std::optional<first_reply> settled = settle_tns_verdict(this, found, final))
    return *settled;
  redirect_c_accept* listener =
      open_redirect(conid(0, 1, found.address, found.port));
  if (!listener) return first_reply::close;
  // The listener has to exist by now, because its port goes into the rewritten reply.
  char* out = client_write().reserve(tns_rewrite_room(found, length));
  int written = out ? rewrite_tns_redirect(data, length, found, client_side_address(),
                                           listener->port(), out)
                    : -1;
  // Covers both a failed reserve and a failed rewrite; only the latter is reported here. Nothing
  // has been committed to the client yet.
  if (written < 0) {
    if (out) ehreport(this, "%s", tns_rewrite_too_long);
    delete listener;  // its SSL end sends its header and closes, which ends the parked end
    return first_reply::close;
  }
  client_write().commit(written);
  // The rewritten reply replaces the held one, so the original bytes are dropped.
  held().consume(length);
  return first_reply::done;
}

int oracle_c_proto::bytes_ahead_of_first_reply(const char* data, int length) {
  return tns_resend_length(data, length);
}

redirect_c_accept* oracle_c_proto::make_rendezvous(const conid& header, uint32_t listen_address,
                                                   uint32_t expected_peer) {
  // Yields null instead of throwing when memory runs out.
  return new (std::nothrow) oracle_c_accept(this, session(), header, listen_address, expected_peer);
}

oracle_c_accept::oracle_c_accept(const ehstub* creator, connection_data* session,
                                 const conid& header, uint32_t listen_address,
                                 uint32_t expected_peer)
    : ehstub(creator),
      sockettype(kind::oracle_client_rendezvous),
      redirect_c_accept(creator, session, header, listen_address, expected_peer) {}

}  // namespace zub
