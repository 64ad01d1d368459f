/*
 * Drives iocsslsocket against real TLS ends on loopback and checks handshakes, data transfer,
 * reported error lines and refused calls. In most tests the socket under test is an ssl_probe that
 * a selector runs on the test's own thread, while the other end makes blocking calls on a second
 * thread. The probe can be deleted while the loop runs, so what it saw goes into a session_record
 * that the test owns. The peer thread's findings are read through outcome(), which joins that
 * thread first. Contexts, logs and flags have to outlive both ends, because they are held by
 * pointer or reference.
 */
#include "iolib/iocsslsocket.h"

#include "iolib/rwbuf.h"
#include "iolib/selector.h"
#include "sockets_support.h"
#include "tests/support/pki.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>

namespace zub {
namespace {

using testing::fd_guard;
using testing::recording_eh;

// Certificates made once for the whole suite with the openssl command: a test CA with a
// server and a client certificate, and a second CA that signed nothing of ours.
struct tls_files {
  testing::temp_dir dir;
  bool ok = false;
  std::string ca, server_cert, server_key, client_cert, client_key, other_ca;

  tls_files() {
    auto f = [&](const char* name) { return dir.file(name); };
    ca = f("ca.pem");
    server_cert = f("server.pem");
    server_key = f("server.key");
    client_cert = f("client.pem");
    client_key = f("client.key");
    other_ca = f("other-ca.pem");
    const int days = 2;
    // The CA has to exist before the leaves that name it. The chain stops at the first failure, so
    // ok is true only when all four steps succeeded.
    ok = test::make_ca(dir.path(), "ca", "/CN=zub test ca", days) &&
         test::make_ca(dir.path(), "other-ca", "/CN=zub other ca", days) &&
         test::make_leaf(dir.path(), "ca", "server", "/CN=zub test server", "", days) &&
         test::make_leaf(dir.path(), "ca", "client", "/CN=zub test client", "", days);
  }
};

// SSL_CTX is reference counted and every SSL made from it holds a reference, so this drops only
// the test's own share.
struct ctx_deleter {
  void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
};
using ctx_ptr = std::unique_ptr<SSL_CTX, ctx_deleter>;

// A context that trusts `ca` (empty: none), presents `cert` (empty: none) and verifies its
// peer when asked.
ctx_ptr make_ctx(bool server, const std::string& cert, const std::string& key,
                 const std::string& ca, bool verify_peer) {
  ctx_ptr ctx(SSL_CTX_new(server ? TLS_server_method() : TLS_client_method()));
  if (!cert.empty()) {
    // EXPECT rather than ASSERT, because gtest's fatal assertions need a function returning void.
    // A file that does not load marks the test as failed and the context is still returned.
    EXPECT_EQ(SSL_CTX_use_certificate_file(ctx.get(), cert.c_str(), SSL_FILETYPE_PEM), 1);
    EXPECT_EQ(SSL_CTX_use_PrivateKey_file(ctx.get(), key.c_str(), SSL_FILETYPE_PEM), 1);
  }
  if (!ca.empty()) {
    EXPECT_EQ(SSL_CTX_load_verify_locations(ctx.get(), ca.c_str(), nullptr), 1);
  }
  // The second flag matters only on a server, where it turns a missing client certificate into a
  // failed handshake; OpenSSL ignores it on a client.
  if (verify_peer)
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
  return ctx;
}

// Gives the one-line subject of the peer's certificate, or an empty string when the peer sent
// none. The get1 call returns a reference of our own and the null buffer makes OpenSSL allocate
// the text, so both are released here.
std::string subject_of(SSL* ssl) {
  X509* peer = SSL_get1_peer_certificate(ssl);
  if (!peer) return "";
  char* name = X509_NAME_oneline(X509_get_subject_name(peer), nullptr, 0);
  std::string text = name ? name : "";
  OPENSSL_free(name);
  X509_free(peer);
  return text;
}

// The result is the 32 raw digest bytes, not hex. They may contain zeros, so the string is built
// with an explicit length.
std::string sha256(const std::string& data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
  return std::string(reinterpret_cast<char*>(md), len);
}

// A real OpenSSL peer on a thread, blocking, with bounded socket waits. It accepts (or
// connects) one connection, runs the handshake and then `after`.
class openssl_peer {
 public:
  struct result {
    bool handshake_ok = false;
    std::string cipher;
    std::string peer_subject;
  };
  using after_fn = std::function<void(SSL*)>;

