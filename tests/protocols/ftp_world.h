// The world of the FTP tunnel tests: a real FTP server (pyftpdlib) on loopback with a home of
// its own, and the two real agents, zubcc (client mode) and zubss (server mode), as services
// under a test ZUB_ROOT with configurations made by czub. FTP clients (curl, lftp, python
// ftplib) talk to the client-mode agent; everything they do crosses both agents.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>
#include <pwd.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/namedpipe.h"
#include "platform/scmstate.h"
#include "tests/support/child_process.h"
#include "tests/support/kept_fixture.h"
#include "tests/support/pki.h"
#include "tests/support/programs.h"
#include "tests/support/sockets.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

namespace zub::test {

inline constexpr const char* system_python = "/usr/bin/python3";  // the one with pyftpdlib
inline constexpr const char* agent_password = "ftp-test-pw";
inline constexpr const char* server_agent_subject = "/O=Zub Test/CN=server agent";
inline constexpr const char* client_agent_subject = "/O=Zub Test/CN=client agent";
inline constexpr long big_file_size = 20L << 20;

inline std::string ftp_peer_script() {
  return std::string(ZUB_SOURCE_DIR) + "/tests/protocols/ftp_peer.py";
}

inline bool czub_ok(const std::string& config, const std::vector<std::string>& args,
                    const std::string& log) {
  std::vector<std::string> argv = {"-f", config, "-z", agent_password};
  argv.insert(argv.end(), args.begin(), args.end());
  child_result r = czub(argv);
  std::ofstream(log, std::ios::app) << r.out << r.err;
  return r.exit_code == 0 && r.err.find("operation failed") == std::string::npos;
}

// What every test copies: a CA, one configuration per agent with its key and certificate,
// PEM identities for tests that speak as a client-mode agent themselves, and a 20 MiB file.
struct ftp_templates {
  std::string dir;
  std::string server_config, client_config, big_file;
  bool ok = false;
  std::string failure;  // why the set could not be had, when not for a failed step's log
};

// The files of the set in `d`.
inline ftp_templates ftp_templates_in(const std::string& d) {
  ftp_templates t;
  t.dir = d;
  t.server_config = d + "/server.zub";
  t.client_config = d + "/client.zub";
  t.big_file = d + "/big.bin";
  return t;
}

// Makes the set in the empty folder `d`; answers what went wrong ("" when nothing did), the
// steps' own output being in its czub.log and openssl.log.
inline std::string make_ftp_templates(const std::string& d) {
    const ftp_templates made = ftp_templates_in(d);
    const std::string log = d + "/czub.log";
    auto agent = [&](const std::string& name, const std::string& subject) {
      const std::string config = d + "/" + name + ".zub";
      return czub_ok(config, {"-key", "-gen", "-N", "agentkey"}, log) &&
             czub_ok(config,
                     {"-key", "-Req", "-N", "agentkey", "-O", d + "/" + name + ".req", "-D",
                      subject},
                     log) &&
             sign_request(d, "ca", name, "subjectAltName=IP:127.0.0.1") &&
             czub_ok(config, {"-cert", "-insert", "-N", "agent", "-I", d + "/" + name + ".pem"},
                     log) &&
             czub_ok(config, {"-root", "-insert", "-N", "ca", "-I", d + "/ca.pem"}, log);
    };
    std::string bytes(static_cast<std::size_t>(big_file_size), '\0');
    unsigned state = 12345;
    for (char& c : bytes) {
      state = state * 1103515245u + 12345u;
      c = static_cast<char>(state >> 16);
    }
    write_file(made.big_file, bytes);
    const bool ok = make_ca(d, "ca", "/O=Zub Test/CN=Zub Test CA") &&
                    agent("server", server_agent_subject) &&
                    agent("client", client_agent_subject) &&
                    make_leaf(d, "ca", "legit", "/O=Zub Test/CN=python agent") &&
                    make_leaf(d, "ca", "intruder", "/O=Zub Test/CN=intruder");
    return ok ? "" : "a step of making the set failed\n";
}

// The certificates of a kept set, which expire: every one must stay valid a day longer.
inline constexpr const char* ftp_template_certificates[] = {"ca", "server", "client", "legit",
                                                            "intruder"};

inline bool ftp_templates_current(const std::string& dir) {
  return kept_set_finished(dir) &&
         certificates_last_a_day(dir, {std::begin(ftp_template_certificates),
                                       std::end(ftp_template_certificates)});
}

// Made once per build tree and kept there: every test runs in a process of its own, and two
// key generations per test would cost more than the tests themselves.
inline const ftp_templates& shared_ftp_templates() {
  static ftp_templates t = [] {
    const kept_set kept =
        keep_set(kept_set_dir("ftp"), ftp_templates_current, make_ftp_templates);
    ftp_templates made = ftp_templates_in(kept.dir);
    made.ok = kept.ready();
    made.failure = kept.failure;
    return made;
  }();
  return t;
}

// vsftpd as the FTP server, configured as administrators run it: as root when the test runs as
// root (its sessions then run as the logged-in user, the package's user "ftp" for anonymous),
// otherwise as the user running the test.
struct vsftpd_options {
  bool local_user = false;   // a local user of the test's own (root only) in place of anonymous
  bool port_20 = true;       // connect_from_port_20
  std::string pasv_address;  // announced in its passive replies, as a server behind NAT does
  bool pasv_enable = true;   // passive mode turned on
  bool tls = false;          // it offers AUTH TLS (and allows plain logins too)
};

struct ftp_world_options {
  int accept_timeout = 30;
  bool long_reply_server = false;  // a scripted server that never ends its greeting line
  std::optional<vsftpd_options> vsftpd;  // vsftpd in place of pyftpdlib
  bool mute_server = false;        // a scripted server that greets and never reads
  bool passive_elsewhere = false;  // pyftpdlib's 227 replies name 127.0.0.2
  // pyftpdlib takes its connections (and greets) only once the test's folder holds "go".
  bool late_greeting = false;
};

inline constexpr const char* vsftpd_program = "/usr/sbin/vsftpd";

// A user of this computer made for a test, with a password and a home of its own, and removed
// with the object. Only root can make one; `reason` says why there is none.
class local_user {
 public:
  static constexpr const char* user_prefix = "zubftp";

