// The plain end toward the real SQL server in a server-mode agent of an "mssql" session: the
// client's login reaches the server with the mapped user name, and no other login record
// reaches it at all (see mssql_login.h); every other byte in either direction passes
// unchanged. A client-mode agent carries mssql sessions as plain pairs.
#pragma once

#include "protocols/filtered_server_end.h"
#include "protocols/mssql_login.h"

namespace zub {

class mssqldata : public filtered_server_end {
 public:
  // Connects to the session's server and serverport.
  mssqldata(const ehstub* creator, connection_data* session);
  ~mssqldata() override = default;

 protected:
  int examine(rwbuf& input, rwbuf& to_server, const std::string* mapped_name) override;

 private:
  tds_login_filter logins_;
};

}  // namespace zub
