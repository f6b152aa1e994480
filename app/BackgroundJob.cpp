/*
 * Runs a function on a new thread and carries its string back through a shared buffer; a non-null
 * thread pointer means busy.
 */
#include "app/BackgroundJob.h"

#include <QThread>
#include <memory>

BackgroundJob::BackgroundJob(QObject* parent) : QObject(parent) {}

BackgroundJob::~BackgroundJob() {
  Wait();
}

bool BackgroundJob::Start(Work work, Done done) {
  if (m_thread != nullptr) {
    return false;
  }
  auto outcome = std::make_shared<QString>();
  m_thread = QThread::create([outcome, work = std::move(work)] { *outcome = work(); });
  const uint64_t job = ++m_jobs;
  connect(m_thread, &QThread::finished, this, [this, job, outcome, done = std::move(done)] {
    // A queued finish can outlive Wait: if job 2 has started since, job 1's call finds m_jobs at 2
    // and returns.
    if (m_thread == nullptr || job != m_jobs) {
      return;  // waited for at shut-down already
    }
    m_thread->deleteLater();
    m_thread = nullptr;
    if (done) done(*outcome);
  });
  m_thread->start();
  return true;
}

void BackgroundJob::Wait() {
  if (m_thread == nullptr) {
    return;
  }
  m_thread->wait();
  delete m_thread;
  m_thread = nullptr;
}