  local_user(const std::string& home, const std::string& password) {
    if (::geteuid() != 0) {
      reason_ = "only root can make a local user";
      return;
    }
    remove_users_of_ended_tests();
    name_ = user_prefix + std::to_string(::getpid());
    child_result made = run_program({"useradd", "-M", "-d", home, "-s", "/bin/sh", name_});
    if (made.exit_code != 0) {
      reason_ = "useradd failed: " + made.out + made.err;
      name_.clear();
      return;
    }
    child_result set = run_program({"chpasswd"}, name_ + ":" + password + "\n");
    if (set.exit_code != 0) reason_ = "chpasswd failed: " + set.out + set.err;
  }
  ~local_user() {
    // Forced: a session of the FTP server may still be on its way out.
    if (!name_.empty()) run_program({"userdel", "-f", name_});
  }
  local_user(const local_user&) = delete;
  local_user& operator=(const local_user&) = delete;

  // Users of tests that ended without removing theirs (killed at their time limit): a user is
  // named after its test's process, and one whose process is gone is removed.
  static void remove_users_of_ended_tests() {
    std::ifstream users("/etc/passwd");
    std::string line;
    while (std::getline(users, line)) {
      if (line.rfind(user_prefix, 0) != 0) continue;
      const std::string name = line.substr(0, line.find(':'));
      const std::string pid = name.substr(std::string(user_prefix).size());
      if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
      if (!std::filesystem::exists("/proc/" + pid)) run_program({"userdel", "-f", name});
    }
  }

  bool ok() const { return reason_.empty(); }
  const std::string& reason() const { return reason_; }
  const std::string& name() const { return name_; }
  uid_t uid() const {
    const passwd* entry = ::getpwnam(name_.c_str());
    return entry ? entry->pw_uid : 0;
  }

 private:
  std::string name_;
  std::string reason_;
};

class ftp_world : public ::testing::Test {
 protected:
  static constexpr const char* server_session = "ftps";
  static constexpr const char* client_session = "ftpc";

  // The world a test class wants; SetUp builds it.
  virtual ftp_world_options options() const { return {}; }

  void SetUp() override { ASSERT_NO_FATAL_FAILURE(build(options())); }


  void TearDown() override {
    for (const std::string& session : started_) {
      run_program({program_path("zubsc"), "-t", "10", "stop", service(session)}, "", {},
                  std::chrono::seconds(20));
      // A service that did not stop in time is ended here, so no process outlives the test.
      service_status_record record{};
      if (read_status_file(service(session), record) == 0 && status_process_alive(record))
        ::kill(record.pid, SIGKILL);
    }
    started_.clear();
    // vsftpd's sessions are processes of their own, in the server's process group.
    if (ftpd_.started()) ::kill(-ftpd_.pid(), SIGKILL);
  }

