#pragma once
// A mutex that clang's thread-safety analysis can follow: fields say which
// lock guards them (VELMORA_GUARDED_BY(mu_)) and functions which lock they
// expect held (VELMORA_REQUIRES(mu_)), and a clang build with -Wthread-safety
// turns a missed lock into a compile error. GCC ignores the attributes.
#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define VELMORA_TSA(x) __attribute__((x))
#else
#define VELMORA_TSA(x)
#endif

#define VELMORA_CAPABILITY(x) VELMORA_TSA(capability(x))
#define VELMORA_SCOPED_CAPABILITY VELMORA_TSA(scoped_lockable)
#define VELMORA_GUARDED_BY(x) VELMORA_TSA(guarded_by(x))
#define VELMORA_PT_GUARDED_BY(x) VELMORA_TSA(pt_guarded_by(x))
#define VELMORA_REQUIRES(...) VELMORA_TSA(requires_capability(__VA_ARGS__))
#define VELMORA_EXCLUDES(...) VELMORA_TSA(locks_excluded(__VA_ARGS__))
#define VELMORA_ACQUIRE(...) VELMORA_TSA(acquire_capability(__VA_ARGS__))
#define VELMORA_RELEASE(...) VELMORA_TSA(release_capability(__VA_ARGS__))
#define VELMORA_TRY_ACQUIRE(...) VELMORA_TSA(try_acquire_capability(__VA_ARGS__))
#define VELMORA_RETURN_CAPABILITY(x) VELMORA_TSA(lock_returned(x))
#define VELMORA_NO_THREAD_SAFETY_ANALYSIS VELMORA_TSA(no_thread_safety_analysis)

namespace velmora {

class VELMORA_CAPABILITY("mutex") Mutex {
 public:
  void lock() VELMORA_ACQUIRE() { mu_.lock(); }
  void unlock() VELMORA_RELEASE() { mu_.unlock(); }
  bool try_lock() VELMORA_TRY_ACQUIRE(true) { return mu_.try_lock(); }
  // For condition variables, which need the standard mutex itself.
  std::mutex& native() { return mu_; }

 private:
  std::mutex mu_;
};

// Holds a Mutex for its scope; unlock() and lock() let a section step out of
// the lock for a slow call and come back.
class VELMORA_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mu) VELMORA_ACQUIRE(mu) : mu_(mu) { mu_.lock(); }
  ~MutexLock() VELMORA_RELEASE() {
    if (held_) mu_.unlock();
  }
  void unlock() VELMORA_RELEASE() {
    mu_.unlock();
    held_ = false;
  }
  void lock() VELMORA_ACQUIRE() {
    mu_.lock();
    held_ = true;
  }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& mu_;
  bool held_ = true;
};

// A condition variable that waits on a Mutex held through MutexLock.
class CondVar {
 public:
  template <class Pred>
  void wait(Mutex& mu, Pred pred) VELMORA_REQUIRES(mu) {
    std::unique_lock<std::mutex> lk(mu.native(), std::adopt_lock);
    cv_.wait(lk, pred);
    lk.release();
  }
  template <class Duration, class Pred>
  bool waitFor(Mutex& mu, Duration d, Pred pred) VELMORA_REQUIRES(mu) {
    std::unique_lock<std::mutex> lk(mu.native(), std::adopt_lock);
    bool ok = cv_.wait_for(lk, d, pred);
    lk.release();
    return ok;
  }
  void notifyOne() { cv_.notify_one(); }
  void notifyAll() { cv_.notify_all(); }

 private:
  std::condition_variable cv_;
};

}  // namespace velmora
