// What the two control ends of an FTP session (`ftp_c_proto` toward the FTP client,
// `ftp_s_proto` toward the FTP server) do alike: they read the lines of their own socket into
// a scan buffer and pass them, one whole line at a time, to the SSL partner; they take the
// partner's lines from their output buffer and write what they make of them from a write
// buffer of their own. What each side makes of a line is its rules' (ftp_rules.h).
//
// Every line is examined in the pass in which it is complete; a line longer than
// max_ftp_line closes the connection. Lines move only while both buffers they may go to (the
// SSL partner's output and the end's own write buffer) hold less than the relay's high-water
// mark, and the scan buffer reads only while it does too: a peer that stops reading, or a
// server that does, stops the flow back to its source instead of growing the agent. Once the SSL partner is gone, what can no longer be
// delivered is discarded (the scan buffer, an unfinished line of the partner), the lines
// that are complete still go out, and the end closes when its write buffer is empty.
#pragma once

#include <cstdint>
#include <string_view>

#include "iolib/relationship.h"
#include "iolib/rwbuf.h"
#include "tunnel/pairsocket.h"

namespace zub {

struct ftp_control_texts {
  const char* read_broken;
  const char* write_broken;
  const char* own_line_too_long;      // a line read from the end's own socket
  const char* partner_line_too_long;  // a line the SSL partner delivered
};

class ftp_control : public pairsocket {
 public:
  // Most bytes one read from the control socket takes.
  static constexpr int max_read = 2048;

  // Wraps an accepted socket.
  ftp_control(const ehstub* creator, connection_data* session, int accepted,
              const ftp_control_texts& texts);
  // Creates a new socket.
  ftp_control(const ehstub* creator, connection_data* session, const ftp_control_texts& texts);
  ~ftp_control() override;

  int handle_events(int readable, int writable, int exception) override;
  int select_mask(int& read, int& write, int& except) override;
  int drain_and_close() override;

 protected:
  // Each answers 1 (line used up), 0 (stop, keep it) or -1 (close), as scan_ftp_lines wants;
  // each is called only while the line may move to either buffer.
  virtual int take_own_line(std::string_view line) = 0;
  virtual int take_partner_line(std::string_view line) = 0;
  // True while the partner's next line waits for the FTP server's replies: only a line read
  // from the own socket ends that wait, so the partner's line asks for no pass of its own.
  virtual bool partner_line_waits() const { return false; }

  // 1 to go on, -1 to close.
  int scan_own_lines();
  int scan_partner_lines();
  // Lines waiting to be written to the end's own socket.
  rwbuf& own_write() { return own_write_; }
  // Appends to a buffer; -1 when it had no room.
  static int pass_line(rwbuf& to, std::string_view line);
  // The control socket's local and peer addresses (host byte order); false, after a report,
  // when they cannot be read.
  bool control_addresses(uint32_t& local, uint32_t& peer);

 private:
  bool lines_may_move();

  ftp_control_texts texts_;
  rwbuf scan_;
  rwbuf own_write_;
};

// Prepares the data object at the head of a control end's link (`End` one of the data ends or
// SSL data ends) for its control end letting go of it, for a new PORT or PASV or at the
// control connection's end. One that only delivers what its partner left it before that
// partner closed leaves the link and finishes by itself: its transfer was complete. One that
// still carries a transfer is cut: its close will be a reset, so that its peer never takes the
// stream for complete (an FTP server answers 426 instead of keeping a short upload). The
// caller then deletes what the link still holds.
template <class Owner, class End>
void release_data(relationship<Owner, End>& link) {
  End* end = link.partner(0);
  if (!end) return;
  if (end->shutting_down())
    link.unlink(link.at(0));
  else
    end->reset_on_close();
}

}  // namespace zub