  void build(const ftp_world_options& options) {
    const ftp_templates& t = shared_ftp_templates();
    ASSERT_TRUE(t.ok) << t.failure << read_file(t.dir + "/czub.log")
                      << read_file(t.dir + "/openssl.log");
    root_ = dir_ / "root";
    events_ = dir_ / "events.log";
    home_ = dir_ / "home";
    std::filesystem::create_directories(root_);
    std::filesystem::create_directories(home_);
    ::setenv("ZUB_ROOT", root_.c_str(), 1);
    ::setenv("ZUB_EVENTLOG", events_.c_str(), 1);
    serve_dir_ = home_;
    fill_served_folder();
    ASSERT_NO_FATAL_FAILURE(start_ftp_server(options));
    if (IsSkipped()) return;

    const std::string server_config = dir_ / "server.zub";
    const std::string client_config = dir_ / "client.zub";
    std::filesystem::copy_file(t.server_config, server_config,
                               std::filesystem::copy_options::overwrite_existing);
    std::filesystem::copy_file(t.client_config, client_config,
                               std::filesystem::copy_options::overwrite_existing);
    server_port_ = free_port();
    client_port_ = free_port();
    const std::string log = dir_ / "czub.log";
    const std::string common[] = {"-A", "agentkey", "-B", "agent", "-X", "ca", "-Z", "1",
                                  "-o", "ftp", "-M", "-T", std::to_string(options.accept_timeout)};
    std::vector<std::string> server_args = {"-session", "-insert", "-N", server_session, "-L",
                                            std::to_string(server_port_), "-G", "127.0.0.1",
                                            "-H", "127.0.0.1", "-P", std::to_string(ftpd_port_)};
    server_args.insert(server_args.end(), std::begin(common), std::end(common));
    std::vector<std::string> client_args = {"-session", "-insert", "-N", client_session, "-L",
                                            std::to_string(client_port_), "-H", "127.0.0.1",
                                            "-P", std::to_string(server_port_)};
    client_args.insert(client_args.end(), std::begin(common), std::end(common));
    ASSERT_TRUE(czub_ok(server_config, server_args, log) &&
                czub_ok(server_config,
                        {"-partner", "-insert", "-N", server_session, "-J", "/O=Zub Test/*"},
                        log) &&
                czub_ok(client_config, client_args, log) &&
                czub_ok(client_config,
                        {"-partner", "-insert", "-N", client_session, "-J",
                         server_agent_subject},
                        log))
        << read_file(log);
    start_service(server_session, "zubss", server_config);
    start_service(client_session, "zubcc", client_config);
  }

  static std::string service(const std::string& session) { return "ZUB Server - " + session; }

  void start_service(const std::string& session, const std::string& program,
                     const std::string& config) {
    child_result installed =
        run_program({program_path("zubsc"), "install", "-p", session, program_path(program),
                     config},
                    std::string(agent_password) + "\n");
    ASSERT_EQ(installed.exit_code, 0) << installed.out << installed.err;
    started_.push_back(session);
    child_result started =
        run_program({program_path("zubsc"), "-t", "30", "start", service(session)}, "", {},
                    std::chrono::seconds(60));
    ASSERT_EQ(started.exit_code, 0) << started.out << started.err << events();
  }

