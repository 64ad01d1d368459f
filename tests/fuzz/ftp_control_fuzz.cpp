// Both control ends of an FTP session at once, as their rules decide: an FTP client's commands
// go through the client-mode rules and the server-mode rules to a model FTP server, whose
// replies come back the same way. The input chooses the commands, the replies (codes,
// multi-line replies whose inner lines look like anything a file name could make them, 227
// replies with any numbers, a greeting that comes late, replies that answer nothing) and the
// order in which every line moves on. Whatever the order:
//  - only a 227 reply that the server wrote as the final answer to a PASV it read opens a data
//    path at either agent, with that reply's numbers, and the server-mode agent connects only to
//    the server's own address; a PORT opens one at the client-mode agent only for the client's
//    own address;
//  - no command that the agents answer themselves, and no PORT, reaches the server;
//  - the client gets the greeting first and then one final reply per command, in order, each
//    the one that belongs to it - unless a reply that answers nothing crossed a command on its
//    way, which no reader of the replies, the FTP client's own included, can tell from that
//    command's answer.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocols/ftp_lines.h"
#include "protocols/ftp_rules.h"
#include "tests/fuzz/fuzz_expect.h"

namespace {

using namespace zub;
using fuzz::expect;

constexpr uint32_t loopback = 0x7f000001;  // every control connection's both ends
constexpr uint16_t rendezvous_port = 4000;
const std::string greeting = "220 greeting";

// The bytes of the input, taken as choices; an input that runs out chooses zeros.
class choices {
 public:
  choices(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool left() const { return at_ < size_; }
  unsigned byte() { return at_ < size_ ? data_[at_++] : 0; }
  unsigned below(unsigned bound) { return bound == 0 ? 0 : byte() % bound; }
  // A text of printable bytes and blanks, at most `most` long.
  std::string text(unsigned most) {
    std::string t;
    for (unsigned n = below(most + 1); n > 0; --n) t += static_cast<char>(' ' + below(95));
    return t;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// What a line from the server is, as the server meant it.
struct line_tag {
  bool passive_answer = false;  // the final 227 reply to a PASV the server read
  bool for_port = false;        // that PASV stood for a PORT
  uint32_t address = 0;         // the reply's numbers
  uint16_t port = 0;
  uint32_t port_address = 0;  // the PORT's, for_port
  uint16_t port_port = 0;
};

struct tagged_line {
  std::string text;  // with its CR LF
  line_tag tag;
  bool from_server = false;  // passed on as the server wrote it
};

std::string numbers_text(uint32_t a, uint16_t p) { return format_hostport(a, p); }

bool digit(char c) { return c >= '0' && c <= '9'; }

// The command as the client sent it, as the text of the model server's replies repeats it.
std::string without_end(std::string_view line) {
  return std::string(line.substr(0, line.size() - 2));
}

class session;

// What both control ends' ends have alike here: both connections run between two addresses of
// loopback, the other agent is always there, and what the ends would do beyond handing lines
// and data connections on is none of the rules' business.
template <class Ends>
class model_ends : public Ends {
 public:
  explicit model_ends(session& s) : s_(s) {}
  bool control_addresses(uint32_t& local, uint32_t& peer) override {
    local = peer = loopback;
    return true;
  }
  bool carries_data() const override { return true; }
  void drop_data() override {}
  void report(const std::string&) override {}

 protected:
  session& s_;
};

class client_side final : public model_ends<ftp_client_ends> {
 public:
  using model_ends::model_ends;
  bool to_client(std::string_view line) override;
  bool to_server(std::string_view line) override;
  bool open_active(uint32_t address, uint16_t port) override;
  bool open_passive(uint32_t address, uint16_t port, uint16_t& listener_port) override;
};

class server_side final : public model_ends<ftp_server_ends> {
 public:
  using model_ends::model_ends;
  bool to_client(std::string_view line) override;
  bool to_server(std::string_view line) override;
  bool connect_data(uint32_t address, uint16_t port, const conid& header) override;
};

// What the client expects as the final reply to one of its commands.
struct expectation {
  enum kind_type { exact, port_answer, passive_answer, echo } kind;
  std::string text;  // exact: the reply; echo: the command the server's reply repeats
};

class session {
 public:
  explicit session(choices& c) : c_(c), client_ends_(*this), server_ends_(*this) {}

  void run() {
    while (c_.left() && open_) step(c_.below(9));
    // The input is spent: every line still on its way arrives, and the server answers.
    for (int guard = 0; open_ && guard < 100000 && !quiet_including_client(); ++guard)
      step(guard % 6 + 1);
    if (open_ && quiet_including_client() && pairing_known_)
      expect(expected_.empty() && !in_multiline_);
  }

  // Lines the rules hand on.
  void up(std::string_view line) { to_server_agent_.push_back({std::string(line), {}}); }
  void down(std::string_view line) {
    tagged_line passed{std::string(line), {}};
    if (current_reply_ && current_reply_->text == line) {
      passed.tag = current_reply_->tag;
      passed.from_server = true;
    }
    to_client_agent_.push_back(passed);
  }
  void to_ftpd(std::string_view line) {
    // The server-mode agent sends a PASV for a PORT; tell the model which.
    tagged_line sent{std::string(line), {}};
    if (current_port_) {
      sent.tag.for_port = true;
      sent.tag.port_address = current_port_->first;
      sent.tag.port_port = current_port_->second;
    }
    to_server_.push_back(sent);
  }
  void opened_active(uint32_t address, uint16_t port) {
    // Only for a PORT of the client naming its own address, with the PORT's numbers.
    expect(current_command_ && address == loopback);
    uint32_t a = 0;
    uint16_t p = 0;
    const std::string_view numbers = ftp_line_argument(*current_command_, port_prefix.size());
    expect(parse_hostport(numbers.data(), static_cast<int>(numbers.size()), a, p) == 0);
    expect(a == address && p == port);
  }
  void opened_passive(uint32_t address, uint16_t port) {
    // Only for the server's own final 227 reply to the client's PASV, passed on unchanged
    // (to some PASV, when a reply that answers nothing crossed the commands).
    expect(current_passed_ && current_passed_->from_server);
    const line_tag& t = current_passed_->tag;
    expect(t.passive_answer && t.address == address && t.port == port);
    expect(!t.for_port || !pairing_known_);
    expect(!current_passed_used_);
    current_passed_used_ = true;
  }
  void connected(uint32_t address, uint16_t port, const conid& header) {
    // Only for the server's own final 227 reply to a PASV, to the server's own address.
    expect(current_reply_.has_value() && address == loopback);
    const line_tag& t = current_reply_->tag;
    expect(t.passive_answer && t.port == port && !current_reply_used_);
    current_reply_used_ = true;
    const conid for_port = conid(0, 0, header.address(), header.port());
    const conid wanted =
        t.for_port ? conid(0, 0, t.port_address, t.port_port) : conid(0, 1, t.address, t.port);
    // When a reply that answers nothing crossed the commands, the answer of one PASV may
    // serve another, but it is still the server's answer to a PASV.
    expect(header == wanted ||
           (!pairing_known_ && (header == conid(0, 1, t.address, t.port) || header == for_port)));
  }

 private:
  void step(unsigned op) {
    switch (op) {
      case 0:
        send_command();
        break;
      case 1:
        move_up();
        break;
      case 2:
        server_reads();
        break;
      case 3:
        move_down_from_ftpd();
        break;
      case 4:
        move_down_to_client();
        break;
      case 5:
        greet();
        break;
      case 6:
        retry_kept();
        break;
      case 7:
        answer_nothing();
        break;
      case 8:
        c_.byte();
        break;  // nothing moves
    }
  }

  bool quiet() const {
    return greeted_ && to_server_agent_.empty() && to_server_.empty() && from_server_.empty() &&
           to_client_agent_.empty();
  }
  bool quiet_including_client() const { return quiet() && kept_.empty(); }

  std::string make_command() {
    switch (c_.below(14)) {
      case 0:
        return "PASV";
      case 1:
        return "pasv";
      case 2:
        return "PORT 127,0,0,1," + std::to_string(c_.byte()) + "," + std::to_string(c_.byte());
      case 3:
        return "PORT " + std::to_string(c_.byte()) + ",0,0,7,4,1";
      case 4:
        return "PORT 127,0,0," + c_.text(3);
      case 5:
        return "STAT";
      case 6:
        return "STAT " + c_.text(6);
      case 7:
        return "EPSV";
      case 8:
        return "AUTH TLS";
      case 9:
        return "NOOP";
      case 10:
        return "RETR " + c_.text(8);
      case 11:
        return "NOOP\n" + std::string(c_.below(2) ? "PORT 1,2,3,4,5,6" : "PASV");
      case 12:
        return "LIST" + std::string(1, static_cast<char>(c_.below(32)));
      default:
        return c_.text(12);
    }
  }

  void send_command() {
    if (!kept_.empty()) return retry_kept();
    give_client_agent(make_command() + "\r\n");
  }

  void retry_kept() {
    if (kept_.empty()) return;
    const std::string line = kept_.front();
    kept_.pop_front();
    give_client_agent(line);
  }

  void give_client_agent(const std::string& line) {
    if (answering_nothing_) pairing_known_ = false;
    // Expected before it is given: a reply of the agent's own may come at once.
    expected_.push_back(expect_for(line));
    current_command_ = line;
    const int answer = client_rules_.take_command(line);
    current_command_.reset();
    if (answer == 0) {
      expected_.pop_back();
      kept_.push_front(line);
    }
    if (answer == -1) open_ = false;  // a PORT whose numbers do not parse closes the connection
  }

  expectation expect_for(const std::string& line) {
    switch (classify_ftp_command(line)) {
      case ftp_command::extended_address:
      case ftp_command::security_exchange:
        return {expectation::exact, without_end(not_implemented_reply)};
      case ftp_command::control_character:
        return {expectation::exact, without_end(control_character_reply)};
      case ftp_command::control_listing:
        return {expectation::exact, without_end(control_listing_reply)};
      case ftp_command::malformed_verb:
        return {expectation::exact, without_end(malformed_verb_reply)};
      case ftp_command::port: {
        const std::string_view numbers = ftp_line_argument(line, port_prefix.size());
        uint32_t a = 0;
        uint16_t p = 0;
        parse_hostport(numbers.data(), static_cast<int>(numbers.size()), a, p);
        if (a != loopback) return {expectation::exact, without_end(port_refused_reply)};
        return {expectation::port_answer, {}};
      }
      case ftp_command::passive:
        return {expectation::passive_answer, without_end(line)};
      case ftp_command::other:
        break;
    }
    return {expectation::echo, without_end(line)};
  }

  void move_up() {
    if (to_server_agent_.empty()) return;
    const std::string line = to_server_agent_.front().text;
    to_server_agent_.pop_front();
    const ftp_command kind = classify_ftp_command(line);
    if (kind == ftp_command::port) {
      uint32_t a = 0;
      uint16_t p = 0;
      const std::string_view numbers = ftp_line_argument(line, port_prefix.size());
      if (parse_hostport(numbers.data(), static_cast<int>(numbers.size()), a, p) == 0)
        current_port_ = std::make_pair(a, p);
    }
    const int answer = server_rules_.take_command(line);
    current_port_.reset();
    expect(answer != 0);  // the server-mode rules keep no more commands than the client's
    if (answer == -1) open_ = false;
  }

  // The model server: greets first, then reads one command and writes its whole reply.
  void server_reads() {
    if (to_server_.empty()) return;
    if (!greeted_) greet();
    const tagged_line command = to_server_.front();
    to_server_.pop_front();
    const std::string& line = command.text;
    const ftp_command kind = classify_ftp_command(line);
    // Nothing the agents answer themselves reaches the server, nor any PORT.
    expect(kind == ftp_command::passive || kind == ftp_command::other);
    const std::string echo = "re " + without_end(line);
    std::string code;
    if (kind == ftp_command::passive) {
      const char* codes[] = {"227", "227", "227", "425", "500", "502", "530", "550", "200"};
      code = codes[c_.below(9)];
    } else {
      const char* codes[] = {"200", "211", "213", "250", "331", "350", "450", "500", "550"};
      code = codes[c_.below(9)];
    }
    if (c_.below(4) == 0) reply_line("150 " + echo, {});
    if (c_.below(3) == 0) {
      reply_line(code + "-" + echo, {});
      for (unsigned n = c_.below(4); n > 0; --n) reply_line(inner_line(code), {});
    }
    if (code != "227") return reply_line(code + " " + echo, {});
    line_tag tag;
    tag.passive_answer = true;
    tag.address = c_.byte() << 24 | c_.byte() << 16 | c_.byte() << 8 | c_.byte();
    tag.port = static_cast<uint16_t>(c_.byte() << 8 | c_.byte());
    tag.for_port = command.tag.for_port;
    tag.port_address = command.tag.port_address;
    tag.port_port = command.tag.port_port;
    reply_line("227 Entering Passive Mode (" + numbers_text(tag.address, tag.port) + ") " + echo,
               tag);
  }

  // A line inside a multi-line reply: anything a file name could make it, except the line
  // that ends the reply (a server writes that one only at the end).
  std::string inner_line(const std::string& code) {
    std::string line;
    switch (c_.below(5)) {
      case 0:
        line = "227 Entering Passive Mode (" +
               numbers_text(c_.byte() << 24 | c_.byte(), static_cast<uint16_t>(c_.byte())) + ")";
        break;
      case 1:
        line = "213 x";
        break;
      case 2:
        line = code + "-" + c_.text(8);
        break;
      case 3:
        line = std::to_string(100 + c_.below(500)) + " " + c_.text(8);
        break;
      default:
        line = c_.text(20);
    }
    if (line.compare(0, 4, code + " ") == 0 || line == code) line = " " + line;
    return line;
  }

  void reply_line(const std::string& text, const line_tag& tag) {
    from_server_.push_back({text + "\r\n", tag, true});
  }

  void greet() {
    if (greeted_) return;
    greeted_ = true;
    if (c_.below(3) == 0) reply_line("120 in a moment", {});
    if (c_.below(3) == 0) {
      reply_line("220-" + c_.text(10), {});
      reply_line("227 Entering Passive Mode (127,0,0,1,0,22)", {});
    }
    reply_line(greeting, {});
  }

  // A reply that answers nothing, while nothing waits anywhere.
  void answer_nothing() {
    if (!quiet()) return;
    const std::string code = c_.below(2) ? "421" : "200";
    if (c_.below(2)) {
      reply_line(code + "-unsolicited", {});
      reply_line(inner_line(code), {});
    }
    reply_line(code + " unsolicited", {});
    answering_nothing_ = true;
  }

  void move_down_from_ftpd() {
    deliver(from_server_, current_reply_, current_reply_used_, server_rules_);
  }

  void move_down_to_client() {
    deliver(to_client_agent_, current_passed_, current_passed_used_, client_rules_);
  }

  // Hands the next reply line waiting in `from` to `rules`, as `current` while they judge it.
  void deliver(std::deque<tagged_line>& from, std::optional<tagged_line>& current, bool& used,
               ftp_rules& rules) {
    if (from.empty()) return;
    current = from.front();
    used = false;
    from.pop_front();
    const int answer = rules.take_reply(current->text);
    current.reset();
    expect(answer != 0);
    if (answer == -1) open_ = false;
  }

 public:
  // The FTP client reads replies as RFC 959 has them and pairs the final ones with its commands.
  void client_reads(const std::string& line) {
    const bool coded = line.size() >= 5 && digit(line[0]) && digit(line[1]) && digit(line[2]) &&
                       (line[3] == ' ' || line[3] == '-' || line[3] == '\r');
    if (in_multiline_) {
      if (!coded || line.compare(0, 3, open_code_) != 0 || line[3] == '-') return;
      in_multiline_ = false;
    } else if (!coded) {
      return;
    } else if (line[3] == '-') {
      in_multiline_ = true;
      open_code_ = line.substr(0, 3);
      return;
    }
    if (line[0] == '1') return;
    const std::string text = without_end(line);
    if (!got_greeting_) {
      expect(text == greeting);
      got_greeting_ = true;
      return;
    }
    if (text.find(" unsolicited") == 3) {
      answering_nothing_ = false;
      return;
    }
    if (!pairing_known_) return;
    expect(!expected_.empty());
    const expectation e = expected_.front();
    expected_.pop_front();
    switch (e.kind) {
      case expectation::exact:
        expect(text == e.text);
        break;
      case expectation::port_answer:
        expect(text == without_end(port_accepted_reply) ||
               ((text[0] == '4' || text[0] == '5') && text.substr(3) == " re PASV") ||
               text ==
                   "425 Can't open data connection: the FTP server answered PASV with 200 "
                   "re PASV");
        break;
      case expectation::passive_answer:
        // Rewritten to name the client-mode agent's port, or the server's refusal.
        expect(text == "227 " + numbers_text(loopback, rendezvous_port) ||
               (text.compare(0, 3, "227") != 0 && text.substr(3) == " re " + e.text));
        break;
      case expectation::echo:
        expect(text.substr(3) == " re " + e.text);
        break;
    }
  }

 private:
  choices& c_;
  client_side client_ends_;
  server_side server_ends_;
  ftp_client_rules client_rules_{client_ends_};
  ftp_server_rules server_rules_{server_ends_};
  bool open_ = true;
  bool greeted_ = false;

  std::deque<std::string> kept_;             // commands the client-mode rules kept for later
  std::deque<tagged_line> to_server_agent_;  // client-mode agent -> server-mode agent
  std::deque<tagged_line> to_server_;        // server-mode agent -> FTP server
  std::deque<tagged_line> from_server_;      // FTP server -> server-mode agent
  std::deque<tagged_line> to_client_agent_;  // server-mode agent -> client-mode agent

  std::optional<std::string> current_command_;                 // at the client-mode rules
  std::optional<std::pair<uint32_t, uint16_t>> current_port_;  // at the server-mode rules
  std::optional<tagged_line> current_reply_;                   // at the server-mode rules
  bool current_reply_used_ = false;
  std::optional<tagged_line> current_passed_;  // at the client-mode rules
  bool current_passed_used_ = false;

  std::deque<expectation> expected_;
  bool answering_nothing_ = false;  // a reply that answers nothing is on its way to the client
  bool pairing_known_ = true;       // no such reply crossed a command
  bool got_greeting_ = false;
  bool in_multiline_ = false;
  std::string open_code_;
};

bool client_side::to_client(std::string_view line) {
  s_.client_reads(std::string(line));
  return true;
}
bool client_side::to_server(std::string_view line) {
  s_.up(line);
  return true;
}
bool client_side::open_active(uint32_t address, uint16_t port) {
  s_.opened_active(address, port);
  return true;
}
bool client_side::open_passive(uint32_t address, uint16_t port, uint16_t& listener_port) {
  s_.opened_passive(address, port);
  listener_port = rendezvous_port;
  return true;
}
bool server_side::to_client(std::string_view line) {
  s_.down(line);
  return true;
}
bool server_side::to_server(std::string_view line) {
  s_.to_ftpd(line);
  return true;
}
bool server_side::connect_data(uint32_t address, uint16_t port, const conid& header) {
  s_.connected(address, port, header);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  choices c(data, size);
  session s(c);
  s.run();
  return 0;
}
