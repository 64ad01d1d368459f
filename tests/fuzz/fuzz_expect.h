#pragma once
// What a fuzz target holds of every input: a broken expectation aborts, which the replay
// driver and libFuzzer both report with the input that broke it.
#include <cstdlib>

namespace zub::fuzz {

inline void expect(bool holds) {
  if (!holds) std::abort();
}

}  // namespace zub::fuzz