  void start_ftp_server(const ftp_world_options& options) {
    if (options.vsftpd) return start_vsftpd(*options.vsftpd);
    const std::string port_file = dir_ / "ftpd.port";
    std::filesystem::remove(port_file);
    const char* pace = options.passive_elsewhere ? "elsewhere"
                       : options.late_greeting   ? "late-greeting"
                                                 : "prompt";
    if (options.long_reply_server)
      ftpd_.start({system_python, ftp_peer_script(), "long-reply-server", port_file},
                  dir_ / "ftpd.log");
    else if (options.mute_server)
      ftpd_.start({system_python, ftp_peer_script(), "mute-server", port_file},
                  dir_ / "ftpd.log");
    else
      ftpd_.start({system_python, ftp_peer_script(), "server", home_, port_file, pace,
                   dir_.path()},
                  dir_ / "ftpd.log");
    ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(port_file); }))
        << read_file(dir_ / "ftpd.log");
    ftpd_port_ = std::stoi(read_file(port_file));
  }

  // vsftpd on 127.0.0.1 in the foreground. Anonymous sessions see a root of their own that
  // nobody may write to, holding hello.txt and big.bin and a folder "incoming" that its
  // sessions' user may write to; a local user sees its home, holding the same files. With
  // `tls` it offers AUTH TLS with the test certificate of the python agent.
  void start_vsftpd(const vsftpd_options& o) {
    if (::access(vsftpd_program, X_OK) != 0) GTEST_SKIP() << "vsftpd is not installed";
    const bool as_root = ::geteuid() == 0;
    const std::string empty = dir_ / "empty";
    std::filesystem::create_directories(empty);
    if (o.local_user) {
      ASSERT_NO_FATAL_FAILURE(make_local_user());
    } else {
      serve_dir_ = dir_ / "anon";
      upload_dir_ = "incoming/";
      user_ = "anonymous";
      password_ = "x";
      std::filesystem::create_directories(serve_dir_ + "/incoming");
      // Only the sessions' user may write, and only into the folder for uploads.
      if (as_root) {
        const passwd* anonymous = ::getpwnam("ftp");
        ASSERT_NE(anonymous, nullptr) << "vsftpd's user for anonymous sessions, ftp, is missing";
        ASSERT_EQ(::chown((serve_dir_ + "/incoming").c_str(), anonymous->pw_uid, 65534), 0);
      }
      fill_served_folder();
      // vsftpd refuses a root its anonymous sessions could write to.
      std::filesystem::permissions(serve_dir_, std::filesystem::perms::owner_write,
                                   std::filesystem::perm_options::remove);
    }
    // The sessions' user reaches its folder through the test's own.
    std::filesystem::permissions(dir_.path(), std::filesystem::perms::others_exec,
                                 std::filesystem::perm_options::add);
    ftpd_port_ = free_port();
    std::string config =
        "listen=YES\nlisten_address=127.0.0.1\nlisten_port=" + std::to_string(ftpd_port_) +
        "\nbackground=NO\nsecure_chroot_dir=" + empty +
        "\nseccomp_sandbox=NO\nisolate=NO\nisolate_network=NO\n"
        "write_enable=YES\nconnect_from_port_20=" + (o.port_20 ? "YES" : "NO") +
        "\npasv_enable=" + (o.pasv_enable ? "YES" : "NO") +
        "\nlog_ftp_protocol=YES\nxferlog_enable=YES\nxferlog_std_format=NO\n"
        "vsftpd_log_file=" + (dir_ / "vsftpd.log") + "\n";
    if (!o.pasv_address.empty()) config += "pasv_address=" + o.pasv_address + "\n";
    if (as_root)
      config += "nopriv_user=nobody\npam_service_name=vsftpd\n";
    else
      config += "run_as_launching_user=YES\n";
    if (o.local_user)
      config += "anonymous_enable=NO\nlocal_enable=YES\nlocal_umask=022\n";
    else
      config += "anonymous_enable=YES\nno_anon_password=YES\nanon_root=" + serve_dir_ +
                "\nanon_upload_enable=YES\nanon_umask=022\nlocal_enable=NO\n";
    if (o.tls) {
      const std::string identity = shared_ftp_templates().dir + "/legit";
      config += "ssl_enable=YES\nallow_anon_ssl=YES\nrsa_cert_file=" + identity +
                ".pem\nrsa_private_key_file=" + identity + ".key\n";
    }
    write_file(dir_ / "vsftpd.conf", config);
    ftpd_.start({vsftpd_program, dir_ / "vsftpd.conf"}, dir_ / "ftpd.log");
    ASSERT_TRUE(wait_until([&] {
      fd_guard probe(connect_loopback(ftpd_port_));
      return probe.fd >= 0;
    })) << read_file(dir_ / "ftpd.log");
  }

  void make_local_user() {
    serve_dir_ = dir_ / "user";
    upload_dir_ = "";
    password_ = "ftp-user-pw";
    std::filesystem::create_directories(serve_dir_);
    user_account_ = std::make_unique<local_user>(serve_dir_, password_);
    if (!user_account_->ok())
      GTEST_SKIP() << "no local user to log in as: " << user_account_->reason();
    user_ = user_account_->name();
    fill_served_folder();
    ASSERT_EQ(::chown(serve_dir_.c_str(), user_account_->uid(), 65534), 0);
  }

  // The files every FTP server of the tests serves.
  void fill_served_folder() {
    if (!std::filesystem::exists(serve_dir_ + "/big.bin"))
      std::filesystem::create_hard_link(shared_ftp_templates().big_file, serve_dir_ + "/big.bin");
    write_file(serve_dir_ + "/hello.txt", "Hello through the FTP tunnel\n");
    for (const char* name : {"/big.bin", "/hello.txt"})
      std::filesystem::permissions(serve_dir_ + name, std::filesystem::perms::others_read,
                                   std::filesystem::perm_options::add);
    std::filesystem::permissions(serve_dir_, std::filesystem::perms::owner_all |
                                                 std::filesystem::perms::group_read |
                                                 std::filesystem::perms::group_exec |
                                                 std::filesystem::perms::others_read |
                                                 std::filesystem::perms::others_exec);
  }

  std::string url(const std::string& path) const {
    return "ftp://" + user_ + ":" + password_ + "@127.0.0.1:" + std::to_string(client_port_) +
           "/" + path;
  }

  // A command run with its own bound; its output follows in failure messages.
  child_result run(const std::vector<std::string>& argv, int seconds = 90) {
    return run_program(argv, "", {}, std::chrono::seconds(seconds));
  }

  // lftp with the commands of -c, and a home of the test's own for the files it keeps.
  child_result lftp(const std::string& commands) {
    const std::string home = dir_ / "lftp-home";
    std::filesystem::create_directories(home);
    return run_program({"lftp", "-c", commands}, "",
                       {{"HOME", home},
                        {"XDG_CONFIG_HOME", home + "/.config"},
                        {"XDG_DATA_HOME", home + "/.local/share"},
                        {"XDG_CACHE_HOME", home + "/.cache"},
                        {"XDG_STATE_HOME", home + "/.local/state"}},
                       std::chrono::seconds(90));
  }

  // ftp_peer.py with the client-mode agent's port first.
  child_result peer(const std::string& verb, const std::vector<std::string>& args = {},
                    int seconds = 90) {
    std::vector<std::string> argv = {system_python, ftp_peer_script(), verb,
                                     std::to_string(client_port_)};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv, seconds);
  }

  std::string events() const { return read_file(events_); }

  // The lines of the event log that hold every one of the parts.
  std::vector<std::string> logged(const std::vector<std::string>& parts) const {
    std::vector<std::string> found;
    for (const std::string& line : lines_of(events())) {
      bool all = true;
      for (const std::string& part : parts) all = all && line.find(part) != std::string::npos;
      if (all) found.push_back(line);
    }
    return found;
  }

  bool wait_for_log(const std::vector<std::string>& parts, std::size_t count = 1) {
    return wait_until([&] { return logged(parts).size() >= count; }, 30.0);
  }

  // The status pipe's whole answer for a session.
  std::string status_pipe(const std::string& session) {
    pipe_connection conn;
    if (pipe_open("\\\\.\\pipe\\" + session, 5000, conn, 5000) != 0) return "<no pipe>";
    std::string text;
    if (conn.read_to_end(text) != 0) return "<read failed>";
    return text;
  }

  // The status pipe's rows, each split into its ten fields (rows of another shape fail the
  // test and are left out).
  std::vector<std::vector<std::string>> status_rows(const std::string& session) {
    std::vector<std::vector<std::string>> rows;
    for (const std::string& row : lines_of(status_pipe(session))) {
      std::vector<std::string> fields;
      std::size_t start = 0;
      for (std::size_t tab; (tab = row.find('\t', start)) != std::string::npos; start = tab + 1)
        fields.push_back(row.substr(start, tab - start));
      fields.push_back(row.substr(start));
      EXPECT_EQ(fields.size(), 10u) << row;
      if (fields.size() == 10) rows.push_back(fields);
    }
    return rows;
  }

  // The process id of a running agent.
  pid_t agent_pid(const std::string& session) {
    service_status_record record{};
    return read_status_file(service(session), record) == 0 ? record.pid : -1;
  }

  temp_dir dir_{"zub-ftp-test"};
  std::vector<std::string> started_;
  std::string root_, events_, home_;
  // What the FTP server serves: the folder its session sees, the path in it that takes
  // uploads, and the login that sees them.
  std::string serve_dir_, upload_dir_, user_ = "user", password_ = "pw";
  std::unique_ptr<local_user> user_account_;
  child_process ftpd_;
  int ftpd_port_ = 0;
  int server_port_ = 0;
  int client_port_ = 0;
};

}  // namespace zub::test
