// Bounded polling, so a condition that never comes fails a test instead of hanging it.
#pragma once

#include <chrono>
#include <functional>

namespace zub::test {

// Polls `condition` until it holds or `limit` has passed; true when it held.
bool wait_until(const std::function<bool()>& condition,
                std::chrono::milliseconds limit = std::chrono::seconds(20));

// How long `call` took to run.
std::chrono::milliseconds time_of(const std::function<void()>& call);

// The same with the bound in seconds.
inline bool wait_until(const std::function<bool()>& condition, double seconds) {
  return wait_until(condition, std::chrono::milliseconds(static_cast<long>(seconds * 1000)));
}

}  // namespace zub::test
