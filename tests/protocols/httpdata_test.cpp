// HTTP login mapping end to end: curl (and raw requests) talk to the client agent zubcc, the
// server agent zubss maps every request to the partner's mapped name, and a real HTTP
// server (python's http.server with a handler that answers with the request it received)
// shows what arrived. Refused requests go to a sink that counts every byte it receives.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/protocols/mapping_agents.h"

namespace zub::testing {
namespace {

using test::fd_guard;

// Answers every request with the request line, the header lines and the body it received
// (a chunked body decoded), and names the Authorization lines it saw in a response header;
// every answer, a HEAD answer too, also carries the request line and each header line in a
// response header "X-Seen-Line" of its own. Keeps connections open (HTTP/1.1) unless a request says
// "Connection: close", and takes pipelined requests in order. Given "ignore-bodies", it never
// reads the body of a GET, HEAD, DELETE or OPTIONS request, as some servers do: such a body is
// then what it reads as the next request.
constexpr const char* show_request_server = R"PY(
import http.server, sys

IGNORE_BODIES = sys.argv[2:] == ["ignore-bodies"]

class ShowRequest(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def read_body(self):
        if IGNORE_BODIES and self.command in ("GET", "HEAD", "DELETE", "OPTIONS"):
            return b""
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            body = b""
            while True:
                size = int(self.rfile.readline().split(b";")[0], 16)
                if size == 0:
                    while self.rfile.readline() not in (b"\r\n", b""):
                        pass
                    return body
                body += self.rfile.read(size)
                self.rfile.readline()
        return self.rfile.read(int(self.headers.get("Content-Length", "0")))

    def answer(self):
        body = self.read_body()
        lines = "".join("%s: %s\r\n" % item for item in self.headers.items())
        shown = (self.requestline + "\r\n" + lines + "\r\n").encode("latin-1") + body
        self.send_response(200)
        self.send_header("Content-Length", str(0 if self.command == "HEAD" else len(shown)))
        self.send_header("X-Seen-Authorization", " | ".join(self.headers.get_all("Authorization", [])))
        for line in [self.requestline] + ["%s: %s" % item for item in self.headers.items()]:
            self.send_header("X-Seen-Line", line)
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(shown)

    do_GET = do_HEAD = do_POST = do_PUT = do_DELETE = do_OPTIONS = answer

    def log_message(self, *args):
        pass

http.server.ThreadingHTTPServer(("127.0.0.1", int(sys.argv[1])), ShowRequest).serve_forever()
)PY";

const std::string mapped_name = "webuser";
// base64 of "webuser:webuser"
const std::string mapped_credentials = "Authorization: Basic d2VidXNlcjp3ZWJ1c2Vy";

// What the server answered: the request it received, split into its parts.
struct shown_request {
  std::string request_line;
  std::vector<std::string> header_lines;
  std::string body;
};

shown_request parse_shown(const std::string& answer) {
  shown_request shown;
  const std::size_t head_end = answer.find("\r\n\r\n");
  if (head_end == std::string::npos) return shown;
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < head_end + 2;) {
    const std::size_t end = answer.find("\r\n", at);
    lines.push_back(answer.substr(at, end - at));
    at = end + 2;
  }
  shown.request_line = lines.front();
  shown.header_lines.assign(lines.begin() + 1, lines.end());
  shown.body = answer.substr(head_end + 4);
  return shown;
}

bool starts_without_case(const std::string& line, const std::string& prefix) {
  return line.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), line.begin(),
                    [](char a, char b) { return std::tolower(a) == std::tolower(b); });
}

std::vector<std::string> lines_named(const shown_request& shown, const std::string& name) {
  std::vector<std::string> found;
  for (const std::string& line : shown.header_lines)
    if (starts_without_case(line, name + ":")) found.push_back(line);
  return found;
}

std::vector<std::string> authorization_lines(const shown_request& shown) {
  return lines_named(shown, "authorization");
}

// The requests the show-request server answered on one connection: their lines from the
// X-Seen-Line headers of its answers (which HEAD answers carry too), their bodies from the
// answers' own.
std::vector<shown_request> shown_requests(std::string answers) {
  static const std::string seen = "\r\nX-Seen-Line: ";
  std::vector<shown_request> shown;
  for (std::size_t end = answers.find("\r\n\r\n"); end != std::string::npos;
       end = answers.find("\r\n\r\n")) {
    const std::string head = answers.substr(0, end + 2);
    const std::size_t length_at = head.find("Content-Length: ");
    if (length_at == std::string::npos) break;
    std::vector<std::string> lines;
    for (std::size_t at = head.find(seen); at != std::string::npos; at = head.find(seen, at + 1))
      lines.push_back(head.substr(at + seen.size(), head.find("\r\n", at + 2) - at - seen.size()));
    shown_request request;
    if (!lines.empty()) {
      request.request_line = lines.front();
      request.header_lines.assign(lines.begin() + 1, lines.end());
    }
    const std::size_t length = std::stoul(head.substr(length_at + 16));
    request.body = parse_shown(answers.substr(end + 4, length)).body;
    shown.push_back(request);
    answers.erase(0, end + 4 + length);
  }
  return shown;
}

