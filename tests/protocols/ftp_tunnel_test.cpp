// FTP through the two real agents (zubcc and zubss as services) to real FTP servers
// (pyftpdlib, and vsftpd as administrators run it), with real clients: curl, lftp and python's
// ftplib.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>
#include <thread>
#include <vector>

#include "tests/protocols/ftp_world.h"
#include "tests/support/param_name.h"

namespace zub::test {
namespace {

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::string sha256_hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    static const char digits[] = "0123456789abcdef";
    hex += digits[digest[i] >> 4];
    hex += digits[digest[i] & 15];
  }
  return hex;
}

// A 20 MiB file of other bytes than the server's, for uploads.
std::string upload_file(const temp_dir& dir) {
  std::string bytes = read_file(shared_ftp_templates().big_file);
  for (std::size_t i = 0; i < bytes.size(); i += 4096) bytes[i] = static_cast<char>(i >> 12);
  write_file(dir / "upload.bin", bytes);
  return dir / "upload.bin";
}

class ftp_tunnel : public ftp_world {};

// A world whose FTP server is made by one setter of the options.
template <void (*Set)(ftp_world_options&)>
class ftp_world_where : public ftp_world {
  ftp_world_options options() const override {
    ftp_world_options o;
    Set(o);
    return o;
  }
};
void mute(ftp_world_options& o) { o.mute_server = true; }
void elsewhere(ftp_world_options& o) { o.passive_elsewhere = true; }
void endless(ftp_world_options& o) { o.long_reply_server = true; }
void short_wait(ftp_world_options& o) { o.accept_timeout = 1; }
void late_greeting(ftp_world_options& o) { o.late_greeting = true; }
// vsftpd as the FTP server: like many servers it ends a command at a bare LF.
void vsftpd(ftp_world_options& o) { o.vsftpd = vsftpd_options{}; }
void vsftpd_tls(ftp_world_options& o) {
  o.vsftpd = vsftpd_options{};
  o.vsftpd->tls = true;
}
void vsftpd_passive_off(ftp_world_options& o) {
  o.vsftpd = vsftpd_options{};
  o.vsftpd->pasv_enable = false;
}
using mute_server = ftp_world_where<mute>;
using passive_elsewhere = ftp_world_where<elsewhere>;
using endless_reply = ftp_world_where<endless>;
using short_accept_timeout = ftp_world_where<short_wait>;
using late_greeting_server = ftp_world_where<late_greeting>;
using vsftpd_world = ftp_world_where<vsftpd>;
using vsftpd_tls_world = ftp_world_where<vsftpd_tls>;
using vsftpd_without_passive = ftp_world_where<vsftpd_passive_off>;
void vsftpd_short_wait(ftp_world_options& o) {
  vsftpd(o);
  short_wait(o);
}
using vsftpd_short_accept_timeout = ftp_world_where<vsftpd_short_wait>;

// Every FTP server of the transfer table, configured as administrators run it.
struct server_case {
  std::string name;
  ftp_world_options options;
};
void PrintTo(const server_case& c, std::ostream* os) { *os << c.name; }

// vsftpd with the local user's login or anonymous, with or without connect_from_port_20, and
// the address it announces in its passive replies (none: its own).
ftp_world_options on_vsftpd(bool local_user, bool port_20, const std::string& pasv_address = "") {
  ftp_world_options o;
  o.vsftpd = vsftpd_options{};
  o.vsftpd->local_user = local_user;
  o.vsftpd->port_20 = port_20;
  o.vsftpd->pasv_address = pasv_address;
  return o;
}

const server_case server_cases[] = {
    {"pyftpdlib", {}},
    {"vsftpd anonymous", on_vsftpd(false, true)},
    {"vsftpd anonymous without port 20", on_vsftpd(false, false)},
    {"vsftpd local user", on_vsftpd(true, true)},
    {"vsftpd local user without port 20", on_vsftpd(true, false)},
    {"vsftpd behind NAT", on_vsftpd(false, true, "10.9.8.7")},
};

// One transfer of the table: how, which way, how much, and with which client. Every client
// goes both ways in both modes over the rows.
struct transfer_row {
  std::string mode;       // passive or active
  std::string direction;  // download or upload
  bool large;             // the 20 MiB file, or a line of text
  std::string client;     // curl, lftp or ftplib
  std::string name() const {
    return mode + " " + direction + " of a " + (large ? "large" : "small") + " file by " + client;
  }
};

