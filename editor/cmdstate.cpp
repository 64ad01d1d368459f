#include "editor/cmdstate.h"

#include "editor/cmd_support.h"
#include "secconf/secconf_io.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace zub {
namespace {

enum class file_state { absent, present, unusable };

// Whether the configuration path names a file this user may read. Only a path that names
// nothing counts as a new, empty configuration; a file that is there but cannot be read
// must not be taken for an empty one, or the next save would replace it. Nothing is opened
// here: the store opens the file itself and refuses anything but a regular file.
file_state probe_config_file(const cmdstate& st) {
    if (access(st.path, R_OK) == 0) return file_state::present;
    if (errno == ENOENT) return file_state::absent;
    cmd_message(st, "unable to open configuration file %s: %s\n", st.path, std::strerror(errno));
    return file_state::unusable;
}

}  // namespace

int cmd_open_config(cmdstate& st) {
    st.config.reset();
    st.modified = false;
    file_state state = (st.path && *st.path) ? probe_config_file(st) : file_state::absent;
    switch (state) {
        case file_state::unusable:
            return 0;
        case file_state::absent:
            st.config.reset(secconf_text_new());
            break;
        case file_state::present:
            st.config.reset(secconf_io(nullptr, 0, st.path, st.password, st.cipher_name,
                                       st.digest_name, st.messages));
            break;
    }
    return st.config ? 1 : 0;
}

int cmd_save_config(cmdstate& st) {
    if (!st.config || !st.modified) return 1;
    if (!secconf_io(st.config.get(), 1, st.path, st.password, st.cipher_name, st.digest_name,
                    st.messages))
        return 0;
    st.modified = false;
    return 1;
}

int cmd_close_config(cmdstate& st) {
    const bool held = st.config != nullptr;
    st.config.reset();
    st.modified = false;
    return held ? 1 : 0;
}

int cmd_execute(cmdstate& st) {
    if (!st.config) return 0;
    st.notes.clear();
    if (!cmd_check_request(st)) return 0;
    switch (st.command) {
        case command_type::list: return cmd_list(st);
        case command_type::remove: return cmd_delete(st);
        case command_type::insert: return cmd_insert(st);
        case command_type::generate_key: return cmd_generate_key(st);
        case command_type::request: return cmd_request(st);
        case command_type::view: return cmd_view(st);
        case command_type::view_all: return cmd_viewall(st);
        case command_type::list_all: return cmd_listall(st);
        case command_type::change_password: return cmd_change_password(st);
        default: return 0;  // cmd_check_request has named it
    }
}

bool cmd_may_modify(command_type command) {
    switch (command) {
        case command_type::remove:
        case command_type::insert:
        case command_type::generate_key:
        case command_type::change_password:
            return true;
        default:
            return false;
    }
}

}  // namespace zub
