/*
 * Polls conditions and times calls on the steady clock, so that setting the system time moves
 * neither.
 */
#include "tests/support/wait.h"

#include <thread>

namespace zub::test {

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Catches a condition that came true during the last sleep; with a zero limit this is the only
  // check.
  return condition();
}

std::chrono::milliseconds time_of(const std::function<void()>& call) {
  const auto started = std::chrono::steady_clock::now();
  call();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               started);
}

}  // namespace zub::test