const transfer_row transfer_rows[] = {
    {"passive", "download", false, "curl"},  {"passive", "download", true, "lftp"},
    {"passive", "upload", false, "ftplib"},  {"passive", "upload", true, "curl"},
    {"active", "download", false, "ftplib"}, {"active", "download", true, "curl"},
    {"active", "upload", false, "lftp"},     {"active", "upload", true, "ftplib"},
};

class transfer_table : public ftp_world, public ::testing::WithParamInterface<server_case> {
 protected:
  ftp_world_options options() const override { return GetParam().options; }

  // Runs one row's client; the remote and local paths are the row's.
  child_result transfer(const transfer_row& row, const std::string& remote,
                        const std::string& local) {
    const bool active = row.mode == "active";
    const bool download = row.direction == "download";
    if (row.client == "curl") {
      std::vector<std::string> argv = {"curl", "-sS", "--max-time", "120"};
      if (active) argv.insert(argv.end(), {"-P", "-"});
      if (download)
        argv.insert(argv.end(), {url(remote), "-o", local});
      else
        argv.insert(argv.end(), {"-T", local, url(remote)});
      return run(argv, 150);
    }
    if (row.client == "lftp")
      return lftp("set net:max-retries 1; set net:timeout 30; set ftp:passive-mode " +
                  std::string(active ? "off" : "on") + "; open -u " + user_ + "," + password_ +
                  " -p " + std::to_string(client_port_) + " 127.0.0.1; " +
                  (download ? "get " + remote + " -o " + local : "put " + local + " -o " + remote));
    return peer("transfer", {user_, password_, row.mode, row.direction, remote, local}, 150);
  }
};

