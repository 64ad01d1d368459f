// The session dialog's transfer record and its conversions to and from the store's session
// record: what the dialog shows for a stored (or new) session, what it stores on OK, and the
// tests its OK runs.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "secconf/secconf_schema.h"

namespace zub {

// A drop-down list: its entries in order and the selected one (-1 for none).
struct combo_data {
  std::vector<std::string> entries;
  int selected = -1;
  // The selected entry's text; the empty text when nothing is selected.
  std::string selected_text() const;
  bool operator==(const combo_data&) const = default;
};

// The protocol modules a session may name, in list order; the empty name is a plain session.
const std::vector<std::string>& session_protocols();

// SSL mode for neither "SSL2" nor "SSL3" ticked: no agent accepts it, so the dialog refuses
// it; a stored session may still hold it (or another mode no agent knows).
inline constexpr int sslmode_none = 100;

// The values of the session dialog's controls.
struct TnewsessionXfer {
  std::string name;            // "Session:"
  std::string bindaddr;        // "Listen on:"
  std::string port;            // "Local port:"
  std::string server;          // "Server host:"
  std::string serverport;      // "Server port:"
  std::string cipher;          // "Cipher:"
  std::string command;         // "Command to execute:"
  std::string timeout;         // "Server idle timeout:", decimal text
  std::string accept_timeout;  // "Secondary timeout:", decimal text
  combo_data key;              // "Key:"
  combo_data cert;             // "Certificate:"
  combo_data root;             // "CA cert:"
  combo_data protocol;         // "Application protocol:"
  bool single_connection = false;  // "Serve single connection": multicall 0
  bool minres = false;
  bool autoclose = false;
  bool cache = false;
  bool nodelay = false;
  bool noclientauth = false;
  bool ssl2 = false;
  bool ssl3 = false;
  bool operator==(const TnewsessionXfer&) const = default;
};

// The dialog's values for a stored session, or for a new one when `record` is null (both SSL
// boxes ticked, every other box not). Each
// list preselects the entry equal to the session's value, else the first entry (none when the
// list is empty); a stored name the list does not hold (a key deleted since, a protocol
// written by another editor) is added to the list and selected, so OK keeps it.
TnewsessionXfer session_xfer_from(const session_record* record,
                                  const std::vector<std::string>& keys,
                                  const std::vector<std::string>& certs,
                                  const std::vector<std::string>& roots);

// A session record built from the dialog's values, owning its texts.
class stored_session {
 public:
  explicit stored_session(const TnewsessionXfer& xfer);
  stored_session(const stored_session&) = delete;
  stored_session& operator=(const stored_session&) = delete;
  // Valid while this object lives.
  const session_record& record() const { return record_; }

 private:
  std::string name_, bindaddr_, port_, server_, serverport_, cipher_, command_;
  std::string key_, cert_, root_, login_;
  session_record record_{};
};

// The SSL mode for the two boxes: both 1, "SSL2" alone 0, "SSL3" alone 2, neither 100.
int sslmode_from_boxes(bool ssl2, bool ssl3);

// The session dialog's OK tests in order, the first failure only: empty, bad or reserved
// name; the local port, then the server port, empty or not a port as the agents read one (a
// number 1-65535 or a service name this computer knows); empty server host; each timeout
// (not a number of seconds, or too large for the store's numbers); a cipher list the agents
// refuse (the empty list is their default); neither SSL box ticked.
std::vector<int> check_session(const TnewsessionXfer& xfer);
// One timeout field: digits only (blanks around them and the empty field pass), below 2^31.
std::vector<int> check_session_timeout(std::string_view text);

}  // namespace zub
