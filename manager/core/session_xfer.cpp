/*
 * Carries a session between the store's record and the session dialog. `session_xfer_from` fills
 * the controls, `check_session` tests what the user left in them, and `stored_session` turns them
 * back into a record. The last does no checking of its own, so `check_session` has to pass first.
 * The two conversions must mirror each other: a field added to one and not the other would be lost
 * or reset when the user presses OK.
 */
#include "manager/core/session_xfer.h"

#include <algorithm>
#include <climits>

#include "platform/winsock.h"
#include "manager/core/dialog_checks.h"
#include "manager/core/mgr_strings.h"
#include "manager/core/window_utils.h"
#include "secconf/secconf_values.h"

namespace zub {

std::string combo_data::selected_text() const {
  // Covers both -1 for no selection and an index past the end of the list.
  if (selected < 0 || selected >= static_cast<int>(entries.size())) return {};
  return entries[static_cast<std::size_t>(selected)];
}

const std::vector<std::string>& session_protocols() {
  static const std::vector<std::string> protocols = {"", "ftp", "progress", "mssql", "http",
                                                     "oracle"};
  return protocols;
}

namespace {

std::string text_of(const char* value) { return value ? value : ""; }

// A null `stored` means no value and selects the first entry; an empty text is a value like others
// and is looked up. With entries "a", "b" and stored "c", the list becomes "a", "b", "c" with 2
// selected.
combo_data list_selecting(std::vector<std::string> entries, const char* stored) {
  combo_data combo{std::move(entries), -1};
  if (stored != nullptr) {
    auto it = std::find(combo.entries.begin(), combo.entries.end(), stored);
    if (it == combo.entries.end()) {
      combo.entries.emplace_back(stored);
      // Appending may move the entries, so the iterator is taken afresh before the index is
      // computed from it.
      it = combo.entries.end() - 1;
    }
    combo.selected = static_cast<int>(it - combo.entries.begin());
  } else if (!combo.entries.empty()) {
    combo.selected = 0;
  }
  return combo;
}

// The number is read as long long so that one above the int range is capped, not wrapped:
// 3000000000 becomes 2147483647.
int to_int(const std::string& text) {
  const long long value = leading_decimal(text);
  return value > INT_MAX ? INT_MAX : static_cast<int>(value);
}

}  // namespace

TnewsessionXfer session_xfer_from(const session_record* record,
                                  const std::vector<std::string>& keys,
                                  const std::vector<std::string>& certs,
                                  const std::vector<std::string>& roots) {
  TnewsessionXfer x;
  // The early return leaves the remaining fields at the struct's defaults, so a new session has
  // empty texts and its other boxes unticked.
  if (record == nullptr) {
    // Both boxes: the mode every agent starts (TLS 1.2 or later).
    x.ssl2 = true;
    x.ssl3 = true;
    x.timeout = "0";
    x.accept_timeout = "0";
    x.key = list_selecting(keys, nullptr);
    x.cert = list_selecting(certs, nullptr);
    x.root = list_selecting(roots, nullptr);
    x.protocol = list_selecting(session_protocols(), nullptr);
    return x;
  }
  const session_record& r = *record;
  x.name = text_of(r.name);
  x.bindaddr = text_of(r.bindaddr);
  x.port = text_of(r.port);
  x.server = text_of(r.server);
  x.serverport = text_of(r.serverport);
  x.cipher = text_of(r.cipherlist);
  x.command = text_of(r.command);
  x.timeout = std::to_string(r.timeout);
  x.accept_timeout = std::to_string(r.accept_timeout);
  x.key = list_selecting(keys, r.key);
  x.cert = list_selecting(certs, r.cert);
  x.root = list_selecting(roots, r.root);
  // An absent protocol is the plain session, the list's first (empty) entry.
  x.protocol = list_selecting(session_protocols(), r.login ? r.login : "");
  // The box has the opposite sense of the stored flag; the constructor of `stored_session` turns
  // it back.
  x.single_connection = r.multicall == 0;
  x.minres = r.minres != 0;
  x.autoclose = r.autoclose != 0;
  x.cache = r.cache != 0;
  x.nodelay = r.nodelay != 0;
  x.noclientauth = r.noclientauth != 0;
  // Mode 0 ticks SSL2, 2 ticks SSL3 and 1 ticks both. Any other mode, such as 100, ticks neither,
  // so OK is refused until the user chooses one.
  x.ssl2 = r.sslmode == 0 || r.sslmode == 1;
  x.ssl3 = r.sslmode == 1 || r.sslmode == 2;
  return x;
}

int sslmode_from_boxes(bool ssl2, bool ssl3) {
  if (ssl2 && ssl3) return 1;
  if (ssl2) return 0;
  if (ssl3) return 2;
  return sslmode_none;
}

// The texts are copied into members because the record holds only pointers. A copied object would
// point into the strings of the first, which is why copying is deleted.
stored_session::stored_session(const TnewsessionXfer& x)
    : name_(x.name),
      bindaddr_(x.bindaddr),
      port_(x.port),
      server_(x.server),
      serverport_(x.serverport),
      cipher_(x.cipher),
      command_(x.command),
      key_(x.key.selected_text()),
      cert_(x.cert.selected_text()),
      root_(x.root.selected_text()),
      login_(x.protocol.selected_text()) {
  // Every text pointer is set, so a field left empty is handed over as "" and not as null, even if
  // the record it was read from held null.
  session_record& r = record_;
  r.name = name_.c_str();
  r.bindaddr = bindaddr_.c_str();
  r.port = port_.c_str();
  r.server = server_.c_str();
  r.serverport = serverport_.c_str();
  r.cipherlist = cipher_.c_str();
  r.command = command_.c_str();
  r.key = key_.c_str();
  r.cert = cert_.c_str();
  r.root = root_.c_str();
  r.login = login_.c_str();
  r.multicall = x.single_connection ? 0 : 1;
  r.minres = x.minres;
  r.autoclose = x.autoclose;
  r.cache = x.cache;
  r.nodelay = x.nodelay;
  r.noclientauth = x.noclientauth;
  r.sslmode = sslmode_from_boxes(x.ssl2, x.ssl3);
  r.timeout = to_int(x.timeout);
  r.accept_timeout = to_int(x.accept_timeout);
}

namespace {

// A timeout field: digits only, between blanks; empty is 0.
bool is_seconds(std::string_view text) {
  // Blanks inside the number still fail: " 30 " passes, while "3 0" and "-5" do not. A field of
  // blanks alone counts as empty.
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return true;
  const std::size_t last = text.find_last_not_of(" \t");
  return std::all_of(text.begin() + static_cast<std::ptrdiff_t>(first),
                     text.begin() + static_cast<std::ptrdiff_t>(last) + 1,
                     [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::vector<int> check_session_timeout(std::string_view text) {
  if (!is_seconds(text)) return {IDS_TIMEOUT_NOT_NUMBER};
  // The digit test comes first, so only plain numbers get here; 2147483647 is the largest
  // accepted, which keeps `to_int` from having to cap a checked value.
  if (leading_decimal(text) > INT_MAX) return {IDS_TIMEOUT_TOO_LARGE};
  return {};
}

// Returns message ids for `load_string`; an empty list means the dialog may store. The order
// decides which message the user sees when several fields are wrong.
std::vector<int> check_session(const TnewsessionXfer& x) {
  if (std::vector<int> name = check_object_name(x.name); !name.empty()) return name;
  // Tested before the port is read, so an empty field gets its own message and not the one for an
  // unreadable port.
  if (x.port.empty()) return {IDS_LOCAL_PORT_EMPTY};
  // As the agents read a port: a text they cannot read would be stored and refused at start.
  if (!usable_port_text(x.port.c_str())) return {IDS_LOCAL_PORT_UNKNOWN};
  if (x.serverport.empty()) return {IDS_SERVER_PORT_EMPTY};
  if (!usable_port_text(x.serverport.c_str())) return {IDS_SERVER_PORT_UNKNOWN};
  if (x.server.empty()) return {IDS_SERVER_HOST_EMPTY};
  if (std::vector<int> inactivity = check_session_timeout(x.timeout); !inactivity.empty())
    return inactivity;
  if (std::vector<int> secondary = check_session_timeout(x.accept_timeout); !secondary.empty())
    return secondary;
  // The agents refuse a list that lets a peer go unauthenticated or unencrypted, or that
  // OpenSSL takes nothing of: stored, the session would fail every start.
  if (!secconf_cipher_list_usable(x.cipher.c_str())) return {IDS_CIPHER_LIST_REFUSED};
  // Past this test, `sslmode_from_boxes` can give only 0, 1 or 2.
  if (!x.ssl2 && !x.ssl3) return {IDS_SSL_VERSION_NONE};
  return {};
}

}  // namespace zub