TEST_P(transfer_table, EveryModeDirectionAndSizeIsByteExact) {
  write_file(dir_ / "small.txt", "Stored through the FTP tunnel\n");
  const std::string large = upload_file(dir_);
  for (const transfer_row& row : transfer_rows) {
    SCOPED_TRACE(row.name());
    const std::string tag = row.mode + "-" + (row.large ? "large" : "small") + "-" + row.client;
    if (row.direction == "download") {
      const std::string remote = row.large ? "big.bin" : "hello.txt";
      const std::string local = dir_ / ("down-" + tag);
      child_result r = transfer(row, remote, local);
      ASSERT_EQ(r.exit_code, 0) << r.out << r.err << events() << read_file(dir_ / "vsftpd.log");
      EXPECT_TRUE(read_file(local) == read_file(serve_dir_ + "/" + remote));
    } else {
      const std::string local = row.large ? large : dir_ / "small.txt";
      const std::string remote = upload_dir_ + "up-" + tag;
      child_result r = transfer(row, remote, local);
      ASSERT_EQ(r.exit_code, 0) << r.out << r.err << events() << read_file(dir_ / "vsftpd.log");
      // The server has stored the file whole once it answered the transfer.
      EXPECT_TRUE(read_file(serve_dir_ + "/" + remote) == read_file(local));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Servers, transfer_table, ::testing::ValuesIn(server_cases),
                         param_name());

struct curl_mode {
  std::string name;
  std::vector<std::string> flags;
};
void PrintTo(const curl_mode& c, std::ostream* os) { *os << c.name; }

class curl_transfers : public ftp_world, public ::testing::WithParamInterface<curl_mode> {};

TEST_P(curl_transfers, ListingDownloadAndUploadAreByteExact) {
  const std::vector<std::string>& flags = GetParam().flags;
  auto curl = [&](std::vector<std::string> args) {
    std::vector<std::string> argv = {"curl", "-sS", "--max-time", "60"};
    argv.insert(argv.end(), flags.begin(), flags.end());
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv);
  };
  child_result listing = curl({url("")});
  ASSERT_EQ(listing.exit_code, 0) << listing.err << events();
  EXPECT_TRUE(contains(listing.out, "big.bin") && contains(listing.out, "hello.txt"))
      << listing.out;

  child_result download = curl({url("big.bin"), "-o", dir_ / "down.bin"});
  ASSERT_EQ(download.exit_code, 0) << download.err << events();
  EXPECT_TRUE(read_file(dir_ / "down.bin") == read_file(home_ + "/big.bin"));

  const std::string upload = upload_file(dir_);
  child_result sent = curl({"-T", upload, url("up.bin")});
  ASSERT_EQ(sent.exit_code, 0) << sent.err << events();
  EXPECT_TRUE(wait_until([&] {
    std::error_code ignored;
    return std::filesystem::file_size(home_ + "/up.bin", ignored) == big_file_size;
  }));
  EXPECT_TRUE(read_file(home_ + "/up.bin") == read_file(upload));
}

INSTANTIATE_TEST_SUITE_P(Modes, curl_transfers,
                         ::testing::Values(curl_mode{"passive", {}},
                                           curl_mode{"active", {"-P", "-"}}),
                         param_name());

TEST_F(ftp_tunnel, LftpListsAndDownloadsInBothModes) {
  for (const char* passive : {"on", "off"}) {
    const std::string out = dir_ / (std::string("lftp-") + passive + ".bin");
    child_result r = lftp(std::string("set net:max-retries 1; set net:timeout 30; "
                                      "set ftp:passive-mode ") +
                          passive + "; open -u user,pw -p " + std::to_string(client_port_) +
                          " 127.0.0.1; cls -1; get big.bin -o " + out);
    ASSERT_EQ(r.exit_code, 0) << passive << ": " << r.out << r.err << events();
    EXPECT_TRUE(contains(r.out, "big.bin") && contains(r.out, "hello.txt")) << r.out;
    EXPECT_TRUE(read_file(out) == read_file(home_ + "/big.bin")) << "passive mode " << passive;
  }
  // What lftp keeps of a run stays in the test's own folder, not under the real home.
  EXPECT_TRUE(std::filesystem::is_directory(dir_ / "lftp-home/.config/lftp"));
}

TEST_F(ftp_tunnel, TwoTransfersOnOneControlConnection) {
  child_result r = peer("two-transfers", {"big.bin", std::to_string(big_file_size)});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err << events();
}

TEST_F(ftp_tunnel, ASecondPortCutsTheRunningTransferAndTheSessionGoesOn) {
  child_result r = peer("second-port", {"big.bin", std::to_string(big_file_size)});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err << events();
  EXPECT_TRUE(contains(r.out, "next transfer " + std::to_string(big_file_size) + " bytes"))
      << r.out;
}

TEST_F(ftp_tunnel, DataConnectionsWriteConnectAndDisconnectLinesOnBothAgents) {
  child_result r = run({"curl", "-sS", "--max-time", "60", url("hello.txt")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "Hello through the FTP tunnel\n");
  for (const char* session : {client_session, server_session}) {
    const std::string who = std::string("session: ") + session + ",";
    EXPECT_TRUE(wait_for_log({"DISCONNECT", who, "type: FTP data connection"})) << events();
    EXPECT_FALSE(logged({"\tCONNECT", who, "type: FTP data connection", "cipher: TLS"}).empty())
        << events();
    EXPECT_TRUE(wait_for_log({"DISCONNECT", who})) << events();
  }
  // The control connections carry their own kinds.
  EXPECT_FALSE(logged({"CONNECT", "session: ftpc,", "type: FTP control connection"}).empty());
  EXPECT_FALSE(logged({"CONNECT", "session: ftps,", "type: FTP server"}).empty());
}

// A download's data connection is counted in full on both agents: the client agent's line
// is written once its end toward the FTP client has delivered the last byte, not when the
// server agent's end of the data connection goes.
TEST_F(ftp_tunnel, ADownloadIsCountedInFullOnBothAgents) {
  child_result download =
      run({"curl", "-sS", "--max-time", "60", url("big.bin"), "-o", dir_ / "counted.bin"});
  ASSERT_EQ(download.exit_code, 0) << download.err << events();
  const std::string size = std::to_string(big_file_size);
  EXPECT_TRUE(wait_for_log({"DISCONNECT", "session: ftpc,", "type: FTP data connection",
                            "bytes in: " + size + ","}))
      << events();
  EXPECT_TRUE(wait_for_log({"DISCONNECT", "session: ftps,", "type: FTP data connection",
                            "bytes out: " + size}))
      << events();
}

TEST_F(ftp_tunnel, StatusPipesShowTheDataConnectionDuringATransfer) {
  child_process client({system_python, ftp_peer_script(), "held-download",
                        std::to_string(client_port_), "big.bin", std::to_string(big_file_size),
                        dir_.path()},
                       dir_ / "held.log");
  ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(dir_ / "holding"); }))
      << read_file(dir_ / "held.log") << events();
  for (const char* session : {client_session, server_session}) {
    bool data_row = false;
    for (const std::vector<std::string>& fields : status_rows(session)) {
      if (fields[4] == "FTP data connection") {
        data_row = true;
        EXPECT_EQ(fields[1], session);
        EXPECT_TRUE(contains(fields[5], "TLS")) << fields[5];
      }
    }
    EXPECT_TRUE(data_row) << session << ":\n" << status_pipe(session);
  }
  write_file(dir_ / "go", "");
  EXPECT_EQ(client.wait_exit(60), 0) << read_file(dir_ / "held.log");
}

