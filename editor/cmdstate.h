#pragma once
// The editor's request record and the command layer that carries out one request against a
// configuration file: open, save and close the file, and run one command (list, delete,
// insert, generate key, certificate request, view, view all, list all, change password).
// The command-line editor fills the record from its options, the manager from its dialogs.
//
// Every operation returns 1 on success and 0 on failure; messages go to the record's message
// BIO, which the caller provides.

#include "secconf/ossl_ptr.h"
#include "secconf/secconf_keys.h"
#include "secconf/secconf_schema.h"
#include "secconf/secconf_text.h"

#include <openssl/bio.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace zub {

// What a request works on. The numbers are part of the record's interface.
enum class object_type : int {
    none = 0,
    key = 1,
    cert = 2,      // user certificate
    root = 3,      // root (CA) certificate
    session = 4,
    partner = 5,
    password = 6,
};

// What a request does. The numbers are part of the record's interface.
enum class command_type : int {
    none = 0,
    list = 1,
    remove = 2,
    insert = 3,
    generate_key = 4,
    request = 5,
    view = 6,
    view_all = 7,
    list_all = 8,
    change_password = 9,
};

// Size of the password buffers the record refers to: 255 characters and the terminator.
inline constexpr std::size_t password_buffer_size = 256;

struct secconf_config_free {
    void operator()(secconf_config* conf) const noexcept { secconf_text_free(conf); }
};
using secconf_config_ptr = std::unique_ptr<secconf_config, secconf_config_free>;

// One editing request. The caller owns the texts the record refers to; the record owns the
// configuration between open and close, the last list result and the last report.
struct cmdstate {
    const char* path = nullptr;                 // configuration file path
    object_type object = object_type::none;
    command_type command = command_type::none;
    session_record session{};                   // values for a session insert; its name is the
                                                // object name of every object type
    int key_bits = 0;                           // size for generate key
    const char* subject = nullptr;              // request subject, /K=V/... form
    char* password = nullptr;                   // buffer of password_buffer_size bytes
    const char* new_password = nullptr;         // for change password
    const char* cipher_name = nullptr;          // "des3"
    const char* digest_name = nullptr;          // "md5"
    const char* partner_name = nullptr;         // the partner's pattern
    const char* const* partner_fields = nullptr;  // null-terminated: mapped name, address, netmask
    const char* file_name = nullptr;            // certificate to insert, or request output
    BIO* messages = nullptr;                    // where the layer writes its messages (not owned)
    std::vector<std::string> list_result;       // result of list, replaced by each list
    bio_ptr report;                             // memory BIO of view, view all, list all
    secconf_config_ptr config;                  // held between open and close
    bool modified = false;                      // set by every command that may change config
    keygen_progress progress;                   // handed to key generation (may be empty)
    std::vector<std::string> notes;             // what a command that succeeded wants the
                                                // user to know (a session replaced, a name
                                                // it refers to that is not stored yet);
                                                // cleared by cmd_execute
};

// Holds the configuration of `st.path`: an empty one when the path is empty or names no file,
// else the file read with the record's password, cipher and digest. A file that exists but
// cannot be read, decrypted or verified is an error.
int cmd_open_config(cmdstate& st);

// Writes the held configuration when it is marked modified (nothing to do otherwise) and
// clears the mark on success.
int cmd_save_config(cmdstate& st);

// Frees the held configuration and clears the modified mark; 0 when none was held.
int cmd_close_config(cmdstate& st);

// Checks what the request needs before any configuration is opened: a valid object name and
// the options its command requires (each missing one is named, with its option letter).
// cmd_execute runs it first; a front end runs it before it asks for the password.
int cmd_check_request(const cmdstate& st);

// Whether the session values of an insert are ones the agents can use: ports from 1 to 65535
// or service names this computer knows, timeouts of 0 seconds or more, a cipher list the
// agents take, a known SSL mode and a local address that is IPv4 (a name is resolved, so this
// may wait on the resolver). The first value that cannot be used is named, with its option.
int cmd_check_session_values(const cmdstate& st);

// Checks the request and runs the record's command.
int cmd_execute(cmdstate& st);

// Whether the command may change the configuration, so that a save may follow it (list,
// view, the reports and the certificate request never do).
bool cmd_may_modify(command_type command);

// The commands cmd_execute runs (also callable on their own).
int cmd_list(cmdstate& st);
int cmd_delete(cmdstate& st);
int cmd_insert(cmdstate& st);
int cmd_generate_key(cmdstate& st);
int cmd_request(cmdstate& st);
int cmd_change_password(cmdstate& st);

// The reports (see reports.h for their parts): a certificate or session, the whole file, the
// names of everything. Each starts a new report in st.report.
int cmd_view(cmdstate& st);
int cmd_viewall(cmdstate& st);
int cmd_listall(cmdstate& st);

}  // namespace zub
