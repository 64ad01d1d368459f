#include "protocols/mssqldata.h"

#include "protocols/mssql_login.h"

namespace zub {

namespace {

const relay_texts mssql_texts = {"connection broken. can't read from mssqldata socket\n",
                                 "connection broken. unable to write to mssqldata socket\n"};

}  // namespace

mssqldata::mssqldata(const ehstub* creator, connection_data* session)
    : ehstub(creator),
      sockettype(kind::mssql_server),
      filtered_server_end(creator, session, mssql_texts) {}

int mssqldata::map_login(rwbuf& input, const std::string* mapped_name) {
  int length = 0;
  auto* data = reinterpret_cast<unsigned char*>(input.data(length));
  tds_login_verdict verdict = map_tds_login(data, data ? length : 0, mapped_name);
  switch (verdict.what) {
    case tds_login_verdict::wait:
      return 0;
    case tds_login_verdict::refuse:
      ehreport(this, "%s", verdict.message.c_str());
      return -1;
    case tds_login_verdict::pass:
      break;
  }
  if (!verdict.message.empty()) ehreport(this, "%s", verdict.message.c_str());
  login_mapped_ = true;
  return 1;
}

int mssqldata::examine(rwbuf& input, rwbuf& to_server, const std::string* mapped_name) {
  if (input.size() == 0) return 1;
  if (!login_mapped_) {
    const int mapped = map_login(input, mapped_name);
    if (mapped == -1) return -1;
    if (mapped == 0) return 1;
  }
  to_server.append(input);
  if (!to_server.is_valid()) return -1;
  input.consume(input.size());
  return 1;
}

}  // namespace zub