// A client may connect to the port of its PASV only after it sent its RETR: the file can then
// cross both agents, and the server's data connection end, before the client-mode agent has a
// connection to hand it to. The client still gets the whole file and a clean end.
TEST_F(ftp_tunnel, ADataConnectionThatComesAfterTheTransferGetsTheFileAndACleanEnd) {
  child_process client({system_python, ftp_peer_script(), "late-data", std::to_string(client_port_),
                        "hello.txt", dir_.path()},
                       dir_ / "late.log");
  ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(dir_ / "replied"); }))
      << read_file(dir_ / "late.log") << events();
  // The server agent's data connection has ended: the other agent has read its clean end.
  ASSERT_TRUE(wait_for_log({"DISCONNECT", "session: ftps,", "type: FTP data connection"}))
      << events();
  write_file(dir_ / "go", "");
  ASSERT_EQ(client.wait_exit(60), 0) << read_file(dir_ / "late.log");
  const std::vector<std::string> lines = lines_of(read_file(dir_ / "late.log"));
  ASSERT_EQ(lines.size(), 4u) << read_file(dir_ / "late.log");
  EXPECT_EQ(lines[1], "reply: 226");
  EXPECT_EQ(lines[2], "download: b'Hello through the FTP tunnel\\n'");
  EXPECT_EQ(lines[3], "end: clean") << events();
}

struct refusal_case {
  std::string name;
  std::string command;
  std::string reply;
};

const refusal_case refusal_cases[] = {
    {"epsv", "EPSV", "502 Command not implemented"},
    {"epsv all", "EPSV ALL", "502 Command not implemented"},
    {"eprt", "EPRT |1|127.0.0.1|40000|", "502 Command not implemented"},
    {"lpsv", "LPSV", "502 Command not implemented"},
    {"lprt", "LPRT 4,4,127,0,0,1,2,156,64", "502 Command not implemented"},
    {"port to another host", "PORT 10,0,0,7,4,1", "500 PORT address refused"},
    {"port to another loopback address", "PORT 127,0,0,2,156,64", "500 PORT address refused"},
    {"auth tls", "AUTH TLS", "502 Command not implemented"},
    {"auth ssl", "AUTH SSL", "502 Command not implemented"},
    {"port with a tab", "PORT\t127,0,0,1,156,64", "500 Control character inside a command refused"},
    {"escape in a file name", "SIZE a\x1b", "500 Control character inside a command refused"},
    {"status of a folder", "STAT /", "504 Command not implemented for that parameter"},
};

TEST_F(ftp_tunnel, TheClientAgentAnswersCommandsItCannotCarryAndTheSessionGoesOn) {
  std::vector<std::string> commands;
  for (const refusal_case& c : refusal_cases) commands.insert(commands.end(), {c.command, "NOOP"});
  child_result r = peer("commands", commands);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  const std::vector<std::string> replies = lines_of(r.out);
  ASSERT_EQ(replies.size(), commands.size()) << r.out;
  for (std::size_t i = 0; i < std::size(refusal_cases); ++i) {
    const refusal_case& c = refusal_cases[i];
    EXPECT_EQ(replies[2 * i], c.command + " => " + c.reply) << c.name;
    EXPECT_TRUE(contains(replies[2 * i + 1], "NOOP => 200")) << c.name << ": " << r.out;
  }
  // Refused here, none of them reached the FTP server.
  for (const char* verb : {"EPSV", "AUTH", "SIZE", "STAT"})
    EXPECT_FALSE(contains(read_file(dir_ / "ftpd.log"), verb)) << read_file(dir_ / "ftpd.log");
}

// A PORT behind a line feed inside a NOOP line is a command of its own to vsftpd; were the
// line carried, the server would connect to the address it names outside the tunnel.
TEST_F(vsftpd_world, APortHiddenBehindALineFeedNeverReachesTheServer) {
  child_result r = peer("hidden-port");
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err << read_file(dir_ / "ftpd.log");
  EXPECT_TRUE(contains(r.out, "reply: 500 Control character inside a command refused\n"))
      << r.out;
  EXPECT_TRUE(contains(r.out, "listener: nobody came")) << r.out;
  EXPECT_TRUE(contains(r.out, "download: b'Hello through the FTP tunnel\\n'")) << r.out;
}

// Whoever speaks to the server-mode agent directly, as a client-mode agent would, meets the
// same refusals: no command reaches the FTP server that would make it connect elsewhere
// (vsftpd takes EPRT, and ends a command at a bare LF).
struct direct_case {
  std::string name;
  std::string line;  // Python escapes; {port} and {eport} name a listener of the script
  std::string reply;
};

