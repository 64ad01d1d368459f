/*
 * Hands the client's bytes to one http_request_filter per connection, which keeps its place in the
 * request stream between calls; a filter result other than 1 is logged with its message and
 * returned as -1.
 */
#include "protocols/httpdata.h"


namespace zub {

namespace {

const relay_texts http_texts = {"connection broken. can't read from httpdata socket\n",
                                "connection broken. unable to write to httpdata socket\n"};

}  // namespace

httpdata::httpdata(const ehstub* creator, connection_data* session)
    : ehstub(creator),
      sockettype(kind::http_server),
      filtered_server_end(creator, session, http_texts) {}

int httpdata::examine(rwbuf& input, rwbuf& to_server, const std::string* mapped_name) {
  if (requests_.run(input, to_server, mapped_name) == 1) return 1;
  ehreport(this, "%s", requests_.message());
  return -1;
}

}  // namespace zub
