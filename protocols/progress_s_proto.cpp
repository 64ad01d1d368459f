/*
 * Carries the server-mode side of a Progress session whose server may move its client to another
 * port. The SSL end makes the end toward the server, whose base class holds the first reply and
 * has it examined here. A redirect yields a data end to the same host, parked before the reply
 * goes on to the client-mode agent.
 */
#include "protocols/progress_s_proto.h"

#include "protocols/progress_reply.h"
#include "tunnel/connection_data.h"

namespace zub {

progress_s_fwd::progress_s_fwd(const ehstub* creator, int accepted, connection_data* session)
    : ehstub(creator),
      sockettype(kind::ssl_progress),
      header_stage(creator, session, accepted, "progress_s_fwd") {}

pairsocket* progress_s_fwd::make_control_end() {
  return new (std::nothrow) progress_s_proto(this, session());
}

progress_s_proto::progress_s_proto(const ehstub* creator, connection_data* session)
    : ehstub(creator),
      sockettype(kind::progress_server),
      redirect_s_proto(creator, session,
                       {"connection broken. can't read from progress socket\n",
                        "connection broken. unable to write to progress_s_proto socket\n"}) {}

first_reply progress_s_proto::examine_first_reply(const char* data,
                                                                    int length, bool final) {
  progress_reply reply = examine_progress_reply(data, length);
  // Waiting leaves the bytes in the base's held buffer, so the next call sees the reply from its
  // first byte again, with more behind it.
  if (reply.verdict == progress_verdict::wait) return still_short(final);
  if (reply.verdict == progress_verdict::pass) return first_reply::done;
  const char* host = session()->record()->server;
  // A reply naming 3000 connects to port 3000 on the session's host under conid(0, 1, 0, 3000),
  // the same value progress_c_proto puts in the header of its new SSL connection.
  return park_data_end(
      new (std::nothrow) progress_s_data(this, session(), host, reply.port,
                                         conid(0, 1, 0, reply.port)),
      "system error. unable to create progress_s_data socket\n");
}

progress_s_data::progress_s_data(const ehstub* creator, connection_data* session,
                                 const char* host, uint16_t port, const conid& header)
    : ehstub(creator),
      sockettype(kind::progress_data),
      redirect_s_data(creator, session, host, port, header) {}

}  // namespace zub
