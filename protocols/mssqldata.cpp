/*
 * Runs the client's bytes through one tds_login_filter per connection, whose state lasts from call
 * to call, and turns its verdict into 1 or -1.
 */
#include "protocols/mssqldata.h"

namespace zub {

namespace {

const relay_texts mssql_texts = {"connection broken. can't read from mssqldata socket\n",
                                 "connection broken. unable to write to mssqldata socket\n"};

}  // namespace

mssqldata::mssqldata(const ehstub* creator, connection_data* session)
    : ehstub(creator),
      sockettype(kind::mssql_server),
      filtered_server_end(creator, session, mssql_texts) {}

int mssqldata::examine(rwbuf& input, rwbuf& to_server, const std::string* mapped_name) {
  const tds_login_filter::verdict verdict = logins_.run(input, to_server, mapped_name);
  // A message alone does not close the connection: a changed user name is logged and the bytes
  // still pass.
  if (!verdict.message.empty()) ehreport(this, "%s", verdict.message.c_str());
  return verdict.close ? -1 : 1;
}

}  // namespace zub
