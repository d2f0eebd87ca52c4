#pragma once
// The one clock the show's timing goes through: the time now and delayed
// tasks (countdowns, and later glides, learning windows and watchdogs).
// RealClock is the program's, with one thread that fires the tasks; FakeClock
// stands still until a test advances it, so a countdown is tested without
// sleeping.
//
// A cancelled timer whose task has not been taken off the queue never runs.
// A task already taken off (it is running, or about to) is not stopped by
// cancel: its owner must check, under its own lock, that the timer is still
// the one it wants before acting.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <optional>
#include <stop_token>
#include <thread>
#include <utility>
#include <vector>

#include "base/sync.hpp"

namespace velmora {

class Clock {
 public:
  using Time = std::chrono::steady_clock::time_point;
  using Duration = std::chrono::steady_clock::duration;
  using Id = unsigned long long;

  virtual ~Clock() = default;
  // Steady time, for intervals.
  virtual Time now() = 0;
  // Milliseconds since 1970-01-01 UTC, for times shown to the pages.
  virtual long long unixMillis() = 0;
  // Runs task once, delay from now; the answer names the timer for cancel.
  virtual Id after(Duration delay, std::function<void()> task) = 0;
  virtual void cancel(Id id) = 0;
};

// Tasks waiting for their time, in order of time and then of arrival.
class TimerQueue {
 public:
  using Id = Clock::Id;
  Id add(Clock::Time at, std::function<void()> task);
  void remove(Id id);
  // The earliest time of a waiting task, if any.
  std::optional<Clock::Time> next() const;
  // Takes off the queue the first task due at or before t.
  std::function<void()> takeDue(Clock::Time t);
  size_t size() const { return due_.size(); }

 private:
  std::multimap<Clock::Time, std::pair<Id, std::function<void()>>> due_;
  Id last_ = 0;
};

class RealClock final : public Clock {
 public:
  RealClock();
  ~RealClock() override;  // stops the thread; what has not fired is dropped
  RealClock(const RealClock&) = delete;
  RealClock& operator=(const RealClock&) = delete;

  Time now() override;
  long long unixMillis() override;
  Id after(Duration delay, std::function<void()> task) override VELMORA_EXCLUDES(mu_);
  void cancel(Id id) override VELMORA_EXCLUDES(mu_);

 private:
  void run(std::stop_token stop) VELMORA_EXCLUDES(mu_);

  Mutex mu_;
  std::condition_variable_any cv_;
  TimerQueue queue_ VELMORA_GUARDED_BY(mu_);
  std::jthread thread_;  // last: it starts once everything above exists
};

// Time moves only when a test says so. Tasks run on the caller of advance,
// in order of their time, each seeing now() at its own time.
class FakeClock final : public Clock {
 public:
  // Starts at an arbitrary fixed moment, so runs are repeatable.
  FakeClock();

  Time now() override VELMORA_EXCLUDES(mu_);
  long long unixMillis() override VELMORA_EXCLUDES(mu_);
  Id after(Duration delay, std::function<void()> task) override VELMORA_EXCLUDES(mu_);
  void cancel(Id id) override VELMORA_EXCLUDES(mu_);

  // Moves time on by d, running every task that falls due on the way.
  void advance(Duration d) VELMORA_EXCLUDES(mu_);
  // Moves time on by d and hands back the tasks that fell due, taken off the
  // queue but not run: a test can cancel their timers before running them.
  std::vector<std::function<void()>> takeDue(Duration d) VELMORA_EXCLUDES(mu_);
  // How many timers wait.
  size_t waiting() VELMORA_EXCLUDES(mu_);

 private:
  Mutex mu_;
  Time now_ VELMORA_GUARDED_BY(mu_);
  const Time start_;
  TimerQueue queue_ VELMORA_GUARDED_BY(mu_);
};

}  // namespace velmora
