// Key generation off the GUI thread: the work runs on a thread of its own, its progress
// reports and its end come back to the GUI thread as queued signals, and a cancel makes the
// next progress report answer "stop".
#pragma once

#include <QObject>

#include <atomic>
#include <functional>
#include <thread>

#include "secconf/secconf_keys.h"

namespace zub {

class keygen_job : public QObject {
  Q_OBJECT

 public:
  // `work` generates with the progress function it is given and answers whether it succeeded.
  using work_function = std::function<bool(const keygen_progress&)>;

  explicit keygen_job(work_function work, QObject* parent = nullptr);
  ~keygen_job() override;  // waits for the thread

  void start();
  void cancel() { cancelled_ = true; }
  bool cancelled() const { return cancelled_; }

 signals:
  void stepped();
  void finished(bool ok);

 private:
  work_function work_;
  std::atomic<bool> cancelled_{false};
  std::thread thread_;
};

}  // namespace zub
