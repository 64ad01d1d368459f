// The remote layer: which computer names may reach ssh, how every word of a remote command is
// carried through the other computer's shell, the replies and the settings; and the layers'
// operations on computers that refuse to be named, cannot be reached or never answer. (A
// computer that answers, through a real sshd, is in the service tests.)
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <cstdio>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/lsa.h"
#include "platform/namedpipe.h"
#include "platform/registry.h"
#include "platform/remote.h"
#include "platform/remote_ops.h"
#include "platform/scm.h"
#include "tests/platform/remote_world.h"
#include "tests/platform/temp_root.h"
#include "tests/support/param_name.h"
#include "tests/support/programs.h"
#include "tests/support/sockets.h"
#include "tests/support/temp_dir.h"

namespace zub {
namespace {

using namespace std::chrono_literals;

struct name_case {
  std::string name;
  std::string computer;
  std::string refusal;  // a part of the reason; empty: the name may be handed to ssh
};

// gtest finds this by the argument's namespace and names the case in a failure message instead of
// dumping its bytes.
void PrintTo(const name_case& c, std::ostream* os) { *os << c.name; }

class computer_names : public ::testing::TestWithParam<name_case> {};

TEST_P(computer_names, reach_ssh_only_as_a_host_name) {
  const name_case& c = GetParam();
  const std::string problem = remote_computer_problem(c.computer);
  // An accepted name must give no reason at all; a refused one needs only to contain the expected
  // part, so the rest of the wording may change.
  if (c.refusal.empty()) {
    EXPECT_EQ(problem, "") << c.computer;
  } else {
    EXPECT_NE(problem.find(c.refusal), std::string::npos) << problem;
  }
}

// A leading '-' would make ssh read the name as an option, and the same goes for the part after
// the last '@': "a@b@-p22" has the host part "-p22". A dash inside a host, as in "admin@files-1",
// is fine. The other refusals are characters that a shell or a path would interpret, a control
// byte reported by its number, the empty name, and 256 characters, one more than the limit.
INSTANTIATE_TEST_SUITE_P(
    each, computer_names,
    ::testing::Values(
        name_case{"plain", "files", ""}, name_case{"dotted", "files.example.org", ""},
        name_case{"with_user", "admin@files.example.org", ""},
        name_case{"ipv4", "10.1.2.3", ""}, name_case{"ipv6", "fe80::1", ""},
        name_case{"underscore", "host_1", ""},
        name_case{"ssh_option", "-oProxyCommand=touch x", "begins with '-'"},
        name_case{"short_option", "-p22", "begins with '-'"},
        name_case{"option_after_user", "x@-oProxyCommand", "host part"},
        name_case{"option_after_last_at", "a@b@-p22", "host part"},
        name_case{"dash_inside_host", "admin@files-1", ""},
        name_case{"dash_in_user", "-x@files", "begins with '-'"},
        name_case{"blank", "two words", "holds ' '"}, name_case{"semicolon", "a;b", "holds ';'"},
        name_case{"command", "$(id)", "holds '$'"}, name_case{"backquote", "`id`", "holds '`'"},
        name_case{"pipe", "a|b", "holds '|'"}, name_case{"quote", "a'b", "holds '''"},
        name_case{"double_quote", "a\"b", "holds '\"'"},
        name_case{"redirect", "a>b", "holds '>'"}, name_case{"glob", "host*", "holds '*'"},
        name_case{"slash", "a/b", "holds '/'"},
        name_case{"newline", "a\nb", "holds the byte 0x0A"},
        name_case{"empty", "", "no computer name"},
        name_case{"too_long", std::string(256, 'a'), "longer than 255"}),
    test::param_name());

TEST(computer_name, drops_leading_backslashes_and_knows_this_computer) {
  EXPECT_EQ(computer_name("\\\\files"), "files");
  EXPECT_EQ(computer_name("files"), "files");
  char host[256] = {};
  // One byte is held back because gethostname need not terminate a name it cuts; the array starts
  // zeroed, so the last byte ends the string.
  ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
  for (const std::string& local :
       std::vector<std::string>{"", ".", "\\\\.", "localhost", std::string("\\\\") + host}) {
    EXPECT_FALSE(is_remote_computer(local)) << local;
  }
  for (const char* remote : {"\\\\files", "127.0.0.1", "files.example.org"}) {
    EXPECT_TRUE(is_remote_computer(remote)) << remote;
  }
}

// What the other computer's shell makes of a quoted word must be the text itself, whichever
// login shell runs the command there: fish reads a backslash before a quote inside single
// quotes as an escape, and csh shells expand '!' inside them.
TEST(shell_word, carries_every_text_through_each_login_shell_unchanged) {
  test::temp_dir dir;
  // No word may run as a command; each text that tries to would create this file, whose absence is
  // checked after the last shell.
  const std::string mark = dir / "mark";
  const std::vector<std::string> texts{
      std::string("plain"), std::string("two  words"), std::string("it's"), std::string("'"),
      std::string("''"), "$(touch " + mark + ")", "`touch " + mark + "`",
      "a;touch " + mark + "|c&d", std::string("back\\slash"), std::string("*"),
      std::string("~root"), std::string("!x"), std::string("a!!b"), std::string("\"q\""),
      std::string("-n"), std::string(""), std::string("%s"), std::string("{a,b}"),
      // A word that ends in a backslash, then one that would run if the quote were left open.
      std::string("ends\\"), "; touch " + mark + "; echo ", std::string("\\'"),
      std::string("x\\!")};
  // printf repeats its format for each argument, so every word comes out in its own brackets: an
  // empty word shows as "[]", and a word split in two would show as two pairs.
  std::string command = "printf '[%s]'";
  std::string expected;
  for (const std::string& text : texts) {
    command += ' ' + shell_word(text);
    expected += '[' + text + ']';
  }
  for (const char* shell : {"sh", "dash", "bash", "fish", "tcsh"}) {
    SCOPED_TRACE(shell);
    const std::string program = std::string("/bin/") + shell;
    // A missing shell is a failure and not a skip, since its quoting rules would go untested; the
    // remaining shells still run.
    if (::access(program.c_str(), X_OK) != 0) {
      ADD_FAILURE() << program << " is missing: install it (scripts/setup.sh)";
      continue;
    }
    test::child_result r = test::run_program({program, "-c", command});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, expected) << r.err;
  }
  EXPECT_NE(::access(mark.c_str(), F_OK), 0) << "a word ran a command";
}

TEST(remote_command_line, puts_the_computer_after_the_options_and_quotes_every_word) {
  // The program's path holds a blank, so it has to be quoted like any other word of the command.
  remote_settings settings{{"ssh", "-o", "BatchMode=yes"}, "/opt/zub bin/zubsc", "", ""};
  std::string problem;
  auto argv = remote_command_line(settings, "files", {"sc-query", "ZUB Server - it's"}, problem);
  EXPECT_EQ(problem, "");
  // "--" ends ssh's options, so the computer's name cannot be read as one. Everything after the
  // name is a single argument, which the shell over there splits again. A quote inside a word
  // closes the quoting, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
  EXPECT_EQ(argv, (std::vector<std::string>{"ssh", "-o", "BatchMode=yes", "--", "files",
                                            "'/opt/zub bin/zubsc' 'sc-query' "
                                            "'ZUB Server - it'\\''s'"}));

  // A refused word or computer leaves no command line at all, and the reason goes to problem; a
  // caller tells the two outcomes apart by the empty result.
  argv = remote_command_line(settings, "files", {"sc-query", "line\nbreak"}, problem);
  EXPECT_TRUE(argv.empty());
  EXPECT_NE(problem.find("0x0A"), std::string::npos) << problem;
  argv = remote_command_line(settings, "-oProxyCommand=x", {"sc-open"}, problem);
  EXPECT_TRUE(argv.empty());
  EXPECT_NE(problem.find("begins with '-'"), std::string::npos) << problem;
}

TEST(remote_reply, reads_back_what_was_written_and_refuses_what_is_not_a_reply) {
  // Tab, line break, percent sign and zero byte could each be mistaken for the reply's own
  // structure, and the empty field could vanish; all five must come back in place.
  const std::vector<std::string> fields{"a\tb", "", "line\nbreak", "100%", std::string(1, '\0')};
  remote_reply reply;
  ASSERT_TRUE(parse_remote_reply(format_remote_reply(1060, fields), reply));
  EXPECT_EQ(reply.code, 1060u);
  EXPECT_EQ(reply.fields, fields);
  // The same reply object is parsed into again, so the five fields of the first reply must be gone
  // afterwards.
  ASSERT_TRUE(parse_remote_reply(format_remote_reply(0), reply));
  EXPECT_EQ(reply.code, 0u);
  EXPECT_TRUE(reply.fields.empty());

  // In turn: nothing, a code without its line end, a word, a negative number, 2 to the power of 32
  // (one past the largest code), a broken escape, and a last line without its end, as a reply cut
  // in transit would have.
  for (const char* bad : {"", "5", "x\n", "-1\n", "4294967296\n", "5\n%zz\n", "5\nno end"}) {
    EXPECT_FALSE(parse_remote_reply(bad, reply)) << bad;
  }
}

// What another computer answers to a read of several pipes, as this side takes it apart: only
// exactly one result and one bounded text for each pipe asked for make answers.
TEST(pipe_answers, only_one_well_formed_answer_for_each_pipe_is_taken) {
  const std::string full(kMaxPipeText, 'r');
  // A reply begins with the code of the whole call, then has two lines for each pipe, its result
  // and its escaped text. In the first case "0" is the call, "0" and "1%09web%0A" are the first
  // pipe with the row "1\tweb\n", and "2" with an empty line is the second pipe, which was not
  // found.
  struct {
    const char* what;
    std::string reply;
    std::size_t pipes;
    std::vector<pipe_answer> answers;  // empty: refused
  } cases[] = {
      {"two pipes, one with rows and one missing", "0\n0\n1%09web%0A\n2\n\n", 2,
       {{ERROR_SUCCESS, "1\tweb\n"}, {ERROR_FILE_NOT_FOUND, ""}}},
      {"a text of the most a read takes", "0\n0\n" + full + "\n", 1, {{ERROR_SUCCESS, full}}},
      {"a text longer than a read takes", "0\n0\n" + full + "r\n", 1, {}},
      {"fewer answers than pipes", "0\n0\nrow\n", 2, {}},
      {"more answers than pipes", "0\n0\na\n0\nb\n", 1, {}},
      {"a result without its text", "0\n0\n", 1, {}},
      {"no answers at all", "0\n", 1, {}},
      {"a result that is a word", "0\nzero\nrow\n", 1, {}},
      {"a negative result", "0\n-1\nrow\n", 1, {}},
      {"a result past 32 bits", "0\n4294967296\nrow\n", 1, {}},
      {"a result with a blank", "0\n 0\nrow\n", 1, {}},
      {"a broken escape in a text", "0\n0\n%0\n", 1, {}},
      {"an escape that is no number", "0\n0\n%GG\n", 1, {}},
      {"a reply cut in its last line", "0\n0\nro", 1, {}},
      {"an empty reply", "", 1, {}},
      {"a carriage return for a line's end", "0\r\n0\r\nrow\r\n", 1, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Starts with a recognisable entry, so that a parser which clears or half fills its output
    // before refusing is caught.
    std::vector<pipe_answer> answers{{ERROR_NO_DATA, "untouched"}};
    remote_reply reply;
    // A reply can be refused at either stage, as a reply or as a set of answers. The order
    // matters: the fields are looked at only after the reply itself parsed and reported success.
    const bool taken = parse_remote_reply(c.reply, reply) && reply.code == ERROR_SUCCESS &&
                       parse_pipe_answer_fields(reply.fields, c.pipes, answers);
    ASSERT_EQ(taken, !c.answers.empty());
    if (!taken) {
      ASSERT_EQ(answers.size(), 1u) << "a refused reply leaves the answers as they were";
      EXPECT_EQ(answers[0].text, "untouched");
      continue;
    }
    ASSERT_EQ(answers.size(), c.answers.size());
    for (std::size_t i = 0; i < answers.size(); ++i) {
      EXPECT_EQ(answers[i].result, c.answers[i].result) << i;
      EXPECT_EQ(answers[i].text, c.answers[i].text) << i;
    }
  }
  // What this side's zubsc writes is what is taken back.
  const std::vector<pipe_answer> sent{{ERROR_SEM_TIMEOUT, "1\tweb\n2\tw"}, {0, "%\x01\xff"}};
  remote_reply reply;
  std::vector<pipe_answer> back;
  ASSERT_TRUE(parse_remote_reply(format_remote_reply(0, pipe_answer_fields(sent)), reply));
  ASSERT_TRUE(parse_pipe_answer_fields(reply.fields, 2, back));
  EXPECT_EQ(back[0].result, DWORD{ERROR_SEM_TIMEOUT});
  EXPECT_EQ(back[0].text, sent[0].text);
  EXPECT_EQ(back[1].text, sent[1].text);
}

TEST(pipe_names, name_their_computer) {
  // Two leading backslashes are taken off and the computer runs up to "\pipe\". With four of them,
  // as when a computer name already had its own two, the remaining two stay with the computer.
  // Without "\pipe\" the whole text is a name on this computer, which is ".".
  struct {
    std::string pipe, computer, name;
  } cases[] = {
      {"\\\\.\\pipe\\web", ".", "web"},
      {"\\\\files\\pipe\\web", "files", "web"},
      {"\\\\\\\\files\\pipe\\web", "\\\\files", "web"},
      {"web", ".", "web"},
      {"\\\\files\\other\\web", ".", "\\\\files\\other\\web"},
  };
  for (const auto& c : cases) {
    std::string computer, name;
    split_pipe_name(c.pipe, computer, name);
    EXPECT_EQ(computer, c.computer) << c.pipe;
    EXPECT_EQ(name, c.name) << c.pipe;
  }
  char host[256] = {};
  ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
  // This computer's own host name is dropped just like ".", so both spellings lead to the same
  // pipe.
  EXPECT_EQ(pipe_short_name(std::string("\\\\") + host + "\\pipe\\web"), "web");
}

class remote_layer : public testing::temp_root_test {
 protected:
  // The base class goes first because path() lies in the root it makes. A fatal failure in SetUp
  // keeps gtest from running the test body, so no test starts without its remote side.
  void SetUp() override {
    temp_root_test::SetUp();
    const std::string problem = remote_.start(path("remote"), false);
    ASSERT_EQ(problem, "");
  }

  testing::remote_computer remote_;
};

TEST_F(remote_layer, settings_default_to_ssh_in_batch_mode_and_zubsc_in_the_path) {
  // Two empty settings stand for the defaults.
  ASSERT_TRUE(testing::set_remote_settings("", ""));
  remote_settings settings = read_remote_settings();
  EXPECT_EQ(settings.ssh_command, (std::vector<std::string>{"ssh", "-o", "BatchMode=yes"}));
  EXPECT_EQ(settings.zubsc, "zubsc");

  // Blanks and tabs separate the words, and runs of them make no empty ones. A configured command
  // replaces the default as a whole: BatchMode is not added to it.
  ASSERT_TRUE(testing::set_remote_settings("  ssh \t -F /x/config  ", "/opt/zub/zubsc"));
  settings = read_remote_settings();
  EXPECT_EQ(settings.ssh_command, (std::vector<std::string>{"ssh", "-F", "/x/config"}));
  EXPECT_EQ(settings.zubsc, "/opt/zub/zubsc");
}

TEST_F(remote_layer, hostile_computer_names_are_refused_before_ssh_runs) {
  const std::string mark = path("mark");
  // The last name is refused only once its two backslashes are gone and "-p22" is left, so the
  // check must look at the stripped name.
  for (const std::string& name : std::vector<std::string>{
           "-oProxyCommand=touch " + mark, "a;touch " + mark, "$(touch " + mark + ")",
        std::string("two words"), std::string("\\\\-p22")}) {
    SCOPED_TRACE(name);
    SC_HANDLE scm = OpenSCManager(name.c_str(), nullptr, SC_MANAGER_ALL_ACCESS);
    EXPECT_EQ(scm, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
    EXPECT_NE(remote_failure_text().find("computer name"), std::string::npos)
        << remote_failure_text();
    // The registry, secret and pipe layers each take a computer name of their own, so each has to
    // refuse it; a check in one of them would not cover the others.
    HKEY root = nullptr;
    EXPECT_EQ(RegConnectRegistry(("\\\\" + name).c_str(), HKEY_LOCAL_MACHINE, &root),
              ERROR_INVALID_NAME);
    LSA_HANDLE policy = nullptr;
    EXPECT_EQ(LsaOpenPolicy(("\\\\" + name).c_str(), POLICY_CREATE_SECRET, &policy),
              ERROR_INVALID_NAME);
    std::string text;
    EXPECT_EQ(pipe_read_all("\\\\" + name + "\\pipe\\web", {}, text), ERROR_INVALID_NAME);
  }
  // Compared with an empty list rather than by size, so that a failure prints the calls that were
  // made.
  EXPECT_EQ(remote_.sshd().calls(), std::vector<std::string>{}) << "ssh ran";
  EXPECT_NE(::access(mark.c_str(), F_OK), 0);
}

TEST_F(remote_layer, a_computer_where_nobody_listens_is_a_bad_network_path_at_once) {
  // Nothing listens on this port, so the connection is refused instead of being left waiting.
  remote_.sshd().add_host("closed-zub", test::free_port());
  const auto started = std::chrono::steady_clock::now();
  SC_HANDLE scm = OpenSCManager("\\\\closed-zub", nullptr, SC_MANAGER_ALL_ACCESS);
  EXPECT_EQ(scm, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_BAD_NETPATH);
  // Below the ten seconds a service call may wait, so the failure came from the refusal and not
  // from the time limit.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 8s);
  EXPECT_EQ(remote_failure_text().rfind("cannot reach closed-zub: ", 0), 0u)
      << remote_failure_text();
  // The name reached ssh after its options' end, as one word.
  const auto calls = remote_.sshd().calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_NE(calls[0].find(" -- closed-zub '"), std::string::npos) << calls[0];

  // Values and secrets for that computer fail the same way.
  HKEY root = nullptr;
  // Connecting to the registry and opening the policy succeed even for a computer that cannot be
  // reached. A caller learns of the trouble from the first key or secret it asks for.
  ASSERT_EQ(RegConnectRegistry("\\\\closed-zub", HKEY_LOCAL_MACHINE, &root), ERROR_SUCCESS);
  HKEY key = nullptr;
  EXPECT_EQ(RegCreateKeyEx(root, "SYSTEM\\Test", KEY_ALL_ACCESS, &key), ERROR_BAD_NETPATH);
  RegCloseKey(root);
  LSA_HANDLE policy = nullptr;
  ASSERT_EQ(LsaOpenPolicy("\\\\closed-zub", POLICY_ALL_ACCESS, &policy), ERROR_SUCCESS);
  EXPECT_EQ(LsaStorePrivateData(policy, "ZUB Server - web", "pw", 2), ERROR_BAD_NETPATH);
  secret_buffer back;
  // Not a network error: reading a secret back is refused whatever state the computer is in.
  EXPECT_EQ(LsaRetrievePrivateData(policy, "ZUB Server - web", back), ERROR_NOT_SUPPORTED)
      << "a stored secret never leaves its computer";
  LsaClose(policy);

  // Its pipes all fail with the first call; the calls for the rest are not made.
  const std::size_t before = remote_.sshd().calls().size();
  // Seven pipes would take two calls at five to a call. The first one fails, the second is left
  // out, and still every pipe gets an answer, so the caller can match answers to names by
  // position.
  const auto answers = pipes_read_all("closed-zub", {"a", "b", "c", "d", "e", "f", "g"}, {});
  ASSERT_EQ(answers.size(), 7u);
  for (const auto& answer : answers) EXPECT_EQ(answer.result, ERROR_BAD_NETPATH);
  EXPECT_EQ(remote_.sshd().calls().size(), before + 1);
}

TEST_F(remote_layer, a_missing_ssh_program_is_a_bad_network_path) {
  ASSERT_TRUE(testing::set_remote_settings(path("no-such-ssh"), "zubsc"));
  // Whether a computer called "files" exists plays no part, since the program that would connect
  // to it cannot be started.
  EXPECT_EQ(OpenSCManager("files", nullptr, SC_MANAGER_ALL_ACCESS), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_BAD_NETPATH);
  EXPECT_NE(remote_failure_text().find("cannot run " + path("no-such-ssh")), std::string::npos)
      << remote_failure_text();
}

// A computer that takes the connection and never answers: every call ends at its limit.
class silent_computer : public remote_layer {
 protected:
  void SetUp() override {
    remote_layer::SetUp();
    uint16_t port = 0;
    // The system completes connections to a listening socket even when no one accepts them, so ssh
    // connects and then waits for a greeting that never comes.
    listener_ = test::loopback_listener(&port);
    remote_.sshd().add_host("silent-zub", port);
  }

  // Has to stay open for the whole test; once closed, its port would refuse connections and the
  // calls would fail at once instead of waiting.
  test::fd_guard listener_;
};

TEST_F(silent_computer, a_service_call_gives_up_after_ten_seconds) {
  SC_HANDLE scm = nullptr;
  auto took = test::time_of(
      [&] { scm = OpenSCManager("silent-zub", nullptr, SC_MANAGER_ALL_ACCESS); });
  EXPECT_EQ(scm, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_BAD_NETPATH);
  // The lower bound shows that the call really waited for its limit, the upper one that it ended
  // there, with some room for a slow machine.
  EXPECT_GE(took, 9500ms);
  EXPECT_LT(took, 13s);
  EXPECT_EQ(remote_failure_text(), "cannot reach silent-zub: no answer within 10 seconds");
}

TEST_F(silent_computer, a_status_pipe_read_gives_up_after_five_seconds_or_when_stopped) {
  std::string text;
  DWORD r = 0;
  auto took = test::time_of([&] { r = pipe_read_all("\\\\silent-zub\\pipe\\web", {}, text); });
  EXPECT_EQ(r, ERROR_BAD_NETPATH);
  // A pipe read has a shorter limit than a service call: five seconds against ten.
  EXPECT_GE(took, 4500ms);
  EXPECT_LT(took, 8s);

  std::atomic<bool> stop{false};
  // The flag is raised from another thread because the read blocks this one. After 300 ms the call
  // is well under way, so what is tested is an interruption and not a flag found set at the start.
  std::thread stopper([&] {
    std::this_thread::sleep_for(300ms);
    stop = true;
  });
  took = test::time_of(
      [&] { r = pipe_read_all("\\\\silent-zub\\pipe\\web", {}, text, &stop); });
  stopper.join();
  EXPECT_EQ(r, ERROR_BAD_NETPATH);
  EXPECT_LT(took, 3s) << "the stop flag ends the call, which would take 5 s";
}

TEST_F(silent_computer, a_verb_of_zubsc_there_gives_up_when_no_answer_came_in_ten_seconds) {
  // The verb may wait a minute there; that its computer answers is not waited for as long.
  const test::child_result r = test::run_program(
      {test::program_path("zubsc"), "-c", "silent-zub", "-t", "60", "start", "web"}, "", {},
      60s);
  EXPECT_EQ(r.exit_code, 1);
  // The text shows which limit ended the call: ten seconds for an answer, although the verb was
  // given 60.
  EXPECT_EQ(r.err,
            "zubsc: cannot open the service control manager of silent-zub: cannot reach "
            "silent-zub: no answer within 10 seconds\n");
}

// The test computer reached through the test sshd, with a registry and services of its own.
class another_computer : public testing::temp_root_test {
 protected:
  // As in the other fixtures, the root comes first and the remote side is set up inside it.
  void SetUp() override {
    temp_root_test::SetUp();
    const std::string problem = remote_.start(path("remote"));
    ASSERT_EQ(problem, "");
  }

  // Carries the two leading backslashes; the bare name is used where a command line or a message
  // needs it.
  const std::string name_ = std::string("\\\\") + testing::remote_computer::name;
  testing::remote_computer remote_;
};

// Both computers are really this machine with separate roots. Each layer therefore makes something
// through a remote handle and then looks for it here, where it must be missing.
TEST_F(another_computer, what_is_opened_through_its_handles_stays_on_it) {
  HKEY root = nullptr;
  ASSERT_EQ(RegConnectRegistry(name_.c_str(), HKEY_LOCAL_MACHINE, &root), ERROR_SUCCESS);
  unique_hkey remote_root(root);
  HKEY raw = nullptr;
  ASSERT_EQ(RegCreateKeyEx(root, "SOFTWARE\\Zub", KEY_ALL_ACCESS, &raw), ERROR_SUCCESS)
      << remote_failure_text();
  // raw is handed to an owner before the next call overwrites it, so each opened key is closed.
  unique_hkey key(raw);
  // Opened relative to a remote key rather than to the root: the computer has to be passed on from
  // handle to handle.
  ASSERT_EQ(RegCreateKeyEx(key.get(), "Below", KEY_ALL_ACCESS, &raw), ERROR_SUCCESS);
  unique_hkey below(raw);
  ASSERT_EQ(reg_set_string(below.get(), "Where", "there"), ERROR_SUCCESS);
  std::string where;
  EXPECT_EQ(reg_get_string(below.get(), "Where", where), ERROR_SUCCESS);
  EXPECT_EQ(where, "there");
  // Empty because the key has no directory on this computer.
  EXPECT_EQ(reg_key_directory(below.get()), "");
  // Its keys are not deleted or listed from here, below its root as well.
  std::string subkey;
  EXPECT_EQ(RegEnumKeyEx(key.get(), 0, subkey), ERROR_NOT_SUPPORTED);
  EXPECT_EQ(RegDeleteTree(key.get(), "Below"), ERROR_NOT_SUPPORTED);
  EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Zub", KEY_READ, &raw),
            ERROR_FILE_NOT_FOUND)
      << "a key of the other computer was made here";

  unique_sc_handle scm(OpenSCManager(name_.c_str(), nullptr, SC_MANAGER_ALL_ACCESS));
  ASSERT_NE(scm, nullptr) << remote_failure_text();
  unique_sc_handle made(CreateService(scm.get(), "zub-there", nullptr, SERVICE_ALL_ACCESS,
                                      SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START,
                                      SERVICE_ERROR_NORMAL, "/bin/true"));
  ASSERT_NE(made, nullptr) << GetLastError();
  unique_sc_handle service(OpenService(scm.get(), "zub-there", SERVICE_ALL_ACCESS));
  ASSERT_NE(service, nullptr) << GetLastError();
  std::vector<service_run> runs;
  // The handle is valid, but this question is answered only for services of this computer; the
  // last error tells that apart from a failed connection.
  EXPECT_FALSE(query_service_runs(service.get(), runs));
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
  // A null name opens this computer's own manager, where the service just made must be unknown.
  unique_sc_handle here(OpenSCManager(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  EXPECT_EQ(OpenService(here.get(), "zub-there", SERVICE_ALL_ACCESS), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);
  EXPECT_TRUE(DeleteService(service.get())) << GetLastError();

  LSA_HANDLE policy = nullptr;
  ASSERT_EQ(LsaOpenPolicy(name_.c_str(), POLICY_ALL_ACCESS, &policy), ERROR_SUCCESS);
  EXPECT_EQ(LsaStorePrivateData(policy, "ZUB Server - web", "pw", 2), ERROR_SUCCESS)
      << remote_failure_text();
  LsaClose(policy);
  // The variable is used again after its close, now for this computer's secrets; finding nothing
  // there shows that the stored one went to the other computer.
  ASSERT_EQ(LsaOpenPolicy(nullptr, POLICY_ALL_ACCESS, &policy), ERROR_SUCCESS);
  secret_buffer back;
  EXPECT_EQ(LsaRetrievePrivateData(policy, "ZUB Server - web", back), ERROR_FILE_NOT_FOUND);
  LsaClose(policy);
}

TEST_F(another_computer, a_verb_of_zubsc_there_is_one_call_and_shows_only_what_the_verb_said) {
  // Runs the real program with -c and the test computer, as a user would, and gives it two
  // minutes.
  auto there = [&](const std::vector<std::string>& words) {
    std::vector<std::string> argv{test::program_path("zubsc"), "-c",
                                  testing::remote_computer::name};
    argv.insert(argv.end(), words.begin(), words.end());
    return test::run_program(argv, "", {}, 120s);
  };
  // The other computer's own program, run directly, supplies the output to compare with, so the
  // test need not know what the list looks like.
  const test::child_result own = test::run_program({path("remote/remote-zubsc"), "list"});
  ASSERT_EQ(own.exit_code, 0) << own.err;
  // Calls are compared as a difference, so those made earlier do not matter. One more call means
  // that the services were not opened separately before the verb ran.
  std::size_t calls = remote_.sshd().calls().size();
  test::child_result r = there({"list"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, own.out) << "what its own zubsc prints, and nothing more";
  EXPECT_EQ(remote_.sshd().calls().size(), calls + 1);

  calls = remote_.sshd().calls().size();
  r = there({"stop", "no-such-service"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("zubsc: no-such-service: "), std::string::npos) << r.err;
  EXPECT_EQ(remote_.sshd().calls().size(), calls + 1);

  // A zubsc that is not there is named as when the computer's services were opened first.
  ASSERT_TRUE(testing::set_remote_settings(remote_.sshd().ssh_command(), path("no-such-zubsc")));
  for (const char* verb : {"start", "stop"}) {
    SCOPED_TRACE(verb);
    r = there({verb, "web"});
    EXPECT_EQ(r.exit_code, 1);
    // Only the start of the message is fixed; what follows the computer's name may vary.
    EXPECT_EQ(r.err.rfind("zubsc: cannot open the service control manager of " +
                              std::string(testing::remote_computer::name) + ": cannot run " +
                              path("no-such-zubsc") + " on " + testing::remote_computer::name,
                          0),
              0u)
        << r.err;
    EXPECT_EQ(r.out, "");
  }
}

// A status pipe of the other computer: it answers every reader with its text, or holds each
// reader without a word until it goes.
class pipe_there {
 public:
  // ZUB_ROOT decides where the pipe is created, and it belongs to the whole process. It therefore
  // points at the other computer's root during create alone and is put back before the thread
  // starts or the test goes on.
  pipe_there(const std::string& remote_root, const std::string& name,
             std::optional<std::string> text)
      : text_(std::move(text)) {
    // Copied into a string, because the pointer from getenv may not survive the setenv that
    // follows.
    const std::string here = std::getenv("ZUB_ROOT");
    ::setenv("ZUB_ROOT", remote_root.c_str(), 1);
    EXPECT_EQ(server_.create("\\\\.\\pipe\\" + name), ERROR_SUCCESS);
    ::setenv("ZUB_ROOT", here.c_str(), 1);
    thread_ = std::thread([this] { serve(); });
  }
  ~pipe_there() {
    {
      // Changing the flag under the lock keeps the wake-up from falling between the waiting
      // thread's check of it and its sleep.
      std::lock_guard<std::mutex> lock(mu_);
      gone_ = true;
    }
    // The thread may be in either of two places: closing the server ends a pending connect, and
    // the notify wakes a thread that holds a reader. Both must happen before the join, which would
    // otherwise wait forever.
    server_.close();
    cv_.notify_all();
    thread_.join();
  }

 private:
  void serve() {
    pipe_connection reader;
    // Closing the server makes connect fail, which ends the loop.
    while (server_.connect(reader) == ERROR_SUCCESS) {
      if (text_) {
        reader.write(*text_);
        // Ends the text for the reader, which reads until the writer is gone.
        reader.disconnect();
        continue;
      }
      std::unique_lock<std::mutex> lock(mu_);
      // The connection stays open meanwhile, so the reader gets neither text nor an end and has to
      // run into its own time limit. A pipe of this kind serves one reader and then stops.
      cv_.wait(lock, [this] { return gone_; });
      return;
    }
  }

  // Without a value the pipe is mute; an empty text would be a different thing, an answer with no
  // rows.
  std::optional<std::string> text_;
  pipe_server server_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool gone_ = false;
  // Declared last, so that the members the thread uses are built before it can run.
  std::thread thread_;
};

TEST_F(another_computer, its_pipes_are_read_at_once_in_one_call) {
  const std::string root = remote_.root();
  pipe_there web(root, "web", "1\tweb\n");
  // Three agents that hold their readers: read one after another they would take longer than
  // the call may, and every row would be lost.
  pipe_there mute1(root, "mute1", std::nullopt), mute2(root, "mute2", std::nullopt),
      mute3(root, "mute3", std::nullopt);
  pipe_there mail(root, "mail", "2\tmail\n3\tma");
  const std::size_t calls = remote_.sshd().calls().size();
  // Answers come in the order of the names. "gone" has no server, and its failure must not disturb
  // its neighbours, just as the mute pipes must not use up the time of "mail" at the end.
  const std::vector<pipe_answer> answers =
      pipes_read_all(name_, {"web", "mute1", "gone", "mute2", "mute3", "mail"}, {});
  ASSERT_EQ(answers.size(), 6u);
  const struct {
    DWORD result;
    std::string text;
  } expected[] = {{ERROR_SUCCESS, "1\tweb\n"},       {ERROR_SEM_TIMEOUT, ""},
                  {ERROR_FILE_NOT_FOUND, ""},         {ERROR_SEM_TIMEOUT, ""},
                  {ERROR_SEM_TIMEOUT, ""},            {ERROR_SUCCESS, "2\tmail\n3\tma"}};
  for (std::size_t i = 0; i < answers.size(); ++i) {
    EXPECT_EQ(answers[i].result, expected[i].result) << i << ": " << remote_failure_text();
    EXPECT_EQ(answers[i].text, expected[i].text) << i;
  }
  // Six pipes at five to a call make two calls.
  EXPECT_EQ(remote_.sshd().calls().size(), calls + 2) << "five pipes to a call";

  // One pipe through the single read, and none of this computer's of the same name.
  std::string text;
  EXPECT_EQ(pipe_read_all(name_ + "\\pipe\\web", {}, text), ERROR_SUCCESS);
  EXPECT_EQ(text, "1\tweb\n");
  // The pipe exists only under the other computer's root, so the same name here finds nothing.
  EXPECT_EQ(pipe_read_all("\\\\.\\pipe\\web", {}, text), ERROR_FILE_NOT_FOUND);
}

// Calls through OpenSSH's own ssh (not the noting wrapper), which shares one connection per
// computer. The sockets live under a short private XDG_RUNTIME_DIR of the test's.
class shared_connection : public testing::temp_root_test {
 protected:
  void SetUp() override {
    temp_root_test::SetUp();
    // The optional keeps "not set" apart from "set to nothing", and TearDown restores exactly what
    // it found.
    if (const char* before = std::getenv("XDG_RUNTIME_DIR")) runtime_before_ = before;
    // Short, for the names of the sockets below it.
    char runtime[] = "/tmp/zubrt-XXXXXX";
    // The path of a Unix socket has room for about a hundred bytes, and the fixture's own root
    // could use up too much of that.
    ASSERT_NE(::mkdtemp(runtime), nullptr);
    runtime_ = runtime;
    ::setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
    const std::string problem = remote_.start(path("remote"));
    ASSERT_EQ(problem, "");
    // Puts plain ssh in place of the wrapper that notes its calls; the wrapper does not share
    // connections.
    ASSERT_TRUE(testing::set_remote_settings(ssh_(), remote_zubsc()));
  }
  void TearDown() override {
    // Goes first: the process holding the connection is reached through its socket, which
    // disappears with the directory removed below. Left running, it would outlive the test.
    ssh_control("exit");
    if (runtime_before_) {
      ::setenv("XDG_RUNTIME_DIR", runtime_before_->c_str(), 1);
    } else {
      ::unsetenv("XDG_RUNTIME_DIR");
    }
    std::filesystem::remove_all(runtime_);
    temp_root_test::TearDown();
  }

  std::string ssh_() const { return "ssh -F " + path("remote/ssh/ssh_config"); }
  std::string remote_zubsc() const { return path("remote/remote-zubsc"); }
  std::string sockets() const { return runtime_ + "/zub-ssh"; }

  // Asks the shared connection to the test computer (ssh -O check|exit); its output.
  test::child_result ssh_control(const std::string& command) const {
    // The path must be the one the remote layer uses, or ssh would look for a different
    // connection. ssh replaces %C with a hash of the connection's details, and -O speaks to the
    // process already running instead of connecting anew.
    return test::run_program({"ssh", "-F", path("remote/ssh/ssh_config"), "-o",
                        "ControlPath=" + sockets() + "/%C", "-O", command, "--",
                        testing::remote_computer::name});
  }
  // The pid of the process that holds the shared connection; 0 when none runs.
  pid_t shared_connection_pid() const {
    const test::child_result r = ssh_control("check");
    // ssh answers a check on its error output, in the form "Master running (pid=1234)". Skipping
    // the four characters of "pid=" leaves the number, and atoi stops at the bracket.
    const std::size_t at = r.err.find("pid=");
    return r.exit_code == 0 && at != std::string::npos ? std::atoi(r.err.c_str() + at + 4) : 0;
  }

  std::string runtime_;
  std::optional<std::string> runtime_before_;
  testing::remote_computer remote_;
};

TEST_F(shared_connection, settings_share_only_for_openssh_in_a_private_directory) {
  EXPECT_EQ(read_remote_settings().sharing_dir, sockets());
  struct stat st {};
  ASSERT_EQ(::stat(sockets().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // The same test computer, but through the wrapper: sharing depends on the ssh command and not on
  // the computer.
  ASSERT_TRUE(testing::set_remote_settings(remote_.sshd().ssh_command(), remote_zubsc()));
  EXPECT_EQ(read_remote_settings().sharing_dir, "") << "not OpenSSH's ssh: its own options";

  // A directory that others may enter, or one too long for a socket's name, is passed over
  // for the next one (here in the test's own temporary directory).
  const std::string temporary = runtime_ + "/tmp";
  ASSERT_EQ(::mkdir(temporary.c_str(), 0700), 0);
  // The user's number is part of the name because a temporary directory is usually common to all
  // users.
  const std::string next = temporary + "/zub-ssh-" + std::to_string(::geteuid());
  const char* tmpdir_before = std::getenv("TMPDIR");
  // Saved as a string before setenv changes the variable; the pointer itself serves later only to
  // tell whether it was set.
  const std::string tmpdir_saved = tmpdir_before != nullptr ? tmpdir_before : "";
  ::setenv("TMPDIR", temporary.c_str(), 1);
  ASSERT_EQ(::chmod(sockets().c_str(), 0755), 0);
  EXPECT_EQ(connection_sharing_dir(), next);
  // Made private again, so that the next refusal can only come from the length of the path.
  ASSERT_EQ(::chmod(sockets().c_str(), 0700), 0);
  // 17 characters for the runtime directory and 61 for this part make 78, and "/zub-ssh" brings it
  // to 86. A slash and the 40 digits of ssh's hash would then give 127, more than the 108 bytes
  // Linux allows for a socket's path.
  const std::string deep = runtime_ + "/" + std::string(60, 'd');
  ASSERT_EQ(::mkdir(deep.c_str(), 0700), 0);
  ::setenv("XDG_RUNTIME_DIR", deep.c_str(), 1);
  EXPECT_EQ(connection_sharing_dir(), next);
  ::setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
  if (tmpdir_before != nullptr) {
    ::setenv("TMPDIR", tmpdir_saved.c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
}

// A directory for shared connections that another user could reach (one that user made first
// in /tmp, one others may enter, something else in its place) is passed over, and when none is
// left the reason names each, for the one line that says the calls do not share.
TEST(sharing_directory, a_directory_others_could_reach_is_passed_over_with_its_reason) {
  // Short, as a directory for ssh's sockets must be.
  char made[] = "/tmp/zsd-XXXXXX";
  ASSERT_NE(::mkdtemp(made), nullptr);
  const std::string top = made;
  // Removes the directory through its destructor, so that a fatal assertion, which returns from
  // the test at once, leaves nothing behind.
  struct remove_at_end {
    std::string path;
    ~remove_at_end() { std::filesystem::remove_all(path); }
  } cleanup{top};
  const auto at = [&top](const std::string& name) { return top + "/" + name; };
  struct row {
    const char* name;
    const char* dir_name;
    // Puts the obstacle at the path it is given. The open directory gets a chmod after its mkdir
    // because the process's umask may take bits away from the mode given to mkdir.
    std::function<void(const std::string&)> make;
    std::string reason;  // after the directory's path
    bool needs_root = false;
  } rows[] = {
      {"others may enter it", "open",
       [](const std::string& d) {
         ::mkdir(d.c_str(), 0755);
         ::chmod(d.c_str(), 0755);
       },
       " may be entered by others (mode 0755)"},
      {"a file in its place", "file", [](const std::string& d) { test::write_file(d, "x"); },
       " is not a directory"},
      {"a link to a private directory", "link",
       [](const std::string& d) {
         ::mkdir((d + ".real").c_str(), 0700);
         ::symlink((d + ".real").c_str(), d.c_str());
       },
       " is not a directory"},
      {"made first by another user", "theirs",
       [](const std::string& d) {
         ::mkdir(d.c_str(), 0700);
         // Only root may give a directory to another user, hence the mark on this row.
         if (::chown(d.c_str(), 65534, 65534) != 0) ADD_FAILURE() << "chown";
       },
       " belongs to another user (uid 65534)", true},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    if (r.needs_root && ::geteuid() != 0) continue;
    const std::string candidate = at(r.dir_name);
    r.make(candidate);
    std::string why;
    // With a single candidate a refusal leaves nothing to choose, so the result is empty and the
    // reason is about that one alone.
    EXPECT_EQ(first_private_dir({candidate}, &why), "");
    EXPECT_EQ(why, candidate + r.reason);
  }
  // The next candidate that is private is taken; each passed over is named when none is.
  std::string why;
  // "open" is still there from the rows above, while "good" was never made: a candidate that does
  // not exist yet can be chosen.
  EXPECT_EQ(first_private_dir({at("open"), at("good")}, &why), at("good"));
  EXPECT_EQ(first_private_dir({at("file"), at("open")}, &why), "");
  // The reasons follow the order of the candidates, with a semicolon between them.
  EXPECT_EQ(why, at("file") + " is not a directory; " + at("open") +
                     " may be entered by others (mode 0755)");
}

TEST_F(shared_connection, calls_to_one_computer_run_over_one_connection) {
  // The first call has no connection to join, so it builds one and leaves it running for those
  // that follow.
  ASSERT_EQ(remote_sc_open(testing::remote_computer::name), ERROR_SUCCESS)
      << remote_failure_text();
  const pid_t first = shared_connection_pid();
  ASSERT_GT(first, 0) << "the first call left no shared connection";
  std::vector<std::string> names;
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(remote_sc_list(testing::remote_computer::name, names), ERROR_SUCCESS)
        << remote_failure_text();
  }
  // The same process still holds the connection after three more calls, so none of them replaced
  // it.
  EXPECT_EQ(shared_connection_pid(), first);
}

TEST_F(shared_connection, a_shared_connection_that_died_is_built_anew) {
  ASSERT_EQ(remote_sc_open(testing::remote_computer::name), ERROR_SUCCESS)
      << remote_failure_text();
  const pid_t first = shared_connection_pid();
  ASSERT_GT(first, 0);
  // SIGKILL leaves the process no chance to remove its socket, so the next call meets a socket
  // that nobody serves.
  ASSERT_EQ(::kill(first, SIGKILL), 0);
  // The kill takes effect a little later; going on before that could still find the old connection
  // and test nothing.
  ASSERT_TRUE(test::wait_until([&] { return shared_connection_pid() == 0; }, 10));

  EXPECT_EQ(remote_sc_open(testing::remote_computer::name), ERROR_SUCCESS)
      << remote_failure_text();
  const pid_t second = shared_connection_pid();
  EXPECT_GT(second, 0);
  EXPECT_NE(second, first);
}

TEST_F(shared_connection, control_path_none_in_the_ssh_command_turns_sharing_off) {
  // An option written in the configured command wins over the sharing that the remote layer would
  // set up.
  ASSERT_TRUE(testing::set_remote_settings(ssh_() + " -o ControlPath=none", remote_zubsc()));
  ASSERT_EQ(remote_sc_open(testing::remote_computer::name), ERROR_SUCCESS)
      << remote_failure_text();
  // The call succeeded, yet no process holds a connection at the shared path.
  EXPECT_EQ(shared_connection_pid(), 0);
}

TEST_F(shared_connection, a_computer_where_nobody_listens_still_fails_at_once) {
  // Repeats the refused connection with sharing on, because the process that sets up a shared
  // connection must not hide ssh's refusal or keep the caller waiting.
  remote_.sshd().add_host("closed-zub", test::free_port());
  EXPECT_EQ(OpenSCManager("closed-zub", nullptr, SC_MANAGER_ALL_ACCESS), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_BAD_NETPATH);
  // ssh's own refusal, not the end of the time limit.
  EXPECT_EQ(remote_failure_text().rfind("cannot reach closed-zub: ", 0), 0u)
      << remote_failure_text();
  EXPECT_EQ(remote_failure_text().find("no answer within"), std::string::npos)
      << remote_failure_text();
}

}  // namespace
}  // namespace zub