  // Server side on a fresh loopback listener.
  openssl_peer(SSL_CTX* ctx, after_fn after, int receive_buffer = 0) {
    // The listener is ready before the thread starts, so port() is valid at once and a client may
    // connect before accept() is reached.
    listener_ = testing::loopback_listener(&port_);
    // Set on the listener because accepted sockets inherit the size. A small buffer fills soon
    // when the peer does not read.
    if (receive_buffer)
      ::setsockopt(listener_.fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    testing::set_receive_bound(listener_.fd, 30);
    // Started in the constructor body, when every member, result_ included, is already
    // initialised. The thread keeps this and the raw ctx, so the context must outlive the peer;
    // the tests declare it first.
    thread_ = std::thread([this, ctx, after] {
      fd_guard conn(::accept(listener_.fd, nullptr, nullptr));
      if (conn.fd >= 0) serve(ctx, conn.fd, false, after);
    });
  }
  // Client side on a descriptor already connected.
  openssl_peer(SSL_CTX* ctx, int connected_fd, after_fn after) {
    thread_ = std::thread([this, ctx, connected_fd, after] {
      // The thread takes over the descriptor, so the caller must have released it.
      fd_guard conn(connected_fd);
      serve(ctx, conn.fd, true, after);
    });
  }
  ~openssl_peer() { finish(); }
  void finish() {
    // Wakes a thread still blocked in accept() when no client came. A connection already accepted
    // is not touched, so join() then waits until serve() returns. Repeated calls do no harm, since
    // join() is guarded by joinable().
    if (listener_.fd >= 0) ::shutdown(listener_.fd, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
  }
  uint16_t port() const { return port_; }
  // Joining first is what lets result_ be read without a lock. The call blocks until `after` has
  // returned, so the other end must not still be needed to let it finish.
  const result& outcome() {
    finish();
    return result_;
  }

 private:
  void serve(SSL_CTX* ctx, int fd, bool client, const after_fn& after) {
    testing::set_receive_bound(fd, 30);
    SSL* ssl = SSL_new(ctx);
    // SSL_set_fd does not pass on ownership: SSL_free leaves the descriptor open for the caller's
    // guard.
    SSL_set_fd(ssl, fd);
    if ((client ? SSL_connect(ssl) : SSL_accept(ssl)) == 1) {
      result_.handshake_ok = true;
      result_.cipher = SSL_get_cipher_name(ssl);
      result_.peer_subject = subject_of(ssl);
      if (after) after(ssl);
    }
    SSL_free(ssl);
    // The error queue belongs to the thread, so this cannot hide errors that the socket under test
    // left on the test's thread.
    ERR_clear_error();
  }

  fd_guard listener_;
  uint16_t port_ = 0;
  std::thread thread_;
  result result_;
};

struct session_record {
  bool handshake_seen = false;
  std::string cipher;
  std::string peer;
  bool deleted = false;
  // What the socket asked for while its handshake waited for the peer.
  std::atomic<bool> asked_write_while_waiting_to_read{false};
  // Atomic because a second thread polls it while the selector loop is still running.
  std::atomic<bool> asked_read_while_waiting_to_read{false};
  int largest_single_write = 0;
  int blocked_writes = 0;
  std::string received;
};

// An SSL end driven by the selector: it sends `out` once the handshake is done and
// collects what comes back until `expect` bytes arrived.
class ssl_probe : public iocsslsocket {
 public:
  // Takes over a descriptor that is already connected; the other constructor makes a new socket.
  // ehstub is named in both because it is a virtual base, which the most derived class has to
  // initialise.
  ssl_probe(const ehstub* creator, session_record& rec, int descriptor)
      : ehstub(creator), iocsslsocket(creator, descriptor), rec_(rec), out_(creator),
        in_(creator) {}
  ssl_probe(const ehstub* creator, session_record& rec)
      : ehstub(creator), iocsslsocket(creator, AF_INET, SOCK_STREAM, 0), rec_(rec),
        out_(creator), in_(creator) {}
  ~ssl_probe() override { rec_.deleted = true; }

  // Call before the loop runs. An `expect` of 0 means that no byte count ends the probe, and
  // `blocked` may be null when nobody waits for a full socket.
  void queue(const std::string& data, std::size_t expect, std::atomic<bool>* blocked) {
    std::memcpy(out_.reserve(static_cast<int>(data.size())), data.data(), data.size());
    out_.commit(static_cast<int>(data.size()));
    expect_ = expect;
    blocked_flag_ = blocked;
  }

  int select_mask(int& r, int& w, int& e) override {
    const int base = iocsslsocket::select_mask(r, w, e);
    // A nonzero result means the base class has wishes of its own, such as a handshake in
    // progress. They are passed on unchanged, and the probe adds its own only afterwards.
    if (base != 0) {
      // SSL_want_read is true when the last OpenSSL call stopped for lack of input, so the flags
      // record only what is asked for while the peer's answer is outstanding.
      if (ssl && handshake_in_progress() && SSL_want_read(ssl)) {
        if (w) rec_.asked_write_while_waiting_to_read = true;
        if (r) rec_.asked_read_while_waiting_to_read = true;
      }
      return base;
    }
    r = 1;
    // Write interest is added only while data is pending. An idle socket is nearly always writable
    // and would wake the loop without end.
    if (out_.size() > 0) w = 1;
    return 1;
  }

  int handle_events(int r, int w, int e) override {
    // Any nonzero result, a failure included, is the base class's final word for this round. The
    // first time it is 0 the handshake is over, so the cipher and the peer's subject can be read
    // below.
    if (const int base = iocsslsocket::handle_events(r, w, e)) return base;
    if (!rec_.handshake_seen) {
      rec_.handshake_seen = true;
      rec_.cipher = cipher_name();
      rec_.peer = peer_dname();
    }
    if (w && out_.size() > 0) {
      const int before = out_.size();
      if (write_from(out_) == -1) return -1;
      // The progress is taken from how much the buffer shrank. No change without an error means
      // the socket was full, which also releases a peer waiting on the flag.
      const int written = before - out_.size();
      rec_.largest_single_write = std::max(rec_.largest_single_write, written);
      if (written == 0) {
        ++rec_.blocked_writes;
        if (blocked_flag_) *blocked_flag_ = true;
      }
    }
    if (r) {
      if (read_into(in_, 16384) == -1) return -1;
      int length = 0;
      if (const char* data = in_.data(length)) {
        rec_.received.append(data, length);
        in_.consume(length);
      }
    }
    // Returning -1 ends the probe. With an expect_ of 0 this never triggers, and only an error or
    // the test itself ends it.
    if (expect_ && rec_.received.size() >= expect_) return -1;
    return 1;
  }

 private:
  session_record& rec_;
  rwbuf out_;
  rwbuf in_;
  std::size_t expect_ = 0;
  std::atomic<bool>* blocked_flag_ = nullptr;
};

class IocSslSocket : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { files_ = new tls_files; }
  static void TearDownTestSuite() {
    delete files_;
    files_ = nullptr;
  }
  // A fatal failure in SetUp makes gtest skip the test body, so no test runs with missing
  // certificate files.
  void SetUp() override { ASSERT_TRUE(files_->ok) << "the openssl command could not make certificates"; }

  // A client-side probe connecting to 127.0.0.1:port with a fresh SSL object of `ctx`.
  ssl_probe* client_probe(recording_eh& log, session_record& rec, SSL_CTX* ctx, uint16_t port,
                          int send_buffer = 0) {
    auto* probe = new ssl_probe(&log, rec);
    // Must come before connect(), so that connecting and each handshake step return at once
    // instead of holding up the selector's thread.
    probe->set_nonblocking(1);
    if (send_buffer) probe->so_sndbuf(send_buffer);
    iocinetaddr target = testing::loopback_address(&log, port);
    EXPECT_EQ(probe->connect(target), 0);
    // 0 means the SSL object was accepted, not that the handshake is done; that happens later in
    // the loop. The socket now owns the object.
    EXPECT_EQ(probe->ssl_connect(SSL_new(ctx)), 0);
    return probe;
  }

  static tls_files* files_;
};

tls_files* IocSslSocket::files_ = nullptr;

TEST_F(IocSslSocket, ClientHandshakeRecordsCipherAndSubjectThenCarriesOneMebibyte) {
  const tls_files& f = *files_;
  ctx_ptr server_ctx = make_ctx(true, f.server_cert, f.server_key, f.ca, true);
  ctx_ptr client_ctx = make_ctx(false, f.client_cert, f.client_key, f.ca, true);

  std::string payload(1 << 20, '\0');
  // 131 is odd, so the bytes run through all 256 values before repeating: 7, 138, then 269, which
  // wraps to 13.
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 131 + 7);
  std::atomic<bool> client_blocked{false};

