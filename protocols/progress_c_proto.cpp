/*
 * Lets a client program follow a Progress redirect to a listener of this agent. The base class
 * holds the first reply and calls the examination here, which on a redirect has the base open the
 * listener, made in turn by this module's make_rendezvous. The reply is then changed to name that
 * listener, and the base sends it on.
 */
#include "protocols/progress_c_proto.h"

#include "protocols/progress_reply.h"

namespace zub {

namespace {

const redirect_c_proto::names progress_texts = {
    "connection broken. can't read from progress socket\n",
    "connection broken. unable to write to progress_c_proto socket\n",
    "system error. unable to create progress accept socket\n",
};

}  // namespace

progress_c_proto::progress_c_proto(const ehstub* creator, int accepted, connection_data* session)
    : ehstub(creator),
      sockettype(kind::progress_client),
      redirect_c_proto(creator, session, accepted, progress_texts) {}

first_reply progress_c_proto::examine_first_reply(char* data, int length,
                                                                    bool final) {
  progress_reply reply = examine_progress_reply(data, length);
  if (reply.verdict == progress_verdict::wait) return still_short(final);
  if (reply.verdict == progress_verdict::pass) return first_reply::done;
  // The server agent opens the redirected connection to the session's own server host, so
  // the header names the port alone.
  redirect_c_accept* listener = open_redirect(conid(0, 1, 0, reply.port));
  // Closing keeps the unchanged reply, which still names the server's own port, from reaching the
  // client program.
  if (!listener) return first_reply::close;
  // The header has already taken the server's port, so it can be overwritten: a reply naming 3000
  // goes on naming 40001 if the listener got that port. Two bytes replace two in the held buffer,
  // so nothing shifts.
  write_progress_port(data, listener->port());
  return first_reply::done;
}

// Called by open_redirect, which reports a null result with the no_listener text and deletes a
// listener it cannot use.
redirect_c_accept* progress_c_proto::make_rendezvous(const conid& header,
                                                     uint32_t listen_address,
                                                     uint32_t expected_peer) {
  return new (std::nothrow)
      progress_c_accept(this, session(), header, listen_address, expected_peer);
}

progress_c_accept::progress_c_accept(const ehstub* creator, connection_data* session,
                                     const conid& header, uint32_t listen_address,
                                     uint32_t expected_peer)
    : ehstub(creator),
      sockettype(kind::progress_client_rendezvous),
      redirect_c_accept(creator, session, header, listen_address, expected_peer) {}

}  // namespace zub