const direct_case direct_cases[] = {
    {"eprt", "EPRT {eport}", "502 Command not implemented"},
    {"epsv", "EPSV", "502 Command not implemented"},
    {"lprt", "LPRT 4,4,127,0,0,1,2,{port}", "502 Command not implemented"},
    {"auth", "AUTH TLS", "502 Command not implemented"},
    {"port behind a line feed", "NOOP\\nPORT {port}",
     "500 Control character inside a command refused"},
    {"port behind a carriage return", "NOOP\\rPORT {port}",
     "500 Control character inside a command refused"},
    {"port behind a nul", "NOOP\\x00PORT {port}", "500 Control character inside a command refused"},
    {"port with a tab", "PORT\\t{port}", "500 Control character inside a command refused"},
    {"eprt with a tab", "EPRT\\t{eport}", "500 Control character inside a command refused"},
    // The server gets a PASV in its place: it never connects anywhere.
    {"port", "PORT {port}", "200 PORT command successful"},
    {"status of a folder", "STAT /", "504 Command not implemented for that parameter"},
};

TEST_F(vsftpd_world, TheServerAgentRefusesWhatWouldMakeTheServerConnectElsewhere) {
  std::vector<std::string> argv = {system_python, ftp_peer_script(), "direct-commands",
                                   std::to_string(server_port_), shared_ftp_templates().dir,
                                   "anonymous", "x"};
  for (const direct_case& c : direct_cases) argv.push_back(c.line);
  child_result r = run(argv);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err << events();
  const std::vector<std::string> lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), std::size(direct_cases)) << r.out;
  for (std::size_t i = 0; i < std::size(direct_cases); ++i) {
    const direct_case& c = direct_cases[i];
    EXPECT_TRUE(contains(lines[i], " => " + c.reply + " | ")) << c.name << ": " << lines[i];
    EXPECT_TRUE(contains(lines[i], "listener: nobody came")) << c.name << ": " << lines[i];
  }
}

// A file name can hold a line that ends a STAT listing's reply and a "227 " line behind it
// that names a service on the FTP server's own host; were the listing carried, a PASV sent
// with it would take that line for its answer. The agent answers a STAT of a folder itself,
// in its turn: the PASV behind it gets its own answer, and nothing connects to that service.
// pyftpdlib also reads a verb that only ends in STAT as STAT (so that the Telnet bytes some
// clients send first do not matter), and reads the verb in Unicode upper case, where a long s
// (U+017F) is an S: those spellings are STAT too.
struct listing_case {
  std::string name;
  std::string verb;  // Python escapes
  std::string reply;
};

const char* const listing_refused = "504 Command not implemented for that parameter";
const char* const verb_refused = "500 Command not understood";

const listing_case listing_cases[] = {
    {"stat", "STAT", listing_refused},
    {"another verb ending in stat", "XSTAT", listing_refused},
    {"telnet interrupt and data mark first", "\\xff\\xf4\\xff\\xf2STAT", listing_refused},
    {"long s in utf-8", "\\xc5\\xbfTAT", verb_refused},
};

TEST_F(ftp_tunnel, AStatusListingOfAFolderIsAnsweredByTheAgent) {
  for (const listing_case& c : listing_cases) {
    SCOPED_TRACE(c.name);
    child_result r = peer("control-listing", {home_, c.verb});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err << events();
    const std::vector<std::string> lines = lines_of(r.out);
    ASSERT_GE(lines.size(), 6u) << r.out;
    EXPECT_EQ(lines[0], "reply: " + c.reply) << r.out;
    EXPECT_TRUE(lines[1].rfind("reply: 227 127,0,0,1,", 0) == 0) << r.out;
    EXPECT_TRUE(lines[2].rfind("reply: 200", 0) == 0) << r.out;
    // STAT alone, the session's status, is the server's.
    EXPECT_TRUE(lines[3].rfind("status: 211", 0) == 0) << r.out;
    EXPECT_EQ(lines[4], "download: b'Hello through the FTP tunnel\\n'") << r.out;
    EXPECT_EQ(lines[5], "internal service: nobody came") << r.out << events();
    EXPECT_FALSE(contains(read_file(dir_ / "ftpd.log"), "TAT /")) << read_file(dir_ / "ftpd.log");
  }
}

