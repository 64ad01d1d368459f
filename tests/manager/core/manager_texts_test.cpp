// The small text rules of the manager: partner lines, line ends, object names, the delete
// question, the title, and the command line.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "manager/core/mgr_strings.h"
#include "manager/core/partner_line.h"
#include "manager/core/startup_args.h"
#include "manager/core/tree_kinds.h"
#include "manager/core/window_texts.h"
#include "manager/core/window_utils.h"
#include "tests/support/param_name.h"
#include "tests/support/temp_dir.h"

namespace zub {
namespace {

// Compares the manager's text helpers with exact expected strings. A partner_case row follows one
// entry from its stored form to the tree's line, to its fields and back to the stored form.
// Further tables cover line ends and the command line, and single tests cover object names and
// window texts. One test also reads a help page below ZUB_SOURCE_DIR, so changing the caption's
// wording means changing that page too.
struct partner_case {
  std::string name;
  std::string entry;  // as stored
  std::string line;   // as the tree shows it
  // Pattern, mapped name, address and netmask, in this order; an empty string stands for a field
  // the entry does not have.
  partner_fields fields;
};

class partner_entry : public ::testing::TestWithParam<partner_case> {};

TEST_P(partner_entry, shows_splits_and_stores_back_the_same_entry) {
  const partner_case& c = GetParam();
  EXPECT_EQ(FormatPartnerLine(c.entry), c.line);
  // The shown line and the stored entry must split into the same fields, so an entry can be read
  // back from the tree without loss.
  EXPECT_EQ(ParsePartnerLine(c.line), c.fields);
  EXPECT_EQ(split_partner_entry(c.entry), c.fields);
  EXPECT_EQ(partner_pattern(c.entry), c.fields.pattern);
  // Closes the circle: empty fields at the end must not leave tabs behind, so "/CN=gw*" comes back
  // bare.
  EXPECT_EQ(partner_entry_text(c.fields), c.entry);
}

// Tabs separate the stored fields, a semicolon and two blanks the shown ones. An empty field
// before a filled one keeps its separator: a pattern with just a netmask has three tabs in a row.
// A leading "!" stays part of the pattern.
INSTANTIATE_TEST_SUITE_P(
    entries, partner_entry,
    ::testing::Values(
        partner_case{"pattern_only", "/CN=gw*", "/CN=gw*", {"/CN=gw*", "", "", ""}},
        partner_case{"mapped", "/CN=a\tweb", "/CN=a;  web", {"/CN=a", "web", "", ""}},
        partner_case{"address_without_mapped_name", "/CN=a\t\t10.0.0.1",
                     "/CN=a;  ;  10.0.0.1", {"/CN=a", "", "10.0.0.1", ""}},
        partner_case{"all_four", "!/CN=b\tu\t10.0.0.0\t255.0.0.0",
                     "!/CN=b;  u;  10.0.0.0;  255.0.0.0",
                     {"!/CN=b", "u", "10.0.0.0", "255.0.0.0"}},
        partner_case{"netmask_only", "/CN=c\t\t\t255.255.0.0", "/CN=c;  ;  ;  255.255.0.0",
                     {"/CN=c", "", "", "255.255.0.0"}}),
    test::param_name{});

TEST(partner_line, a_fifth_piece_is_dropped_and_store_fields_keep_only_needed_blanks) {
  EXPECT_EQ(ParsePartnerLine("p;  m;  a;  n;  extra"), (partner_fields{"p", "m", "a", "n"}));
  // The pattern is not among the store fields, so an entry with nothing else yields an empty list.
  EXPECT_EQ(partner_store_fields({"p", "", "", ""}), std::vector<std::string>{});
  // The empty mapped name stays, because the address would otherwise move into its place; the
  // empty netmask after it is dropped.
  EXPECT_EQ(partner_store_fields({"p", "", "1.2.3.4", ""}),
            (std::vector<std::string>{"", "1.2.3.4"}));
  EXPECT_EQ(partner_store_fields({"p", "m", "", ""}), std::vector<std::string>{"m"});
}

struct line_end_case {
  std::string name;
  std::string in;
  std::string out;
};

class line_ends : public ::testing::TestWithParam<line_end_case> {};

TEST_P(line_ends, become_one_line_end_each) {
  EXPECT_EQ(normalise_line_ends(GetParam().in, "\r\n"), GetParam().out);
}

// CR and LF next to each other count as one line end in either order, while the same character
// twice counts as two: "a\r\rb" gets two line ends. Text that has CRLF already must not grow.
INSTANTIATE_TEST_SUITE_P(
    texts, line_ends,
    ::testing::Values(line_end_case{"lf", "a\nb\n", "a\r\nb\r\n"},
                      line_end_case{"crlf_stays_one", "a\r\nb", "a\r\nb"},
                      line_end_case{"lfcr_is_one", "a\n\rb", "a\r\nb"},
                      line_end_case{"two_crs_are_two", "a\r\rb", "a\r\n\r\nb"},
                      line_end_case{"lone_cr", "a\rb", "a\r\nb"},
                      line_end_case{"no_line_end", "abc", "abc"},
                      line_end_case{"empty", "", ""}),
    test::param_name{});

TEST(line_ends, qt_fields_take_lf) {
  // Without a second argument the line end is a single LF; CRLF, a lone CR and LFCR each become
  // one.
  EXPECT_EQ(normalise_line_ends("a\r\nb\rc\n\rd"), "a\nb\nc\nd");
}

TEST(object_name, letters_digits_and_underscores_pass) {
  // The empty name passes here, so this function alone does not tell a caller that a name was
  // entered.
  for (const char* good : {"", "gw", "Key_1", "ABC_xyz_09"}) EXPECT_TRUE(IsValidObjectName(good)) << good;
  // The bytes c3 a9 are an accented letter in UTF-8: letters outside ASCII are refused.
  for (const char* bad : {"a-b", "a b", "a.b", "k\xc3\xa9y", "a/b"})
    EXPECT_FALSE(IsValidObjectName(bad)) << bad;
}

TEST(window_texts, delete_question_and_title) {
  EXPECT_EQ(delete_question(KIND_KEY, "k1"), "Do you want to delete key named \"k1\"?");
  EXPECT_EQ(delete_question(KIND_ROOT_CERT, "ca"),
            "Do you want to delete CA certificate named \"ca\"?");
  EXPECT_EQ(delete_question(KIND_PARTNER, "/CN=x"),
            "Do you want to delete partner named \"/CN=x\"?");
  EXPECT_EQ(disk_change_question("/etc/zub/a.zub", IDS_CHANGED_ON_DISK_RELOAD),
            "Configuration file has changed on disk since it was read:\n/etc/zub/a.zub\n\n"
            "Read it again?");
  // The path as it is; the computer only when it is another one.
  EXPECT_EQ(frame_caption(document_title(".", "")), "ZUB Service Manager");
  // The name "." stands for this computer and adds nothing to the caption.
  EXPECT_EQ(frame_caption(document_title(".", "/tmp/a.zub")), "ZUB Service Manager - /tmp/a.zub");
  EXPECT_EQ(frame_caption(document_title("gw.example.org", "/tmp/a.zub")),
            "ZUB Service Manager - /tmp/a.zub - services of gw.example.org");
  // The literal is \\gw; the two leading backslashes are dropped for display.
  EXPECT_EQ(frame_caption(document_title("\\\\gw", "")),
            "ZUB Service Manager - services of gw");
}

// The help page of the main window shows the caption as the window writes it.
TEST(window_texts, the_help_page_shows_the_caption_the_window_has) {
  const std::string page = test::read_file(ZUB_SOURCE_DIR "/manager/help/window.html");
  // The captions come from the same functions the test above checks, and the page must hold them
  // character for character between its code tags.
  for (const std::string& caption :
       {frame_caption(document_title(".", "/home/me/gateway.zub")),
        frame_caption(document_title("gw", "/home/me/gateway.zub"))})
    EXPECT_NE(page.find("<code>" + caption + "</code>"), std::string::npos) << caption;
  // The literal is \\. with its backslashes, a raw computer name that must not appear on the page.
  EXPECT_EQ(page.find("\\\\."), std::string::npos);
}

TEST(window_texts, questions_and_notes_of_the_session_commands) {
  EXPECT_EQ(remove_service_question("web", "."),
            "Do you want to remove the service of session \"web\"?\n"
            "A configuration password stored for it is removed too.");
  // Another computer is named in the question, without its backslashes; "." above adds no name.
  EXPECT_EQ(remove_service_question("web", "\\\\gw"),
            "Do you want to remove the service of session \"web\" on gw?\n"
            "A configuration password stored for it is removed too.");
  EXPECT_EQ(replace_question(KIND_SESSION, "web", {}),
            "A session named \"web\" is stored already.\n\nReplace it?");
  // The first list holds sessions whose stored password no longer fits, the second those where
  // that is uncertain. An empty second list must leave out its sentence.
  const std::string stale = stale_passwords_text({"web", "ftp"}, {}, ".");
  EXPECT_NE(stale.find("no longer opens it: web, ftp.\n"), std::string::npos) << stale;
  EXPECT_EQ(stale.find("may hold"), std::string::npos) << stale;
  const std::string unsure = stale_passwords_text({}, {"db"}, "gw");
  EXPECT_NE(unsure.find("sessions on gw may hold a stored password"), std::string::npos) << unsure;
  EXPECT_NE(unsure.find(": db.\n"), std::string::npos) << unsure;
}

// Why a start failed: the service layers' words, then the event-log lines, each only when
// there is one.
TEST(window_texts, activation_failure_says_why_and_shows_the_lines) {
  const std::string lines = "zub_web: unable to open configuration file /x.zub\n";
  // The reason gets a line end added, while the log lines already bring their own and are appended
  // as they are.
  EXPECT_EQ(activation_failure_text("the service did not start", lines),
            "the service did not start\nThe service's latest event-log lines:\n" + lines);
  EXPECT_EQ(activation_failure_text("", lines), "The service's latest event-log lines:\n" + lines);
  EXPECT_EQ(activation_failure_text("the service did not start", ""),
            "the service did not start\n");
  // With neither part the text is empty, without even the heading for the log lines.
  EXPECT_EQ(activation_failure_text("", ""), "");
}

struct args_case {
  std::string name;
  std::vector<const char*> argv;
  std::string path;
};

class startup_args : public ::testing::TestWithParam<args_case> {};

TEST_P(startup_args, find_the_path_after_the_last_f) {
  const args_case& c = GetParam();
  // The vector has no null pointer at its end, unlike the argv of main, so startup_path has to
  // rely on the count.
  EXPECT_EQ(startup_path(static_cast<int>(c.argv.size()), c.argv.data()), c.path);
}

// An "-f" with nothing after it does not undo an earlier one: "-f a -f" still gives "a". The path
// must be an argument of its own, so "-fa" is passed over.
INSTANTIATE_TEST_SUITE_P(
    command_lines, startup_args,
    ::testing::Values(args_case{"none", {"zubmgr"}, ""},
                      args_case{"path", {"zubmgr", "-f", "a.zub"}, "a.zub"},
                      args_case{"last_wins", {"zubmgr", "-f", "a", "x", "-f", "b"}, "b"},
                      args_case{"f_last_is_ignored", {"zubmgr", "-f", "a", "-f"}, "a"},
                      args_case{"capital_f_is_ignored", {"zubmgr", "-F", "a"}, ""},
                      args_case{"others_ignored", {"zubmgr", "--x", "a", "-fa"}, ""}),
    test::param_name{});

}  // namespace
}  // namespace zub
