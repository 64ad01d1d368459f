// How the connection of one tunnel end is ending, as both kinds of end keep it (relay.h does
// the work).
//
// Each direction of a connection ends on its own. When an end reads the clean end of its
// peer's stream, it reads no more and its partner ends its own stream toward its peer (a FIN,
// or a close notification over SSL) once it has written everything it holds; the other
// direction goes on until it ends too, and an end goes once both of its directions have
// ended. A connection that is cut (a reset, an SSL stream that stops without its close
// notification, a write that fails, or the agent's own decision) closes with a reset, and so
// does the partner once it has written what it holds, so that the cut reaches the far peer as
// a reset, never as a clean end.
#pragma once

namespace zub {

// How an end left its partner, which decides what the partner does next.
enum class departure : unsigned char {
  // Its peer's stream had ended cleanly: the partner ends its own stream once its output is
  // written, and goes once its own peer's stream has ended too (an end that cannot carry a
  // half-close goes once its output is written).
  clean,
  // Its connection was cut: the partner writes what it holds, then resets.
  cut,
  // The agent cut the connection (inactivity, an unfinished handshake): the partner resets
  // at once, dropping what it holds.
  cut_at_once,
};

struct stream_ending {
  // The partner's peer ended its stream: this end ends its own once its output is written.
  bool finish_output = false;
  // The partner went after a clean end of its stream.
  bool partner_left_cleanly = false;
  // The connection is cut: no more reading, and the socket closes with a reset.
  bool cut = false;
  // The agent itself cut the connection.
  bool cut_at_once = false;
};

}  // namespace zub
