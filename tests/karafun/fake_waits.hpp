#pragma once
// The volume worker's waits on a time that moves only when the test says,
// and a way for the test to see the worker sit idle: blocked with nothing due
// to wake it. Every test step ends with waitIdle, so what the worker did in
// reply is settled before the test looks.
#include <chrono>

#include "base/sync.hpp"
#include "karafun/volume.hpp"

namespace velmora::testing {

class FakeVolumeWaits final : public VolumeWaits {
 public:
  static constexpr auto start = Clock::Time{} + std::chrono::hours(1000);

  Clock::Time now() override VELMORA_EXCLUDES(mu_) {
    MutexLock lock(mu_);
    return now_;
  }
  void wake() override VELMORA_EXCLUDES(mu_) {
    MutexLock lock(mu_);
    woken_ = true;
    cv_.notifyAll();
  }
  bool waitWake(Clock::Time until) override VELMORA_EXCLUDES(mu_) { return block(until, true); }
  bool sleepUntil(Clock::Time until) override VELMORA_EXCLUDES(mu_) { return block(until, false); }
  void stop() override VELMORA_EXCLUDES(mu_) {
    MutexLock lock(mu_);
    stopped_ = true;
    cv_.notifyAll();
  }

  void advance(Clock::Duration d) VELMORA_EXCLUDES(mu_) {
    MutexLock lock(mu_);
    now_ += d;
    cv_.notifyAll();
  }
  // Until the worker waits with nothing due to wake it, for at most a
  // generous limit; answers whether it does.
  bool waitIdle() VELMORA_EXCLUDES(mu_) {
    MutexLock lock(mu_);
    return cv_.waitFor(mu_, std::chrono::seconds(30), [&]() VELMORA_NO_THREAD_SAFETY_ANALYSIS { return idle(); });
  }
  // Whether the idle worker is sleeping out the gap between applications
  // (rather than waiting for a wake-up), and until when.
  bool sleeping() VELMORA_EXCLUDES(mu_) {
    MutexLock lock(mu_);
    return blocked_ && !wakeable_;
  }
  Clock::Time blockedUntil() VELMORA_EXCLUDES(mu_) {
    MutexLock lock(mu_);
    return until_;
  }

 private:
  bool idle() const VELMORA_REQUIRES(mu_) { return blocked_ && now_ < until_ && !(wakeable_ && woken_); }

  bool block(Clock::Time until, bool wakeable) VELMORA_EXCLUDES(mu_) {
    MutexLock lock(mu_);
    blocked_ = true;
    until_ = until;
    wakeable_ = wakeable;
    cv_.notifyAll();
    cv_.wait(mu_,
             [&]() VELMORA_NO_THREAD_SAFETY_ANALYSIS { return stopped_ || now_ >= until || (wakeable && woken_); });
    blocked_ = false;
    if (wakeable) woken_ = false;
    cv_.notifyAll();
    return !stopped_;
  }

  Mutex mu_;
  CondVar cv_;
  Clock::Time now_ VELMORA_GUARDED_BY(mu_) = start;
  bool woken_ VELMORA_GUARDED_BY(mu_) = false;
  bool stopped_ VELMORA_GUARDED_BY(mu_) = false;
  bool blocked_ VELMORA_GUARDED_BY(mu_) = false;
  bool wakeable_ VELMORA_GUARDED_BY(mu_) = false;
  Clock::Time until_ VELMORA_GUARDED_BY(mu_){};
};

}  // namespace velmora::testing