  // The peer reads nothing until the client found its socket full, so the client's writes
  // are partial; then it reads everything and answers with the digest.
  openssl_peer peer(server_ctx.get(), [&](SSL* ssl) {
    // At most 3000 waits of 10 ms, about 30 seconds. If the client never blocks, the peer goes on
    // reading and the blocked_writes check fails instead of the test hanging.
    for (int i = 0; i < 3000 && !client_blocked; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::string got;
    char buf[16384];
    while (got.size() < payload.size()) {
      const int n = SSL_read(ssl, buf, sizeof buf);
      // Leaving early sends no digest, so a broken transfer shows up as a mismatch in
      // rec.received.
      if (n <= 0) return;
      got.append(buf, n);
    }
    const std::string digest = sha256(got);
    SSL_write(ssl, digest.data(), static_cast<int>(digest.size()));
  }, 8192);

  recording_eh log;
  selector s(&log);
  session_record rec;
  ssl_probe* probe = client_probe(log, rec, client_ctx.get(), peer.port(), 8192);
  EXPECT_EQ(probe->busy(), 1);
  // 32 is the length of the digest, so the probe ends itself once the whole answer is in.
  probe->queue(payload, 32, &client_blocked);
  s.link(probe);
  EXPECT_TRUE(testing::run_bounded(s, 120));

  const auto& server_side = peer.outcome();
  ASSERT_TRUE(server_side.handshake_ok) << log.all();
  EXPECT_TRUE(rec.handshake_seen);
  EXPECT_FALSE(rec.cipher.empty());
  EXPECT_EQ(rec.cipher, server_side.cipher);
  EXPECT_EQ(rec.peer, "/CN=zub test server");
  EXPECT_EQ(server_side.peer_subject, "/CN=zub test client");
  EXPECT_EQ(rec.received, sha256(payload)) << "every byte arrived, in order";
  EXPECT_GT(rec.blocked_writes, 0) << "the transfer met a full socket";
  EXPECT_LE(rec.largest_single_write, iocsslsocket::max_write);
  EXPECT_TRUE(rec.deleted);
  EXPECT_TRUE(log.lines().empty()) << log.all();
}

TEST_F(IocSslSocket, ServerSideRecordsTheClientSubjectWhenThereIsOne) {
  const tls_files& f = *files_;
  struct row {
    const char* name;
    bool client_presents_cert;
    const char* want_subject;
  } rows[] = {
      {"client certificate", true, "/CN=zub test client"},
      {"no client certificate", false, ""},
  };
  for (const row& c : rows) {
    SCOPED_TRACE(c.name);
    ctx_ptr server_ctx = make_ctx(true, f.server_cert, f.server_key, f.ca, false);
    SSL_CTX_set_verify(server_ctx.get(), SSL_VERIFY_PEER, nullptr);  // ask, do not insist
    // The key path is passed in both rows; make_ctx reads it only together with a certificate.
    ctx_ptr client_ctx = make_ctx(false, c.client_presents_cert ? f.client_cert : "",
                                  f.client_key, f.ca, true);
    uint16_t port = 0;
    fd_guard listener = testing::loopback_listener(&port);
    // The kernel completes the connection from the listener's backlog, so connecting and then
    // accepting works on one thread.
    fd_guard client_fd = testing::connect_loopback(port);
    ASSERT_GE(client_fd.fd, 0);
    fd_guard accepted(::accept(listener.fd, nullptr, nullptr));

    openssl_peer client(client_ctx.get(), client_fd.release(), [](SSL* ssl) {
      SSL_write(ssl, "hello", 5);
      char buf[8];
      SSL_read(ssl, buf, sizeof buf);  // until the server end goes away
    });

    recording_eh log;
    selector s(&log);
    session_record rec;
    auto* end = new ssl_probe(&log, rec, accepted.release());
    end->set_nonblocking(1);
    EXPECT_EQ(end->ssl_accept(SSL_new(server_ctx.get())), 0) << "still tunnel-pending";
    // This descriptor never went through connect(), so the test marks it ready itself before the
    // loop starts.
    end->set_tunnel_ready();
    // Five bytes are the length of "hello". When they are in, the probe goes away, which ends the
    // client's blocking SSL_read and lets outcome() join.
    end->queue("", 5, nullptr);
    s.link(end);
    EXPECT_TRUE(testing::run_bounded(s, 60));
    EXPECT_TRUE(client.outcome().handshake_ok);
    EXPECT_TRUE(rec.handshake_seen);
    EXPECT_EQ(rec.peer, c.want_subject);
    EXPECT_EQ(rec.received, "hello");
    EXPECT_TRUE(log.lines().empty()) << log.all();
  }
}

// The line names the reason and the subject of the certificate that was refused, so that an
// administrator can tell whose it was; the library's own error lines do not come before it.
TEST_F(IocSslSocket, FailedVerificationIsReportedWithItsTextAndTheRefusedSubject) {
  const tls_files& f = *files_;
  ctx_ptr server_ctx = make_ctx(true, f.server_cert, f.server_key, "", false);
  // The client trusts only the other CA, so it finds no issuer for the server's certificate. That
  // is the verification error expected below.
  ctx_ptr client_ctx = make_ctx(false, "", "", f.other_ca, true);
  openssl_peer peer(server_ctx.get(), nullptr);

  recording_eh log;
  selector s(&log);
  session_record rec;
  s.link(client_probe(log, rec, client_ctx.get(), peer.port()));
  EXPECT_TRUE(testing::run_bounded(s, 60));
  EXPECT_TRUE(rec.deleted);
  EXPECT_FALSE(rec.handshake_seen);
  EXPECT_EQ(log.all(), std::string("SSL handshake failed: ") +
                          X509_verify_cert_error_string(
                              X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY) +
                          "; peer certificate: /CN=zub test server\n");
  EXPECT_EQ(ERR_peek_error(), 0u) << "a queued library error would go out as a line of its own";
}

TEST_F(IocSslSocket, HandshakeWaitingOnItsPeerAsksOnlyToRead) {
  // A peer that takes the connection and the client's hello but never answers.
  uint16_t port = 0;
  fd_guard listener = testing::loopback_listener(&port);
  testing::set_receive_bound(listener.fd, 30);
  // The second recv returns when the probe's connection closes, so this thread can be joined only
  // after the probe is deleted.
  std::thread silent([&] {
    fd_guard conn(::accept(listener.fd, nullptr, nullptr));
    if (conn.fd < 0) return;
    testing::set_receive_bound(conn.fd, 30);
    char buf[512];
    ::recv(conn.fd, buf, sizeof buf, 0);  // the hello has arrived
    ::recv(conn.fd, buf, sizeof buf, 0);  // until the client gives up
  });

  const tls_files& f = *files_;
  ctx_ptr client_ctx = make_ctx(false, "", "", f.ca, true);
  recording_eh log;
  selector s(&log);
  session_record rec;
  ssl_probe* probe = client_probe(log, rec, client_ctx.get(), port);
  s.link(probe);
  // Let the loop run until the hello went out and the socket asked for its next events,
  // then end it from here.
  std::thread stopper([&] {
    for (int i = 0; i < 3000 && !rec.asked_read_while_waiting_to_read; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Called even when the wait ran out, so run() returns and the checks below report the failure.
    s.stop();
  });
  s.run();
  stopper.join();
  EXPECT_TRUE(rec.asked_read_while_waiting_to_read);
  EXPECT_FALSE(rec.asked_write_while_waiting_to_read)
      << "a socket that is always writable would make the loop spin";
  char byte;
  log.clear();
  // During a handshake both calls return 0, meaning not now, whereas a socket without an SSL
  // object returns -1.
  EXPECT_EQ(probe->ssl_read(&byte, 1), 0);
  EXPECT_EQ(probe->ssl_write(&byte, 1), 0);
  EXPECT_TRUE(log.saw("tried read on busy ssl socket\n")) << log.all();
  EXPECT_TRUE(log.saw("tried write on busy ssl socket\n")) << log.all();
  // The loop was stopped from outside, so the probe is still linked and still belongs to the test.
  // It is unlinked first, then deleted.
  s.unlink(probe);
  delete probe;
  silent.join();
}

TEST_F(IocSslSocket, RefusalsAndClosedSocketTexts) {
  const tls_files& f = *files_;
  ctx_ptr ctx = make_ctx(false, "", "", f.ca, true);
  recording_eh log;
  iocsslsocket s(&log, AF_INET, SOCK_STREAM, 0);
  char byte = 0;
  // No SSL object is attached yet, so all three calls are refused with -1.
  EXPECT_EQ(s.ssl_read(&byte, 1), -1);
  EXPECT_EQ(s.ssl_write(&byte, 1), -1);
  EXPECT_EQ(s.ssl_shutdown(), -1);
  s.set_nonblocking(1);
  s.set_tunnel_ready();
  // Not connected: the first handshake step would block or fail, either way it is attached.
  SSL* first = SSL_new(ctx.get());
  s.ssl_connect(first);
  SSL* second = SSL_new(ctx.get());
  EXPECT_EQ(s.ssl_connect(second), -1);
  EXPECT_EQ(s.ssl_accept(second), -1);
  SSL_free(second);  // refused objects stay with the caller
  // Closing is repeatable: the second call finds nothing left to close and still returns 0.
  EXPECT_EQ(s.close(), 0);
  EXPECT_EQ(s.close(), 0);
  EXPECT_EQ(s.read(&byte, 1), -1);
  EXPECT_EQ(s.write(&byte, 1), -1);
  for (const char* text :
       {"tried read on closed ssl socket\n", "tried write on closed ssl socket\n",
        "tried sslshutdown on unconnected socket\n",
        "tried sslconnect on already connected ssl socket\n",
        "tried sslaccept on already accepted ssl socket\n"})
    EXPECT_TRUE(log.saw(text)) << text << log.all();
  // The attempted handshake may have queued errors on this thread, where
  // FailedVerificationIsReportedWithItsTextAndTheRefusedSubject expects an empty queue.
  ERR_clear_error();
}

}  // namespace
}  // namespace zub