std::string pattern_bytes(std::size_t n, unsigned seed) {
  std::string data(n, '\0');
  for (std::size_t i = 0; i < n; ++i) data[i] = static_cast<char>((i * 131 + seed) >> 3);
  return data;
}

// curl straight to the agent: a proxy named in the environment would take the requests.
child_result curl(std::vector<std::string> args, const std::string& input = "") {
  args.insert(args.begin(), {"curl", "-sS", "--noproxy", "*", "--max-time", "20"});
  return run_program(args, input, {}, std::chrono::seconds(40));
}

class HttpMapping : public mapping_agents {
 protected:
  // Both agents of an http session "web" whose server agent relays to `server_port` and maps
  // the client agent to `name`; the client agent's port.
  uint16_t start_web(uint16_t server_port, const std::string& name = mapped_name,
                     const std::string& session = "web") {
    return start_pair("http", session, server_port, name);
  }

  // python's http.server with the handler above, on a free port; `ignore_bodies` makes it a
  // server that never reads the body of a request whose method has none.
  uint16_t start_show_request_server(bool ignore_bodies = false) {
    const std::string script = dir_ / "show_request.py";
    write_file(script, show_request_server);
    const uint16_t port = free_port();
    std::vector<std::string> argv = {"/usr/bin/python3", script, std::to_string(port)};
    if (ignore_bodies) argv.push_back("ignore-bodies");
    web_.start(argv, dir_ / "web.log");
    EXPECT_TRUE(test::wait_for_port(port)) << read_file(dir_ / "web.log");
    return port;
  }

  static std::string url(uint16_t client_port, const std::string& path) {
    return "http://127.0.0.1:" + std::to_string(client_port) + path;
  }

  test::child_process web_;
};

struct curl_case {
  const char* name;
  std::vector<std::string> options;  // before the URL
  std::string path;
  std::string input;  // curl's standard input
  std::string request_line;
  std::string body;  // what the server must have received as the body
};

TEST_F(HttpMapping, EveryCurlRequestReachesTheServerWithOnlyTheMappedCredentials) {
  const uint16_t port = start_web(start_show_request_server());
  ASSERT_NE(port, 0);
  const std::string posted = pattern_bytes(200000, 7);
  const std::string post_file = dir_ / "post.bin";
  write_file(post_file, posted);
  const std::string uploaded = pattern_bytes(150000, 3);

  const curl_case cases[] = {
      {"plain GET", {}, "/get", "", "GET /get HTTP/1.1", ""},
      {"credentials from -u removed", {"-u", "user:pw"}, "/u", "", "GET /u HTTP/1.1", ""},
      {"two credentials lines in other letter cases removed",
       {"-H", "authorization: Bearer token", "-H", "AUTHORIZATION: Basic eTp5"},
       "/two",
       "",
       "GET /two HTTP/1.1",
       ""},
      {"POST with a counted body",
       {"--data-binary", "@" + post_file, "-u", "x:y"},
       "/post",
       "",
       "POST /post HTTP/1.1",
       posted},
      {"chunked upload from standard input",
       {"-T", "-", "-H", "Transfer-Encoding: chunked"},
       "/put",
       uploaded,
       "PUT /put HTTP/1.1",
       uploaded},
  };
  for (const curl_case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.options;
    args.push_back(url(port, c.path));
    child_result r = curl(args, c.input);
    ASSERT_EQ(r.exit_code, 0) << r.err << event_log_text();
    shown_request shown = parse_shown(r.out);
    EXPECT_EQ(shown.request_line, c.request_line);
    ASSERT_FALSE(shown.header_lines.empty());
    EXPECT_EQ(shown.header_lines.front(), mapped_credentials) << "the first header line";
    EXPECT_EQ(authorization_lines(shown), std::vector<std::string>{mapped_credentials});
    EXPECT_TRUE(shown.body == c.body) << "body of " << shown.body.size() << " bytes arrived";
  }

  // HEAD: the answer has no body, its header names what the server saw.
  child_result head = curl({"-I", url(port, "/head")});
  ASSERT_EQ(head.exit_code, 0) << head.err;
  EXPECT_NE(head.out.find("X-Seen-Authorization: Basic d2VidXNlcjp3ZWJ1c2Vy\r\n"),
            std::string::npos)
      << head.out;

  // The connection log names the plain end's kind.
  EXPECT_FALSE(logged("type: HTTP server").empty()) << event_log_text();
}

