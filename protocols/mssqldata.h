// The plain end toward the real SQL server in a server-mode agent of an "mssql" session: the
// client's login packet reaches the server with the mapped user name (see mssql_login.h);
// every later byte in either direction passes unchanged. A client-mode agent carries mssql
// sessions as plain pairs.
#pragma once

#include "protocols/filtered_server_end.h"

namespace zub {

class mssqldata : public filtered_server_end {
 public:
  // Connects to the session's server and serverport.
  mssqldata(const ehstub* creator, connection_data* session);
  ~mssqldata() override = default;

 protected:
  int examine(rwbuf& input, rwbuf& to_server, const std::string* mapped_name) override;

 private:
  // Maps the login packet once its first part is there; 0 while it waits, -1 to close.
  int map_login(rwbuf& input, const std::string* mapped_name);

  bool login_mapped_ = false;
};

}  // namespace zub