// Commands sent before the server's greeting: the greeting answers none of them, each reply
// reaches the client paired with its own command, and the PASV's reply names the client-mode
// agent's port, through which the download crosses both agents.
TEST_F(late_greeting_server, CommandsSentBeforeTheGreetingGetTheirOwnReplies) {
  child_result r = peer("early-commands", {std::to_string(ftpd_port_), dir_.path()});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err << events();
  const std::vector<std::string> lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), 6u) << r.out;
  EXPECT_TRUE(lines[0].rfind("reply: 220 ", 0) == 0) << r.out;
  EXPECT_TRUE(lines[1].rfind("reply: 331 ", 0) == 0) << r.out;
  EXPECT_TRUE(lines[2].rfind("reply: 230 ", 0) == 0) << r.out;
  EXPECT_TRUE(lines[3].rfind("reply: 200 ", 0) == 0) << r.out;
  EXPECT_TRUE(lines[4].rfind("reply: 227 127,0,0,1,", 0) == 0) << r.out;
  EXPECT_EQ(lines[5], "download: b'Hello through the FTP tunnel\\n'") << r.out;
  for (const char* session : {"session: ftpc,", "session: ftps,"})
    EXPECT_TRUE(wait_for_log({"DISCONNECT", session, "type: FTP data connection"})) << events();
}

// A server behind NAT names its outside address in its passive replies. The server-mode agent
// connects to the server's own address at the reply's port, and says so once per control
// connection.
TEST_F(passive_elsewhere, APassiveReplyNamingAnotherHostIsFollowedToTheServersOwnAddress) {
  child_result r = peer("two-transfers", {"big.bin", std::to_string(big_file_size)});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err << events();
  EXPECT_TRUE(contains(r.out, "two transfers of " + std::to_string(big_file_size) + " bytes"))
      << r.out;
  const std::vector<std::string> warned =
      logged({"warning", "the FTP server names 127.0.0.2 in its passive replies",
              "the agent connects to the server's own address 127.0.0.1 instead"});
  EXPECT_EQ(warned.size(), 1u) << events();
}

// A server that does not do passive mode loses active mode through the agents too: the PORT
// gets the server's refusal of the PASV that stood for it, and the clients say so instead of
// waiting.
TEST_F(vsftpd_without_passive, ActiveModeGetsTheServersRefusal) {
  child_result r = peer(
      "commands", {"--login", user_ + ":" + password_, "TYPE I", "PORT 127,0,0,1,156,64", "NOOP"},
      60);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err << events();
  EXPECT_TRUE(contains(r.out, "PORT 127,0,0,1,156,64 => 550 Permission denied.")) << r.out;
  EXPECT_TRUE(contains(r.out, "NOOP => 200")) << r.out;
  child_result by_curl = run({"curl", "-sS", "--max-time", "60", "-P", "-", url("hello.txt")});
  EXPECT_EQ(by_curl.exit_code, 30) << by_curl.out << by_curl.err;  // the PORT failed
  child_result by_lftp =
      lftp("set net:max-retries 1; set net:timeout 30; set ftp:passive-mode off; open -u " +
           user_ + "," + password_ + " -p " + std::to_string(client_port_) +
           " 127.0.0.1; cat hello.txt");
  EXPECT_EQ(by_lftp.exit_code, 1) << by_lftp.out << by_lftp.err;
  EXPECT_TRUE(contains(by_lftp.err, "550 Permission denied.")) << by_lftp.err;
}

// A peer that sends without reading, or a server that stops reading, stops the flow back to
// its source: the agent stops taking bytes long before the flood ends.
constexpr long flood_cap = 128L << 20;

TEST_F(ftp_tunnel, AClientThatNeverReadsItsRepliesIsNotBufferedWithoutBound) {
  child_result r = peer("flood", {"EPSV", std::to_string(flood_cap)}, 300);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, "stalled after")) << r.out;
}

TEST_F(mute_server, AServerThatNeverReadsItsCommandsIsNotBufferedWithoutBound) {
  child_result r = peer("flood", {"NOOP", std::to_string(flood_cap)}, 300);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, "stalled after")) << r.out;
}

// The client-mode agent refuses AUTH, so TLS-minded clients go on in plain text or stop at
// once, instead of waiting for ever on a handshake that no line holds.
TEST_F(vsftpd_tls_world, ClientsThatAskForTlsFallBackOrStopAtOnce) {
  const std::string url = "ftp://127.0.0.1:" + std::to_string(client_port_) + "/hello.txt";
  child_result required = run({"curl", "-sS", "--max-time", "60", "--ssl-reqd", url});
  EXPECT_EQ(required.exit_code, 64) << required.out << required.err;  // TLS could not be had
  child_result tried = run({"curl", "-sS", "--max-time", "60", "--ssl", url});
  EXPECT_EQ(tried.exit_code, 0) << tried.err << events();
  EXPECT_EQ(tried.out, "Hello through the FTP tunnel\n");
  child_result by_lftp = lftp("set net:max-retries 1; set net:timeout 30; open -p " +
                              std::to_string(client_port_) + " 127.0.0.1; cat hello.txt");
  EXPECT_EQ(by_lftp.exit_code, 0) << by_lftp.err << events();
  EXPECT_EQ(by_lftp.out, "Hello through the FTP tunnel\n");
}

