/*
 * Runs work_ on thread_ and queues its reports to the thread this object lives in.
 */
#include "manager/gui/keygen_job.h"

#include <QMetaObject>

namespace zub {

keygen_job::keygen_job(work_function work, QObject* parent)
    : QObject(parent), work_(std::move(work)) {}

keygen_job::~keygen_job() {
  // The flag goes first: join() blocks until work_ returns, and work_ learns of the cancel at its
  // next progress report.
  cancelled_ = true;
  if (thread_.joinable()) thread_.join();
}

void keygen_job::start() {
  thread_ = std::thread([this] {
    const keygen_progress progress = [this](int, int) {
      QMetaObject::invokeMethod(this, &keygen_job::stepped, Qt::QueuedConnection);
      return !cancelled_.load();
    };
    const bool ok = work_(progress);
    QMetaObject::invokeMethod(
        this, [this, ok] { emit finished(ok); }, Qt::QueuedConnection);
  });
}

}  // namespace zub