TEST_F(HttpMapping, KeepAliveAndPipelinedRequestsEachGetTheirOwnCredentialsLine) {
  const uint16_t port = start_web(start_show_request_server());
  ASSERT_NE(port, 0);

  // Two URLs in one curl run share one connection.
  child_result r = curl({"-v", "-u", "a:b", url(port, "/first"), url(port, "/second")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("Re-using existing connection"), std::string::npos) << r.err;
  const std::size_t second = r.out.find("GET /second");
  ASSERT_NE(second, std::string::npos) << r.out;
  for (const std::string& answer : {r.out.substr(0, second), r.out.substr(second)}) {
    shown_request shown = parse_shown(answer);
    EXPECT_EQ(authorization_lines(shown), std::vector<std::string>{mapped_credentials}) << answer;
  }

  // Three requests written at once, the middle one with a body that looks like a request.
  const std::string fake = "GET /fake HTTP/1.1\r\nAuthorization: Basic eDp4\r\n\r\n";
  const std::string pipelined =
      "GET /a HTTP/1.1\r\nHost: h\r\nAuthorization: Basic eDp4\r\n\r\n"
      "POST /b HTTP/1.1\r\nHost: h\r\nContent-Length: " +
      std::to_string(fake.size()) + "\r\n\r\n" + fake +
      "GET /c HTTP/1.1\r\nHost: h\r\nauthorization: Basic eDp4\r\nConnection: close\r\n\r\n";
  fd_guard client(connect_loopback(port));
  ASSERT_GE(client.fd, 0);
  ASSERT_TRUE(send_all(client.fd, pipelined));
  const std::string answers = recv_exact(client.fd, 1 << 20, 20);  // until the server closes
  const std::vector<shown_request> shown = shown_requests(answers);
  ASSERT_EQ(shown.size(), 3u) << answers;
  EXPECT_EQ(shown[0].request_line, "GET /a HTTP/1.1");
  EXPECT_EQ(shown[1].request_line, "POST /b HTTP/1.1");
  EXPECT_EQ(shown[1].body, fake) << "a body passes unchanged";
  EXPECT_EQ(shown[2].request_line, "GET /c HTTP/1.1");
  for (const shown_request& s : shown)
    EXPECT_EQ(authorization_lines(s), std::vector<std::string>{mapped_credentials})
        << s.request_line;
}

// What the client sends on one connection, and what the server answers of it.
struct served_case {
  const char* name;
  std::string sent;                 // written at once on a new connection
  std::vector<std::string> served;  // the request lines the server answered, in order
  bool first_closes;                // the first of them came with "Connection: close" alone
  const char* refusal = nullptr;    // the agent closes with this message; nothing is answered
};

const std::string end_request = "GET /end HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n";
const std::string hidden_request =
    "GET /hidden HTTP/1.1\r\nHost: h\r\nAuthorization: Basic Ym9iOmJvYg==\r\n\r\n";

std::string with_body(const std::string& head, const std::string& body) {
  return head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

const served_case served_cases[] = {
    {"GET with a JSON body that hides a request",
     with_body("GET /search HTTP/1.1\r\nHost: h\r\nContent-Type: application/json\r\n",
               hidden_request + end_request),
     {"GET /search HTTP/1.1"},
     true},
    {"DELETE with a JSON body, then a pipelined request",
     with_body("DELETE /_search/scroll HTTP/1.1\r\nHost: h\r\n", "{\"scroll_id\": [\"x\"]}") +
         hidden_request + end_request,
     {"DELETE /_search/scroll HTTP/1.1"},
     true},
    {"chunked GET body that hides a request",
     "GET /chunked HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n40\r\n" +
         hidden_request.substr(0, 64) + "\r\n0\r\n\r\n" + end_request,
     {"GET /chunked HTTP/1.1"},
     true},
    {"OPTIONS with a body",
     with_body("OPTIONS * HTTP/1.1\r\nHost: h\r\n", hidden_request) + end_request,
     {"OPTIONS * HTTP/1.1"},
     true},
    {"HEAD with a body",
     with_body("HEAD /head HTTP/1.1\r\nHost: h\r\n", hidden_request) + end_request,
     {"HEAD /head HTTP/1.1"},
     true},
    {"GET with a body asking to keep the connection",
     with_body("GET /kept HTTP/1.1\r\nHost: h\r\nConnection: keep-alive\r\n", hidden_request) +
         end_request,
     {"GET /kept HTTP/1.1"},
     true},
    {"GET with an empty counted body keeps the connection",
     with_body("GET /empty HTTP/1.1\r\nHost: h\r\n", "") + end_request,
     {"GET /empty HTTP/1.1", "GET /end HTTP/1.1"},
     false},
    {"POST whose body holds a request, then the next request",
     with_body("POST /form HTTP/1.1\r\nHost: h\r\n", hidden_request) +
         "GET /after HTTP/1.1\r\nHost: h\r\nAuthorization: Basic eDp4\r\n\r\n" + end_request,
     {"POST /form HTTP/1.1", "GET /after HTTP/1.1", "GET /end HTTP/1.1"},
     false},
    {"client and proxy credentials removed",
     "GET /proxy HTTP/1.1\r\nHost: h\r\nProxy-Authorization: Basic Ym9iOmJvYg==\r\n"
     "Authorization: Basic Ym9iOmJvYg==\r\n\r\n" +
         end_request,
     {"GET /proxy HTTP/1.1", "GET /end HTTP/1.1"},
     false},
    // A server that reads chunk sizes into 32 bits would see 5, then the request behind.
    {"chunk size beyond 31 bits",
     "POST /chunks HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n100000005\r\nhello"
     "\r\n0\r\n\r\n" +
         hidden_request + end_request,
     {},
     false,
     "HTTP protocol: bad chunk size\n"},
    {"vertical tab in a value hiding a credentials line",
     "GET / HTTP/1.1\r\nHost: h\r\nX-A: 1\x0b"
     "Authorization: Basic Ym9iOmJvYg==\r\n\r\n" +
         end_request,
     {},
     false,
     "bad HTTP header line. control character in value\n"},
    {"Content_Length",
     "POST /u HTTP/1.1\r\nHost: h\r\nContent_Length: 64\r\n\r\n" + hidden_request,
     {},
     false,
     "bad HTTP header line. framing or credential name spelt with '_'\n"},
    {"tab in the target",
     "GET /a\tHTTP/1.0 HTTP/1.1\r\nHost: h\r\n\r\n" + end_request,
     {},
     false,
     "bad HTTP request line. control character in target\n"},
};

// Every row through both agents to a server that never reads the body of a request whose
// method has none: a body can never become a request it serves, every request it serves
// carries the mapped name as its only credential, and a request the agents cannot vouch for
// closes the connection before the server answers anything.
TEST_F(HttpMapping, RequestsReachABodyIgnoringServerOnlyAsTheMappedUser) {
  const uint16_t port = start_web(start_show_request_server(true));
  ASSERT_NE(port, 0);
  for (const served_case& c : served_cases) {
    SCOPED_TRACE(c.name);
    const std::size_t reported = c.refusal ? logged_count(c.refusal) : 0;
    fd_guard client(connect_loopback(port));
    ASSERT_GE(client.fd, 0);
    ASSERT_TRUE(send_all(client.fd, c.sent));
    const std::string answers = recv_exact(client.fd, 1 << 20, 20);  // until it closes
    EXPECT_TRUE(peer_closed(client.fd)) << "the connection stays open";
    const std::vector<shown_request> shown = shown_requests(answers);

    std::vector<std::string> served;
    for (const shown_request& s : shown) served.push_back(s.request_line);
    EXPECT_EQ(served, c.served) << answers;
    for (const shown_request& s : shown) {
      EXPECT_EQ(authorization_lines(s), std::vector<std::string>{mapped_credentials})
          << s.request_line;
      EXPECT_TRUE(lines_named(s, "proxy-authorization").empty()) << s.request_line;
    }
    if (c.first_closes && !shown.empty()) {
      EXPECT_EQ(lines_named(shown.front(), "connection"),
                std::vector<std::string>{"Connection: close"});
    }
    if (c.refusal) {
      EXPECT_EQ(answers, "");
      EXPECT_TRUE(wait_until([&] { return logged_count(c.refusal) == reported + 1; }))
          << event_log_text();
    }
  }
}

// Real clients that send a body with GET or DELETE (search and scroll APIs) get their answer;
// the server sees the mapped name and "Connection: close", and nothing of the body was taken
// for a request.
TEST_F(HttpMapping, ClientsThatSendBodiesOnGetAndDeleteGetTheirAnswers) {
  const uint16_t port = start_web(start_show_request_server(true));
  ASSERT_NE(port, 0);
  const std::string query = R"({"query": {"match_all": {}}})";
  const std::string requests_script =
      "import sys, requests\n"
      "session = requests.Session()\n"
      "session.trust_env = False\n"
      "answer = session.request(sys.argv[1], sys.argv[2], json={'query': {'match_all': {}}},\n"
      "                         timeout=20)\n"
      "sys.stdout.write(answer.text)\n"
      "sys.exit(0 if answer.status_code == 200 else 1)\n";
  struct client_row {
    const char* name;
    std::vector<std::string> argv;  // the URL follows
    std::string request_line;
  };
  const client_row rows[] = {
      {"curl GET",
       {"curl", "-sS", "--noproxy", "*", "--max-time", "20", "-X", "GET", "-H",
        "Content-Type: application/json", "-d", query},
       "GET /index/_search HTTP/1.1"},
      {"curl DELETE",
       {"curl", "-sS", "--noproxy", "*", "--max-time", "20", "-X", "DELETE", "-H",
        "Content-Type: application/json", "-d", query},
       "DELETE /index/_search HTTP/1.1"},
      {"python requests GET",
       {"/usr/bin/python3", "-c", requests_script, "GET"},
       "GET /index/_search HTTP/1.1"},
      {"python requests DELETE",
       {"/usr/bin/python3", "-c", requests_script, "DELETE"},
       "DELETE /index/_search HTTP/1.1"},
      {"wget GET",
       {"wget", "-q", "-O", "-", "--no-proxy", "--timeout=20", "--tries=1", "--method=GET",
        "--header=Content-Type: application/json", "--body-data=" + query},
       "GET /index/_search HTTP/1.1"},
      {"wget DELETE",
       {"wget", "-q", "-O", "-", "--no-proxy", "--timeout=20", "--tries=1", "--method=DELETE",
        "--header=Content-Type: application/json", "--body-data=" + query},
       "DELETE /index/_search HTTP/1.1"},
  };
  for (const client_row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> argv = row.argv;
    argv.push_back(url(port, "/index/_search"));
    child_result r = run_program(argv, "", {}, std::chrono::seconds(40));
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err << event_log_text();
    shown_request shown = parse_shown(r.out);
    EXPECT_EQ(shown.request_line, row.request_line) << r.out;
    EXPECT_EQ(authorization_lines(shown), std::vector<std::string>{mapped_credentials});
    EXPECT_EQ(lines_named(shown, "connection"), std::vector<std::string>{"Connection: close"});
  }
}

// Takes one request at a time through a small receive buffer, waits a second before it
// reads the body, keeps the body in the file named by its second argument and answers with
// its length.
constexpr const char* late_reader_server = R"PY(
import http.server, socket, sys, time

class LateReader(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_POST(self):
        time.sleep(1)
        body = self.rfile.read(int(self.headers["Content-Length"]))
        with open(sys.argv[2], "wb") as kept:
            kept.write(body)
        answer = str(len(body)).encode()
        self.send_response(200)
        self.send_header("Content-Length", str(len(answer)))
        self.end_headers()
        self.wfile.write(answer)

    def log_message(self, *args):
        pass

class SmallBuffers(http.server.HTTPServer):
    def server_bind(self):
        self.socket.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        super().server_bind()

SmallBuffers(("127.0.0.1", int(sys.argv[1])), LateReader).serve_forever()
)PY";

// While the server reads nothing, the mapping end's server buffer fills and the client's
// bytes wait in front of it; once the server reads, the waiting bytes go on at once, also
// when the server takes everything the buffer held in one go.
TEST_F(HttpMapping, AnUploadToAServerThatStartsReadingLateArrivesWhole) {
  const std::string script = dir_ / "late_reader.py";
  const std::string kept = dir_ / "kept.bin";
  write_file(script, late_reader_server);
  const uint16_t server_port = free_port();
  web_.start({"/usr/bin/python3", script, std::to_string(server_port), kept}, dir_ / "web.log");
  ASSERT_TRUE(test::wait_for_port(server_port)) << read_file(dir_ / "web.log");
  const uint16_t port = start_web(server_port);
  ASSERT_NE(port, 0);

  const std::string posted = pattern_bytes(4u << 20, 5);
  const std::string post_file = dir_ / "late.bin";
  write_file(post_file, posted);
  child_result r = curl({"--data-binary", "@" + post_file, url(port, "/late")});
  ASSERT_EQ(r.exit_code, 0) << r.err << event_log_text();
  EXPECT_EQ(r.out, std::to_string(posted.size()));
  EXPECT_TRUE(read_file(kept) == posted) << "the body arrived changed";
}

struct refusal_case {
  const char* name;
  std::string request;
  const char* message;
};

const std::string get = "GET / HTTP/1.1\r\nHost: h\r\n";

const refusal_case refusal_cases[] = {
    {"Content-Length and Transfer-Encoding",
     get + "Content-Length: 4\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
     "HTTP protocol: Content-Length and Transfer-Encoding together\n"},
    {"repeated Content-Length", get + "Content-Length: 1\r\nContent-Length: 1\r\n\r\nx",
     "HTTP protocol: repeated Content-Length\n"},
    {"Content-Length not decimal", get + "Content-Length: 0x10\r\n\r\n",
     "HTTP protocol: bad Content-Length\n"},
    {"Content-Length beyond 63 bits", get + "Content-Length: 99999999999999999999\r\n\r\n",
     "HTTP protocol: bad Content-Length\n"},
    {"bare LF in the header block", get + "X-A: 1\nAuthorization: Basic eDp4\r\n\r\n",
     "bad HTTP header line. bare CR or LF\n"},
    {"bare CR in the request line", "GET / HTTP/1.1\rAuthorization: Basic eDp4\r\n\r\n",
     "bad HTTP request line. bare CR or LF\n"},
    {"continuation line", get + "X-A: 1\r\n Authorization: Basic eDp4\r\n\r\n",
     "bad HTTP header line. continuation line\n"},
    {"blank before the colon", get + "Authorization : Basic eDp4\r\n\r\n",
     "bad HTTP header line. blank before colon\n"},
    {"unknown method", "CONNECT h:443 HTTP/1.1\r\n\r\n",
     "bad HTTP request line. unknown command\n"},
    {"unknown version", "GET / HTTP/1.2\r\n\r\n", "bad HTTP request line. unknown HTTP version\n"},
    {"header line without colon", get + "Authorization\r\n\r\n",
     "bad HTTP header line. missing colon\n"},
    {"other Transfer-Encoding", get + "Transfer-Encoding: identity\r\n\r\n",
     "HTTP protocol: unknown Transfer-Encoding\n"},
    {"body on TRACE", "TRACE / HTTP/1.1\r\nHost: h\r\nContent-Length: 1\r\n\r\nx",
     "HTTP protocol: body on a request that has none\n"},
    {"repeated Transfer-Encoding",
     "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n",
     "HTTP protocol: repeated Transfer-Encoding\n"},
    {"Transfer_Encoding", "POST / HTTP/1.1\r\nTransfer_Encoding: chunked\r\n\r\n0\r\n\r\n",
     "bad HTTP header line. framing or credential name spelt with '_'\n"},
    {"NUL in a value", get + "X-A: 1" + std::string(1, '\0') + "Authorization: Basic eDp4\r\n\r\n",
     "bad HTTP header line. control character in value\n"},
    {"NUL in the target", "GET /" + std::string(1, '\0') + " HTTP/1.1\r\n\r\n",
     "bad HTTP request line. control character in target\n"},
    {"chunked body on an HTTP/1.0 request",
     "POST / HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n9\r\nGET / HTTP\r\n0\r\n\r\n",
     "HTTP protocol: Transfer-Encoding on an HTTP/1.0 request\n"},
    {"NUL in a header name", get + "Authorization" + '\0' + "x: Basic eDp4\r\n\r\n",
     "bad HTTP header line. name is not a token\n"},
    {"vertical tab in a header name", get + "Authorization\x0b: Basic eDp4\r\n\r\n",
     "bad HTTP header line. name is not a token\n"},
};

TEST_F(HttpMapping, RefusedRequestsCloseTheConnectionBeforeTheServerGetsAByte) {
  echo_server sink(false);
  const uint16_t port = start_web(sink.port());
  ASSERT_NE(port, 0);
  for (const refusal_case& c : refusal_cases) {
    SCOPED_TRACE(c.name);
    const std::size_t reported = logged_count(c.message);
    fd_guard client(connect_loopback(port));
    ASSERT_GE(client.fd, 0);
    ASSERT_TRUE(send_all(client.fd, c.request));
    EXPECT_TRUE(peer_closed(client.fd)) << "the connection stays open";
    EXPECT_TRUE(wait_until([&] { return logged_count(c.message) == reported + 1; }))
        << event_log_text();
    EXPECT_EQ(sink.total_received(), 0);
  }

  // On a kept-alive connection the good request passes; the refused one after it does not.
  const std::string good = get + "Authorization: Basic eDp4\r\n\r\n";
  const std::string rewritten = "GET / HTTP/1.1\r\n" + mapped_credentials + "\r\nHost: h\r\n\r\n";
  fd_guard client(connect_loopback(port));
  ASSERT_TRUE(send_all(client.fd, good));
  ASSERT_TRUE(wait_until([&] { return sink.total_received() == long(rewritten.size()); }));
  ASSERT_TRUE(send_all(client.fd, get + "Content-Length: 1\r\nContent-Length: 2\r\n\r\nx"));
  EXPECT_TRUE(peer_closed(client.fd));
  EXPECT_TRUE(wait_until([&] { return sink.open_connections() == 0; }));
  EXPECT_EQ(sink.total_received(), long(rewritten.size()));

  // A whole request whose client closes right after it still reaches the server, as it
  // would in a plain session, however its bytes and the close meet at the server agent.
  constexpr int closing_clients = 5;
  for (int i = 0; i < closing_clients; ++i) {
    fd_guard closing(connect_loopback(port));
    ASSERT_TRUE(send_all(closing.fd, good));
    ASSERT_EQ(::shutdown(closing.fd, SHUT_WR), 0);
    EXPECT_TRUE(peer_closed(closing.fd));
  }
  EXPECT_TRUE(wait_until([&] {
    return sink.total_received() == long(rewritten.size()) * (1 + closing_clients);
  })) << sink.total_received() << " bytes arrived";
}

// A request with client credentials and what the server gets of it.
const std::string rewritten_get =
    "GET / HTTP/1.1\r\n" + mapped_credentials + "\r\nHost: h\r\n\r\n";
const std::string get_with_credentials = get + "Authorization: Basic eDp4\r\n\r\n";

// The server here echoes what it receives, so the client reads back the bytes exactly as the
// server got them.
TEST_F(HttpMapping, ATrailerReachesTheServerWithoutItsCredentialsLines) {
  echo_server echo;
  const uint16_t port = start_web(echo.port());
  ASSERT_NE(port, 0);
  const std::string head = "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n";
  const std::string chunks = "5\r\nhello\r\n0\r\n";
  fd_guard client(connect_loopback(port));
  ASSERT_TRUE(send_all(client.fd, head + chunks +
                                      "X-Sum: 1\r\nAuthorization: Basic eDp4\r\n"
                                      "authorization: Basic eTp5\r\n\r\n" +
                                      get_with_credentials));
  const std::string expected = "POST / HTTP/1.1\r\n" + mapped_credentials +
                               "\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n" + chunks +
                               "X-Sum: 1\r\n\r\n" + rewritten_get;
  EXPECT_EQ(recv_exact(client.fd, expected.size()), expected);
}

// The server here reads a chunk size as python's int() does, which takes "0x54" for 84. A
// chunked body whose first chunk size has that form would make it read the empty trailer and
// the next request's head as chunk data, and the counted body of that request as the end of
// the chunked body and a request of its own: one with the client's own credentials that the
// mapping never examined. The size closes the connection before any of it passes.
TEST_F(HttpMapping, AChunkSizeALenientServerReadsOtherwiseClosesTheConnection) {
  const uint16_t port = start_web(start_show_request_server());
  ASSERT_NE(port, 0);
  const std::string hidden =
      "\r\n0\r\n\r\nGET /secret HTTP/1.1\r\nAuthorization: Basic Ym9iOmJvYg==\r\n\r\n";
  const std::string carrier =
      "POST / HTTP/1.1\r\nContent-Length: " + std::to_string(hidden.size()) + "\r\n\r\n";
  // What the server would take as chunk data: the empty trailer and the carrier's head as the
  // mapping rewrites it.
  const std::size_t chunk = 2 + carrier.size() + mapped_credentials.size() + 2;
  char size_line[16];
  std::snprintf(size_line, sizeof size_line, "0x%zx\r\n", chunk);
  const std::string sent = "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n" +
                           std::string(size_line) + "\r\n" + carrier + hidden;

  fd_guard client(connect_loopback(port));
  ASSERT_GE(client.fd, 0);
  ASSERT_TRUE(send_all(client.fd, sent));
  const std::string answers = recv_exact(client.fd, 1 << 20, 20);  // until the agent closes
  EXPECT_EQ(answers.find("/secret"), std::string::npos) << answers;
  EXPECT_EQ(answers.find("Ym9iOmJvYg=="), std::string::npos) << answers;
  EXPECT_TRUE(wait_until([&] { return !logged("HTTP protocol: bad chunk size").empty(); }))
      << event_log_text();
}

struct going_client_case {
  const char* name;
  std::string sent;    // in one send, right before the client closes
  std::string passed;  // what the server gets of it
};


// A complete request and the start of the next one, sent together just before the client
// closes: the complete one reaches the server mapped, the part is dropped (or, for body
// bytes, passes as body bytes always do), and the server agent serves the next client.
const going_client_case going_client_cases[] = {
    {"request line of the next request", get_with_credentials + "GET /x HTTP/1.1\r\n",
     rewritten_get},
    {"part of the next request line", get_with_credentials + "GET /x HT", rewritten_get},
    {"part of the next header block", get_with_credentials + "GET /x HTTP/1.1\r\nHost: h\r\n",
     rewritten_get},
    {"part of a counted body",
     "POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc",
     "POST / HTTP/1.1\r\n" + mapped_credentials + "\r\nContent-Length: 10\r\n\r\nabc"},
    {"part of a chunk size line",
     "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n1",
     "POST / HTTP/1.1\r\n" + mapped_credentials +
         "\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n"},
};

TEST_F(HttpMapping, AClientThatGoesMidRequestLeavesTheServerAgentServing) {
  echo_server sink(false);
  const uint16_t port = start_web(sink.port());
  ASSERT_NE(port, 0);
  const pid_t agent = agent_pid("web_s");
  ASSERT_NE(agent, 0);

  // The bytes and the close meet at the server agent in one pass or in two, whichever the
  // scheduling gives; a few rounds of each case see both.
  constexpr int rounds = 3;
  long expected = 0;
  for (const going_client_case& c : going_client_cases) {
    SCOPED_TRACE(c.name);
    for (int round = 0; round < rounds; ++round) {
      fd_guard client(connect_loopback(port));
      ASSERT_GE(client.fd, 0);
      ASSERT_TRUE(send_all(client.fd, c.sent));
      ASSERT_EQ(::shutdown(client.fd, SHUT_WR), 0);
      EXPECT_TRUE(peer_closed(client.fd));
      expected += long(c.passed.size());
      ASSERT_TRUE(wait_until([&] { return sink.total_received() >= expected; }))
          << sink.total_received() << " bytes arrived\n"
          << event_log_text();
    }
  }

  // The agent that took all of them still serves, and what it passed was exactly the above.
  fd_guard next(connect_loopback(port));
  ASSERT_TRUE(send_all(next.fd, get_with_credentials));
  EXPECT_TRUE(wait_until([&] {
    return sink.total_received() == expected + long(rewritten_get.size());
  })) << sink.total_received() << " bytes arrived";
  EXPECT_EQ(agent_pid("web_s"), agent);
  EXPECT_EQ(::kill(agent, 0), 0) << "the server agent ended\n" << event_log_text();
}

// Seconds of processor time a process has used so far.
double cpu_seconds(pid_t pid) {
  std::istringstream stat(read_file("/proc/" + std::to_string(pid) + "/stat"));
  std::string field;
  for (int i = 1; i <= 13; ++i) stat >> field;  // up to the command's closing field
  unsigned long user = 0, system = 0;
  stat >> user >> system;
  return double(user + system) / double(::sysconf(_SC_CLK_TCK));
}

// The processor time a process uses in one second.
double load_of(pid_t pid) {
  const double before = cpu_seconds(pid);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  return cpu_seconds(pid) - before;
}

// A server that reads nothing holds up a client's upload all the way back (the mapping end
// keeps no more than the relay's fill), and neither a held-up upload, nor a request whose
// header block is still incomplete, nor one whose client went before its block was complete
// keeps the server agent busy.
TEST_F(HttpMapping, AServerThatReadsNothingHoldsUpTheClientAndNothingSpins) {
  uint16_t stalled_port = 0;
  fd_guard stalled =
      test::loopback_listener(&stalled_port);  // accepts into its queue, reads nothing
  const uint16_t port = start_web(stalled_port);
  ASSERT_NE(port, 0);

  fd_guard upload(connect_loopback(port));
  ASSERT_TRUE(send_all(upload.fd, "POST / HTTP/1.1\r\nContent-Length: 1073741824\r\n\r\n"));
  ASSERT_EQ(fcntl(upload.fd, F_SETFL, fcntl(upload.fd, F_GETFL) | O_NONBLOCK), 0);
  const std::string block(65536, 'u');
  const std::size_t limit = 64u << 20;
  std::size_t sent = 0;
  auto last_progress = std::chrono::steady_clock::now();
  while (sent < limit &&
         std::chrono::steady_clock::now() - last_progress < std::chrono::milliseconds(1500)) {
    pollfd p{upload.fd, POLLOUT, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    const ssize_t n = ::send(upload.fd, block.data(), block.size(), MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      last_progress = std::chrono::steady_clock::now();
    }
  }
  EXPECT_LT(sent, limit) << "nothing held the upload up";

  fd_guard incomplete(connect_loopback(port));
  ASSERT_TRUE(send_all(incomplete.fd, "GET / HTTP/1.1\r\nHost: h\r\n"));
  EXPECT_LT(load_of(agent_pid("web_s")), 0.3) << "busy while held up and waiting";

  // This client sends a whole request and the start of the next one together, and goes only
  // once the whole one has reached the server (the status pipe counts its bytes): the part
  // then surely waits in the agent when the client goes.
  const std::string whole = "GET / HTTP/1.1\r\nHost: h\r\n\r\n";
  const std::string rewritten =
      "GET / HTTP/1.1\r\n" + mapped_credentials + "\r\nHost: h\r\n\r\n";
  fd_guard gone(connect_loopback(port));
  ASSERT_TRUE(send_all(gone.fd, whole + "GET / HTTP/1.1\r\nHost: h\r\n"));
  ASSERT_TRUE(wait_until([&] {
    for (const std::string& row : lines_of(read_status_pipe("web_s"))) {
      const std::vector<std::string> fields = split(row, '\t');
      if (fields.size() == 10 && fields[8] == std::to_string(rewritten.size())) return true;
    }
    return false;
  })) << read_status_pipe("web_s");
  gone.reset();
  // The end of the client's stream reaches the server after its whole request, the part behind
  // it dropped: the server's connection (one of those waiting in its queue, whose bytes are
  // only looked at) holds the mapped request and then ends.
  std::vector<fd_guard> queued;
  EXPECT_TRUE(wait_until([&] {
    pollfd p{stalled.fd, POLLIN, 0};
    while (::poll(&p, 1, 0) == 1) queued.emplace_back(::accept(stalled.fd, nullptr, nullptr));
    for (const fd_guard& connection : queued) {
      std::string seen(rewritten.size() + 1, '\0');
      pollfd end{connection.fd, POLLRDHUP, 0};
      if (::recv(connection.fd, seen.data(), seen.size(), MSG_PEEK | MSG_DONTWAIT) ==
              static_cast<ssize_t>(rewritten.size()) &&
          seen.substr(0, rewritten.size()) == rewritten && ::poll(&end, 1, 0) == 1 &&
          (end.revents & POLLRDHUP))
        return true;
    }
    return false;
  })) << event_log_text();
  EXPECT_LT(load_of(agent_pid("web_s")), 0.3) << "busy after the client went";
}

TEST_F(HttpMapping, MappedNamesThatCannotBeSentCloseAtTheFirstRequest) {
  echo_server sink(false);
  struct name_case {
    const char* session;
    std::string name;
    const char* message;
  };
  for (const name_case& c :
       {name_case{"noname", "", "HTTP login module. Mapped name is empty\n"},
        name_case{"colon", "web:user", "HTTP login module. Mapped name is not usable\n"}}) {
    SCOPED_TRACE(c.session);
    const uint16_t port = start_web(sink.port(), c.name, c.session);
    ASSERT_NE(port, 0);
    child_result r = curl({url(port, "/")});
    EXPECT_NE(r.exit_code, 0) << "curl got an answer: " << r.out;
    EXPECT_TRUE(wait_until([&] { return logged_count(c.message) == 1; })) << event_log_text();
  }
  EXPECT_EQ(sink.total_received(), 0);
}

}  // namespace
}  // namespace zub::testing
