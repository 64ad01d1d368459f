// The session monitor's core: status-pipe lines cut into rows, the pane's order, the reader's
// bounded waits against pipes that answer, are missing, never write or stay busy, and the
// monitor's polls, which never overlap and end in the pane. (The same against real agents with
// live connections is in the service tests.)
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "manager/monitor/mdownend.h"
#include "manager/monitor/status_reader.h"
#include "manager/monitor/status_rows.h"
#include "platform/namedpipe.h"
#include "platform/unixsock.h"
#include "tests/manager/monitor/recording_window.h"
#include "tests/platform/temp_root.h"
#include "tests/support/param_name.h"

namespace zub {
namespace {

using namespace std::chrono_literals;

// One input line with the row it must give. A row compares as ten strings, so each case spells out
// the empty fields too.
struct line_case {
  std::string name;
  std::string line;
  status_row row;
};

// GoogleTest finds this through argument-dependent lookup, so it has to sit in the namespace of
// line_case. A failing case is then printed by its name.
void PrintTo(const line_case& c, std::ostream* os) { *os << c.name; }

class status_lines : public ::testing::TestWithParam<line_case> {};

TEST_P(status_lines, give_ten_fields) {
  EXPECT_EQ(parse_status_line(GetParam().line), GetParam().row);
}

// The cases fix where splitting stops: the ninth tab is the last one that separates. In
// "1\t2\t...\t10\textra\tmore" the tenth field therefore keeps "10\textra\tmore" with its tabs,
// while "9\tweb\tclient" fills three fields and leaves seven empty.
INSTANTIATE_TEST_SUITE_P(
    each, status_lines,
    ::testing::Values(
        line_case{"ten_fields",
                  "7\tweb\t127.0.0.1:5000\t10.0.0.2:80\tdata connection\tTLS_AES_256_GCM_SHA384"
                  "\t/O=Zub/CN=peer\t12\t300\t4000",
                  {"7", "web", "127.0.0.1:5000", "10.0.0.2:80", "data connection",
                   "TLS_AES_256_GCM_SHA384", "/O=Zub/CN=peer", "12", "300", "4000"}},
        line_case{"not_available_values",
                  "8\tweb\tN/A\tN/A\tdata connection\tN/A\tN/A\t0\t0\t0",
                  {"8", "web", "N/A", "N/A", "data connection", "N/A", "N/A", "0", "0", "0"}},
        line_case{"fewer_fields_leave_the_rest_empty", "9\tweb\tclient",
                  {"9", "web", "client", "", "", "", "", "", "", ""}},
        line_case{"no_tab_is_the_first_field", "lonely",
                  {"lonely", "", "", "", "", "", "", "", "", ""}},
        line_case{"empty_line", "", {"", "", "", "", "", "", "", "", "", ""}},
        line_case{"empty_fields_stay_in_place", "\t\tc\t\t\t\t\t\t\tj",
                  {"", "", "c", "", "", "", "", "", "", "j"}},
        line_case{"text_beyond_the_tenth_field_stays_in_it",
                  "1\t2\t3\t4\t5\t6\t7\t8\t9\t10\textra\tmore",
                  {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10\textra\tmore"}}),
    test::param_name());

// A line counts once its newline has arrived: "a\nb\ncut off" gives the rows a and b and drops the
// tail. A lone "\n" is a complete empty line, so it gives one row whose first field is empty.
TEST(status_text, whole_lines_only_become_rows) {
  struct {
    std::string text;
    std::vector<std::string> first_fields;
  } cases[] = {
      {"", {}},
      {"unfinished", {}},
      {"a\tx\nb\tx\n", {"a", "b"}},
      {"a\nb\ncut off", {"a", "b"}},
      {"\n", {""}},
      {"a\n\nb\n", {"a", "", "b"}},
  };
  for (const auto& c : cases) {
    status_rows rows;
    append_status_rows(c.text, rows);
    std::vector<std::string> firsts;
    for (const auto& row : rows) firsts.push_back(row[0]);
    EXPECT_EQ(firsts, c.first_fields) << c.text;
  }
}

TEST(sessions_pane, lists_the_last_line_of_the_last_session_first) {
  status_rows rows;
  for (const std::string session : {"alpha", "beta", "gamma"}) {
    // Appending keeps the rows already there, so three calls leave six rows, from alpha/1 and
    // alpha/2 to gamma/2. The expected pane order is exactly that list backwards.
    append_status_rows("1\t" + session + "\n2\t" + session + "\n", rows);
  }
  const status_rows shown = pane_order(rows);
  std::vector<std::string> order;
  for (const auto& row : shown) order.push_back(row[1] + "/" + row[0]);
  EXPECT_EQ(order, (std::vector<std::string>{"gamma/2", "gamma/1", "beta/2", "beta/1",
                                             "alpha/2", "alpha/1"}));

  // The item text is the row's first field, cut to at most 199 characters: 250 sevens become 199,
  // while "42" stays whole.
  status_row long_id = parse_status_line(std::string(250, '7') + "\tweb");
  EXPECT_EQ(pane_item_text(long_id), std::string(199, '7'));
  EXPECT_EQ(pane_item_text(parse_status_line("42\tweb")), "42");
}

// Status pipes of this test's own: each serves a fixed text, or takes readers and never
// writes, or never takes them at all.
class fake_pipe {
 public:
  enum class behaviour { answer, never_write, never_accept };

  // The pipe is created before the constructor returns, so a test can start reading at once
  // without waiting for the thread. With never_accept there is no thread and the pipe merely
  // exists.
  fake_pipe(const std::string& session, behaviour how, std::string text = {})
      : how_(how), text_(std::move(text)) {
    EXPECT_EQ(server_.create("\\\\.\\pipe\\" + session), ERROR_SUCCESS);
    if (how_ != behaviour::never_accept) thread_ = std::thread([this] { serve(); });
  }
  // The order matters. An answering thread leaves its loop only when connect() fails, so the pipe
  // is closed first; a thread holding a reader waits for done_ instead. Both must have ended
  // before the members they use are destroyed, hence the join last.
  ~fake_pipe() {
    server_.close();
    {
      // Set under the mutex so that serve() cannot test the flag, miss the notification and then
      // sleep forever.
      std::lock_guard<std::mutex> lock(mu_);
      done_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

 private:
  void serve() {
    for (;;) {
      // Declared inside the loop, so each round ends the life of its connection before the next
      // reader is taken.
      pipe_connection reader;
      if (server_.connect(reader) != ERROR_SUCCESS) return;
      if (how_ == behaviour::answer) {
        reader.write(text_);
        continue;
      }
      // Holds the reader without a word until the pipe goes.
      std::unique_lock<std::mutex> lock(mu_);
      cv_.wait(lock, [this] { return done_; });
      return;
    }
  }

  behaviour how_;
  std::string text_;
  pipe_server server_;
  // Started in the constructor body, not in the initializer list: the mutex, condition variable
  // and flag below are declared later and must exist before serve() touches them.
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
};

class status_reading : public testing::temp_root_test {
 protected:
  std::vector<std::string> first_fields(const status_rows& rows) {
    std::vector<std::string> firsts;
    for (const auto& row : rows) firsts.push_back(row[0] + "@" + row[1]);
    return firsts;
  }

  // Stays false in these tests, so reads passed this flag end by themselves and not by a stop.
  std::atomic<bool> stop_{false};
};

TEST_F(status_reading, reads_every_running_session_in_order_and_passes_over_missing_pipes) {
  fake_pipe a("a", fake_pipe::behaviour::answer, "1\ta\n2\ta\n");
  fake_pipe b("b", fake_pipe::behaviour::answer, "3\tb\nunfinished");
  // The list opens with ".", the name for this computer, and the session names follow. "missing"
  // has no pipe and costs only its own rows; b's "unfinished" has no newline and gives none.
  const status_rows rows = read_running_sessions({".", "a", "missing", "b"}, {}, stop_);
  EXPECT_EQ(first_fields(rows), (std::vector<std::string>{"1@a", "2@a", "3@b"}));
  EXPECT_EQ(status_pipe_name(".", "web"), "\\\\.\\pipe\\web");
}

TEST_F(status_reading, an_agent_that_connects_and_never_writes_holds_a_read_five_seconds) {
  fake_pipe mute("mute", fake_pipe::behaviour::never_write);
  fake_pipe b("b", fake_pipe::behaviour::answer, "3\tb\n");
  status_rows rows;
  auto took =
      test::time_of([&] { rows = read_running_sessions({".", "mute", "b"}, {}, stop_); });
  // The lower bound leaves 100 ms for timer slack. The upper one stays below the ten seconds that
  // two full waits would take, and b's row shows that the reading goes on after the mute session.
  EXPECT_GE(took, 4900ms);
  EXPECT_LT(took, 8s);
  EXPECT_EQ(first_fields(rows), (std::vector<std::string>{"3@b"}));
}

TEST_F(status_reading, a_busy_pipe_is_waited_for_in_a_bounded_number_of_rounds) {
  fake_pipe busy("busy", fake_pipe::behaviour::never_accept);
  // Readers that are never taken fill the pipe's queue.
  std::vector<unique_fd> queued;
  // The first refused connection ends the loop. The vector owns the sockets, so the places they
  // take stay occupied during the timed read.
  for (int i = 0; i < 5; ++i) {
    unique_fd sock;
    if (unix_connect(pipe_directory(), "busy", sock) != 0) break;
    queued.push_back(std::move(sock));
  }
  ASSERT_FALSE(queued.empty());
  std::string text;
  DWORD r = 0;
  // Three rounds of 300 ms make 900 ms; the check below allows 50 ms less.
  const pipe_read_limits limits{3, 300, 1000};
  auto took = test::time_of([&] { r = pipe_read_all("\\\\.\\pipe\\busy", limits, text); });
  EXPECT_EQ(r, ERROR_PIPE_BUSY);
  EXPECT_GE(took, 850ms) << "three rounds of 300 ms";
  EXPECT_LT(took, 2500ms);
}

// The mutex, condition variable and flag are declared outside the inner scope because the reader's
// callback uses them by reference until the reader is destroyed.
TEST_F(status_reading, the_stop_flag_ends_a_wait_at_once_and_the_reader_still_delivers) {
  fake_pipe mute("mute", fake_pipe::behaviour::never_write);
  std::mutex mu;
  std::condition_variable cv;
  bool delivered = false;
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  {
    status_reader reader;
    ASSERT_TRUE(reader.start({".", "mute", "never-read"}, [&](status_rows rows) {
      std::lock_guard<std::mutex> lock(mu);
      // Starts false, so true proves two things: the callback ran, and it was given no rows.
      delivered = rows.empty();
      cv.notify_all();
    }));
    // Gives the reader time to get into its wait on the mute pipe, so that stop() has a wait to
    // interrupt. Ending within 1.5 s then rules out the full five seconds.
    std::this_thread::sleep_for(200ms);
    reader.stop();
  }  // the reader is waited for here
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1500ms);
  std::unique_lock<std::mutex> lock(mu);
  EXPECT_TRUE(delivered);
}

class monitor : public testing::temp_root_test {
 protected:
  // A fixture member, so it outlives the monitors that the test bodies create with a pointer to
  // it.
  testing::recording_window window_;
};

// A poll counts as under way from poll() until fill_list() takes its rows, not merely until the
// reader has posted them. The test plays the window's part by handing each post to fill_list()
// itself.
TEST_F(monitor, a_poll_while_one_is_under_way_is_dropped_and_its_rows_reach_the_pane) {
  mdownend m(&window_);
  m.set_sessions({"web"});
  m.refresh_services();
  EXPECT_EQ(m.computer(), ".");

  m.poll();
  EXPECT_TRUE(m.busy());
  ASSERT_TRUE(window_.wait_for_posts(1));
  m.poll();  // the rows are not in the pane yet: dropped
  // A second reader, had one been started, gets time to post before the count is checked.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(window_.posts(), 1u);

  // Nothing runs: the pane is emptied.
  m.fill_list(window_.take_post(0));
  EXPECT_FALSE(m.busy());
  ASSERT_EQ(window_.shown_.size(), 1u);
  EXPECT_TRUE(window_.shown_[0].empty());

  m.poll();
  EXPECT_TRUE(window_.wait_for_posts(2));

  // The window cleans up: no poll starts any more.
  m.fill_list(window_.take_post(1));
  m.closing = true;
  m.reset();
  m.poll();
  EXPECT_FALSE(m.busy());
}

// The main window builds a monitor without a window until its sessions pane takes rows: its
// timer's polls must not start readers that nobody collects, since a poll waits for the
// reader of the poll before.
TEST_F(monitor, without_a_window_a_poll_starts_no_reader) {
  const std::string program = std::string(ZUB_TEST_DIR) + "/zubtestsvc";
  // Bears the session's name, so a reader started for "web" would find a pipe that holds it.
  fake_pipe mute("web", fake_pipe::behaviour::never_write);
  mdownend m;
  m.set_sessions({"web"});
  ASSERT_EQ(m.install("web", program, "/etc/zub/site.zub", "", false), 1) << m.error_text();
  ASSERT_EQ(m.activate("web"), 1) << m.error_text();
  m.refresh_services();
  // The session has to be running here: otherwise a quick poll could just mean there was nothing
  // to read.
  ASSERT_EQ(m.is_running("web"), 1);

  auto took = test::time_of([&] {
    m.poll();
    m.poll();
  });
  EXPECT_FALSE(m.busy());
  // Three seconds is less than a single five-second wait, so even one held reader would show.
  EXPECT_LT(took, 3s) << "a poll waited for a reader held by a mute pipe (5 s each)";
  EXPECT_EQ(m.deactivate("web"), 1) << m.error_text();
  EXPECT_EQ(m.uninstall("web"), 1) << m.error_text();
}

TEST_F(monitor, a_failed_installation_shows_the_error_list) {
  const std::string program = std::string(ZUB_TEST_DIR) + "/zubtestsvc";
  mdownend m(&window_);
  m.set_sessions({"web"});
  ASSERT_EQ(m.install("web", program, "/etc/zub/site.zub", "", false), 1) << m.error_text();
  EXPECT_EQ(m.is_installed("web"), 1);
  // Still empty after the successful installation, so the single entry counted below comes from
  // the second one.
  EXPECT_TRUE(window_.error_lists_.empty());

  // The service exists already.
  EXPECT_EQ(m.install("web", program, "/etc/zub/site.zub", "", false), 0);
  ASSERT_EQ(window_.error_lists_.size(), 1u);
  EXPECT_EQ(window_.error_lists_[0].first, kUnableToInstallService);
  EXPECT_NE(m.error_text(), "");
  // The failed second installation has left the first service in place, and it can still be
  // removed.
  EXPECT_EQ(m.uninstall("web"), 1);
  EXPECT_EQ(m.is_installed("web"), 0);
}

// In the source each backslash is doubled: the first name is two backslashes and a dot, the last
// is two backslashes alone. With nothing after the backslashes the computer is again ".".
TEST_F(monitor, this_computer_is_named_with_or_without_backslashes) {
  mdownend m(&window_);
  EXPECT_EQ(m.set_computer("\\\\."), 1);
  EXPECT_EQ(m.computer(), ".");
  EXPECT_EQ(m.set_computer("localhost"), 1);
  EXPECT_EQ(m.set_computer("\\\\"), 1);
  EXPECT_EQ(m.computer(), ".");
}

}  // namespace
}  // namespace zub
