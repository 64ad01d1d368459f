// The main window as the session monitor sees it, without widgets: it keeps the rows posted
// from the reader thread, the rows shown in the pane and the error lists shown.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "manager/monitor/downend.h"
#include "tests/support/memory_bio.h"

namespace zub::testing {

class recording_window : public monitor_window {
 public:
  void post_rows(status_rows rows) override {
    std::lock_guard<std::mutex> lock(mu_);
    posted_.push_back(std::move(rows));
    cv_.notify_all();
  }
  void show_rows(const status_rows& rows) override { shown_.push_back(rows); }
  void show_error_list(int caption, BIO* messages) override {
    error_lists_.push_back({caption, test::bio_text(messages)});
  }

  bool wait_for_posts(std::size_t count) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(30), [&] { return posted_.size() >= count; });
  }
  std::size_t posts() {
    std::lock_guard<std::mutex> lock(mu_);
    return posted_.size();
  }
  status_rows take_post(std::size_t i) {
    std::lock_guard<std::mutex> lock(mu_);
    return posted_.at(i);
  }

  std::vector<status_rows> shown_;
  std::vector<std::pair<int, std::string>> error_lists_;

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<status_rows> posted_;
};

}  // namespace zub::testing
