// The kind name every end of a tunnelled connection carries; the connection log and the
// status pipe show it as the connection's type.
#pragma once

#include <string>

namespace zub {

// Kind names of the ends of the system, one per end class.
namespace kind {
inline constexpr const char* data_connection = "data connection";
inline constexpr const char* ssl_connection = "SSL connection";
inline constexpr const char* ftp_control = "FTP control connection";
inline constexpr const char* ftp_data = "FTP data connection";
inline constexpr const char* ssl_ftp = "SSL-FTP connection";
inline constexpr const char* ftp_client_rendezvous = "FTP client rendezvous";
inline constexpr const char* ftp_server = "FTP server";
inline constexpr const char* ftp_server_rendezvous = "FTP server rendezvous";
inline constexpr const char* progress_client = "Progress client";
inline constexpr const char* progress_client_rendezvous = "Progress client rendezvous";
inline constexpr const char* ssl_progress = "SSL-Progress connection";
inline constexpr const char* progress_server = "Progress server";
inline constexpr const char* progress_data = "Progress data connection";
inline constexpr const char* oracle_client = "Oracle client";
inline constexpr const char* oracle_client_rendezvous = "Oracle client rendezvous";
inline constexpr const char* ssl_oracle = "SSL-Oracle connection";
inline constexpr const char* oracle_server = "Oracle server";
inline constexpr const char* oracle_data = "Oracle data connection";
inline constexpr const char* mssql_server = "MS SQL server";
inline constexpr const char* http_server = "HTTP server";
}  // namespace kind

// A virtual base of every pair end; the most-derived class names the kind, which an object
// keeps for life.
class sockettype {
 public:
  explicit sockettype(const char* name) : name_(name ? name : "") {}
  virtual ~sockettype() = default;
  const std::string& kind_name() const { return name_; }

 private:
  std::string name_;
};

}  // namespace zub
