// The command table's enabling rules over tree selections, the tree's context menus and the
// menu bar's consistency with the string table.

#include "manager/core/mgr_commands.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "manager/core/mgr_strings.h"
#include "manager/core/tree_kinds.h"
#include "tests/support/param_name.h"

namespace zub {
namespace {

// One row of the enabling table: in this state, command_enabled must give this answer for this
// command. The command is a plain int, so a row can also ask about a number that is no command at
// all, as the last row does with 9999.
struct rule_case {
  std::string name;
  int command;
  selection_state state;
  bool enabled;
};

// The first flag says a file is open, the second that it has unsaved changes, and the third member
// is the kind of the selected tree node.
constexpr selection_state closed{false, false, KIND_NONE};
constexpr selection_state open_none{true, false, KIND_NONE};
constexpr selection_state open_changed{true, true, KIND_NONE};
selection_state open_on(int kind) { return {true, false, kind}; }
// A kind selected with no file open. It shows that the kind alone does not enable a command:
// CM_ADDPARTNER is enabled on an open KIND_SESSION and disabled on a closed one.
selection_state closed_on(int kind) { return {false, false, kind}; }

class enabling_rule : public ::testing::TestWithParam<rule_case> {};

TEST_P(enabling_rule, decides_as_the_table_says) {
  const rule_case& c = GetParam();
  EXPECT_EQ(command_enabled(c.command, c.state), c.enabled);
}

// Many rows contrast so that one condition at a time decides. CM_FILESAVE needs both flags: open
// but unchanged gives false, changed but closed gives false, open and changed gives true. The rows
// named never use open_changed, so neither a missing file nor a missing change can be what
// disables them. gtest wants the generated names unique and made of letters, digits and
// underscores, so a new row needs such a name.
INSTANTIATE_TEST_SUITE_P(
    selections, enabling_rule,
    ::testing::Values(
        rule_case{"new_always", CM_FILENEW, closed, true},
        rule_case{"open_always", CM_FILEOPEN, closed, true},
        rule_case{"save_needs_a_change", CM_FILESAVE, open_none, false},
        rule_case{"save_after_a_change", CM_FILESAVE, open_changed, true},
        rule_case{"save_closed", CM_FILESAVE, {false, true, 0}, false},
        rule_case{"save_as_open", CM_FILESAVEAS, open_none, true},
        rule_case{"save_as_closed", CM_FILESAVEAS, closed, false},
        rule_case{"close_closed", CM_FILECLOSE, closed, false},
        rule_case{"password_open", CM_CHANGEPASSWORD, open_none, true},
        rule_case{"password_closed", CM_CHANGEPASSWORD, closed, false},
        rule_case{"exit_always", CM_EXIT, closed, true},
        rule_case{"new_key_open", CM_NEWKEY, open_none, true},
        rule_case{"new_key_closed", CM_NEWKEY, closed, false},
        rule_case{"new_session_open", CM_NEWSESSION, open_on(KIND_KEY), true},
        rule_case{"new_cert_closed", CM_NEWCERT, closed, false},
        rule_case{"new_ca_open", CM_NEWCACERT, open_on(KIND_ROOT), true},
        rule_case{"partner_on_session", CM_ADDPARTNER, open_on(KIND_SESSION), true},
        rule_case{"partner_on_installed", CM_ADDPARTNER, open_on(KIND_INSTALLED), true},
        rule_case{"partner_on_running", CM_ADDPARTNER, open_on(KIND_RUNNING), false},
        rule_case{"partner_on_partner", CM_ADDPARTNER, open_on(KIND_PARTNER), false},
        rule_case{"partner_closed", CM_ADDPARTNER, closed_on(KIND_SESSION), false},
        rule_case{"request_on_key", CM_CERTREQUEST, open_on(KIND_KEY), true},
        rule_case{"request_on_keys_folder", CM_CERTREQUEST, open_on(KIND_KEYS), false},
        rule_case{"view_session", CM_VIEW, open_on(KIND_SESSION), true},
        rule_case{"view_running", CM_VIEW, open_on(KIND_RUNNING), true},
        rule_case{"view_installed", CM_VIEW, open_on(KIND_INSTALLED), true},
        rule_case{"view_cert", CM_VIEW, open_on(KIND_CERT), true},
        rule_case{"view_ca", CM_VIEW, open_on(KIND_ROOT_CERT), true},
        rule_case{"view_key", CM_VIEW, open_on(KIND_KEY), false},
        rule_case{"view_partner", CM_VIEW, open_on(KIND_PARTNER), false},
        rule_case{"view_nothing", CM_VIEW, open_none, false},
        rule_case{"edit_session", CM_EDIT, open_on(KIND_SESSION), true},
        rule_case{"edit_partner", CM_EDIT, open_on(KIND_PARTNER), true},
        rule_case{"edit_installed", CM_EDIT, open_on(KIND_INSTALLED), true},
        rule_case{"edit_running", CM_EDIT, open_on(KIND_RUNNING), false},
        rule_case{"edit_key", CM_EDIT, open_on(KIND_KEY), false},
        rule_case{"delete_session", CM_DELETE, open_on(KIND_SESSION), true},
        rule_case{"delete_key", CM_DELETE, open_on(KIND_KEY), true},
        rule_case{"delete_cert", CM_DELETE, open_on(KIND_CERT), true},
        rule_case{"delete_ca", CM_DELETE, open_on(KIND_ROOT_CERT), true},
        rule_case{"delete_partner", CM_DELETE, open_on(KIND_PARTNER), true},
        rule_case{"delete_running", CM_DELETE, open_on(KIND_RUNNING), false},
        rule_case{"delete_installed", CM_DELETE, open_on(KIND_INSTALLED), false},
        rule_case{"delete_folder", CM_DELETE, open_on(KIND_KEYS), false},
        rule_case{"delete_root", CM_DELETE, open_on(KIND_ROOT), false},
        rule_case{"delete_closed", CM_DELETE, closed_on(KIND_KEY), false},
        rule_case{"edit_menu_never", CM_EDITCUT, open_changed, false},
        rule_case{"undo_never", CM_EDITUNDO, open_changed, false},
        rule_case{"ssl_proxy_never", CM_SSLPROXY, open_changed, false},
        rule_case{"panes_always", CM_SESSIONSPANE, closed, true},
        rule_case{"toolbar_always", CM_TOOLBAR, closed, true},
        rule_case{"help_always", CM_HELPCONTENTS, closed, true},
        rule_case{"about_always", CM_ABOUT, closed, true},
        rule_case{"install_on_session", CM_INSTALL, open_on(KIND_SESSION), true},
        rule_case{"install_on_installed", CM_INSTALL, open_on(KIND_INSTALLED), false},
        rule_case{"install_closed", CM_INSTALL, closed_on(KIND_SESSION), false},
        rule_case{"remove_on_installed", CM_REMOVE, open_on(KIND_INSTALLED), true},
        rule_case{"remove_on_running", CM_REMOVE, open_on(KIND_RUNNING), false},
        rule_case{"activate_on_installed", CM_ACTIVATE, open_on(KIND_INSTALLED), true},
        rule_case{"activate_on_session", CM_ACTIVATE, open_on(KIND_SESSION), false},
        rule_case{"deactivate_on_running", CM_DEACTIVATE, open_on(KIND_RUNNING), true},
        rule_case{"deactivate_on_installed", CM_DEACTIVATE, open_on(KIND_INSTALLED), false},
        rule_case{"open_remote_always", CM_OPENREMOTE, closed, true},
        rule_case{"open_local_always", CM_OPENLOCAL, closed, true},
        rule_case{"unknown_command", 9999, open_changed, false}),
    test::param_name{});

// The vectors compare element by element, so a reordered menu fails as surely as a missing item.
TEST(context_menu, lists_the_items_of_each_kind_in_order) {
  auto ids = [](int kind) {
    std::vector<int> out;
    for (const context_item& item : context_menu(kind)) out.push_back(item.id);
    return out;
  };
  // The longer lists below stand in an extra pair of parentheses because the macro would otherwise
  // split its arguments at the commas inside the braces.
  EXPECT_EQ(ids(KIND_SESSIONS), std::vector<int>{CM_NEWSESSION});
  EXPECT_EQ(ids(KIND_SESSION), (std::vector<int>{CM_INSTALL, CM_NEWSESSION, CM_ADDPARTNER,
                                                 CM_DELETE, CM_VIEW, CM_EDIT}));
  // CM_DELETE is listed here although the enabling table expects it disabled on KIND_INSTALLED:
  // context_menu decides what is offered, command_enabled whether it can be chosen.
  EXPECT_EQ(ids(KIND_INSTALLED), (std::vector<int>{CM_ACTIVATE, CM_REMOVE, CM_NEWSESSION,
                                                   CM_ADDPARTNER, CM_DELETE, CM_VIEW, CM_EDIT}));
  EXPECT_EQ(ids(KIND_KEY), (std::vector<int>{CM_NEWKEY, CM_CERTREQUEST, CM_DELETE}));
  EXPECT_EQ(ids(KIND_PARTNER), (std::vector<int>{CM_DELETE, CM_EDIT}));
  // The root and an empty area offer only the disabled "(Empty)".
  for (int kind : {KIND_ROOT, KIND_NONE}) {
    auto items = context_menu(kind);
    // Stops the test here on any other size, since items[0] is read next.
    ASSERT_EQ(items.size(), 1u);
    EXPECT_STREQ(items[0].text, "(Empty)");
    // Id 0 is no command; the tool bar check below skips the same number.
    EXPECT_EQ(items[0].id, 0);
  }
}

// The menu loop runs first because it fills seen, which the tool bar loop then consults.
TEST(command_table, every_menu_and_tool_bar_command_has_an_entry_and_a_hint) {
  std::set<int> seen;
  for (int id : menu_command_ids()) {
    // insert reports false in second when the id was already there, so one call both records the
    // id and finds duplicates.
    EXPECT_TRUE(seen.insert(id).second) << "command " << id << " appears twice in the menu";
    const command_info* info = find_command(id);
    // Fatal, because info is dereferenced on the next line.
    ASSERT_NE(info, nullptr) << id;
    EXPECT_STRNE(info->menu_text, "") << id;
    // The hint is looked up in the string table under the command's own id, so a new menu command
    // needs a string with that number too.
    EXPECT_STRNE(load_string(id), "") << "no hint for " << id;
  }
  for (int id : tool_bar()) {
    if (id != 0) {
      // Being in the menu is enough: the loop above has already checked entry, text and hint for
      // those ids.
      EXPECT_TRUE(seen.count(id)) << id;
    }
  }
  // Accelerators need an entry in the command table but are not required to appear in the menu.
  for (const accelerator& key : accelerators()) EXPECT_NE(find_command(key.id), nullptr);
}

}  // namespace
}  // namespace zub
