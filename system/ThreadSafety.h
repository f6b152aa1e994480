#pragma once

// Clang's thread-safety analysis (-Wthread-safety, the clang-threads preset):
// a member marked GUARDED_BY(m) may be touched only with m held, and the
// compiler checks it. Other compilers see nothing of these.
//
// std::mutex carries no annotations, so guarded state uses Mutex and
// MutexLock below; a condition variable waits through MutexLock, so the
// condition itself is read in the annotated function, with the lock held.

#include <chrono>
#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define OSTRELIX_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define OSTRELIX_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) OSTRELIX_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY OSTRELIX_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) OSTRELIX_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) OSTRELIX_THREAD_ANNOTATION(pt_guarded_by(x))
#define REQUIRES(...) OSTRELIX_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) OSTRELIX_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) OSTRELIX_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) OSTRELIX_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define NO_THREAD_SAFETY_ANALYSIS OSTRELIX_THREAD_ANNOTATION(no_thread_safety_analysis)

class MutexLock;

// A std::mutex the analysis knows.
class CAPABILITY("mutex") Mutex {
 public:
  void lock() ACQUIRE() { m_mutex.lock(); }
  void unlock() RELEASE() { m_mutex.unlock(); }

 private:
  friend class MutexLock;
  std::mutex m_mutex;
};

// Holds a Mutex for its scope, like std::unique_lock, and waits on condition
// variables with it: each wait releases the mutex while it waits and holds
// it again when it returns, as std::condition_variable's do.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : m_lock(mutex.m_mutex) {}
  ~MutexLock() RELEASE() {}
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  // Lets go of the mutex early, and takes it again.
  void Unlock() RELEASE() { m_lock.unlock(); }
  void Lock() ACQUIRE() { m_lock.lock(); }

  void Wait(std::condition_variable& condition) { condition.wait(m_lock); }
  template <class Clock, class Duration>
  std::cv_status WaitUntil(std::condition_variable& condition,
                           const std::chrono::time_point<Clock, Duration>& deadline) {
    return condition.wait_until(m_lock, deadline);
  }

 private:
  std::unique_lock<std::mutex> m_lock;
};
