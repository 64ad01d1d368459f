// Another computer's reply to a remote-layer verb, on any bytes its zubsc (or whatever runs in
// its place) may write: what is taken is what the reply's own form says, the answers of a read
// of several pipes come one for each pipe with bounded texts, and both read back as written.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "platform/namedpipe.h"
#include "platform/remote.h"
#include "platform/remote_ops.h"
#include "tests/fuzz/fuzz_expect.h"

using zub::fuzz::expect;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  zub::remote_reply reply;
  if (!zub::parse_remote_reply(text, reply)) return 0;
  expect(!text.empty() && text.back() == '\n');
  zub::remote_reply again;
  expect(zub::parse_remote_reply(zub::format_remote_reply(reply.code, reply.fields), again));
  expect(again.code == reply.code && again.fields == reply.fields);

  // Taken as the answers of as many pipes as its fields could be, and of one pipe more.
  const std::size_t pipes = reply.fields.size() / 2;
  for (std::size_t count : {pipes, pipes + 1}) {
    std::vector<zub::pipe_answer> answers;
    if (!zub::parse_pipe_answer_fields(reply.fields, count, answers)) continue;
    expect(count == pipes && reply.fields.size() % 2 == 0 && answers.size() == count);
    for (const auto& answer : answers) expect(answer.text.size() <= zub::kMaxPipeText);
    std::vector<zub::pipe_answer> back;
    expect(zub::parse_pipe_answer_fields(zub::pipe_answer_fields(answers), count, back));
    for (std::size_t i = 0; i < count; ++i) {
      expect(back[i].result == answers[i].result && back[i].text == answers[i].text);
    }
  }
  return 0;
}
