// The plain end toward the real HTTP server in a server-mode agent of an "http" session: every
// request the client sends reaches the server as the user that the partner list maps the
// client agent's certificate to (see http_request_filter.h); the server's responses pass
// unchanged. A client-mode agent carries http sessions as plain pairs.
#pragma once

#include "protocols/filtered_server_end.h"
#include "protocols/http_request_filter.h"

namespace zub {

class httpdata : public filtered_server_end {
 public:
  // Connects to the session's server and serverport.
  httpdata(const ehstub* creator, connection_data* session);
  ~httpdata() override = default;

 protected:
  int examine(rwbuf& input, rwbuf& to_server, const std::string* mapped_name) override;

 private:
  http_request_filter requests_;
};

}  // namespace zub