TEST_F(ftp_tunnel, AStrangerOnTheClientSideRendezvousGetsNothing) {
  child_result r = peer("stranger");
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err << events();
  EXPECT_TRUE(contains(r.out, ": closed")) << r.out;
  EXPECT_TRUE(contains(r.out, "transfer: 'Hello through the FTP tunnel\\n'")) << r.out;
  EXPECT_FALSE(logged({"FTP client rendezvous refused a connection from 127.0.0.2:"}).empty())
      << events();
}

// Another user of the FTP client's computer (nobody) comes to the client-mode agent's port for
// a passive transfer before the FTP client: to take an upload, to put bytes into a download,
// or to connect and close again and again. It is turned away each time, costing the agent one
// exchange with the kernel; the FTP client's own transfer is whole, and the log holds one line
// for the first refusal and one that counts the others.
struct nobody_case {
  std::string name;
  std::string what;  // theft, injection or slowness
  int connections;
};
void PrintTo(const nobody_case& c, std::ostream* os) { *os << c.name; }

const nobody_case nobody_cases[] = {
    {"theft of an upload", "theft", 1},
    {"injection into a download", "injection", 1},
    {"slowness by connecting again and again", "slowness", 2000},
};

class another_local_user : public ftp_world, public ::testing::WithParamInterface<nobody_case> {
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can connect as another user";
    ftp_world::SetUp();
  }
};

TEST_P(another_local_user, IsTurnedAwayAndTheTransferIsWhole) {
  const nobody_case& c = GetParam();
  child_result r = peer("nobody", {c.what, std::to_string(c.connections)}, 240);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err << events();
  EXPECT_TRUE(contains(r.out, "nobody: exit 0")) << r.out;
  if (c.what == "theft") {
    const std::string uploaded = read_file(home_ + "/stolen.bin");
    EXPECT_EQ(uploaded.size(), 1u << 20);
    EXPECT_TRUE(contains(r.out, "uploaded 1048576 bytes, sha256 " + sha256_hex(uploaded)))
        << r.out;
  } else {
    EXPECT_TRUE(contains(r.out, "downloaded " + std::to_string(big_file_size) +
                                    " bytes, sha256 " +
                                    sha256_hex(read_file(home_ + "/big.bin"))))
        << r.out;
  }
  EXPECT_TRUE(wait_for_log({"FTP client rendezvous refused a connection from 127.0.0.1:",
                            "only the user of the control connection's peer may connect"}))
      << events();
  EXPECT_EQ(logged({"FTP client rendezvous refused a connection"}).size(), 1u) << events();
  if (c.connections > 1) {
    EXPECT_TRUE(wait_for_log({"FTP client rendezvous refused " +
                              std::to_string(c.connections - 1) + " more connections"}))
        << events();
  }
}

INSTANTIATE_TEST_SUITE_P(Attempts, another_local_user, ::testing::ValuesIn(nobody_cases),
                         param_name());

// The server-mode agent never listens: an active transfer leaves nothing open on its computer
// for another user to connect to, and needs no look-up of who holds a socket that the FTP
// server may have closed already.
TEST_F(ftp_tunnel, TheServerAgentOpensNoPortForAnActiveTransfer) {
  child_result r = peer("active-listens-not", {std::to_string(agent_pid(server_session))});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err << events();
  EXPECT_TRUE(contains(r.out, "PORT => 200 PORT command successful")) << r.out;
  EXPECT_TRUE(contains(r.out, "new listening ports: []")) << r.out;
  EXPECT_TRUE(contains(r.out, "downloaded " + std::to_string(big_file_size) + " bytes")) << r.out;
}

class parked_intruder : public ftp_world, public ::testing::WithParamInterface<std::string> {};

