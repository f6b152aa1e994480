#pragma once

#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>

class QThread;

// One piece of the window's work that reads or writes a disk (an export, a
// test report), run on a thread of its own so the GUI thread never waits for
// it; its outcome comes back to the GUI thread as a message.
//
// One job at a time per object. Thread: the GUI thread owns this object;
// the work runs on the job's thread and touches only what it captured.
class BackgroundJob final : public QObject {
 public:
  using Work = std::function<QString()>;             // the job's thread: returns the outcome
  using Done = std::function<void(const QString&)>;  // the GUI thread, with that outcome

  explicit BackgroundJob(QObject* parent = nullptr);
  ~BackgroundJob() override;  // waits for a job under way (see Wait)
  BackgroundJob(const BackgroundJob&) = delete;
  BackgroundJob& operator=(const BackgroundJob&) = delete;

  // Starts work; false (and nothing started) while a job is under way.
  bool Start(Work work, Done done);
  bool running() const { return m_thread != nullptr; }
  // At shut-down: waits for a job under way to end; its done is not called.
  // Jobs here take well under a second (100,000 results export in under
  // one).
  void Wait();

 private:
  QThread* m_thread = nullptr;  // the job under way; deleted once finished
  uint64_t m_jobs = 0;          // jobs started: tells a finished job from a later one
};