TEST_P(parked_intruder, AnotherCertificateCannotTakeAParkedEnd) {
  child_result r = run({system_python, ftp_peer_script(), "parked-intruder",
                        std::to_string(server_port_), shared_ftp_templates().dir, GetParam()});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err << events();
  EXPECT_TRUE(contains(r.out, "hello.txt")) << r.out;
  if (GetParam() == "passive") {
    EXPECT_TRUE(contains(r.out, "intruder: closed")) << r.out;
    EXPECT_FALSE(logged({"session: ftps", "unable to find partner socket"}).empty() &&
                 logged({"unable to find partner socket"}).empty())
        << events();
  } else {
    EXPECT_TRUE(contains(r.out, "intruder: nothing within the wait")) << r.out;
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, parked_intruder, ::testing::Values("passive", "active"), param_name());

TEST_F(ftp_tunnel, BytesBehindTheHeaderOfAnEarlyDataConnectionReachTheServer) {
  child_process sender({system_python, ftp_peer_script(), "early-upload",
                        std::to_string(server_port_), shared_ftp_templates().dir, dir_.path()},
                       dir_ / "early.log");
  // All of them were written to the FTP server's data connection: its row says so while it
  // lasts, its DISCONNECT line once the FTP server has closed it.
  EXPECT_TRUE(wait_until([&] {
    for (const std::vector<std::string>& row : status_rows(server_session))
      if (row[4] == "FTP data connection" && row[8] == "3500") return true;
    return !logged({"DISCONNECT", "type: FTP data connection", "bytes in: 3500,"}).empty();
  })) << status_pipe(server_session) << events() << read_file(dir_ / "early.log");
  write_file(dir_ / "go", "");
  EXPECT_EQ(sender.wait_exit(60), 0) << read_file(dir_ / "early.log");
}

TEST_F(ftp_tunnel, ACommandLineWithoutEndClosesTheControlConnection) {
  child_result r = peer("long-command");
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, "closed after 0 bytes")) << r.out;
  EXPECT_TRUE(wait_for_log({"FTP command line longer than 8192 bytes"})) << events();
}


TEST_F(endless_reply, AReplyLineWithoutEndClosesTheControlConnection) {
  fd_guard client(connect_loopback(client_port_));
  ASSERT_GE(client.fd, 0);
  EXPECT_TRUE(peer_closed(client.fd, 30));
  EXPECT_TRUE(wait_for_log({"FTP reply line longer than 8192 bytes"})) << events();
}


TEST_F(short_accept_timeout, AnUnusedRendezvousExpiresAndTheSessionGoesOn) {
  child_process client({system_python, ftp_peer_script(), "idle-data",
                        std::to_string(client_port_), dir_.path()},
                       dir_ / "idle.log");
  EXPECT_TRUE(wait_for_log({"client accept timeout"})) << events() << read_file(dir_ / "idle.log");
  write_file(dir_ / "go", "");
  EXPECT_EQ(client.wait_exit(60), 0) << read_file(dir_ / "idle.log") << events();
  EXPECT_TRUE(contains(read_file(dir_ / "idle.log"), "NOOP => 200")) << read_file(dir_ / "idle.log");
}

// The data connection of an upload that the client side never opens: the data end that waited
// for it at the FTP server is cut, and vsftpd, which takes a clean end of the stream for the
// end of the file, answers 426 instead of "226 Transfer complete" over an empty file.
TEST_F(vsftpd_short_accept_timeout, AnUploadWhoseDataNeverCameIsNotComplete) {
  child_result r = run({system_python, ftp_peer_script(), "orphan-upload",
                        std::to_string(server_port_), shared_ftp_templates().dir, user_,
                        password_, upload_dir_ + "orphan.bin"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err << events();
  EXPECT_TRUE(contains(r.out, "PORT 127,0,0,1,156,70 => 200 PORT command successful")) << r.out;
  EXPECT_TRUE(contains(r.out, "STOR => 150 ")) << r.out;
  EXPECT_TRUE(contains(r.out, " | 426 ")) << r.out << read_file(dir_ / "vsftpd.log");
  EXPECT_FALSE(contains(r.out, "226")) << r.out;
  EXPECT_TRUE(wait_for_log({"no partner during timeout"})) << events();
}

TEST_F(short_accept_timeout, WhatWaitsAtTheServerAgentExpires) {
  child_process client({system_python, ftp_peer_script(), "idle-agent",
                        std::to_string(server_port_), shared_ftp_templates().dir, dir_.path()},
                       dir_ / "idle.log");
  EXPECT_TRUE(wait_for_log({"no partner for ftp_s_fwd during timeout"}, 2)) << events();
  EXPECT_TRUE(wait_for_log({"no partner during timeout"})) << events();
  write_file(dir_ / "go", "");
  EXPECT_EQ(client.wait_exit(60), 0) << read_file(dir_ / "idle.log") << events();
  const std::string out = read_file(dir_ / "idle.log");
  EXPECT_TRUE(contains(out, "partial header: closed")) << out;
  EXPECT_TRUE(contains(out, "parked data connection: closed")) << out;
  EXPECT_TRUE(contains(out, "NOOP => 200")) << out;
}

}  // namespace
}  // namespace zub::test
